#include "platform/fast_deflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

// On x86 the search for the next match uses SSE2, compiled for it alone
// (the 32-bit Windows build does not assume it) and chosen at run time.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORVEX_DEFLATE_X86 1
#define ORVEX_TARGET_SSE2 __attribute__((target("sse2")))
#endif

namespace orvex::platform {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit writer and match search assume little-endian loads");

constexpr size_t kBlockSymbols = size_t{1} << 16;
constexpr size_t kWindow = 32768;
constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 258;
constexpr size_t kStoredMax = 65535;

constexpr int kLitLenSymbols = 286;  // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int kDistSymbols = 30;
constexpr int kCodeLengthSymbols = 19;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
    uint8_t lengthCode[256];  // by length - 3: the length's code, 0-28 (symbol 257 + code)
    uint8_t distCode[512];    // by distance - 1: below 256 directly, else 256 + ((distance - 1) >> 7)
};

constexpr Tables makeTables() {
    Tables t{};
    for (int code = 0; code < 29; ++code)
        for (int length = kLengthBase[code]; length < kLengthBase[code] + (1 << kLengthExtra[code]) && length <= 258;
             ++length)
            t.lengthCode[length - 3] = static_cast<uint8_t>(code);  // 258: code 28, not 27 + 31
    for (int code = 0; code < 30; ++code)
        for (int d = kDistBase[code] - 1; d < kDistBase[code] - 1 + (1 << kDistExtra[code]); ++d)
            if (d < 256)
                t.distCode[d] = static_cast<uint8_t>(code);
            else
                t.distCode[256 + (d >> 7)] = static_cast<uint8_t>(code);
    return t;
}

constexpr Tables kTables = makeTables();

