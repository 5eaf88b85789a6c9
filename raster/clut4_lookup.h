// Sixteen 4-bit texels resolved through a 16-entry palette with two byte
// shuffles (one for the colours' low bytes, one for their high bytes).
#pragma once

#include "raster/raster_path.h"

#if ORVEX_RASTER_X86

#include <cstdint>

#include "gpu/state.h"

namespace orvex::raster {

struct Clut4Tables {
    __m128i low, high;  // byte i: low or high byte of palette colour i
};

ORVEX_TARGET_AVX2 inline Clut4Tables clut4Tables(const VramPixel* clut) {
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(clut)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + 8)), split);
    return {_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)};
}

// The same for a caller compiled without AVX2 (the tables are plain data).
ORVEX_TARGET_AVX2 inline void buildClut4Tables(Clut4Tables& t, const VramPixel* clut) { t = clut4Tables(clut); }

// Each byte's low and high nibble.
ORVEX_TARGET_AVX2 inline void clut4Nibbles(__m128i packed, __m128i& low, __m128i& high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    low = _mm_and_si128(packed, nibble);
    high = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
}

// The colours of 16 palette indices (one a byte): indices 0-7 in first, 8-15
// in second.
ORVEX_TARGET_AVX2 inline void clut4Resolve(__m128i index, const Clut4Tables& t, __m128i& first, __m128i& second) {
    const __m128i lowBytes = _mm_shuffle_epi8(t.low, index);
    const __m128i highBytes = _mm_shuffle_epi8(t.high, index);
    first = _mm_unpacklo_epi8(lowBytes, highBytes);
    second = _mm_unpackhi_epi8(lowBytes, highBytes);
}

// The colours of the 16 texels held by the 8 bytes at `bytes` (each byte's
// low nibble first): texels 0-7 in first, 8-15 in second.
ORVEX_TARGET_AVX2 inline void clut4Lookup16(const uint8_t* bytes, const Clut4Tables& t, __m128i& first,
                                            __m128i& second) {
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    __m128i low, high;
    clut4Nibbles(packed, low, high);
    const __m128i index = _mm_unpacklo_epi8(low, high);
    clut4Resolve(index, t, first, second);
}

// The same for the 16 texels that start at the high nibble of bytes[0]: they
// lie in bytes 0-8, read as 16 bytes (the caller makes sure 16 can be read).
ORVEX_TARGET_AVX2 inline void clut4Lookup16Odd(const uint8_t* bytes, const Clut4Tables& t, __m128i& first,
                                               __m128i& second) {
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i low, high;
    clut4Nibbles(packed, low, high);
    // Texels 0-15 and 16-31 of the bytes; the wanted ones are texels 1-16.
    const __m128i index = _mm_alignr_epi8(_mm_unpackhi_epi8(low, high), _mm_unpacklo_epi8(low, high), 1);
    clut4Resolve(index, t, first, second);
}

// The colours of the 32 texels from the low nibble of bytes[0] on (kOdd:
// from its high nibble): texels 0-15 in first, 16-31 in second. Reads
// bytes[0..15], with kOdd also bytes[16]. `low` and `high` hold the tables
// of Clut4Tables in both halves.
template <bool kOdd>
ORVEX_TARGET_AVX2 inline void clut4Lookup32(const uint8_t* bytes, __m256i low, __m256i high, __m256i& first,
                                            __m256i& second) {
    // Half 0 takes the bytes of texels 0-7 and 16-23, half 1 those of 8-15
    // and 24-31: interleaving each half's nibbles and then its colours'
    // bytes puts the texels in order.
    const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14,
                                           15, 4, 5, 6, 7, 12, 13, 14, 15);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i x = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))), order);
    __m256i even, odd;  // texels 2i and 2i + 1 of the 32, byte i of each half
    if constexpr (kOdd) {
        // Texel 2i + 1 of the row is the high nibble of byte i, texel 2i + 2
        // the low nibble of byte i + 1.
        const __m256i y = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1))), order);
        even = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        odd = _mm256_and_si256(y, nibble);
    } else {
        even = _mm256_and_si256(x, nibble);
        odd = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    }
    const __m256i index = _mm256_unpacklo_epi8(even, odd);
    const __m256i lowBytes = _mm256_shuffle_epi8(low, index);
    const __m256i highBytes = _mm256_shuffle_epi8(high, index);
    first = _mm256_unpacklo_epi8(lowBytes, highBytes);
    second = _mm256_unpackhi_epi8(lowBytes, highBytes);
}

}  // namespace orvex::raster

#endif
