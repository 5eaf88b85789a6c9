#include "display/converters.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "gpu/state.h"
#include "raster/raster_path.h"

// On x86 the packed paths use SSE2 and, where the processor has it, AVX2, each
// compiled for its own instruction set and chosen at run time; elsewhere the
// packed path works on 64-bit words in plain C++.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORVEX_CONVERT_X86 1
#define ORVEX_TARGET_SSE2 __attribute__((target("sse2")))
#define ORVEX_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace orvex {

namespace {

// The first source pixel. Both start coordinates are ten-bit fields; masking
// them keeps a stray value from pointing outside video memory.
size_t sourceStart() {
    return static_cast<size_t>(displayStartY & 0x3FF) * kVramWidth + static_cast<size_t>(displayStartX & 0x3FF);
}

// A display row is at most one VRAM row long. With the row cuts below, the last
// run starts at most in row 511 at column 1023 and so ends inside the spare rows.
int32_t clampWidth(int32_t width) { return width < 0 ? 0 : (width > kVramWidth ? kVramWidth : width); }
static_assert(511 * kVramWidth + 1023 + kVramWidth <= kVramStoragePixels);

// Rows of a 16-bit conversion: VRAM row 510 is the last one shown.
int32_t rows16(int32_t rows) {
    const int32_t startY = displayStartY & 0x3FF;
    if (startY + activeMode.height > 511) rows = 511 - startY;
    return rows;
}

template <Surface16Format Format>
inline uint16_t pixel16(uint16_t p) {
    return Format == Surface16Format::X1R5G5B5 ? toSurface16(p) : toSurface565(p);
}

// One converted row goes to dst and, when doubling, to dst2 as well (else null).
// Every row function converts whole steps first and the rest pixel by pixel.
template <Surface16Format Format>
void tail16(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t x, int32_t width) {
    for (; x < width; ++x) {
        const uint16_t v = pixel16<Format>(src[x]);
        std::memcpy(dst + 2 * x, &v, 2);
        if (dst2 != nullptr) std::memcpy(dst2 + 2 * x, &v, 2);
    }
}

void tail32(const VramPixel* src, uint8_t* dst, int32_t x, int32_t width) {
    for (; x < width; ++x) {
        const uint32_t v = toSurface32(src[x]);
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

// --- scalar: the reference ---

template <Surface16Format Format>
void row16Scalar(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t width) {
    tail16<Format>(src, dst, dst2, 0, width);
}

void row32Scalar(const VramPixel* src, uint8_t* dst, int32_t width) { tail32(src, dst, 0, width); }

void widenTail(const uint16_t* in, uint32_t* out, int32_t x, int32_t count) {
    for (; x < count; ++x) {
        const uint32_t p = in[x];
        const uint32_t r = (p >> 10) & 0x1F, g = (p >> 5) & 0x1F, b = p & 0x1F;
        out[x] = (r << 19) | ((r << 14) & 0x070000u) | (g << 11) | ((g << 6) & 0x000700u) | (b << 3) | (b >> 2);
    }
}

void widenScalar(const uint16_t* in, uint32_t* out, int32_t count) { widenTail(in, out, 0, count); }

// --- 64-bit words of four pixels ---

constexpr uint64_t lanes(uint16_t v) { return 0x0001000100010001ull * v; }

// The formulas of toSurface16 and toSurface565, lane by lane. Bits shifted in
// from a neighbouring lane are removed by the masks.
template <Surface16Format Format>
inline uint64_t word16(uint64_t p) {
    if constexpr (Format == Surface16Format::X1R5G5B5)
        return (p & lanes(0x03E0)) | ((p >> 10) & lanes(0x001F)) | ((p << 10) & lanes(0x7C00));
    else
        return ((p << 11) & lanes(0xF800)) | ((p << 1) & lanes(0x07C0)) | ((p >> 4) & lanes(0x0020)) |
               ((p >> 10) & lanes(0x001F));
}

// Eight pixels per step: two 64-bit loads, two 64-bit stores (per surface row).
template <Surface16Format Format>
void row16Words(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t width) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        uint64_t a, b;
        std::memcpy(&a, src + x, 8);
        std::memcpy(&b, src + x + 4, 8);
        a = word16<Format>(a);
        b = word16<Format>(b);
        std::memcpy(dst + 2 * x, &a, 8);
        std::memcpy(dst + 2 * x + 8, &b, 8);
        if (dst2 != nullptr) {
            std::memcpy(dst2 + 2 * x, &a, 8);
            std::memcpy(dst2 + 2 * x + 8, &b, 8);
        }
    }
    tail16<Format>(src, dst, dst2, x, width);
}

#if ORVEX_CONVERT_X86

// --- SSE2: the 64-bit word formula on eight lanes ---

template <Surface16Format Format>
ORVEX_TARGET_SSE2 inline __m128i vector16(__m128i p) {
    if constexpr (Format == Surface16Format::X1R5G5B5) {
        return _mm_or_si128(
            _mm_or_si128(_mm_and_si128(p, _mm_set1_epi16(0x03E0)), _mm_and_si128(_mm_srli_epi16(p, 10), _mm_set1_epi16(0x001F))),
            _mm_and_si128(_mm_slli_epi16(p, 10), _mm_set1_epi16(0x7C00)));
    } else {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 11), _mm_set1_epi16(static_cast<short>(0xF800))),
                                         _mm_and_si128(_mm_slli_epi16(p, 1), _mm_set1_epi16(0x07C0))),
                            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 4), _mm_set1_epi16(0x0020)),
                                         _mm_and_si128(_mm_srli_epi16(p, 10), _mm_set1_epi16(0x001F))));
    }
}