inline unsigned distCodeOf(uint32_t distMinusOne) {
    return distMinusOne < 256 ? kTables.distCode[distMinusOne] : kTables.distCode[256 + (distMinusOne >> 7)];
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How many bytes from a equal those from b, at most limit.
inline size_t matchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0) return n + (static_cast<unsigned>(std::countr_zero(diff)) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Bits go out least significant first. Each flush stores eight bytes and
// moves on by the whole bytes among them (so the output needs seven bytes of
// room beyond the end); at most 56 bits may be added between flushes.
struct BitWriter {
    uint8_t* out;
    uint64_t buffer = 0;
    unsigned count = 0;

    // value holds fewer than 2^bits.
    void add(uint64_t value, unsigned bits) {
        buffer |= value << count;
        count += bits;
    }
    void flush() {
        std::memcpy(out, &buffer, 8);
        out += count >> 3;
        buffer >>= count & 56;
        count &= 7;
    }
    void put(uint64_t value, unsigned bits) {
        add(value, bits);
        flush();
    }
    // Pads to a whole byte and writes what is pending.
    void align() {
        flush();
        if (count > 0) *out++ = static_cast<uint8_t>(buffer);
        buffer = 0;
        count = 0;
    }
};

// Code lengths, none longer than maxBits, for the n symbols of freq: each
// symbol that occurs gets a code, and at least two symbols do (a code of one
// symbol is not complete, which inflaters may refuse).
void buildLengths(const uint32_t* freq, int n, unsigned maxBits, uint8_t* lengths) {
    struct Leaf {
        uint32_t freq;
        uint16_t symbol;
    };
    Leaf leaves[kLitLenSymbols];
    int m = 0;
    std::fill(lengths, lengths + n, uint8_t{0});
    for (int s = 0; s < n; ++s)
        if (freq[s] != 0) leaves[m++] = {freq[s], static_cast<uint16_t>(s)};
    if (m < 2) {
        const int used = m == 1 ? leaves[0].symbol : 0;
        lengths[used] = 1;
        lengths[used == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
        return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
    });

    // Huffman's construction with two queues: the sorted leaves and the inner
    // nodes, which are made in order of weight.
    uint64_t weight[2 * kLitLenSymbols];
    uint16_t parent[2 * kLitLenSymbols];
    for (int i = 0; i < m; ++i) weight[i] = leaves[i].freq;
    int leaf = 0, inner = m, next = m;
    auto take = [&]() {
        if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (next < 2 * m - 1) {
        const int a = take(), b = take();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint16_t>(next);
        ++next;
    }
    // Depths, root first: every parent comes after its children.
    uint16_t depth[2 * kLitLenSymbols];
    depth[2 * m - 2] = 0;
    for (int i = 2 * m - 3; i >= 0; --i) depth[i] = static_cast<uint16_t>(depth[parent[i]] + 1);

    // Codes per length, those too long cut to maxBits; then, while the
    // lengths oversubscribe the code space, one code of the longest length is
    // taken away and a shorter code split into two one bit longer (which
    // keeps the count of codes and frees one slot of the longest length).
    uint32_t perLength[16] = {};
    for (int i = 0; i < m; ++i) ++perLength[std::min<unsigned>(depth[i], maxBits)];
    uint32_t total = 0;
    for (unsigned bits = 1; bits <= maxBits; ++bits) total += perLength[bits] << (maxBits - bits);
    while (total > (1u << maxBits)) {
        --perLength[maxBits];
        for (unsigned bits = maxBits - 1; bits > 0; --bits)
            if (perLength[bits] != 0) {
                --perLength[bits];
                perLength[bits + 1] += 2;
                break;
            }
        --total;
    }
    // The longest codes to the rarest symbols.
    int at = 0;
    for (unsigned bits = maxBits; bits > 0; --bits)
        for (uint32_t k = 0; k < perLength[bits]; ++k) lengths[leaves[at++].symbol] = static_cast<uint8_t>(bits);
}

// Canonical codes for the lengths, bit-reversed for the writer.
void buildCodes(const uint8_t* lengths, int n, uint16_t* codes) {
    uint32_t perLength[16] = {};
    for (int s = 0; s < n; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + perLength[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const unsigned bits = lengths[s];
        if (bits == 0) {
            codes[s] = 0;
            continue;
        }
        uint32_t c = next[bits]++, reversed = 0;
        for (unsigned i = 0; i < bits; ++i) {
            reversed = (reversed << 1) | (c & 1);
            c >>= 1;
        }
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// The first of the positions q, q + 3, q + 6, ... before end (one a pixel of
// three bytes, counted from where the literals start) where one of the
// distances 1, 3 and row (0 for none) gives four equal bytes; end if there is
// none. A distance counts only where it reaches back no further than the
// data's start. end is at most size - 3.
size_t nextMatchPortable(const uint8_t* data, size_t q, size_t end, size_t row) {
    for (; q < end; q += 3) {
        const uint32_t v = load32(data + q);
        if ((q >= 1 && load32(data + q - 1) == v) || (q >= 3 && load32(data + q - 3) == v) ||
            (row != 0 && q >= row && load32(data + q - row) == v))
            return q;
    }
    return end;
}

#if ORVEX_DEFLATE_X86
// matchLength, 32 bytes a step.
ORVEX_TARGET_SSE2 inline size_t matchLengthSse2(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    for (; n + 32 <= limit; n += 32) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n + 16));
        const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0))) |
                               (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1))) << 16);
        if (equal != 0xFFFFFFFFu) return n + static_cast<unsigned>(std::countr_one(equal));
    }
    return n + matchLength(a + n, b + n, limit - n);
}

// Where in the 32 bytes a0, a1 at here a match of four bytes at distance
// starts, as bits.
ORVEX_TARGET_SSE2 inline uint32_t matchStarts(__m128i a0, __m128i a1, const uint8_t* here, size_t distance) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here - distance));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here - distance + 16));
    const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0))) |
                           (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1))) << 16);
    return equal & (equal >> 1) & (equal >> 2) & (equal >> 3);
}

