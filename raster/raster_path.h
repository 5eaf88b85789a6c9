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

#if defined(__ELF__)
#pragma GCC visibility push(hidden)  // read at its own address, as gpu/state.h's state
#endif
extern RasterPath activePath;
#if defined(__ELF__)
#pragma GCC visibility pop
#endif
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

#if ORVEX_RASTER_X86
// Truncating divisions n / d, four at a time, in double precision, for any
// 32-bit n and 1 <= d <= 1023: q = trunc(fl(n * r)) with the reciprocal
// raised a little, r = fl(c / d) for c = 1 + 2^-45.
//
// Why it is exact: with x = |n| / d <= 2^31 and each rounding within a
// factor 1 +- 2^-53, the product p = fl(|n| * r) lies between
// x * c * (1 - 2^-53)^2 > x and x * c * (1 + 2^-53)^2 < x * (1 + 2^-44), so
// x < p < x + 2^-13. Write x = q + f with q = floor(x): f = 0 or
// 1/d <= f <= 1 - 1/d, and 1/d >= 1/1023 > 2^-10. Then q < p <
// q + 1 - 2^-10 + 2^-13 < q + 1, so truncating p gives q. A negative n gives
// exactly the negated product (rounding to nearest is symmetric), i.e. -q,
// which is truncation toward zero; n = 0 gives 0. |q| <= 2^31 and q = 2^31
// would need n = 2^31, so the conversion back to 32 bits never overflows.
ORVEX_TARGET_AVX2 inline __m256d rowReciprocals(__m128i d) {
    return _mm256_div_pd(_mm256_set1_pd(1.0 + 0x1p-45), _mm256_cvtepi32_pd(d));
}
ORVEX_TARGET_AVX2 inline __m128i divideByReciprocals(__m128i n, __m256d reciprocals) {
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(n), reciprocals));
}

// Truncating divisions n / d, eight at a time, in single precision, for
// |n| < 2^21 and 1 <= d <= 1023 (a Gouraud row's colour differences and
// widths, a small polygon's edge steps): q = trunc(p'), where
// p = fl(n * fl(1/d)) and p' is p moved two units in its last place away
// from zero (2 added to its bits).
//
// Why it is exact: n is exact as a float, the reciprocal is 1/d * (1 + e1)
// and the product p = x * (1 + e1) * (1 + e2) for x = |n| / d, |e1|, |e2| <=
// 2^-24, so |p - x| <= x * (2^-23 + 2^-48). With u the unit in p's last
// place, u <= p * 2^-23, and p + 2u <= p' <= p + 3u (the second step is a
// larger one where p is its binade's last value). Write x = q + f with
// q = floor(x).
// - f = 0: if p < q, then q - p < 2u * (1 + 2^-21), and being a multiple of u
//   (q is an integer, u <= 2^-3) it is at most 2u, so p' >= q. And p' <=
//   q * (1 + 2^-21 + 2^-44) < q + 1, since q < 2^21.
// - f > 0: 1/d <= f <= 1 - 1/d. Then p' > p >= q + f - x * (2^-23 + 2^-48)
//   > q, as x * (2^-23 + 2^-48) < 1/d; and p' <= x * (1 + 2^-21 + 2^-44)
//   < q + f + 1/d <= q + 1, as x * (2^-21 + 2^-44) < 1/d (|n| < 2^21).
// So trunc(p') = q. A negative n gives the negated product (rounding to
// nearest is symmetric) moved away from zero by the same steps, i.e. -q,
// which is truncation toward zero; n = 0 gives the smallest denormals, 0.
ORVEX_TARGET_AVX2 inline __m256 singleReciprocals(__m256i d) {
    return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(d));
}
ORVEX_TARGET_AVX2 inline __m256i divideSingle(__m256i n, __m256 reciprocals) {
    const __m256 p = _mm256_mul_ps(_mm256_cvtepi32_ps(n), reciprocals);
    return _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(p), _mm256_set1_epi32(2))));
}
// The same four at a time (a small polygon's edges' colour increments).
ORVEX_TARGET_AVX2 inline __m128 singleReciprocals(__m128i d) { return _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(d)); }
ORVEX_TARGET_AVX2 inline __m128i divideSingle(__m128i n, __m128 reciprocals) {
    const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(n), reciprocals);
    return _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(p), _mm_set1_epi32(2))));
}

// The same for eight numerators and divisors from memory, for the tests; the
// Avx2 path must be available.
void divideRowsAvx2(const int32_t* n, const int32_t* d, int32_t* q);
void divideSingleAvx2(const int32_t* n, const int32_t* d, int32_t* q);
#endif

}  // namespace raster

}  // namespace orvex
