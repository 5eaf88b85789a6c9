// A fast raw deflate encoder (RFC 1951) for image rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

// Working memory fastDeflate needs, in 32-bit words (the same for any input).
size_t fastDeflateWorkWords();

// The most bytes a stream of size bytes takes, given to FastDeflater::add in
// parts pieces (fastDeflate: one).
size_t fastDeflateBound(size_t size, size_t parts = 1);

// Compresses size bytes of data into out (room for fastDeflateBound(size)
// bytes) as one complete raw deflate stream, and returns its length. A greedy
// match search that looks back only at a few distances: 1 (runs), 3 (the
// previous RGB pixel) and rowDistance (the byte above in an image, 0 for
// none), where a match ends and then once a pixel of three bytes until the
// next one; the longest match of at least four bytes wins.
// The symbols are written in blocks of up to 64 Ki symbols, each with its own
// Huffman codes, or fixed codes, or stored, whichever is smallest. work holds
// fastDeflateWorkWords() words; nothing is allocated.
size_t fastDeflate(const uint8_t* data, size_t size, size_t rowDistance, uint32_t* work, uint8_t* out);

// The Adler-32 checksum of a zlib stream: adler (1 to start) continued over
// size bytes.
uint32_t fastAdler32(uint32_t adler, const uint8_t* data, size_t size);

// The same as a stream given in parts, so that the data need not be in memory
// all at once. A block is made of consecutive parts of one buffer, data, each
// searched for matches or known to be zeros; endBlock writes it. Matches
// reach back into the bytes before the block's first part, which must be the
// stream's bytes just before, as far back as rowDistance. The encoder keeps
// its state in work (fastDeflateWorkWords() words); out has
// room for fastDeflateBound of the whole stream and its number of blocks.
class FastDeflater {
public:
    FastDeflater(uint32_t* work, uint8_t* out);
    // data[begin, end), the next part, searched as fastDeflate does.
    void search(const uint8_t* data, size_t begin, size_t end, size_t rowDistance);
    // data[begin, end), the next part, all zeros: written as runs unread.
    void zeros(const uint8_t* data, size_t begin, size_t end);
    // Writes the block; the last one ends the stream.
    void endBlock(bool last);
    // Bytes written; after the last block, the stream's length.
    size_t size() const;

private:
    void* state;
    uint8_t* start;
};

// Whether the search for the next match and the checksum run with SIMD
// instructions (SSE2 on x86) or byte by byte, the reference; both give the
// same bytes.
// The default is SIMD where the processor has it, unless ORVEX_SCALAR=1.
// Setting it to true where it is not available leaves the reference.
bool fastDeflateVectorsAvailable();
bool fastDeflateVectors();
void setFastDeflateVectors(bool on);

// The code lengths the encoder gives n symbols of the counts freq, none
// longer than maxBits (at most 15): every symbol that occurs gets a code, at
// least two symbols do, and the lengths fill the code space exactly. For the
// tests; n at most 286.
void fastDeflateCodeLengths(const uint32_t* freq, int n, unsigned maxBits, uint8_t* lengths);

}  // namespace orvex::platform