// The same, eighteen bytes a step: for each distance, the bytes that equal
// those it reaches back to as a 32-bit mask, and a match starts where four
// bits in a row are set.
ORVEX_TARGET_SSE2 size_t nextMatchSse2(const uint8_t* data, size_t q, size_t end, size_t size, size_t row) {
    while (q < end) {
        const bool withRow = row != 0 && q >= row;
        if (q < 3 || q + 32 > size || (row != 0 && !withRow && q + 16 > row)) {
            // Near either end of the data, or where the row distance starts
            // to reach: one position at a time.
            if (nextMatchPortable(data, q, q + 1, row) == q) return q;
            q += 3;
            continue;
        }
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + q + 16));
        const uint8_t* here = data + q;
        uint32_t found = matchStarts(a0, a1, here, 1) | matchStarts(a0, a1, here, 3);
        if (withRow) found |= matchStarts(a0, a1, here, row);
        found &= 0x9249;  // every third position, as a pixel of three bytes
        if (end - q < 16) found &= (1u << (end - q)) - 1;
        if (found != 0) return q + static_cast<unsigned>(std::countr_zero(found));
        q += 18;
    }
    return end;
}
#endif

// Adler-32 (RFC 1950): sums modulo 65521, reduced every 5552 bytes, the most
// after which the sums still fit in 32 bits.
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerBlock = 5552;

uint32_t adler32Portable(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        const size_t block = std::min(n, kAdlerBlock);
        n -= block;
        for (const uint8_t* end = p + block; p < end; ++p) {
            s1 += *p;
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return (s2 << 16) | s1;
}

#if ORVEX_DEFLATE_X86
// Sixteen bytes a step: their sum (psadbw), their sum weighted 16 down to 1
// (pmaddwd), and the running sum before them, which each step adds sixteen
// times to the second sum.
ORVEX_TARGET_SSE2 uint32_t adler32Sse2(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        const size_t steps = std::min(n, kAdlerBlock) / 16;
        n -= steps * 16;
        __m128i sum = zero, before = zero, weighted = zero;
        for (size_t k = 0; k < steps; ++k, p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            before = _mm_add_epi32(before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(bytes, zero));
            weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsLow),
                                                             _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsHigh)));
        }
        alignas(16) uint32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), before);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
        const uint64_t bytesSum = uint64_t{lanes[0][0]} + lanes[0][2];
        const uint64_t beforeSum = uint64_t{lanes[1][0]} + lanes[1][2];
        const uint64_t weightedSum = uint64_t{lanes[2][0]} + lanes[2][1] + lanes[2][2] + lanes[2][3];
        s2 = static_cast<uint32_t>((s2 + 16 * (uint64_t{steps} * s1 + beforeSum) + weightedSum) % kAdlerBase);
        s1 = static_cast<uint32_t>((s1 + bytesSum) % kAdlerBase);
    }
    return adler32Portable((s2 << 16) | s1, p, n);
}
#endif