template <Surface16Format Format>
ORVEX_TARGET_SSE2 void row16Sse2(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t width) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i v = vector16<Format>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), v);
        if (dst2 != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst2 + 2 * x), v);
    }
    tail16<Format>(src, dst, dst2, x, width);
}

// X8R8G8B8 from 16-bit lanes: the low half of each output pixel holds green in
// bits 11-15 and blue in bits 3-7, the high half red in bits 3-7; interleaving
// the two halves gives the 32-bit pixels in order.
ORVEX_TARGET_SSE2 void row32Sse2(const VramPixel* src, uint8_t* dst, int32_t width) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i low = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 6), _mm_set1_epi16(static_cast<short>(0xF800))),
                                         _mm_and_si128(_mm_srli_epi16(p, 7), _mm_set1_epi16(0x00F8)));
        const __m128i high = _mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0x00F8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x + 16), _mm_unpackhi_epi16(low, high));
    }
    tail32(src, dst, x, width);
}

// The widening on 16-bit lanes: the low half of each output pixel is blue's
// eight bits and green's above them, the high half red's; each channel's five
// bits are shifted to the top of its byte and its top three bits below them.
ORVEX_TARGET_SSE2 inline __m128i widenLow(__m128i p) {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0x00F8)),
                                     _mm_and_si128(_mm_srli_epi16(p, 2), _mm_set1_epi16(0x0007))),
                        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 6), _mm_set1_epi16(static_cast<short>(0xF800))),
                                     _mm_and_si128(_mm_slli_epi16(p, 1), _mm_set1_epi16(0x0700))));
}

ORVEX_TARGET_SSE2 inline __m128i widenHigh(__m128i p) {
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 7), _mm_set1_epi16(0x00F8)),
                        _mm_and_si128(_mm_srli_epi16(p, 12), _mm_set1_epi16(0x0007)));
}

ORVEX_TARGET_SSE2 void widenSse2(const uint16_t* in, uint32_t* out, int32_t count) {
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i low = widenLow(p), high = widenHigh(p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(low, high));
    }
    widenTail(in, out, x, count);
}

// --- AVX2: the same on sixteen lanes ---

template <Surface16Format Format>
ORVEX_TARGET_AVX2 inline __m256i vector16Avx2(__m256i p) {
    if constexpr (Format == Surface16Format::X1R5G5B5) {
        return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(p, _mm256_set1_epi16(0x03E0)),
                                               _mm256_and_si256(_mm256_srli_epi16(p, 10), _mm256_set1_epi16(0x001F))),
                               _mm256_and_si256(_mm256_slli_epi16(p, 10), _mm256_set1_epi16(0x7C00)));
    } else {
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 11), _mm256_set1_epi16(static_cast<short>(0xF800))),
                            _mm256_and_si256(_mm256_slli_epi16(p, 1), _mm256_set1_epi16(0x07C0))),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(p, 4), _mm256_set1_epi16(0x0020)),
                            _mm256_and_si256(_mm256_srli_epi16(p, 10), _mm256_set1_epi16(0x001F))));
    }
}

