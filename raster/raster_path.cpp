/*
 * Picks the form of the rasteriser's loops at load and lets callers change it later. The
 * environment is asked first, then the processor, and the answer goes into activePath, which the
 * header's inline tests read. The two division wrappers at the end run AVX2 code without
 * consulting activePath.
 */
#include "raster/raster_path.h"

#include <cstdlib>

namespace orvex {

namespace {

bool environmentScalar() {
    const char* value = std::getenv("ORVEX_SCALAR");
    // The tests run left to right, so an empty value stops at its terminator; "10" fails on the
    // last one.
    return value != nullptr && value[0] == '1' && value[1] == '\0';
}

}  // namespace

bool scalarRequested() {
    // Asked for during static initialisation too (by the display converters),
    // so the variable is read on first use.
    static const bool scalar = environmentScalar();
    return scalar;
}

bool rasterPathAvailable(RasterPath path) {
    switch (path) {
        case RasterPath::Scalar:
        case RasterPath::Portable:
            return true;
        case RasterPath::Avx2:
#if ORVEX_RASTER_X86
            // May run during static initialisation, before the run-time library
            // has looked at the processor.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

RasterPath defaultRasterPath() {
    // Affects the default only: setRasterPath can still select a fast path afterwards.
    if (scalarRequested()) return RasterPath::Scalar;
    return rasterPathAvailable(RasterPath::Avx2) ? RasterPath::Avx2 : RasterPath::Portable;
}

// Until this initialiser runs, activePath is zero, which is Scalar, so earlier static initialisers
// get the reference loops.
RasterPath raster::activePath = defaultRasterPath();

bool setRasterPath(RasterPath path) {
    if (!rasterPathAvailable(path)) return false;
    raster::activePath = path;
    return true;
}

RasterPath rasterPath() { return raster::activePath; }

#if ORVEX_RASTER_X86
ORVEX_TARGET_AVX2 void raster::divideRowsAvx2(const int32_t* n, const int32_t* d, int32_t* q) {
    // Four doubles fill a 256-bit register, so eight divisions take two rounds, at offsets 0 and
    // 4.
    for (int half = 0; half < 8; half += 4) {
        const __m128i divisors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + half));
        const __m128i numerators = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + half),
                         divideByReciprocals(numerators, rowReciprocals(divisors)));
    }
}

ORVEX_TARGET_AVX2 void raster::divideSingleAvx2(const int32_t* n, const int32_t* d, int32_t* q) {
    const __m256i divisors = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                        divideSingle(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(n)),
                                      singleReciprocals(divisors)));
}
#endif

}  // namespace orvex