bool vectorsAvailable() {
#if ORVEX_DEFLATE_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

// The vector search unless ORVEX_SCALAR=1 asked for the plain one.
bool defaultVectors() {
    const char* scalar = std::getenv("ORVEX_SCALAR");
    return vectorsAvailable() && !(scalar != nullptr && scalar[0] == '1' && scalar[1] == '\0');
}

std::atomic<bool>& vectorSetting() {
    static std::atomic<bool> vectors{defaultVectors()};
    return vectors;
}

// A block is a list of sequences, each some literals (the bytes that follow
// in the data) and then a match or, last in a block, none: two words each,
// the literal count and the match as (distance - 1) << 9 | length (0: none).
struct Encoder {
    const uint8_t* data = nullptr;  // the block's parts' data
    uint32_t* sequences = nullptr;
    size_t sequenceCount = 0;
    size_t symbolCount = 0;  // literals and matches in the block
    // Where the block's bytes start in data, where the pending literals
    // start and where the next part starts.
    size_t blockBegin = 0, literals = 0, pos = 0;
    // Literal counts in four tables, so that runs of one byte value do not
    // wait on their own increments; summed when the block is written.
    uint32_t literalFreq[4][256] = {};
    uint32_t litFreq[kLitLenSymbols] = {};
    uint32_t distFreq[kDistSymbols] = {};
    BitWriter bits;

    void sequence(const uint8_t* literals, size_t count, size_t length, size_t distance) {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            ++literalFreq[0][literals[i]];
            ++literalFreq[1][literals[i + 1]];
            ++literalFreq[2][literals[i + 2]];
            ++literalFreq[3][literals[i + 3]];
        }
        for (; i < count; ++i) ++literalFreq[0][literals[i]];
        uint32_t match = 0;
        if (length != 0) {
            const uint32_t d = static_cast<uint32_t>(distance - 1);
            match = (d << 9) | static_cast<uint32_t>(length);
            ++litFreq[257 + kTables.lengthCode[length - 3]];
            ++distFreq[distCodeOf(d)];
        }
        sequences[2 * sequenceCount] = static_cast<uint32_t>(count);
        sequences[2 * sequenceCount + 1] = match;
        ++sequenceCount;
        symbolCount += count + (length != 0);
    }

    // Extra bits the block's lengths and distances carry, whatever the codes.
    uint64_t extraBits() const {
        uint64_t total = 0;
        for (int c = 0; c < 29; ++c) total += static_cast<uint64_t>(litFreq[257 + c]) * kLengthExtra[c];
        for (int c = 0; c < kDistSymbols; ++c) total += static_cast<uint64_t>(distFreq[c]) * kDistExtra[c];
        return total;
    }

    // The block's symbols, which start at data + begin.
    void writeSymbols(size_t begin, const uint8_t* litLengths, const uint16_t* litCodes, const uint8_t* distLengths,
                      const uint16_t* distCodes) {
        // Each literal's code with its length in the top byte; each length's
        // code and extra bits as one value.
        uint32_t literal[256];
        for (int i = 0; i < 256; ++i) literal[i] = litCodes[i] | (static_cast<uint32_t>(litLengths[i]) << 24);
        uint32_t lengthValue[259];
        uint8_t lengthBits[259];
        for (int length = 3; length <= 258; ++length) {
            const unsigned c = kTables.lengthCode[length - 3];
            const unsigned codeBits = litLengths[257 + c];
            lengthValue[length] = litCodes[257 + c] | (static_cast<uint32_t>(length - kLengthBase[c]) << codeBits);
            lengthBits[length] = static_cast<uint8_t>(codeBits + kLengthExtra[c]);
        }
        // A local copy, kept in registers: stores through out could otherwise
        // alias the encoder's own fields.
        BitWriter w = bits;
        const uint8_t* p = data + begin;
        for (size_t k = 0; k < sequenceCount; ++k) {
            size_t n = sequences[2 * k];
            // Three literals of at most 15 bits between flushes.
            for (; n >= 3; n -= 3, p += 3) {
                const uint32_t a = literal[p[0]], b = literal[p[1]], c = literal[p[2]];
                w.add(a & 0xFFFF, a >> 24);
                w.add(b & 0xFFFF, b >> 24);
                w.add(c & 0xFFFF, c >> 24);
                w.flush();
            }
            for (; n > 0; --n, ++p) w.put(literal[*p] & 0xFFFF, literal[*p] >> 24);
            const uint32_t match = sequences[2 * k + 1];
            if (match == 0) continue;
            const uint32_t length = match & 511, d = match >> 9;
            w.add(lengthValue[length], lengthBits[length]);
            const unsigned c = distCodeOf(d);
            w.add(distCodes[c] | ((d + 1 - kDistBase[c]) << distLengths[c]), distLengths[c] + kDistExtra[c]);
            w.flush();
            p += length;
        }
        bits = w;
        bits.put(litCodes[256], litLengths[256]);
    }

    // Writes the collected symbols, which stand for data[begin, end), as one
    // block or, stored, as several; then starts the next block.
    void flush(size_t begin, size_t end, bool last) {
        for (int b = 0; b < 256; ++b)
            litFreq[b] = literalFreq[0][b] + literalFreq[1][b] + literalFreq[2][b] + literalFreq[3][b];
        litFreq[256] = 1;
        const uint64_t extra = extraBits();

        uint8_t litLengths[kLitLenSymbols], distLengths[kDistSymbols];
        buildLengths(litFreq, kLitLenSymbols, 15, litLengths);
        buildLengths(distFreq, kDistSymbols, 15, distLengths);
        int litCount = kLitLenSymbols, distCount = kDistSymbols;
        while (litCount > 257 && litLengths[litCount - 1] == 0) --litCount;
        while (distCount > 1 && distLengths[distCount - 1] == 0) --distCount;

        // Both lengths in one sequence, run-length coded with 16, 17 and 18.
        uint8_t all[kLitLenSymbols + kDistSymbols];
        std::copy_n(litLengths, litCount, all);
        std::copy_n(distLengths, distCount, all + litCount);
        const int allCount = litCount + distCount;
        uint8_t runSymbol[kLitLenSymbols + kDistSymbols];
        uint8_t runExtra[kLitLenSymbols + kDistSymbols];
        int runs = 0;
        uint32_t clFreq[kCodeLengthSymbols] = {};
        auto emit = [&](int symbol, int extraValue) {
            runSymbol[runs] = static_cast<uint8_t>(symbol);
            runExtra[runs++] = static_cast<uint8_t>(extraValue);
            ++clFreq[symbol];
        };
        for (int i = 0; i < allCount;) {
            const uint8_t value = all[i];
            int run = 1;
            while (i + run < allCount && all[i + run] == value) ++run;
            i += run;
            if (value == 0) {
                while (run >= 11) {
                    const int r = std::min(run, 138);
                    emit(18, r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    emit(17, run - 3);
                    run = 0;
                }
            } else {
                emit(value, 0);
                --run;
                while (run >= 3) {
                    const int r = std::min(run, 6);
                    emit(16, r - 3);
                    run -= r;
                }
            }
            for (; run > 0; --run) emit(value, 0);
        }
        uint8_t clLengths[kCodeLengthSymbols];
        buildLengths(clFreq, kCodeLengthSymbols, 7, clLengths);
        int clCount = kCodeLengthSymbols;
        while (clCount > 4 && clLengths[kCodeLengthOrder[clCount - 1]] == 0) --clCount;

        uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(clCount) + extra;
        for (int s = 0; s < kCodeLengthSymbols; ++s) dynamicBits += static_cast<uint64_t>(clFreq[s]) * clLengths[s];
        dynamicBits += 2 * static_cast<uint64_t>(clFreq[16]) + 3 * static_cast<uint64_t>(clFreq[17]) +
                       7 * static_cast<uint64_t>(clFreq[18]);
        uint64_t fixedBits = 3 + extra;
        for (int s = 0; s < kLitLenSymbols; ++s) {
            dynamicBits += static_cast<uint64_t>(litFreq[s]) * litLengths[s];
            fixedBits += static_cast<uint64_t>(litFreq[s]) * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        }
        for (int s = 0; s < kDistSymbols; ++s) {
            dynamicBits += static_cast<uint64_t>(distFreq[s]) * distLengths[s];
            fixedBits += static_cast<uint64_t>(distFreq[s]) * 5;
        }
        const size_t bytes = end - begin;
        const size_t storedBlocks = std::max<size_t>(1, (bytes + kStoredMax - 1) / kStoredMax);
        const uint64_t storedBits = storedBlocks * (3 + 7 + 32) + 8 * static_cast<uint64_t>(bytes);

        if (storedBits <= dynamicBits && storedBits <= fixedBits) {
            size_t at = begin;
            for (size_t b = 0; b < storedBlocks; ++b) {
                const size_t n = std::min(kStoredMax, end - at);
                bits.put(last && b + 1 == storedBlocks ? 1 : 0, 3);
                bits.align();
                const uint8_t lengthBytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                                static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)};
                std::memcpy(bits.out, lengthBytes, 4);
                if (n > 0) std::memcpy(bits.out + 4, data + at, n);
                bits.out += 4 + n;
                at += n;
            }
        } else if (fixedBits <= dynamicBits) {
            bits.put(last ? 1 : 0, 1);
            bits.put(1, 2);
            // The fixed codes are canonical over 288 and 32 symbols, the last
            // two of each never used.
            uint8_t fixedLit[288], fixedDist[32];
            for (int s = 0; s < 288; ++s) fixedLit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            std::fill(fixedDist, fixedDist + 32, uint8_t{5});
            uint16_t litCodes[288], distCodes[32];
            buildCodes(fixedLit, 288, litCodes);
            buildCodes(fixedDist, 32, distCodes);
            writeSymbols(begin, fixedLit, litCodes, fixedDist, distCodes);
        } else {
            bits.put(last ? 1 : 0, 1);
            bits.put(2, 2);
            bits.put(static_cast<uint32_t>(litCount - 257), 5);
            bits.put(static_cast<uint32_t>(distCount - 1), 5);
            bits.put(static_cast<uint32_t>(clCount - 4), 4);
            for (int i = 0; i < clCount; ++i) bits.put(clLengths[kCodeLengthOrder[i]], 3);
            uint16_t clCodes[kCodeLengthSymbols];
            buildCodes(clLengths, kCodeLengthSymbols, clCodes);
            for (int r = 0; r < runs; ++r) {
                const unsigned s = runSymbol[r];
                bits.put(clCodes[s], clLengths[s]);
                if (s == 16) bits.put(runExtra[r], 2);
                if (s == 17) bits.put(runExtra[r], 3);
                if (s == 18) bits.put(runExtra[r], 7);
            }
            uint16_t litCodes[kLitLenSymbols], distCodes[kDistSymbols];
            buildCodes(litLengths, kLitLenSymbols, litCodes);
            buildCodes(distLengths, kDistSymbols, distCodes);
            writeSymbols(begin, litLengths, litCodes, distLengths, distCodes);
        }
        sequenceCount = 0;
        symbolCount = 0;
        std::memset(literalFreq, 0, sizeof literalFreq);
        std::fill(std::begin(litFreq), std::end(litFreq), 0u);
        std::fill(std::begin(distFreq), std::end(distFreq), 0u);
    }
};

}  // namespace