template <Surface16Format Format, bool Doubled>
ORVEX_TARGET_AVX2 void row16Avx2Rows(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t width) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = vector16Avx2<Format>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), v);
        if constexpr (Doubled) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst2 + 2 * x), v);
    }
    // Widths that are multiples of 8 but not 16 (352) end with one 8-pixel step.
    if (x + 8 <= width) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i v = _mm256_castsi256_si128(vector16Avx2<Format>(_mm256_castsi128_si256(p)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), v);
        if constexpr (Doubled) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst2 + 2 * x), v);
        x += 8;
    }
    tail16<Format>(src, dst, dst2, x, width);
}

template <Surface16Format Format>
void row16Avx2(const VramPixel* src, uint8_t* dst, uint8_t* dst2, int32_t width) {
    if (dst2 != nullptr)
        row16Avx2Rows<Format, true>(src, dst, dst2, width);
    else
        row16Avx2Rows<Format, false>(src, dst, nullptr, width);
}

ORVEX_TARGET_AVX2 void row32Avx2(const VramPixel* src, uint8_t* dst, int32_t width) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i low =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 6), _mm256_set1_epi16(static_cast<short>(0xF800))),
                            _mm256_and_si256(_mm256_srli_epi16(p, 7), _mm256_set1_epi16(0x00F8)));
        const __m256i high = _mm256_and_si256(_mm256_slli_epi16(p, 3), _mm256_set1_epi16(0x00F8));
        // The unpacks work within 128-bit halves: a holds pixels 0-3 and 8-11,
        // b pixels 4-7 and 12-15; the permutes put them back in order.
        const __m256i a = _mm256_unpacklo_epi16(low, high);
        const __m256i b = _mm256_unpackhi_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
    tail32(src, dst, x, width);
}

ORVEX_TARGET_AVX2 void widenAvx2(const uint16_t* in, uint32_t* out, int32_t count) {
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i low = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 3), _mm256_set1_epi16(0x00F8)),
                            _mm256_and_si256(_mm256_srli_epi16(p, 2), _mm256_set1_epi16(0x0007))),
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(p, 6), _mm256_set1_epi16(static_cast<short>(0xF800))),
                            _mm256_and_si256(_mm256_slli_epi16(p, 1), _mm256_set1_epi16(0x0700))));
        const __m256i high = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(p, 7), _mm256_set1_epi16(0x00F8)),
                                             _mm256_and_si256(_mm256_srli_epi16(p, 12), _mm256_set1_epi16(0x0007)));
        // As in row32Avx2: the unpacks work within 128-bit halves.
        const __m256i a = _mm256_unpacklo_epi16(low, high);
        const __m256i b = _mm256_unpackhi_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(a, b, 0x31));
    }
    widenTail(in, out, x, count);
}

#endif  // ORVEX_CONVERT_X86

bool available(ConverterPath path) {
#if ORVEX_CONVERT_X86
    // The path is first chosen during static initialisation, possibly before
    // the run-time library has looked at the processor.
    __builtin_cpu_init();
#endif
    switch (path) {
        case ConverterPath::Scalar:
        case ConverterPath::Words64:
            return true;
#if ORVEX_CONVERT_X86
        case ConverterPath::Sse2:
            return __builtin_cpu_supports("sse2");
        case ConverterPath::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        case ConverterPath::Sse2:
        case ConverterPath::Avx2:
            return false;
#endif
    }
    return false;
}

ConverterPath fastestPath() {
    if (available(ConverterPath::Avx2)) return ConverterPath::Avx2;
    if (available(ConverterPath::Sse2)) return ConverterPath::Sse2;
    return ConverterPath::Words64;
}

ConverterPath environmentPath() {
    return scalarRequested() ? ConverterPath::Scalar : fastestPath();
}

ConverterPath activePath = environmentPath();

using Row16 = void (*)(const VramPixel*, uint8_t*, uint8_t*, int32_t);
using Row32 = void (*)(const VramPixel*, uint8_t*, int32_t);

