// A fast raw deflate encoder (RFC 1951) for image rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

// Working memory fastDeflate needs, in 32-bit words (the same for any input).
size_t fastDeflateWorkWords();

// The most bytes fastDeflate writes for an input of size bytes.
size_t fastDeflateBound(size_t size);

// Compresses size bytes of data into out (room for fastDeflateBound(size)
// bytes) as one complete raw deflate stream, and returns its length. A greedy
// match search that looks back only at a few distances: 1 (runs), 3 (the
// previous RGB pixel) and rowDistance (the byte above in an image, 0 for
// none), at every position; the longest match of at least four bytes wins.
// The symbols are written in blocks of up to 64 Ki symbols, each with its own
// Huffman codes, or fixed codes, or stored, whichever is smallest. work holds
// fastDeflateWorkWords() words; nothing is allocated.
size_t fastDeflate(const uint8_t* data, size_t size, size_t rowDistance, uint32_t* work, uint8_t* out);

// Whether the search for the next match runs with SIMD instructions (SSE2 on
// x86) or one position at a time, the reference; both give the same bytes.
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