void fastDeflateCodeLengths(const uint32_t* freq, int n, unsigned maxBits, uint8_t* lengths) {
    buildLengths(freq, n, maxBits, lengths);
}

size_t fastDeflateWorkWords() { return kBlockSymbols + (sizeof(Encoder) + 2 * alignof(Encoder)) / 4; }

size_t fastDeflateBound(size_t size, size_t parts) {
    // Every block is at most as long as storing its bytes, which takes under
    // six bytes of header (with the padding) per 64 KiB or less; a block ends
    // after about 64 Ki symbols, so after as many bytes or more, or where a
    // part does. Beyond that the flush's seven bytes of room.
    return size + 12 * (size / 32768 + parts + 1) + 32;
}

uint32_t fastAdler32(uint32_t adler, const uint8_t* data, size_t size) {
#if ORVEX_DEFLATE_X86
    if (fastDeflateVectors()) return adler32Sse2(adler, data, size);
#endif
    return adler32Portable(adler, data, size);
}

bool fastDeflateVectorsAvailable() { return vectorsAvailable(); }
bool fastDeflateVectors() { return vectorSetting().load(std::memory_order_relaxed); }
void setFastDeflateVectors(bool on) { vectorSetting().store(on && vectorsAvailable(), std::memory_order_relaxed); }