template <Surface16Format Format>
Row16 row16For(ConverterPath path) {
    switch (path) {
        case ConverterPath::Scalar:
            return row16Scalar<Format>;
        case ConverterPath::Words64:
            return row16Words<Format>;
#if ORVEX_CONVERT_X86
        case ConverterPath::Sse2:
            return row16Sse2<Format>;
        case ConverterPath::Avx2:
            return row16Avx2<Format>;
#else
        default:
            break;
#endif
    }
    return row16Words<Format>;
}

Row32 row32For(ConverterPath path) {
#if ORVEX_CONVERT_X86
    if (path == ConverterPath::Sse2) return row32Sse2;
    if (path == ConverterPath::Avx2) return row32Avx2;
#endif
    // The 32-bit conversion has no 64-bit word form: one pixel at a time.
    return row32Scalar;
}

using Widen = void (*)(const uint16_t*, uint32_t*, int32_t);

Widen widenFor(ConverterPath path) {
#if ORVEX_CONVERT_X86
    if (path == ConverterPath::Sse2) return widenSse2;
    if (path == ConverterPath::Avx2) return widenAvx2;
#endif
    // No 64-bit word form: one pixel at a time.
    (void)path;
    return widenScalar;
}

inline void prefetchRow(const VramPixel* row, int32_t width) {
#if defined(__GNUC__) || defined(__clang__)
    for (int32_t x = 0; x < width; x += 32) __builtin_prefetch(row + x);
#endif
}

void convert16(uint8_t* destination, int32_t rowGap, int32_t width, int32_t rows, bool doubled,
               Surface16Format format) {
    width = clampWidth(width);
    if (rows <= 0 || width == 0 || destination == nullptr) return;
    const Row16 row = format == Surface16Format::R5G6B5 ? row16For<Surface16Format::R5G6B5>(activePath)
                                                        : row16For<Surface16Format::X1R5G5B5>(activePath);
    const VramPixel* src = vram + sourceStart();
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(2) * width + rowGap;
    uint8_t* dst = destination;
    for (int32_t r = 0; r < rows; ++r) {
        // Source rows lie 2048 bytes apart; fetching the next one ahead keeps
        // the conversion from waiting on memory at each row start.
        if (r + 1 < rows) prefetchRow(src + kVramWidth, width);
        row(src, dst, doubled ? dst + pitch : nullptr, width);
        src += kVramWidth;
        dst += doubled ? 2 * pitch : pitch;
    }
}

}  // namespace

void convertLinesDoubled16(uint8_t* destination, int32_t rowGap, int32_t width, Surface16Format format) {
    convert16(destination, rowGap, width, rows16(activeMode.height - 1), true, format);
}

void convertLines16(uint8_t* destination, int32_t rowGap, int32_t width, Surface16Format format) {
    convert16(destination, rowGap, width, rows16(activeMode.height), false, format);
}

void convertLines32(uint8_t* destination, int32_t rowGap, int32_t width) {
    // The cut keeps every source row at or above VRAM row 511.
    const int32_t startY = displayStartY & 0x3FF;
    int32_t rows = activeMode.height;
    if (startY + activeMode.height > 512) rows = 512 - startY;
    width = clampWidth(width);
    if (rows <= 0 || width == 0 || destination == nullptr) return;
    const Row32 row = row32For(activePath);
    const VramPixel* src = vram + sourceStart();
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(4) * width + rowGap;
    uint8_t* dst = destination;
    for (int32_t r = 0; r < rows; ++r) {
        if (r + 1 < rows) prefetchRow(src + kVramWidth, width);
        row(src, dst, width);
        src += kVramWidth;
        dst += pitch;
    }
}

void widenX1R5G5B5(const uint16_t* in, uint32_t* out, int32_t count) {
    if (count <= 0 || in == nullptr || out == nullptr) return;
    widenFor(activePath)(in, out, count);
}

bool converterPathAvailable(ConverterPath path) { return available(path); }

bool setConverterPath(ConverterPath path) {
    if (!available(path)) return false;
    activePath = path;
    return true;
}

ConverterPath converterPath() { return activePath; }

bool scalarConverters() { return activePath == ConverterPath::Scalar; }
void setScalarConverters(bool scalar) { activePath = scalar ? ConverterPath::Scalar : fastestPath(); }

}  // namespace orvex
