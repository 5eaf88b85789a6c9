// Copies of texel runs into video memory that skip transparent (zero) texels,
// read as blocks: all texels of a block are read before any of its pixels is
// written. Only valid where that gives what pixel-by-pixel copying gives: when
// no texel of the run lies on a pixel written earlier in the run.
#pragma once

#include <cstdint>
#include <cstring>

#include "gpu/state.h"
#include "raster/raster_path.h"

namespace orvex::raster {

// Through local copies the compiler needs no aliasing checks and turns the
// select into a few vector compares and blends.
template <int N>
inline void blendBlock(VramPixel* dst, const VramPixel* src) {
    VramPixel t[N], d[N];
    std::memcpy(t, src, sizeof t);
    std::memcpy(d, dst, sizeof d);
    for (int c = 0; c < N; ++c) d[c] = static_cast<VramPixel>(t[c] | (d[c] & -static_cast<VramPixel>(t[c] == 0)));
    std::memcpy(dst, d, sizeof d);
}

// n texels in blocks of 16 and 8 and then singly.
inline void blendRow(VramPixel* dst, const VramPixel* src, int32_t n) {
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) blendBlock<16>(dst + c, src + c);
    if (c + 8 <= n) {
        blendBlock<8>(dst + c, src + c);
        c += 8;
    }
    for (; c < n; ++c)
        if (src[c] != 0) dst[c] = src[c];
}

// Whether a run of n texels from src to dst, both stepping one pixel at a time
// through video memory, can be read as blocks: texel k lies on pixel j < k
// exactly when src - dst = j - k, that is when -n < src - dst < 0.
inline bool blocksKeepPixelOrder(int64_t srcIndex, int64_t dstIndex, int64_t n) {
    const int64_t distance = srcIndex - dstIndex;
    return distance >= 0 || distance <= -n;
}

#if ORVEX_RASTER_X86
// Eight texels over eight pixels, keeping the pixel where the texel is 0. The
// destination is read only when some texel is 0.
ORVEX_TARGET_AVX2 inline void put8(VramPixel* out, __m128i texels) {
    const __m128i transparent = _mm_cmpeq_epi16(texels, _mm_setzero_si128());
    if (_mm_testz_si128(transparent, transparent)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), texels);
        return;
    }
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(texels, under, transparent));
}

// The same for sixteen texels over sixteen pixels. The destination is always
// read: a branch on the texels waits for their load and costs more than the
// extra load and blend.
ORVEX_TARGET_AVX2 inline void put16(VramPixel* out, __m256i texels) {
    const __m256i transparent = _mm256_cmpeq_epi16(texels, _mm256_setzero_si256());
    const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(texels, under, transparent));
}
#endif

}  // namespace orvex::raster