namespace {

// The encoder's state lives in the work memory, after the sequences.
Encoder* stateIn(uint32_t* work) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(work + kBlockSymbols);
    return reinterpret_cast<Encoder*>((at + alignof(Encoder) - 1) & ~uintptr_t{alignof(Encoder) - 1});
}

// Makes room for a sequence of count more literals and a match: when the
// block would hold too many symbols or sequences, the pending literals up to
// at most the room left end it. The position the block ends at, or at's
// literals' end when it goes on.
void makeRoom(Encoder& e, size_t count) {
    const size_t room = kBlockSymbols - 1 - e.symbolCount;
    if (count <= room && e.sequenceCount + 1 < kBlockSymbols / 2) return;
    const size_t cut = e.literals + std::min(room, count);
    e.sequence(e.data + e.literals, cut - e.literals, 0, 0);
    e.flush(e.blockBegin, cut, false);
    e.blockBegin = e.literals = cut;
}

}  // namespace

FastDeflater::FastDeflater(uint32_t* work, uint8_t* out) : state(stateIn(work)), start(out) {
    Encoder* e = new (state) Encoder;
    e->sequences = work;
    e->bits.out = out;
}

size_t FastDeflater::size() const { return static_cast<size_t>(static_cast<const Encoder*>(state)->bits.out - start); }

