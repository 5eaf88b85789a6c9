// Which form of the rasteriser's loops runs. Every fast form has its plain
// scalar reference beside it, and each row or primitive takes a fast form only
// where it gives exactly the reference's pixels.
//   Scalar    the reference loops, one pixel (or texel, or point) at a time;
//   Portable  the fast forms in plain C++ (exact reciprocal division, whole
//             rows as blocks or runs), for any processor;
//   Avx2      the same with 256-bit vector code where the processor has AVX2.
// The default is the fastest available, or Scalar when ORVEX_SCALAR is 1 at
// load; the variable is read once, and the display converters follow it too.
#pragma once

#include <array>
#include <cstdint>

// On x86 the Avx2 path's functions are compiled for AVX2 one by one (target
// attributes) and chosen at run time, so the build as a whole runs on any
// processor of the architecture; elsewhere that path does not exist.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORVEX_RASTER_X86 1
#define ORVEX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ORVEX_RASTER_X86 0
#endif

namespace orvex {

enum class RasterPath { Scalar, Portable, Avx2 };

// True when the environment asked for the scalar reference (ORVEX_SCALAR=1).
bool scalarRequested();

bool rasterPathAvailable(RasterPath path);
bool setRasterPath(RasterPath path);  // false, and no change, when not available
RasterPath rasterPath();
RasterPath defaultRasterPath();       // what the environment and the processor give

namespace raster {

extern RasterPath activePath;
inline bool scalar() { return activePath == RasterPath::Scalar; }
inline bool avx2() { return activePath == RasterPath::Avx2; }

// Truncating 32-bit division n / d, exactly as the '/' operator gives it, for
// the row widths the fillers divide by (1..1023): a multiplication by a
// rounded-up reciprocal when |n| < 2^24, which every 16.16 colour and texture
// difference a filler sees satisfies, and the '/' operator otherwise.
//
// Why it is exact: with k = 34 and m = ceil(2^k / d) = (2^k + e) / d for some
// 0 <= e < d, a numerator 0 <= n < 2^24 gives
//     n * m / 2^k = n / d + n * e / (d * 2^k).
// Write n = q * d + r with 0 <= r <= d - 1. The second term is below
// n * (d - 1) / (d * 2^k) < 2^24 * 2^10 / (d * 2^34) = 1 / d, and
// r / d <= 1 - 1 / d, so q <= n * m / 2^k < q + 1 and the floor is q. The
// product is below 2^24 * 2^34 = 2^58 and fits in 64 bits. A negative
// numerator divides its magnitude and negates, which is truncation toward
// zero. The table holds m for every d in 1..1023.
inline constexpr int kReciprocalShift = 34;
inline constexpr int32_t kMaxDivisor = 1023;
constexpr std::array<uint64_t, kMaxDivisor + 1> makeReciprocals() {
    std::array<uint64_t, kMaxDivisor + 1> table{};
    for (uint64_t d = 1; d <= kMaxDivisor; ++d) table[d] = ((uint64_t{1} << kReciprocalShift) + d - 1) / d;
    return table;
}
inline constexpr std::array<uint64_t, kMaxDivisor + 1> reciprocals = makeReciprocals();

// The signs are taken without branches: a row's differences change sign
// unpredictably, and a mispredicted branch costs more than the division.
inline int32_t divideRow(int32_t n, int32_t d) {
    const uint32_t sign = static_cast<uint32_t>(n >> 31);  // all ones when n < 0
    const uint32_t magnitude = (static_cast<uint32_t>(n) ^ sign) - sign;
    if (magnitude >= (1u << 24) || static_cast<uint32_t>(d - 1) >= static_cast<uint32_t>(kMaxDivisor)) return n / d;
    const uint32_t q = static_cast<uint32_t>((uint64_t{magnitude} * reciprocals[static_cast<uint32_t>(d)]) >> kReciprocalShift);
    return static_cast<int32_t>((q ^ sign) - sign);
}

}  // namespace raster

}  // namespace orvex