void FastDeflater::search(const uint8_t* data, size_t begin, size_t end, size_t rowDistance) {
    Encoder& e = *static_cast<Encoder*>(state);
    if (e.data != data || e.pos != begin) {
        // A new block's data (the caller ended the last block).
        e.data = data;
        e.blockBegin = e.literals = begin;
    }
    if (rowDistance > kWindow) rowDistance = 0;
    const bool vectors = fastDeflateVectors();
    // Matches start no later than four bytes before the end.
    const size_t lastStart = end - begin >= kMinMatch ? end - kMinMatch + 1 : begin;

    size_t pos = begin;
    while (pos < end) {
        size_t q = lastStart;
        if (pos < lastStart) {
#if ORVEX_DEFLATE_X86
            q = vectors ? nextMatchSse2(data, pos, lastStart, end, rowDistance)
                        : nextMatchPortable(data, pos, lastStart, rowDistance);
#else
            q = nextMatchPortable(data, pos, lastStart, rowDistance);
#endif
        }
        if (q >= lastStart) q = end;  // literals to the end
        const size_t before = e.blockBegin;
        makeRoom(e, q - e.literals);
        if (e.blockBegin != before) {
            pos = std::max(pos, e.blockBegin);  // the literals up to the cut went out
            continue;
        }
        if (q == end) break;  // the literals stay pending
        const uint8_t* here = data + q;
        const uint32_t next4 = load32(here);
        const size_t limit = std::min(kMaxMatch, end - q);
        size_t bestLength = 0, bestDistance = 0;
        auto tryDistance = [&](size_t distance) {
            if (distance == 0 || distance > q || load32(here - distance) != next4) return;
#if ORVEX_DEFLATE_X86
            const size_t length =
                vectors ? matchLengthSse2(here, here - distance, limit) : matchLength(here, here - distance, limit);
#else
            const size_t length = matchLength(here, here - distance, limit);
#endif
            if (length > bestLength) {
                bestLength = length;
                bestDistance = distance;
            }
        };
        tryDistance(1);
        if (bestLength < limit) tryDistance(3);
        if (bestLength < limit) tryDistance(rowDistance);
        e.sequence(data + e.literals, q - e.literals, bestLength, bestDistance);
        pos = e.literals = q + bestLength;
    }
    e.pos = end;
}

void FastDeflater::zeros(const uint8_t* data, size_t begin, size_t end) {
    Encoder& e = *static_cast<Encoder*>(state);
    if (e.data != data || e.pos != begin) {
        e.data = data;
        e.blockBegin = e.literals = begin;
    }
    size_t pos = begin;
    // The first zero is a literal unless a zero comes before it.
    if (pos < end && (pos == 0 || data[pos - 1] != 0)) ++pos;
    // Then runs: the byte one back, 258 at a time.
    while (end - pos >= 3) {
        const size_t before = e.blockBegin;
        makeRoom(e, pos - e.literals);
        if (e.blockBegin != before) continue;
        const size_t length = std::min(kMaxMatch, end - pos);
        e.sequence(data + e.literals, pos - e.literals, length, 1);
        pos = e.literals = pos + length;
    }
    e.pos = end;
}

void FastDeflater::endBlock(bool last) {
    Encoder& e = *static_cast<Encoder*>(state);
    e.sequence(e.data + e.literals, e.pos - e.literals, 0, 0);
    e.flush(e.blockBegin, e.pos, last);
    if (last) e.bits.align();
    e.blockBegin = e.literals = e.pos;
}

size_t fastDeflate(const uint8_t* data, size_t size, size_t rowDistance, uint32_t* work, uint8_t* out) {
    FastDeflater deflater(work, out);
    deflater.search(data, 0, size, rowDistance);
    deflater.endBlock(true);
    return deflater.size();
}

}  // namespace orvex::platform
