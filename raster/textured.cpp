// Textured triangles and quads (commands 24-27 and 2C-2F). Palette pages are
// staged first and copied from textureStage (wide 8-bit blocks from the
// texture cache's resolved cells, and others through the palette at fill
// time where that is exact); direct 15-bit pages are read from video memory
// at the current texture page. Texel 0 is transparent.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/clut4_lookup.h"
#include "raster/pixel_blocks.h"
#include "raster/polygon_rows.h"
#include "raster/raster_path.h"
#include "raster/polygons.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"
#include "raster/textured.h"

namespace orvex {

namespace {

// The rows of a small polygon inside the drawing area, set up by the walk for
// the fill without the span buffer (walkSmallRows, Avx2 path only): rows top
// .. bottom - 1, at most kSmallRows of them, row top + k in entry k of
// `rows`. Bit k of `drawn` marks a row with pixels (1 .. 1023 of them): its
// pixels are vram[offset[k]] on, its texture coordinates start at u[k], v[k]
// and step by du[k], dv[k], the span fill's exact increments, and its last
// pixel lies on texel row vLast[k]. shortRows marks the rows shortFill takes
// for a source whose kShortStep is shortStep, oneRepeat those its
// oneRepeatFill takes (repeat[k], repeatAt). The span fill sets up its rows
// into the same records, up to kSmallRows at a time, for the same row loop
// (fillRecordedRows). While `active`, the span buffer does not hold the
// polygon: ensureSpans walks it there for the code that reads it, from the
// copies of its vertex values in xs .. vs (entries 0 .. vertices - 1 each).
constexpr int kSmallRows = 64;
struct RowRecords {
    alignas(32) int32_t offset[kSmallRows], n[kSmallRows], u[kSmallRows], v[kSmallRows];
    alignas(32) int32_t du[kSmallRows], dv[kSmallRows], vLast[kSmallRows], repeat[kSmallRows];
};
struct SmallRows {
    bool active = false;
    int top = 0, bottom = 0;
    uint64_t drawn = 0, shortRows = 0, straightRows = 0, oneRepeat = 0;
    int32_t shortStep = 0;
    int vertices = 0;
    // Stored 16 bytes at a time, xs with ys and us with vs.
    alignas(16) int16_t xs[4] = {};
    int16_t ys[4] = {};
    alignas(16) int16_t us[4] = {};
    int16_t vs[4] = {};
    RowRecords rows;
};
static_assert(offsetof(SmallRows, ys) == offsetof(SmallRows, xs) + 8 && offsetof(SmallRows, vs) == offsetof(SmallRows, us) + 8);
SmallRows smallRows;

// Puts a polygon whose rows smallRows holds into the span buffer, exactly as
// its walk would have recorded it there.
void ensureSpans() {
    if (!smallRows.active) return;
    smallRows.active = false;
    const SmallRows& r = smallRows;
    if (r.vertices == 3)
        walkInsideUV(*reinterpret_cast<const int16_t(*)[3]>(r.xs), *reinterpret_cast<const int16_t(*)[3]>(r.ys),
                     *reinterpret_cast<const int16_t(*)[3]>(r.us), *reinterpret_cast<const int16_t(*)[3]>(r.vs));
    else
        walkInsideUV(r.xs, r.ys, r.us, r.vs);
}

// Fills every recorded row but the last (spanBottom), each from spanLeft up to
// but not including spanRight, with u and v stepped linearly from the row's
// left end. fetch(u, v) returns the texel at integer texture coordinates.
template <typename Fetch>
void fillTexturedSpans(Fetch fetch) {
    ensureSpans();
    const SpanBuffer& s = spanBuffer;
    for (int y = s.spanTop; y < s.spanBottom; ++y) {
        const int left = s.spanLeft[y];
        const int right = s.spanRight[y];
        if (left > right) continue;
        const int width = right == left ? 1 : right - left;
        int32_t u = s.spanLeftU[y];
        int32_t v = s.spanLeftV[y];
        const int32_t du = subWrap(s.spanRightU[y], u) / width;
        const int32_t dv = subWrap(s.spanRightV[y], v) / width;
        VramPixel* out = vram + y * kVramWidth;
        for (int x = left; x < right; ++x) {
            const VramPixel texel = fetch(u >> 16, v >> 16);
            if (texel != 0) out[x] = texel;
            u = addWrap(u, du);
            v = addWrap(v, dv);
        }
    }
}

// The integer texel coordinate of the last pixel of a row of n pixels.
inline int32_t lastOfRow(int32_t start, int32_t step, int n) {
    return addWrap(start, static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(n - 1))) >> 16;
}

// The fast form of the row loop. Per row it divides with the exact reciprocal
// division, then picks the first of these that gives the reference's pixels:
//  - texels advancing by exactly one column per pixel along one texel row
//    (dU = 1.0, dV = 0), where source.run gives a pointer to the row's texels
//    that can be read as blocks: copied as a block;
//  - on the Avx2 path, a row on one texel row whose u moves by at most two
//    texels per pixel, where source.windowFill allows it: each eight pixels
//    from one or two 16-byte loads and byte shuffles;
//  - on the Avx2 path, where source.gatherable says the row's texels can be
//    fetched eight at a time (every address inside storage with a spare
//    element behind it, none on a pixel the row writes): gathered;
//  - otherwise the reference's per-pixel loop.
template <typename Fetch, typename Source>
void fillTexturedSpansFast(Fetch fetch, const Source& source);

#if ORVEX_RASTER_X86
// Eight pixels per step: the eight coordinates in lanes, texel addresses
// v * stride + u from origin, one 32-bit gather (the low half is the texel),
// and a blend that keeps the destination where the texel is 0. Returns the
// number of pixels done, a multiple of 8; u and v come back advanced by as
// many steps.
template <int kStrideShift>
ORVEX_TARGET_AVX2 int gatherRow(const VramPixel* origin, VramPixel* out, int n, int32_t& uInOut, int32_t& vInOut,
                                int32_t du, int32_t dv) {
    const int32_t u = uInOut, v = vInOut;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i vu = _mm256_add_epi32(_mm256_set1_epi32(u), _mm256_mullo_epi32(lane, _mm256_set1_epi32(du)));
    __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_mullo_epi32(lane, _mm256_set1_epi32(dv)));
    const __m256i su = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
    const __m256i sv = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dv) * 8u));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i index = _mm256_add_epi32(_mm256_slli_epi32(_mm256_srai_epi32(vv, 16), kStrideShift),
                                               _mm256_srai_epi32(vu, 16));
        const __m256i texels32 =
            _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(origin), index, 2), low);
        const __m128i texels = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(texels32, texels32), 0x08));
        raster::put8(out + x, texels);
        vu = _mm256_add_epi32(vu, su);
        vv = _mm256_add_epi32(vv, sv);
    }
    uInOut = _mm256_cvtsi256_si32(vu);
    vInOut = _mm256_cvtsi256_si32(vv);
    return x;
}
#endif

#if ORVEX_RASTER_X86
// u less lo whole texels, so that the lanes' shifted coordinates are their
// offsets from lo (the same as their columns less lo: the lanes that are
// used lie 0 .. 7 columns from lo, far from the 32-bit wrap).
inline int32_t fromColumn(int32_t u, int32_t lo) {
    return static_cast<int32_t>(static_cast<uint32_t>(u) - (static_cast<uint32_t>(lo) << 16));
}

// The byte shuffle that picks 16-bit texel o of a window for each of eight
// lanes, from the offsets o as signed bytes in bytes 0 .. 7 (of each 128-bit
// half): the byte pair 2o, 2o + 1 of each. An offset of -7 .. -1 (lanes past
// a short row) selects bytes with the top bit set, which the shuffle reads as
// 0. (The all-ones lanes are hidden from the compiler, which would otherwise
// add a broadcast 1, three instructions, in place of one compare.)
ORVEX_TARGET_AVX2 inline __m128i texelPairs(__m128i offsets) {
    const __m128i twice = _mm_add_epi8(offsets, offsets);
    __m128i ones = _mm_set1_epi8(-1);
    __asm__("" : "+x"(ones));
    return _mm_unpacklo_epi8(twice, _mm_sub_epi8(twice, ones));
}
ORVEX_TARGET_AVX2 inline __m256i texelPairs(__m256i offsets) {
    const __m256i twice = _mm256_add_epi8(offsets, offsets);
    __m256i ones = _mm256_set1_epi8(-1);
    __asm__("" : "+x"(ones));
    return _mm256_unpacklo_epi8(twice, _mm256_sub_epi8(twice, ones));
}

// A row on one texel row whose u moves by at most one texel per pixel: the
// eight pixels of a step read texels lo .. lo + 7 of that row at most, lo
// being the step's smallest texel column, so one 16-byte load and one byte
// shuffle give them (two, window8Wide, for up to two texels a pixel).
// `texels` points at column 0 of the texel row; the caller has made sure that
// columns from the row's smallest to its largest plus 15 can be read, and
// that none of the texels used lies on a pixel of the row.
// Rows of eight or more are written in steps of eight (sixteen while they
// last), the last one overlapping the one before; an overlapped pixel is
// written twice with the same value, since nothing the row writes is read by
// it. A shorter row is one step over eight pixels whose lanes past the row
// keep what they held.
ORVEX_TARGET_AVX2 inline __m128i window8(const VramPixel* texels, int32_t u, __m256i stepU, int32_t lo) {
    const __m256i offsets = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(fromColumn(u, lo)), stepU), 16);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(offsets), _mm256_extracti128_si256(offsets, 1));
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + lo));
    return _mm_shuffle_epi8(window, texelPairs(_mm_packs_epi16(words, words)));
}

// The texels of a row of 1 .. 8 (shortStore8) or 9 .. 16 pixels
// (shortStore16) stored to its pixels, lanes past the row and transparent
// texels keeping what they held.
ORVEX_TARGET_AVX2 inline void shortStore8(VramPixel* out, int n, __m128i texels) {
    const __m128i past = _mm_cmpgt_epi16(_mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8), _mm_set1_epi16(static_cast<int16_t>(n)));
    const __m128i keep = _mm_or_si128(past, _mm_cmpeq_epi16(texels, _mm_setzero_si128()));
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(texels, under, keep));
}

ORVEX_TARGET_AVX2 inline void shortStore16(VramPixel* out, int n, __m256i texels) {
    const __m256i past = _mm256_cmpgt_epi16(
        _mm256_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), _mm256_set1_epi16(static_cast<int16_t>(n)));
    const __m256i keep = _mm256_or_si256(past, _mm256_cmpeq_epi16(texels, _mm256_setzero_si256()));
    const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(texels, under, keep));
}

// The steps of eight of a row from pixel j on (j = 0, or j a multiple of 8
// with j + 8 <= n after wider steps), eight(start, lo, j) giving the eight
// texels of pixels j .. j + 7 from coordinate `start` on, lo being their
// smallest column or, for a row of under eight pixels, the row's smallest one.
template <typename Eight>
ORVEX_TARGET_AVX2 inline void eightSteps(VramPixel* out, int n, int j, int32_t u, int32_t du, Eight eight) {
    // The step's smallest column is its first pixel's, or its last's when u falls.
    const int32_t lowLane = du >= 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(du) * 7u);
    if (n < 8) {
        // Lanes past the row may fall below the row's smallest column; the
        // load starts no lower than that (the row's last column when u falls).
        const int32_t lo = du >= 0 ? u >> 16 : lastOfRow(u, du, n);
        shortStore8(out, n, eight(u, lo, 0));
        return;
    }
    if (j == n) return;
    for (;; j += 8) {
        if (j + 8 >= n) j = n - 8;
        const int32_t start = addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * static_cast<uint32_t>(j)));
        raster::put8(out + j, eight(start, addWrap(start, lowLane) >> 16, j));
        if (j == n - 8) return;
    }
}

// The eight-texel steps as function objects (a lambda would not take the
// AVX2 target of the function it is written in).
struct WindowEight {
    const VramPixel* texels;
    __m256i stepU;
    ORVEX_TARGET_AVX2 __m128i operator()(int32_t start, int32_t lo, int) const { return window8(texels, start, stepU, lo); }
};

// Eight texels of a row whose u moves by up to two texels a pixel: they lie
// in texels lo .. lo + 15, two 16-byte windows. The shuffle reads only the low
// four bits of a byte index, so offset o >= 8 selects texel o - 8 of the
// second window with the byte pair of o itself; a compare picks the window.
ORVEX_TARGET_AVX2 inline __m128i window8Wide(const VramPixel* texels, int32_t u, __m256i stepU, int32_t lo) {
    const __m256i columns =
        _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(u), stepU), 16), _mm256_set1_epi32(lo));
    const __m128i offsets = _mm_packs_epi32(_mm256_castsi256_si128(columns), _mm256_extracti128_si256(columns, 1));
    const __m128i shuffle = _mm_add_epi16(_mm_mullo_epi16(offsets, _mm_set1_epi16(0x0202)), _mm_set1_epi16(0x0100));
    const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + lo)), shuffle);
    const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + lo + 8)), shuffle);
    return _mm_blendv_epi8(first, second, _mm_cmpgt_epi16(offsets, _mm_set1_epi16(7)));
}

struct WideWindowEight {
    const VramPixel* texels;
    __m256i stepU;
    ORVEX_TARGET_AVX2 __m128i operator()(int32_t start, int32_t lo, int) const {
        return window8Wide(texels, start, stepU, lo);
    }
};

// The lanes of pixels j .. j + 7 whose v lies on texel row `other`
// (stepV: lane k holds k * dv), from pixel j's v, vj: inOtherRow as 32-bit
// lanes of all ones, otherRowLanes as 16-bit ones.
ORVEX_TARGET_AVX2 inline __m256i inOtherRow(int32_t vj, __m256i stepV, int32_t other) {
    return _mm256_cmpeq_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(vj), stepV), 16),
                              _mm256_set1_epi32(other));
}

ORVEX_TARGET_AVX2 inline __m128i otherRowLanes(int32_t v, int32_t dv, int j, __m256i stepV, int32_t other) {
    const int32_t vj = addWrap(v, static_cast<int32_t>(static_cast<uint32_t>(dv) * static_cast<uint32_t>(j)));
    const __m256i inOther = inOtherRow(vj, stepV, other);
    return _mm_packs_epi32(_mm256_castsi256_si128(inOther), _mm256_extracti128_si256(inOther, 1));
}

// A row whose v crosses into the next (or previous) texel row: each step
// takes both rows' eight texels and, lane by lane, the one of the texel row
// that lane's v lies on.
template <typename Inner>
struct TwoRowEight {
    Inner first, second;  // the row's first texel row, the other one
    __m256i stepV;        // lane k: k * dV
    int32_t v, dv, other;
    ORVEX_TARGET_AVX2 __m128i operator()(int32_t start, int32_t lo, int j) const {
        return _mm_blendv_epi8(first(start, lo, j), second(start, lo, j), otherRowLanes(v, dv, j, stepV, other));
    }
};

ORVEX_TARGET_AVX2 inline __m256i laneSteps(int32_t d) {
    return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(d));
}

// A row of 1 .. 16 pixels on one texel row whose halves (pixels 0 .. 7 and
// 8 .. n - 1) each read columns within the window eight() takes from its lo
// (eight columns for WindowEight, as for u moving by at most one texel a
// pixel; sixteen for the two-texel steps), as one step of eight or sixteen
// pixels whose lanes past the row keep what they held (as in eightSteps;
// nothing the row writes is read by it). eight(start, lo, j) gives the
// texels of pixels j .. j + 7 with lo the smallest column of those on the
// row: pixel 0's or pixel 8's when u rises; when it falls, pixel 7's, or the
// row's last pixel's for a half the row ends in, below which lanes past the
// row may go.
template <typename Eight>
ORVEX_TARGET_AVX2 inline void shortRow(VramPixel* out, int n, int32_t u, int32_t du, Eight eight) {
    const bool rising = du >= 0;
    const int32_t last = lastOfRow(u, du, n);
    if (n <= 8) {
        shortStore8(out, n, eight(u, rising ? u >> 16 : last, 0));
        return;
    }
    const int32_t u8 = addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
    const int32_t lo0 = rising ? u >> 16 : addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 7u)) >> 16;
    shortStore16(out, n, _mm256_set_m128i(eight(u8, rising ? u8 >> 16 : last, 8), eight(u, lo0, 0)));
}

// The sixteen words of v, last one first.
ORVEX_TARGET_AVX2 inline __m256i reversedWords(__m256i v) {
    const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                             11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), 0x4E);
}

// Sixteen texels from `at` on, last one first.
ORVEX_TARGET_AVX2 inline __m256i reversed16(const VramPixel* at) {
    return reversedWords(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
}

// Whether pixels j .. n - 1 of a row whose u moves by at most one texel a
// pixel read consecutive texel columns, from tj (pixel j's) to tLast (the
// last pixel's): a row of such moves covers n - 1 - j columns exactly when
// each of its moves is one column in the same direction (a wrapped move
// would change the column by far more).
inline bool straightFrom(int n, int j, int32_t tj, int32_t tLast, bool rising) {
    return (rising ? tLast - tj : tj - tLast) == n - 1 - j;
}

// Pixels j .. n - 1 (at least 16) from the consecutive texel columns tj
// on, rising or falling: plain 32-byte loads (reversed when falling), the
// last block overlapping the one before. As in windowRow, the texels used
// lie on no pixel of the row, so a pixel written twice gets the same value.
ORVEX_TARGET_AVX2 inline void straightRun(const VramPixel* texels, VramPixel* out, int n, int j, int32_t tj,
                                          bool rising) {
    if (rising) {
        const VramPixel* from = texels + tj - j;  // pixel p reads from[p]
        for (; j + 16 <= n; j += 16) raster::put16(out + j, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j)));
        if (j < n) raster::put16(out + n - 16, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + n - 16)));
        return;
    }
    const VramPixel* from = texels + tj + j - 15;  // pixels p .. p + 15 read from[-p] .. from[-p + 15], reversed
    for (; j + 16 <= n; j += 16) raster::put16(out + j, reversed16(from - j));
    if (j < n) raster::put16(out + n - 16, reversed16(from - (n - 16)));
}

// The sixteen words of v moved up one lane (lane 0 becomes 0), and down one
// lane (lane 15 becomes 0).
ORVEX_TARGET_AVX2 inline __m256i wordsUp(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
}
ORVEX_TARGET_AVX2 inline __m256i wordsDown(__m256i v) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 2);
}

// A block whose lanes below q (0 < q < 16) take `same` and the others `back`:
// the block holding a row's repeated column, at lane q.
ORVEX_TARGET_AVX2 inline __m256i repeatBlend(__m256i same, __m256i back, int q) {
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_blendv_epi8(same, back, _mm256_cmpgt_epi16(lane, _mm256_set1_epi16(static_cast<int16_t>(q - 1))));
}

// A rising row of over 16 pixels whose texels repeat one column at most
// once: pixel x reads from[x] below pixel p and from[x - 1] from p on (p = n:
// no repeat). Blocks of sixteen from plain loads, the one holding p blended
// from both, the last block overlapping the one before (as in straightRun,
// a pixel written twice gets the same value). Every load lies inside the
// row's own texels, from[0] .. from[n - 1 - (p < n)]: the block holding p
// takes both of its halves from one load, moved by one lane.
ORVEX_TARGET_AVX2 inline __m256i oneRepeatBlock(const VramPixel* from, int p, int j) {
    if (j >= p) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j - 1));
    if (j + 16 <= p) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j));
    if (j == 0) {
        // Lane 0 reads from[0] (p > 0); the others' texels one lane up.
        const __m256i same = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        return repeatBlend(same, wordsUp(same), p);
    }
    // Lane 15 reads from[j + 14] (p < j + 16); the others' texels one lane down.
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + j - 1));
    return repeatBlend(wordsDown(back), back, p - j);
}

// Sixteen texels loaded once: without the empty asm the compiler folds the
// load into put16's compare and loads them again for its blend, and half of
// these loads cross a cache line.
ORVEX_TARGET_AVX2 inline __m256i loadOnce(const VramPixel* at) {
    __m256i texels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __asm__("" : "+x"(texels));
    return texels;
}

ORVEX_TARGET_AVX2 inline void oneRepeatRow(const VramPixel* from, VramPixel* out, int n, int p) {
    int j = 0;
    for (; j + 16 <= p; j += 16) raster::put16(out + j, loadOnce(from + j));
    if (j < p && j + 16 <= n) {
        raster::put16(out + j, oneRepeatBlock(from, p, j));
        j += 16;
    }
    for (; j + 16 <= n; j += 16) raster::put16(out + j, loadOnce(from + j - 1));
    if (j < n) raster::put16(out + n - 16, oneRepeatBlock(from, p, n - 16));
}

// For a rising row (0 <= du <= 1.0) of n pixels whose texel columns repeat
// at most once: the pixel that repeats its left neighbour's column, or n for
// none. Each of the row's n - 1 moves is 0 or 1 column, or, where u wraps, far
// below 0, so n - 1 - (tLast - t0) counts the repeats exactly when it is 0 or
// 1 (a wrapped move would make it at least 65535). Without a wrap, with
// f = u & 0xFFFF and e = 1.0 - du, pixel x's column is
// t0 + x + floor((f - x*e) / 2^16), and since e <= 2^16 that floor drops
// from 0 to -1 first at x = floor(f / e) + 1: the repeat, which lies past
// the row's last pixel when there is none.
inline int repeatAt(int32_t u, int32_t du, int n) {
    if (du == 0x10000) return n;
    return std::min(n, static_cast<int>((static_cast<uint32_t>(u) & 0xFFFFu) / static_cast<uint32_t>(0x10000 - du)) + 1);
}

// Whether such a row of n > 16 pixels repeats at most one column.
inline bool oneRepeat(int32_t u, int32_t du, int n) {
    return static_cast<uint32_t>(n - 1 - (lastOfRow(u, du, n) - (u >> 16))) <= 1;
}

ORVEX_TARGET_AVX2 inline void windowRow(const VramPixel* texels, VramPixel* out, int n, int32_t u, int32_t du) {
    if (du >= 0 && du <= 0x10000 && n > 16 && oneRepeat(u, du, n))
        return oneRepeatRow(texels + (u >> 16), out, n, repeatAt(u, du, n));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i stepU = _mm256_mullo_epi32(lane, _mm256_set1_epi32(du));
    if (du < -0x10000 || du > 0x10000) return eightSteps(out, n, 0, u, du, WideWindowEight{texels, stepU});
    if (n < 16) return eightSteps(out, n, 0, u, du, WindowEight{texels, stepU});
    const int32_t lowLane = du >= 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(du) * 7u);
    // Sixteen pixels a step while they last: two windows, one per 128-bit half.
    const __m256i step8 = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
    const int32_t du8 = static_cast<int32_t>(static_cast<uint32_t>(du) * 8u);
    const __m256i step16 = _mm256_add_epi32(step8, step8);
    __m256i first = _mm256_add_epi32(_mm256_set1_epi32(u), stepU);  // pixels j .. j + 7
    int32_t u0 = u;                                                 // pixel j
    // Once the rest of the row reads consecutive columns (a row scaled
    // slightly below one texel a pixel has one repeated column every few
    // hundred pixels, often in its first step), it is plain block loads.
    const bool rising = du >= 0;
    const int32_t du15 = static_cast<int32_t>(static_cast<uint32_t>(du) * 15u);
    const int32_t tLast = lastOfRow(u, du, n);
    int j = 0;
    for (; j + 16 <= n; j += 16, u0 = addWrap(u0, addWrap(du8, du8)), first = _mm256_add_epi32(first, step16)) {
        const int32_t t0 = u0 >> 16;
        if (straightFrom(n, j, t0, tLast, rising)) return straightRun(texels, out, n, j, t0, rising);
        // A step whose last pixel's texel lies 15 columns from its first
        // one's reads 16 consecutive columns, by the same argument.
        const int32_t t15 = addWrap(u0, du15) >> 16;
        if (straightFrom(16, 0, t0, t15, rising)) {
            raster::put16(out + j, rising ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + t0))
                                          : reversed16(texels + t0 - 15));
            continue;
        }
        const int32_t u8 = addWrap(u0, du8);
        const int32_t lo0 = addWrap(u0, lowLane) >> 16, lo8 = addWrap(u8, lowLane) >> 16;
        const __m256i c0 = _mm256_sub_epi32(_mm256_srai_epi32(first, 16), _mm256_set1_epi32(lo0));
        const __m256i c8 =
            _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(first, step8), 16), _mm256_set1_epi32(lo8));
        // The pack interleaves the two halves by 64 bits; the permute puts
        // pixels 0-7 in the low half and 8-15 in the high one.
        const __m256i offsets = _mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c8), 0xD8);
        const __m256i shuffle =
            _mm256_add_epi16(_mm256_mullo_epi16(offsets, _mm256_set1_epi16(0x0202)), _mm256_set1_epi16(0x0100));
        const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(texels + lo8),
                                                   reinterpret_cast<const __m128i*>(texels + lo0));
        raster::put16(out + j, _mm256_shuffle_epi8(window, shuffle));
    }
    eightSteps(out, n, j, u, du, WindowEight{texels, stepU});
}

// Byte k (k < 8) of the result: the texel column of lane k, (start +
// stepU[k]) >> 16, less `base`, as a signed byte (the palette steps' offsets
// lie in -15 .. 15). The lanes start from start - (base << 16), which leaves
// each offset in bits 16-23 of its lane: the column less base is small, so
// that difference does not wrap.
ORVEX_TARGET_AVX2 inline __m128i paletteOffsets(int32_t start, __m256i stepU, int32_t base) {
    const auto from = static_cast<int32_t>(static_cast<uint32_t>(start) - (static_cast<uint32_t>(base) << 16));
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(from), stepU);
    const __m256i third = _mm256_shuffle_epi8(at, _mm256_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, -1, -1));
    return _mm_unpacklo_epi32(_mm256_castsi256_si128(third), _mm256_extracti128_si256(third, 1));
}

// Eight 4-bit texels of one texel row through the palette's shuffle tables:
// `bytes` is the byte of texel column 0 of the row, columns come from
// `start` stepped by the lanes of stepU (at most two texels a lane), lo
// being the step's smallest column or, past a short row's end, larger than
// some lanes' (-14 .. 14 from lo). The eight bytes from lo's byte hold texels
// lo & ~1 .. + 15. clut4Eight is clut4Indices, the eight palette indices
// (bytes 0-7), and clut4Colours, their colours.
ORVEX_TARGET_AVX2 inline __m128i clut4Indices(const uint8_t* bytes, int32_t start, __m256i stepU, int32_t lo) {
    // Negative offsets (lanes past a short row) stay negative bytes, which
    // the shuffle reads as index 0; those lanes are not written.
    const __m128i offsets = paletteOffsets(start, stepU, lo & ~1);
    __m128i low, high;
    raster::clut4Nibbles(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + (lo >> 1))), low, high);
    return _mm_shuffle_epi8(_mm_unpacklo_epi8(low, high), offsets);
}

ORVEX_TARGET_AVX2 inline __m128i clut4Colours(__m128i index, const raster::Clut4Tables& tables) {
    __m128i first, second;
    raster::clut4Resolve(index, tables, first, second);
    return first;
}

// The colours of the indices in bytes 0 .. 7 of each half, in its words.
ORVEX_TARGET_AVX2 inline __m256i clut4Colours16(__m256i index, const raster::Clut4Tables& tables) {
    const __m256i lowBytes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(tables.low), index);
    const __m256i highBytes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(tables.high), index);
    return _mm256_unpacklo_epi8(lowBytes, highBytes);
}

// The colours of pixels 0 .. n - 1 (9 .. 16) of a row of 4-bit texels whose
// halves each read columns within the sixteen of one index load from the
// half's smallest column, as shortRow takes it with clut4Eight: both
// halves' nibbles, shuffles and palette lookups in one pass, a half to each
// 128-bit lane. The load of the second half's bytes is 16 bytes wide, at
// most 15 past the row's last column's byte, inside the room
// fillFromPalette leaves past a block's last byte.
ORVEX_TARGET_AVX2 inline __m256i clut4ShortSixteen(const uint8_t* bytes, int32_t u, int32_t du, int n,
                                                   const raster::Clut4Tables& tables) {
    const bool rising = du >= 0;
    const int32_t u8 = addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
    const int32_t lo0 = rising ? u >> 16 : addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 7u)) >> 16;
    const int32_t lo8 = rising ? u8 >> 16 : lastOfRow(u, du, n);
    const __m256i stepU = laneSteps(du);
    const __m256i offsets = _mm256_set_m128i(paletteOffsets(u8, stepU, lo8 & ~1), paletteOffsets(u, stepU, lo0 & ~1));
    const __m256i packed =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + (lo0 >> 1)))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + (lo8 >> 1))), 1);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i index = _mm256_unpacklo_epi8(_mm256_and_si256(packed, nibble),
                                               _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble));
    return clut4Colours16(_mm256_shuffle_epi8(index, offsets), tables);
}

ORVEX_TARGET_AVX2 inline __m128i clut4Eight(const uint8_t* bytes, int32_t start, __m256i stepU, int32_t lo,
                                            const raster::Clut4Tables& tables) {
    return clut4Colours(clut4Indices(bytes, start, stepU, lo), tables);
}

// x, with the compiler kept from folding the shift that made it into the
// byte extractions that follow: GCC builds (x >> 16) & 0xFF as a copy, a
// shift and a zero-extension, where the low and high bytes of a shifted x
// (kept in a register that has a high byte) take one zero-extension each.
template <class T>
inline T shiftedBytes(T x) {
    __asm__("" : "+Q"(x));
    return x;
}

// The colours of the eight index bytes of low (first) and high, in order:
// each colour is loaded straight into its lane, two chains of four.
ORVEX_TARGET_AVX2 inline __m128i clut8Colours(const VramPixel* clut, uint32_t low, uint32_t high) {
    __m128i a = _mm_cvtsi32_si128(clut[low & 0xFF]);
    __m128i b = _mm_cvtsi32_si128(clut[high & 0xFF]);
    a = _mm_insert_epi16(a, clut[(low >> 8) & 0xFF], 1);
    b = _mm_insert_epi16(b, clut[(high >> 8) & 0xFF], 1);
    low = shiftedBytes(low >> 16);
    high = shiftedBytes(high >> 16);
    a = _mm_insert_epi16(a, clut[low & 0xFF], 2);
    b = _mm_insert_epi16(b, clut[high & 0xFF], 2);
    a = _mm_insert_epi16(a, clut[low >> 8], 3);
    b = _mm_insert_epi16(b, clut[high >> 8], 3);
    return _mm_unpacklo_epi64(a, b);
}

#if defined(__x86_64__)
// The same for the eight index bytes of `word`, the low byte first, taken
// two at a time from one register shifted by 16 between pairs.
ORVEX_TARGET_AVX2 inline __m128i clut8Colours(const VramPixel* clut, uint64_t word) {
    __m128i a = _mm_cvtsi32_si128(clut[word & 0xFF]);
    a = _mm_insert_epi16(a, clut[(word >> 8) & 0xFF], 1);
    word = shiftedBytes(word >> 16);
    a = _mm_insert_epi16(a, clut[word & 0xFF], 2);
    a = _mm_insert_epi16(a, clut[(word >> 8) & 0xFF], 3);
    word = shiftedBytes(word >> 16);
    __m128i b = _mm_cvtsi32_si128(clut[word & 0xFF]);
    b = _mm_insert_epi16(b, clut[(word >> 8) & 0xFF], 1);
    word = shiftedBytes(word >> 16);
    b = _mm_insert_epi16(b, clut[word & 0xFF], 2);
    b = _mm_insert_epi16(b, clut[word >> 8], 3);
    return _mm_unpacklo_epi64(a, b);
}
#else
ORVEX_TARGET_AVX2 inline __m128i clut8Colours(const VramPixel* clut, uint64_t word) {
    return clut8Colours(clut, static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32));
}
#endif

// The same for 8-bit texels: sixteen index bytes from lo's, the eight wanted
// picked by a byte shuffle, their colours read from the palette one by one
// (AVX2 gathers are slower here than plain loads).
ORVEX_TARGET_AVX2 inline __m128i clut8Indices(const uint8_t* bytes, int32_t start, __m256i stepU, int32_t lo) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + lo)), paletteOffsets(start, stepU, lo));
}

// The eight index bytes come to the general registers in one 64-bit move
// (two 32-bit ones on a 32-bit build).
ORVEX_TARGET_AVX2 inline __m128i clut8Colours(__m128i index, const VramPixel* clut) {
#if defined(__x86_64__)
    return clut8Colours(clut, static_cast<uint64_t>(_mm_cvtsi128_si64(index)));
#else
    return clut8Colours(clut, static_cast<uint32_t>(_mm_cvtsi128_si32(index)),
                        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(index, 4))));
#endif
}

ORVEX_TARGET_AVX2 inline __m128i clut8Eight(const uint8_t* bytes, int32_t start, __m256i stepU, int32_t lo,
                                            const VramPixel* clut) {
    return clut8Colours(clut8Indices(bytes, start, stepU, lo), clut);
}
#endif

// One row of the fast loops: its pixel count, first coordinates and exact
// increments. False for a row that draws nothing.
struct TexturedRow {
    int n;
    int32_t u, v, du, dv;
    VramPixel* out;
};

inline bool texturedRow(const SpanBuffer& s, int y, TexturedRow& r) {
    const int left = s.spanLeft[y];
    const int right = s.spanRight[y];
    if (left >= right) return false;  // a row whose ends coincide draws nothing
    r.n = right - left;
    r.u = s.spanLeftU[y];
    r.v = s.spanLeftV[y];
    r.du = raster::divideRow(subWrap(s.spanRightU[y], r.u), r.n);
    r.dv = raster::divideRow(subWrap(s.spanRightV[y], r.v), r.n);
    r.out = vram + y * kVramWidth + left;
    return true;
}

// The reference's pixel loop from pixel x of the row on.
template <typename Fetch>
inline void texturedTail(Fetch fetch, TexturedRow& r, int x) {
    for (; x < r.n; ++x) {
        const VramPixel texel = fetch(r.u >> 16, r.v >> 16);
        if (texel != 0) r.out[x] = texel;
        r.u = addWrap(r.u, r.du);
        r.v = addWrap(r.v, r.dv);
    }
}

// Texels advancing exactly one column per pixel on one texel row (dU = 1.0,
// dV = 0), where source.run allows it: copied as a block.
template <typename Source>
inline bool texturedRun(const Source& source, const TexturedRow& r) {
    if (r.du != 0x10000 || r.dv != 0) return false;
    const VramPixel* run = source.run(r.u >> 16, r.v >> 16, r.n, r.out);
    if (run == nullptr) return false;
    raster::blendRow(r.out, run, r.n);
    return true;
}

#if ORVEX_RASTER_X86
ORVEX_TARGET_AVX2 inline __m256i divideRows8(__m256i n, __m256d low, __m256d high) {
    return _mm256_set_m128i(raster::divideByReciprocals(_mm256_extracti128_si256(n, 1), high),
                            raster::divideByReciprocals(_mm256_castsi256_si128(n), low));
}

ORVEX_TARGET_AVX2 inline __m256i loadRow(const int32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

ORVEX_TARGET_AVX2 inline __m128i truncatedQuotients(__m128i n, __m128i d) {
    return _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(n), _mm256_cvtepi32_pd(d)));
}

// texturedRows8's long rows (see there), out of line: small polygons rarely
// have them. The repeats go to repeatAt[0 .. 7] when any row is taken.
ORVEX_TARGET_AVX2 __attribute__((noinline)) unsigned longRows8(__m256i n, __m256i u, __m256i du, __m256i oneRow,
                                                               __m256i manyPixels, int32_t* repeatAt) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i longRising = _mm256_and_si256(
        manyPixels,
        _mm256_and_si256(_mm256_cmpgt_epi32(du, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(0x10001), du)));
    const __m256i uLast = _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_mullo_epi32(du, _mm256_sub_epi32(n, one))), 16);
    const __m256i repeats = _mm256_sub_epi32(_mm256_sub_epi32(n, one), _mm256_sub_epi32(uLast, _mm256_srai_epi32(u, 16)));
    const __m256i fewRepeats = _mm256_cmpeq_epi32(_mm256_andnot_si256(one, repeats), _mm256_setzero_si256());
    const unsigned longRows = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_and_si256(longRising, oneRow), fewRepeats))));
    if (longRows != 0) {
        // repeatAt's floor(f / e) in double precision: f and e are integers
        // below 2^17, the quotient is rounded correctly, and a quotient that
        // is not a whole number lies at least 1/e below the next one, far
        // more than its rounding error, so truncating it gives the floor.
        // e = 0 (one texel a pixel) has no repeat; lanes not taken give
        // whatever the division gives.
        const __m256i e = _mm256_sub_epi32(_mm256_set1_epi32(0x10000), du);
        const __m256i f = _mm256_and_si256(u, _mm256_set1_epi32(0xFFFF));
        const __m256i q =
            _mm256_set_m128i(truncatedQuotients(_mm256_extracti128_si256(f, 1), _mm256_extracti128_si256(e, 1)),
                             truncatedQuotients(_mm256_castsi256_si128(f), _mm256_castsi256_si128(e)));
        const __m256i repeat = _mm256_blendv_epi8(_mm256_min_epi32(n, _mm256_add_epi32(q, one)), n,
                                                  _mm256_cmpeq_epi32(e, _mm256_setzero_si256()));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(repeatAt), repeat);
    }
    return longRows;
}

// Eight rows set up from their ends (left, right) and the texture
// coordinates there: per row its pixel count right - left, its increments,
// the texel row of its last pixel (lastOfRow of v) and whether that is the
// first pixel's (oneRow). inRange marks the counts the division takes.
struct RowSetUp8 {
    __m256i n, inRange, du, dv, vLast, oneRow;
};

// The lanes whose pixel count the exact division takes (1 .. kMaxDivisor).
ORVEX_INLINE_AVX2 inline __m256i countsInRange(__m256i n) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), n),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(raster::kMaxDivisor + 1), n));
}

// The lanes whose last pixel lies on the first pixel's texel row.
ORVEX_INLINE_AVX2 inline __m256i onOneTexelRow(__m256i vLast, __m256i v) {
    return _mm256_cmpeq_epi32(vLast, _mm256_srai_epi32(v, 16));
}

// With kEndsInside, each row is empty (ends kSpanLeftEmpty, kSpanRightEmpty)
// or has both ends in 0 .. 1023, so its count is -1025 or 0 .. 1023, and the
// counts in range are those above 0.
template <bool kEndsInside = false>
ORVEX_INLINE_AVX2 inline RowSetUp8 setUpRows8(__m256i left, __m256i right, __m256i u, __m256i v, __m256i uRight,
                                             __m256i vRight) {
    static_assert(kSpanRightEmpty - kSpanLeftEmpty < 1 && raster::kMaxDivisor >= 1023);
    RowSetUp8 r;
    r.n = _mm256_sub_epi32(right, left);
    const __m256i one = _mm256_set1_epi32(1);
    r.inRange = kEndsInside ? _mm256_cmpgt_epi32(r.n, _mm256_setzero_si256()) : countsInRange(r.n);
    const __m256i d = kEndsInside ? _mm256_max_epi32(r.n, one) : _mm256_blendv_epi8(one, r.n, r.inRange);
    const __m256d low = raster::rowReciprocals(_mm256_castsi256_si128(d));
    const __m256d high = raster::rowReciprocals(_mm256_extracti128_si256(d, 1));
    r.du = divideRows8(_mm256_sub_epi32(uRight, u), low, high);
    r.dv = divideRows8(_mm256_sub_epi32(vRight, v), low, high);
    r.vLast = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_mullo_epi32(r.dv, _mm256_sub_epi32(r.n, one))), 16);
    r.oneRow = onOneTexelRow(r.vLast, v);
    return r;
}

// Eight set-up rows from row y on, with their left ends and the texture
// coordinates there, into entries at .. at + 7 of `rows`.
ORVEX_INLINE_AVX2 inline void storeRows8(RowRecords& rows, int at, int y, __m256i left, __m256i u, __m256i v,
                                         const RowSetUp8& r) {
    static_assert(kVramWidth == 1 << 10);
    const __m256i rowStarts = _mm256_slli_epi32(_mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), 10);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.offset + at), _mm256_add_epi32(rowStarts, left));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.n + at), r.n);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.u + at), u);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.v + at), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.du + at), r.du);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.dv + at), r.dv);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows.vLast + at), r.vLast);
}

// The rows among `fewPixels` (1 .. 16 pixels) that the source's shortFill
// takes: on one texel row, u moving by at most kShortStep a pixel; for a
// source whose step is one 16-byte window (kShortStep one texel), any row
// whose own pixels in each half, 0 .. 7 and 8 .. n - 1, read columns within
// eight consecutive ones, which is all shortRow's window needs (u moves
// linearly and its texel coordinates lie far from the 32-bit wrap, so a
// half's columns lie between its ends' ones). Those include the rows whose u
// moves by just over one texel a pixel.
//
// For a source whose step is two texels (the palettes'), `straight` gets
// the rows that read consecutive columns (of any kind: the short ones are
// those of both masks), by straightFrom's test on
// the row's first and last columns (the palettes' columns are these moved by
// whole texels, far from the 32-bit wrap, which leaves their difference as it
// is); it gets none for the other sources.
template <int32_t kShortStep>
ORVEX_INLINE_AVX2 inline unsigned shortRows8(const RowSetUp8& r, __m256i u, __m256i fewPixels, unsigned& straight) {
    const __m256i few = _mm256_and_si256(fewPixels, r.oneRow);
    __m256i narrow = _mm256_and_si256(_mm256_cmpgt_epi32(r.du, _mm256_set1_epi32(-kShortStep - 1)),
                                      _mm256_cmpgt_epi32(_mm256_set1_epi32(kShortStep + 1), r.du));
    // (Those rows' test is skipped where every row it could add already
    // moves by at most one texel a pixel.)
    if (kShortStep == 0x10000 && !_mm256_testc_si256(narrow, few)) {
        const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7), eight = _mm256_set1_epi32(8);
        const __m256i last = _mm256_sub_epi32(r.n, one);
        const __m256i c0 = _mm256_srai_epi32(u, 16);
        const __m256i c7 =
            _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_mullo_epi32(r.du, _mm256_min_epi32(last, seven))), 16);
        const __m256i c8 = _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_slli_epi32(r.du, 3)), 16);
        const __m256i cLast = _mm256_srai_epi32(_mm256_add_epi32(u, _mm256_mullo_epi32(r.du, last)), 16);
        const __m256i firstHalf = _mm256_cmpgt_epi32(eight, _mm256_abs_epi32(_mm256_sub_epi32(c7, c0)));
        const __m256i secondHalf = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(9), r.n),
                                                   _mm256_cmpgt_epi32(eight, _mm256_abs_epi32(_mm256_sub_epi32(cLast, c8))));
        narrow = _mm256_and_si256(firstHalf, secondHalf);
    }
    straight = 0;
    if constexpr (kShortStep == 0x20000) {
        // The columns the row moves through, counted up when u rises and down
        // when it falls (none when it stays), against its n - 1 steps.
        const __m256i last = _mm256_sub_epi32(r.n, _mm256_set1_epi32(1));
        const __m256i moved = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(u, _mm256_mullo_epi32(r.du, last)), 16),
                                               _mm256_srai_epi32(u, 16));
        straight = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_sign_epi32(moved, r.du), last))));
    }
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(few, narrow))));
}

// The set-up of eight recorded rows from row y on (y + 8 <= kVramHeight) into
// entries at .. at + 7 of `rows`. The increments are the exact vector
// division of raster_path.h, which gives the '/' operator's quotient for any
// 32-bit numerator and a divisor of 1..1023: `drawn` gets the rows whose
// counts lie in that range, `other` those with more pixels, which the caller
// sets up on its own (the other rows draw nothing). Returns the short rows
// (bits 0-7) and, with kLongRows, the one-repeat rows (bits 8-15); `straight`
// gets the rows shortRows8 finds straight.
template <bool kLongRows, int32_t kShortStep>
ORVEX_TARGET_AVX2 inline unsigned texturedRows8(const SpanBuffer& s, int y, RowRecords& rows, int at, unsigned& drawn,
                                                unsigned& other, unsigned& straight) {
    const __m256i left = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.spanLeft + y)));
    const __m256i right = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.spanRight + y)));
    const __m256i u = loadRow(s.spanLeftU + y), v = loadRow(s.spanLeftV + y);
    const RowSetUp8 r = setUpRows8(left, right, u, v, loadRow(s.spanRightU + y), loadRow(s.spanRightV + y));
    storeRows8(rows, at, y, left, u, v, r);
    drawn = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(r.inRange)));
    other = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(r.n, _mm256_set1_epi32(raster::kMaxDivisor)))));
    const __m256i fewPixels = _mm256_and_si256(r.inRange, _mm256_cmpgt_epi32(_mm256_set1_epi32(17), r.n));
    const unsigned shortRows = shortRows8<kShortStep>(r, u, fewPixels, straight);
    // With kLongRows, the rows oneRepeatRow takes (bits 8-15): over 16
    // pixels on one texel row, u rising by at most one texel a pixel,
    // repeating at most one column.
    const __m256i manyPixels = _mm256_and_si256(r.inRange, _mm256_cmpgt_epi32(r.n, _mm256_set1_epi32(16)));
    if (!kLongRows || _mm256_testz_si256(manyPixels, manyPixels)) return shortRows;
    return shortRows | longRows8(r.n, u, r.du, r.oneRow, manyPixels, rows.repeat + at) << 8;
}

// One row of the Avx2 loop, set up, rowEnd being the texel row of its last
// pixel: the block copy, the shuffled window rows, gathers for other rows of
// eight or more pixels, and the reference's loop for the rest.
template <typename Fetch, typename Source>
ORVEX_TARGET_AVX2 inline void texturedRowAvx2(Fetch fetch, const Source& source, TexturedRow& r, int32_t rowEnd) {
    if (texturedRun(source, r)) return;
    const int32_t row = r.v >> 16;
    if (r.du >= -Source::kWindowStep && r.du <= Source::kWindowStep) {
        if (rowEnd == row ? source.windowFill(r, row)
                          : (rowEnd == row + 1 || rowEnd == row - 1) && source.windowFill2(r, row, rowEnd))
            return;
    }
    int x = 0;
    if (r.n >= 8 && source.gatherable(r.u, r.v, r.du, r.dv, r.n, r.out))
        x = gatherRow<Source::kStrideShift>(source.origin(), r.out, r.n, r.u, r.v, r.du, r.dv);
    texturedTail(fetch, r, x);
}

// The Avx2 row loop over set-up rows: each row of `drawn`, in order, goes to
// the source's shortFill where `shortRows` has it (short rows on one texel
// row; among them, those `straightRows` has read consecutive columns), to
// its oneRepeatFill where `repeatRows` has it (long rising ones that
// repeat at most one texel column), and otherwise, or where those do not take
// it, to texturedRowAvx2. Out of line, since the span fill and the small
// polygons' fill share it, and with every row kind inlined into it: left to
// itself, the inliner runs out of this file's budget and leaves some of them
// out of line.
template <typename Fetch, typename Source>
ORVEX_TARGET_AVX2 __attribute__((noinline, flatten)) void fillRecordedRows(Fetch fetch, const Source& source,
                                                                  const RowRecords& rows, uint64_t drawn,
                                                                  uint64_t shortRows, uint64_t straightRows,
                                                                  uint64_t repeatRows) {
    // A source whose rows may be drawn in any order takes its short rows
    // first, in a loop of their own.
    if constexpr (requires { source.shortRowsApart(rows, drawn, drawn); }) {
        if (source.shortRowsApart(rows, drawn & shortRows, straightRows)) drawn &= ~shortRows;
    }
    for (uint64_t m = drawn; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        VramPixel* const out = vram + rows.offset[k];
        if ((shortRows >> k & 1) != 0 && source.shortFill(rows.u[k], rows.du[k], rows.n[k], rows.vLast[k], out))
            continue;
        if ((repeatRows >> k & 1) != 0 && source.oneRepeatFill(rows.u[k], rows.repeat[k], rows.n[k], rows.vLast[k], out))
            continue;
        TexturedRow r{rows.n[k], rows.u[k], rows.v[k], rows.du[k], rows.dv[k], out};
        texturedRowAvx2(fetch, source, r, rows.vLast[k]);
    }
}

// The Avx2 form of the span fill: up to kSmallRows rows at a time set up,
// eight at a time while eight rows of storage remain, the rest (and any row
// whose count the block's division does not take) one by one, and then drawn
// by fillRecordedRows.
template <typename Fetch, typename Source>
ORVEX_TARGET_AVX2 void fillTexturedSpansAvx2(Fetch fetch, const Source& source) {
    const SpanBuffer& s = spanBuffer;
    RowRecords rows;
    for (int first = s.spanTop; first < s.spanBottom; first += kSmallRows) {
        uint64_t drawn = 0, shortRows = 0, straightRows = 0, repeatRows = 0;
        const int count = std::min(kSmallRows, s.spanBottom - first);
        for (int at = 0; at < count; at += 8) {
            const int base = first + at;
            unsigned kinds = 0, drawn8 = 0, other = 0xFF, straight = 0;
            if (base + 8 <= kVramHeight)
                kinds = texturedRows8<Source::kOneRepeatRows, Source::kShortStep>(s, base, rows, at, drawn8, other,
                                                                                  straight);
            for (unsigned m = other; m != 0; m &= m - 1) {
                const int k = std::countr_zero(m);
                TexturedRow r;
                if (base + k >= s.spanBottom || !texturedRow(s, base + k, r)) continue;
                rows.offset[at + k] = static_cast<int32_t>(r.out - vram);
                rows.n[at + k] = r.n;
                rows.u[at + k] = r.u;
                rows.v[at + k] = r.v;
                rows.du[at + k] = r.du;
                rows.dv[at + k] = r.dv;
                rows.vLast[at + k] = lastOfRow(r.v, r.dv, r.n);
                drawn8 |= 1u << k;
            }
            drawn |= uint64_t{drawn8} << at;
            shortRows |= uint64_t{kinds & 0xFF} << at;
            straightRows |= uint64_t{straight} << at;
            repeatRows |= uint64_t{kinds >> 8} << at;
        }
        // The rows from count on belong to the next rows or lie past the last.
        fillRecordedRows(fetch, source, rows, drawn & (~uint64_t{0} >> (kSmallRows - count)), shortRows, straightRows,
                         repeatRows);
    }
}

// The rows of a polygon that walkInsideUV takes and that covers at most
// kSmallRows rows above its last, set up into smallRows for a source whose
// kShortStep is shortStep (one or two texels): each block of eight rows is computed in registers
// from every edge as walkInsideUV computes it, and then set up as
// texturedRows8 sets up the rows walkInsideUV stores (a row's outcome depends
// only on its ends and their coordinates). The polygon's last row and the
// rows past it take no part, as the span buffer's empty rows take none.
// False, with nothing done, for any other polygon. This form takes the
// polygon's rows top .. bottom as the inside test found them, and its
// vertices and texture coordinates packed one vertex a 32-bit lane:
// x and u in the low halves, y and v in the high ones (a triangle's lane 3
// is 0 or a copy of lane 2). Out of line: the packet's and the arrays'
// entries share it.
template <int N>
[[gnu::noinline]] ORVEX_TARGET_AVX2 bool walkSmallRowsAvx2(int top, int bottom, __m128i vertices, __m128i texels,
                                                           int32_t shortStep) {
    if (bottom - top > kSmallRows) return false;
    SmallRows& small = smallRows;
    // The polygon's own fields first, while their values are at hand: the
    // loop needs none of them, and stored after it they were kept across it
    // on the stack. The low halves of the lanes, then the high ones.
    const __m128i halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    small.top = top;
    small.bottom = bottom;
    small.shortStep = shortStep;
    small.vertices = N;
    _mm_store_si128(reinterpret_cast<__m128i*>(small.xs), _mm_shuffle_epi8(vertices, halves));
    _mm_store_si128(reinterpret_cast<__m128i*>(small.us), _mm_shuffle_epi8(texels, halves));
    raster::InsideEdges<2> edges;
    // x and y sign-extended; u and v as 16.16 (their 16 bits in the upper
    // half of the lane).
    const __m128i x = _mm_srai_epi32(_mm_slli_epi32(vertices, 16), 16), y = _mm_srai_epi32(vertices, 16);
    raster::setInsideUVEdges<N>(edges, x, y, _mm_slli_epi32(texels, 16),
                                _mm_and_si128(texels, _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u))));
    RowRecords& rows = small.rows;
    uint64_t drawn = 0, shortRows = 0, straightRows = 0, oneRepeat = 0;
    // Lane k: the rows from the block's row k on up to the last, which
    // takes no part.
    __m256i rowsLeft = _mm256_sub_epi32(_mm256_set1_epi32(bottom - top), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (int at = 0; at < bottom - top; at += 8) {
        raster::RowBlock<2> b = raster::emptyRowBlock<2>();
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) raster::applyEdge(edges, i, top + at, b);
        // Every column lies in 0 .. 1023, so a row with points has 0 .. 1023
        // pixels, and the division takes every count above 0.
        const __m256i above = _mm256_cmpgt_epi32(rowsLeft, _mm256_setzero_si256());
        rowsLeft = _mm256_sub_epi32(rowsLeft, _mm256_set1_epi32(8));
        const __m256i u = b.leftValue[0], v = b.leftValue[1];
        const RowSetUp8 r = setUpRows8<true>(b.left, b.right, u, v, b.rightValue[0], b.rightValue[1]);
        const __m256i inRange = _mm256_and_si256(above, r.inRange);
        storeRows8(rows, at, top + at, b.left, u, v, r);
        drawn |= uint64_t{static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inRange)))} << at;
        const __m256i wide = _mm256_cmpgt_epi32(r.n, _mm256_set1_epi32(16));
        const __m256i fewPixels = _mm256_andnot_si256(wide, inRange);
        unsigned straight;
        shortRows |= uint64_t{shortStep == 0x10000 ? shortRows8<0x10000>(r, u, fewPixels, straight)
                                                   : shortRows8<0x20000>(r, u, fewPixels, straight)}
                     << at;
        straightRows |= uint64_t{straight} << at;
        const __m256i manyPixels = _mm256_and_si256(wide, inRange);
        if (!_mm256_testz_si256(manyPixels, manyPixels))
            oneRepeat |= uint64_t{longRows8(r.n, u, r.du, r.oneRow, manyPixels, rows.repeat + at)} << at;
    }
    small.drawn = drawn;
    small.shortRows = shortRows;
    small.straightRows = straightRows;
    small.oneRepeat = oneRepeat;
    return true;
}

// The same from the vertices' arrays.
template <int N>
ORVEX_TARGET_AVX2 inline bool walkSmallRowsAvx2(const int16_t (&xs)[N], const int16_t (&ys)[N], const int16_t (&us)[N],
                                                const int16_t (&vs)[N], int32_t shortStep) {
    int top, bottom;
    if (!raster::polygonInside(xs, ys, top, bottom)) return false;
    return walkSmallRowsAvx2<N>(top, bottom, _mm_unpacklo_epi16(raster::vertexWords(xs), raster::vertexWords(ys)),
                                _mm_unpacklo_epi16(raster::vertexWords(us), raster::vertexWords(vs)), shortStep);
}

// smallRows' short rows for a source whose kShortStep is kShortStep, where the
// walk set them up for another: each block's as the walk finds them, from the
// records, and their straight ones into `straightRows`.
template <int32_t kShortStep>
ORVEX_TARGET_AVX2 __attribute__((noinline)) uint64_t recordedShortRows(const SmallRows& small, uint64_t& straightRows) {
    const RowRecords& rows = small.rows;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    uint64_t shortRows = 0;
    straightRows = 0;
    for (int at = 0; at < small.bottom - small.top; at += 8) {
        RowSetUp8 r;
        r.n = loadRow(rows.n + at);
        r.inRange = countsInRange(r.n);
        r.du = loadRow(rows.du + at);
        r.dv = loadRow(rows.dv + at);
        r.vLast = loadRow(rows.vLast + at);
        r.oneRow = onOneTexelRow(r.vLast, loadRow(rows.v + at));
        const __m256i above = _mm256_cmpgt_epi32(_mm256_set1_epi32(small.bottom - small.top - at), lane);
        const __m256i fewPixels =
            _mm256_and_si256(_mm256_and_si256(above, r.inRange), _mm256_cmpgt_epi32(_mm256_set1_epi32(17), r.n));
        unsigned straight;
        shortRows |= uint64_t{shortRows8<kShortStep>(r, loadRow(rows.u + at), fewPixels, straight)} << at;
        straightRows |= uint64_t{straight} << at;
    }
    return shortRows;
}
#endif

// walkSmallRowsAvx2 on the Avx2 path; false elsewhere.
template <int32_t kShortStep, int N>
bool walkSmallRows(const int16_t (&xs)[N], const int16_t (&ys)[N], const int16_t (&us)[N], const int16_t (&vs)[N]) {
#if ORVEX_RASTER_X86
    static_assert(kShortStep == 0x10000 || kShortStep == 0x20000);
    if (raster::avx2()) return walkSmallRowsAvx2(xs, ys, us, vs, kShortStep);
#endif
    return false;
}

template <typename Fetch, typename Source>
void fillTexturedSpansFast(Fetch fetch, const Source& source) {
#if ORVEX_RASTER_X86
    if (raster::avx2()) {
        const SmallRows& small = smallRows;
        static_assert(Source::kShortStep == 0x10000 || Source::kShortStep == 0x20000);
        if (!small.active) return fillTexturedSpansAvx2(fetch, source);
        uint64_t straightRows = small.straightRows;
        const uint64_t shortRows = Source::kShortStep == small.shortStep
                                       ? small.shortRows
                                       : recordedShortRows<Source::kShortStep>(small, straightRows);
        return fillRecordedRows(fetch, source, small.rows, small.drawn, shortRows, straightRows,
                                Source::kOneRepeatRows ? small.oneRepeat : 0);
    }
#endif
    ensureSpans();
    const SpanBuffer& s = spanBuffer;
    TexturedRow r;
    for (int y = s.spanTop; y < s.spanBottom; ++y)
        if (texturedRow(s, y, r) && !texturedRun(source, r)) texturedTail(fetch, r, 0);
}

#if ORVEX_RASTER_X86
// windowRow over the texel row `texels` (null: the row cannot take it).
ORVEX_TARGET_AVX2 inline bool windowRowFrom(const VramPixel* texels, const TexturedRow& r) {
    if (texels != nullptr) windowRow(texels, r.out, r.n, r.u, r.du);
    return texels != nullptr;
}

// shortRow with WindowEight's steps over the texel row `texels`, a row of 9
// .. 16 pixels in one pass: both halves' offsets from their lo (the same
// columns as shortRow's) are computed side by side, lanes 0 .. 3 of pixels 0
// and 8 on in the first vector's halves and lanes 4 .. 7 in the second's, so
// that the pack puts each half's eight offsets in order in its own 128-bit
// half, and one shuffle takes both windows.
ORVEX_TARGET_AVX2 inline void shortWindowRow(const VramPixel* texels, VramPixel* out, int n, int32_t u, int32_t du) {
    if (n <= 8) return shortRow(out, n, u, du, WindowEight{texels, laneSteps(du)});
    const bool rising = du >= 0;
    const int32_t u8 = addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
    const int32_t lo0 = rising ? u >> 16 : addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(du) * 7u)) >> 16;
    const int32_t lo8 = rising ? u8 >> 16 : lastOfRow(u, du, n);
    const __m256i from = _mm256_set_m128i(_mm_set1_epi32(fromColumn(u8, lo8)), _mm_set1_epi32(fromColumn(u, lo0)));
    const __m256i step = _mm256_set1_epi32(du);
    const __m256i first = _mm256_add_epi32(from, _mm256_mullo_epi32(step, _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3)));
    const __m256i second = _mm256_add_epi32(from, _mm256_mullo_epi32(step, _mm256_setr_epi32(4, 5, 6, 7, 4, 5, 6, 7)));
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(first, 16), _mm256_srai_epi32(second, 16));
    const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(texels + lo8),
                                               reinterpret_cast<const __m128i*>(texels + lo0));
    shortStore16(out, n, _mm256_shuffle_epi8(window, texelPairs(_mm256_packs_epi16(words, words))));
}

// shortRow over the texel row `texels` (null: the row cannot take it).
ORVEX_TARGET_AVX2 inline bool shortRowFrom(const VramPixel* texels, VramPixel* out, int n, int32_t u, int32_t du) {
    if (texels != nullptr) shortWindowRow(texels, out, n, u, du);
    return texels != nullptr;
}

// The lanes of pixels j .. j + 15 whose v lies on texel row `other`, as
// 16-bit lanes of all ones (stepV: lane k holds k * dv).
ORVEX_TARGET_AVX2 inline __m256i otherRowLanes16(int32_t v, int32_t dv, int j, __m256i stepV, int32_t other) {
    const int32_t vj = addWrap(v, static_cast<int32_t>(static_cast<uint32_t>(dv) * static_cast<uint32_t>(j)));
    const int32_t vj8 = addWrap(vj, static_cast<int32_t>(static_cast<uint32_t>(dv) * 8u));
    const __m256i low = inOtherRow(vj, stepV, other), high = inOtherRow(vj8, stepV, other);
    // The pack interleaves the halves by 64 bits; the permute puts them in order.
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
}

// Texels of pixels j .. j + 15 of a row on texel rows `texels` and `other`
// whose u moves by exactly one texel a pixel: pixel k reads column c0 + k
// of the texel row its v lies on, so they are two plain loads, one from each
// texel row, blended lane by lane.
ORVEX_TARGET_AVX2 inline __m256i straightTwoRowSixteen(const VramPixel* texels, const VramPixel* other, int32_t rowOther,
                                                      const TexturedRow& r, int32_t c0, __m256i stepV, int j) {
    return _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + c0 + j)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + c0 + j)),
                              otherRowLanes16(r.v, r.dv, j, stepV, rowOther));
}

// Such a row whole (c0 = u >> 16). The columns read reach 15 past the row's
// last at most, which windowRowsFrom's callers allow; the texels used lie on
// no pixel of the row. A row of up to 16 pixels is one step whose lanes past
// the row keep what they held; a longer one is steps of sixteen, the last
// overlapping the one before (a pixel written twice gets the same value).
// Out of line and in a text section of its own, after the file's other code:
// placed among the row loops, it moved them, and the small polygons' fills
// ran several per cent slower with unchanged code.
ORVEX_TARGET_AVX2 __attribute__((noinline, section(".text.orvex_two_rows"))) void straightRowsFrom(
    const VramPixel* texels, const VramPixel* other, int32_t rowOther, const TexturedRow& r) {
    const int32_t c0 = r.u >> 16;
    const __m256i stepV = laneSteps(r.dv);
    if (r.n <= 16) {
        shortStore16(r.out, r.n, straightTwoRowSixteen(texels, other, rowOther, r, c0, stepV, 0));
        return;
    }
    for (int j = 0;; j += 16) {
        if (j + 16 >= r.n) j = r.n - 16;
        raster::put16(r.out + j, straightTwoRowSixteen(texels, other, rowOther, r, c0, stepV, j));
        if (j == r.n - 16) return;
    }
}

// The same for a row on texel rows `texels` and `other` (rowOther).
ORVEX_TARGET_AVX2 inline bool windowRowsFrom(const VramPixel* texels, const VramPixel* other, int32_t rowOther,
                                             const TexturedRow& r) {
    if (texels == nullptr || other == nullptr) return false;
    if (r.du == 0x10000) {
        straightRowsFrom(texels, other, rowOther, r);
        return true;
    }
    const __m256i stepU = laneSteps(r.du), stepV = laneSteps(r.dv);
    if (r.du < -0x10000 || r.du > 0x10000)
        eightSteps(r.out, r.n, 0, r.u, r.du,
                   TwoRowEight<WideWindowEight>{{texels, stepU}, {other, stepU}, stepV, r.v, r.dv, rowOther});
    else
        eightSteps(r.out, r.n, 0, r.u, r.du,
                   TwoRowEight<WindowEight>{{texels, stepU}, {other, stepU}, stepV, r.v, r.dv, rowOther});
    return true;
}
#endif

// The stage is never written while a polygon is filled, so any row of it can
// be read as blocks. A gather reads one element more than it needs, so it
// needs the coordinates below the stage's last row or column; a window reads
// up to 15 past the largest column used.
struct StageSource {
    static constexpr int kStrideShift = 9;
    static constexpr int32_t kWindowStep = 0x20000;  // a step's texels lie in two 16-byte windows
    static constexpr bool kOneRepeatRows = true;     // oneRepeatFill takes rows
    static constexpr int32_t kShortStep = 0x10000;   // shortFill's steps: one 16-byte window (see texturedRows8)
    const VramPixel* cells;  // cell (0, 0): the stage's, or a cached block's
    bool spare;
    bool windowSafe;  // every column the polygon can use is below kStageSize - 15
    const VramPixel* run(int u, int v, int, const VramPixel*) const {
        return cells + v * kStageSize + u;
    }
    bool gatherable(int32_t, int32_t, int32_t, int32_t, int, const VramPixel*) const { return spare; }
    const VramPixel* origin() const { return cells; }
    // Texel row `row` for windowRow, when its reads stay inside the stage.
    const VramPixel* window(int32_t u, int32_t row, int32_t du, int n, const VramPixel*) const {
        if (windowSafe) return cells + row * kStageSize;
        const int32_t u0 = u >> 16, u1 = lastOfRow(u, du, n);
        const int64_t lo = int64_t{row} * kStageSize + std::min(u0, u1);
        const int64_t hi = int64_t{row} * kStageSize + std::max(u0, u1) + 15;
        return lo >= 0 && hi < int64_t{kStageSize} * kStageSize ? cells + row * kStageSize : nullptr;
    }
#if ORVEX_RASTER_X86
    ORVEX_TARGET_AVX2 bool windowFill(const TexturedRow& r, int32_t row) const {
        return windowRowFrom(window(r.u, row, r.du, r.n, r.out), r);
    }
    ORVEX_TARGET_AVX2 bool shortFill(int32_t u, int32_t du, int n, int32_t row, VramPixel* out) const {
        return shortRowFrom(window(u, row, du, n, out), out, n, u, du);
    }
    // A row the set-up found to repeat at most one column: its texels lie
    // inside the stage (fillStaged's test on the vertices).
    ORVEX_TARGET_AVX2 bool oneRepeatFill(int32_t u, int p, int n, int32_t row, VramPixel* out) const {
        oneRepeatRow(cells + row * kStageSize + (u >> 16), out, n, p);
        return true;
    }
    ORVEX_TARGET_AVX2 bool windowFill2(const TexturedRow& r, int32_t row, int32_t other) const {
        return windowRowsFrom(window(r.u, row, r.du, r.n, r.out), window(r.u, other, r.du, r.n, r.out), other, r);
    }
#endif
};

// Texels and pixels share video memory: a row is read as blocks or
// gathered only where that cannot read a pixel the row has written. Where
// the polygon's texels lie on none of the rows it draws (the usual case, a
// page away from the drawing), that holds for every row, and the per-row
// tests fall away.
struct VramSource {
    static constexpr int kStrideShift = 10;
    static constexpr int32_t kWindowStep = 0x20000;
    static constexpr bool kOneRepeatRows = true;
    static constexpr int32_t kShortStep = 0x10000;
    int32_t originIndex;
    bool spare;       // an element of storage behind the polygon's last texel
    bool clear;       // no texel of the polygon lies on a row it draws
    bool windowSafe;  // clear, and 15 elements of storage behind the last texel
    const VramPixel* run(int u, int v, int n, const VramPixel* out) const {
        const int32_t at = originIndex + v * kVramWidth + u;
        return clear || raster::blocksKeepPixelOrder(at, out - vram, n) ? vram + at : nullptr;
    }
    bool gatherable(int32_t u, int32_t v, int32_t du, int32_t dv, int n, const VramPixel* out) const {
        if (!spare) return false;
        if (clear) return true;
        // u and v are monotonic along the row, so the texel addresses
        // lie between these two corners.
        const int32_t u0 = u >> 16, u1 = lastOfRow(u, du, n), v0 = v >> 16, v1 = lastOfRow(v, dv, n);
        const int64_t lo = originIndex + int64_t{std::min(v0, v1)} * kVramWidth + std::min(u0, u1);
        const int64_t hi = originIndex + int64_t{std::max(v0, v1)} * kVramWidth + std::max(u0, u1);
        const int64_t dst = out - vram;
        return hi < dst || lo >= dst + n;
    }
    const VramPixel* origin() const { return vram + originIndex; }
    // Texel row `row` for windowRow, when its reads stay inside the storage
    // and none lies on a pixel the row writes.
    const VramPixel* window(int32_t u, int32_t row, int32_t du, int n, const VramPixel* out) const {
        if (windowSafe) return vram + originIndex + row * kVramWidth;
        const int32_t u0 = u >> 16, u1 = lastOfRow(u, du, n);
        const int64_t rowStart = originIndex + int64_t{row} * kVramWidth;
        // The loads reach up to 15 texels past the largest one used; only the
        // texels used must keep clear of the row's pixels.
        const int64_t lo = rowStart + std::min(u0, u1), hi = rowStart + std::max(u0, u1);
        const int64_t dst = out - vram;
        if (lo < 0 || hi + 15 >= kVramStoragePixels || !(hi < dst || lo >= dst + n)) return nullptr;
        return vram + rowStart;
    }
#if ORVEX_RASTER_X86
    ORVEX_TARGET_AVX2 bool windowFill(const TexturedRow& r, int32_t row) const {
        return windowRowFrom(window(r.u, row, r.du, r.n, r.out), r);
    }
    ORVEX_TARGET_AVX2 bool shortFill(int32_t u, int32_t du, int n, int32_t row, VramPixel* out) const {
        return shortRowFrom(window(u, row, du, n, out), out, n, u, du);
    }
    // The same where no texel of the polygon lies on a row it draws; its
    // texels lie inside the storage (fillDirect's test).
    ORVEX_TARGET_AVX2 bool oneRepeatFill(int32_t u, int p, int n, int32_t row, VramPixel* out) const {
        if (!clear) return false;
        oneRepeatRow(vram + originIndex + row * kVramWidth + (u >> 16), out, n, p);
        return true;
    }
    ORVEX_TARGET_AVX2 bool windowFill2(const TexturedRow& r, int32_t row, int32_t other) const {
        return windowRowsFrom(window(r.u, row, r.du, r.n, r.out), window(r.u, other, r.du, r.n, r.out), other, r);
    }
    // The short rows `rows` has in `m`, where no texel of the polygon lies
    // on a row it draws and every window can be read (windowSafe), so that
    // the rows may be drawn in any order; false, drawing none, elsewhere.
    ORVEX_TARGET_AVX2 bool shortRowsApart(const RowRecords& rows, uint64_t m, uint64_t) const {
        if (!windowSafe) return false;
        const VramPixel* const page = vram + originIndex;
        for (; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            shortWindowRow(page + rows.vLast[k] * kVramWidth, vram + rows.offset[k], rows.n[k], rows.u[k], rows.du[k]);
        }
        return true;
    }
#endif
};

#if ORVEX_RASTER_X86
// The colours of the sixteen 4-bit texels from column t on of the texel row
// whose column 0 is the low nibble of bytes[0]. An odd t reads 16 bytes,
// up to 7 past the last texel's.
template <bool kOdd>
ORVEX_TARGET_AVX2 inline __m256i clut4SixteenOf(const uint8_t* bytes, int32_t t, const raster::Clut4Tables& tables) {
    __m128i first, second;
    if constexpr (kOdd)
        raster::clut4Lookup16Odd(bytes + (t >> 1), tables, first, second);
    else
        raster::clut4Lookup16(bytes + (t >> 1), tables, first, second);
    return _mm256_set_m128i(second, first);
}

ORVEX_TARGET_AVX2 inline __m256i clut4Sixteen(const uint8_t* bytes, int32_t t, const raster::Clut4Tables& tables) {
    return t & 1 ? clut4SixteenOf<true>(bytes, t, tables) : clut4SixteenOf<false>(bytes, t, tables);
}

// Blocks of sixteen pixels from j on while they last; block p reads texels
// from + p on (rising) or from - p on, reversed (falling). All of a row's
// blocks start on texels of one parity.
template <bool kOdd, bool kRising>
ORVEX_TARGET_AVX2 int clut4StraightBlocks(const uint8_t* bytes, const raster::Clut4Tables& tables, VramPixel* out,
                                          int n, int j, int32_t from) {
    if constexpr (kRising) {
        const __m256i low = _mm256_broadcastsi128_si256(tables.low), high = _mm256_broadcastsi128_si256(tables.high);
        for (; j + 32 <= n; j += 32) {
            __m256i first, second;
            raster::clut4Lookup32<kOdd>(bytes + ((from + j) >> 1), low, high, first, second);
            raster::put16(out + j, first);
            raster::put16(out + j + 16, second);
        }
    }
    for (; j + 16 <= n; j += 16) {
        if constexpr (kRising)
            raster::put16(out + j, clut4SixteenOf<kOdd>(bytes, from + j, tables));
        else
            raster::put16(out + j, reversedWords(clut4SixteenOf<kOdd>(bytes, from - j, tables)));
    }
    return j;
}

// Pixels j .. n - 1 (at least 16) of a row reading consecutive 4-bit texels
// from column tj on, rising or falling, the last block overlapping the one
// before (fill-time reads: the texels lie on no pixel the polygon draws).
ORVEX_TARGET_AVX2 inline void clut4Straight(const uint8_t* bytes, const raster::Clut4Tables& tables, VramPixel* out,
                                            int n, int j, int32_t tj, bool rising) {
    if (rising) {
        const int32_t from = tj - j;
        j = from & 1 ? clut4StraightBlocks<true, true>(bytes, tables, out, n, j, from)
                     : clut4StraightBlocks<false, true>(bytes, tables, out, n, j, from);
        if (j < n) raster::put16(out + n - 16, clut4Sixteen(bytes, from + n - 16, tables));
        return;
    }
    const int32_t from = tj + j - 15;
    j = from & 1 ? clut4StraightBlocks<true, false>(bytes, tables, out, n, j, from)
                 : clut4StraightBlocks<false, false>(bytes, tables, out, n, j, from);
    if (j < n) raster::put16(out + n - 16, reversedWords(clut4Sixteen(bytes, from - (n - 16), tables)));
}
#endif

#if ORVEX_RASTER_X86
// The indices of a row of 1 .. 16 4-bit pixels reading consecutive columns
// (the 4-bit form of clut8StraightIndices): the index nibbles from the row's
// smallest column lo on (lo & ~1 .. lo + 31 from one load, which reaches at
// most 15 bytes past lo's, inside the room fillFromPalette leaves past a
// block's last byte), pixel k's picked by a byte shuffle: lo + k - (lo & ~1)
// when the row rises, t0 - k - (lo & ~1) when it falls. For up to eight
// pixels, index k in byte k; for sixteen, pixels 0 .. 7 in bytes 0 .. 7 of
// the low half and 8 .. 15 in those of the high half, from the indices
// moved by eight (rising) or pixels 0 .. 7 from those moved by one
// (falling, up to index 16).
ORVEX_TARGET_AVX2 inline __m128i clut4StraightIndices8(const uint8_t* bytes, int n, int32_t lo, bool rising) {
    const auto odd = static_cast<char>(lo & 1);
    __m128i low, high;
    raster::clut4Nibbles(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + (lo >> 1))), low, high);
    const __m128i steps = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i at = rising ? _mm_add_epi8(steps, _mm_set1_epi8(odd))
                              : _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(n - 1 + odd)), steps);
    return _mm_shuffle_epi8(_mm_unpacklo_epi8(low, high), at);
}

ORVEX_TARGET_AVX2 inline __m256i clut4StraightIndices16(const uint8_t* bytes, int n, int32_t lo, bool rising) {
    const auto odd = static_cast<char>(lo & 1);
    __m128i low, high;
    raster::clut4Nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + (lo >> 1))), low, high);
    const __m128i first = _mm_unpacklo_epi8(low, high), second = _mm_unpackhi_epi8(low, high);
    if (rising) {
        const __m256i steps = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0,
                                               0, 0, 0, 0, 0, 0);
        return _mm256_shuffle_epi8(_mm256_set_m128i(_mm_alignr_epi8(second, first, 8), first),
                                   _mm256_add_epi8(steps, _mm256_set1_epi8(odd)));
    }
    const __m256i steps = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 0,
                                           0, 0, 0, 0, 0, 0, 0);
    return _mm256_shuffle_epi8(_mm256_set_m128i(first, _mm_alignr_epi8(second, first, 1)),
                               _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(n - 2 + odd)), steps));
}

#endif

#if ORVEX_RASTER_X86
// The colours of the sixteen 8-bit texels at `bytes`, from four 4-byte loads
// of index bytes.
ORVEX_TARGET_AVX2 inline __m256i clut8Sixteen(const uint8_t* bytes, const VramPixel* clut) {
    uint32_t w[4];
    std::memcpy(w, bytes, sizeof w);
    return _mm256_set_m128i(clut8Colours(clut, w[2], w[3]), clut8Colours(clut, w[0], w[1]));
}

// The eight index bytes at `at`, the one at `at` in the low byte.
inline uint64_t indexWord(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// A row of 1 .. 16 8-bit pixels reading consecutive columns from t0 on,
// rising or falling, stored as shortRow stores it: pixel k's index byte is
// byte k of plain 64-bit loads, byte-swapped when the row falls. A falling
// row's loads end at the column of its pixel 0 or 8, so they reach up to 7
// bytes below its smallest column (PaletteSource's room before a block).
ORVEX_TARGET_AVX2 inline void clut8ShortStraight(const uint8_t* bytes, const VramPixel* clut, VramPixel* out, int n,
                                                 int32_t t0, bool rising) {
    if (n <= 8) {
        const uint64_t word = rising ? indexWord(bytes + t0) : __builtin_bswap64(indexWord(bytes + t0 - 7));
        shortStore8(out, n, clut8Colours(clut, word));
        return;
    }
    uint64_t first, second;
    if (rising) {
        first = indexWord(bytes + t0);
        second = indexWord(bytes + t0 + 8);
    } else {
        first = __builtin_bswap64(indexWord(bytes + t0 - 7));
        second = __builtin_bswap64(indexWord(bytes + t0 - 15));
    }
    shortStore16(out, n, _mm256_set_m128i(clut8Colours(clut, second), clut8Colours(clut, first)));
}

// The index bytes of a row of 1 .. 16 8-bit pixels reading consecutive
// columns from t0 on (pixel k's in byte k): one 16-byte load starting or,
// reversed by a shuffle when the row falls, ending at t0 (up to 15 bytes
// below the row's smallest column: PaletteSource's room before a block).
ORVEX_TARGET_AVX2 inline __m128i clut8StraightIndices(const uint8_t* bytes, int32_t t0, bool rising) {
    if (rising) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + t0));
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + t0 - 15)),
                            _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// The 8-bit form of clut4Straight.
ORVEX_TARGET_AVX2 inline void clut8Straight(const uint8_t* bytes, const VramPixel* clut, VramPixel* out, int n, int j,
                                            int32_t tj, bool rising) {
    if (rising) {
        const uint8_t* from = bytes + tj - j;  // pixel p reads from[p]
        for (; j + 16 <= n; j += 16) raster::put16(out + j, clut8Sixteen(from + j, clut));
        if (j < n) raster::put16(out + n - 16, clut8Sixteen(from + n - 16, clut));
        return;
    }
    const uint8_t* from = bytes + tj + j - 15;  // pixels p .. p + 15 read from[-p] .. from[-p + 15], reversed
    for (; j + 16 <= n; j += 16) raster::put16(out + j, reversedWords(clut8Sixteen(from - j, clut)));
    if (j < n) raster::put16(out + n - 16, reversedWords(clut8Sixteen(from - (n - 16), clut)));
}
#endif

// Palette texels read at fill time, through the palette, in place of the
// stage: only for a polygon none of whose drawn rows holds one of its index
// bytes or palette entries. The reference stages the block before drawing
// anything, and what staging reads (index bytes, palette) is then unchanged
// until the polygon is done, so each pixel gets the colour its stage cell
// would hold. Coordinates are the block's (relative to its first texel);
// every byte and entry they reach, plus 8 pixels past the last byte for the
// window loads and 8 before the first for the falling rows' loads, lies
// inside the storage.
template <int kBits>
struct PaletteSource;

#if ORVEX_RASTER_X86
template <int kBits>
struct PaletteEight {
    const PaletteSource<kBits>* source;
    const uint8_t* bytes;  // the texel row's byte of column 0 (PaletteSource::columns)
    __m256i stepU;
    ORVEX_TARGET_AVX2 __m128i operator()(int32_t start, int32_t lo, int) const {
        if constexpr (kBits == 8)
            return clut8Eight(bytes, start, stepU, lo, source->clut);
        else
            return clut4Eight(bytes, start, stepU, lo, source->tables);
    }
};
#endif

// A palette row whose v crosses into the next (or previous) texel row, as
// TwoRowEight takes it: each lane's index comes from the texel row its v
// lies on, and the eight indices are then resolved together.
template <int kBits>
struct PaletteTwoRowEight {
    const PaletteSource<kBits>* source;
    const uint8_t* first;   // the byte of column 0 (PaletteSource::columns) of the row's first texel row
    const uint8_t* second;  // the same of the other one
    __m256i stepU, stepV;
    int32_t v, dv, other;
    ORVEX_TARGET_AVX2 __m128i operator()(int32_t start, int32_t lo, int j) const {
        const __m128i words = otherRowLanes(v, dv, j, stepV, other);
        const __m128i mask = _mm_packs_epi16(words, words);
        if constexpr (kBits == 8)
            return clut8Colours(_mm_blendv_epi8(clut8Indices(first, start, stepU, lo), clut8Indices(second, start, stepU, lo), mask),
                                source->clut);
        else
            return clut4Colours(_mm_blendv_epi8(clut4Indices(first, start, stepU, lo), clut4Indices(second, start, stepU, lo), mask),
                                source->tables);
    }
};

template <int kBits>
struct PaletteSource {
    static constexpr int kStrideShift = 0;
    // Up to two texels a pixel: the eight pixels of a step then span at most
    // 15 texels from the step's smallest, which one 16-byte load of index
    // bytes (32 4-bit or 16 8-bit texels) holds.
    static constexpr int32_t kWindowStep = 0x20000;
    static constexpr bool kOneRepeatRows = true;
    static constexpr int32_t kShortStep = 0x20000;  // one lookup of index bytes takes either
    const uint8_t* rows;  // the byte of block row 0's texel column 0 (a page column)
    int minU;             // the block's first texel column
    const VramPixel* clut;
    // The vector forms count a row's columns from `columns`' texel column 0:
    // for 8-bit texels block column -minU, so that their u is the block's;
    // for 4-bit ones, two a byte, the texel row's own column 0, their u being
    // the block's plus minU.
    const uint8_t* columns;
#if ORVEX_RASTER_X86
    raster::Clut4Tables tables;  // built when the Avx2 path runs
#endif
    VramPixel fetch(int u, int v) const {
        const int t = minU + u;
        const uint8_t* row = rows + v * (kVramWidth * 2);
        if constexpr (kBits == 8) return clut[row[t]];
        return clut[(row[t >> 1] >> ((t & 1) * 4)) & 0xF];
    }
    const VramPixel* run(int, int, int, const VramPixel*) const { return nullptr; }
    bool gatherable(int32_t, int32_t, int32_t, int32_t, int, const VramPixel*) const { return false; }
    const VramPixel* origin() const { return nullptr; }
#if ORVEX_RASTER_X86
    const uint8_t* columnsOf(int32_t row) const { return columns + std::ptrdiff_t{row} * (kVramWidth * 2); }
    int32_t shifted(int32_t u) const {
        return kBits == 8 ? u : addWrap(u, static_cast<int32_t>(static_cast<uint32_t>(minU) << 16));
    }
    // The colours of texel columns t .. t + 15 of the texel row at `bytes`.
    ORVEX_TARGET_AVX2 __m256i sixteen(const uint8_t* bytes, int32_t t) const {
        if constexpr (kBits == 4)
            return clut4Sixteen(bytes, t, tables);
        else
            return clut8Sixteen(bytes + t, clut);
    }
    ORVEX_TARGET_AVX2 bool windowFill(const TexturedRow& r, int32_t row) const {
        const __m256i stepU = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(r.du));
        const uint8_t* bytes = columnsOf(row);
        const int32_t u = shifted(r.u);
        const PaletteEight<kBits> eight{this, bytes, stepU};
        int j = 0;
        if (r.n >= 16) {
            // Sixteen pixels a step: once the rest of the row reads
            // consecutive texels (see windowRow), lookups of their index
            // bytes; before that, a step over 16 consecutive texels is one
            // lookup, others two eight-pixel steps.
            const bool rising = r.du >= 0;
            const int32_t du8 = static_cast<int32_t>(static_cast<uint32_t>(r.du) * 8u);
            const int32_t du15 = static_cast<int32_t>(static_cast<uint32_t>(r.du) * 15u);
            const int32_t lowLane = rising ? 0 : static_cast<int32_t>(static_cast<uint32_t>(r.du) * 7u);
            const int32_t tLast = lastOfRow(u, r.du, r.n);
            for (int32_t u0 = u; j + 16 <= r.n; j += 16, u0 = addWrap(u0, addWrap(du8, du8))) {
                const int32_t t0 = u0 >> 16;
                if (straightFrom(r.n, j, t0, tLast, rising)) {
                    if constexpr (kBits == 4)
                        clut4Straight(bytes, tables, r.out, r.n, j, t0, rising);
                    else
                        clut8Straight(bytes, clut, r.out, r.n, j, t0, rising);
                    return true;
                }
                const int32_t t15 = addWrap(u0, du15) >> 16;
                __m256i pixels;
                if (straightFrom(16, 0, t0, t15, rising)) {
                    pixels = rising ? sixteen(bytes, t0) : reversedWords(sixteen(bytes, t15));
                } else {
                    const int32_t u8 = addWrap(u0, du8);
                    pixels = _mm256_set_m128i(eight(u8, addWrap(u8, lowLane) >> 16, j + 8),
                                              eight(u0, addWrap(u0, lowLane) >> 16, j));
                }
                raster::put16(r.out + j, pixels);
            }
        }
        eightSteps(r.out, r.n, j, u, r.du, eight);
        return true;
    }
    // The short rows `rows` has in `m`, in loops of their own, first those
    // of `straight` (the rows reading consecutive columns) by plain loads of
    // index bytes, then the others: the drawn rows of a polygon this source
    // serves hold none of its index bytes or palette entries
    // (fillFromPalette), so its rows may go in any order.
    ORVEX_TARGET_AVX2 bool shortRowsApart(const RowRecords& rows, uint64_t m, uint64_t straight) const {
        for (uint64_t s = m & straight; s != 0; s &= s - 1) {
            const int k = std::countr_zero(s);
            const int n = rows.n[k];
            const bool rising = rows.du[k] >= 0;
            const int32_t t0 = shifted(rows.u[k]) >> 16, last = rising ? t0 + (n - 1) : t0 - (n - 1);
            shortStraight(columnsOf(rows.vLast[k]), vram + rows.offset[k], n, t0, last, rising);
        }
        for (m &= ~straight; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            shortBent(rows.u[k], rows.du[k], rows.n[k], rows.vLast[k], vram + rows.offset[k]);
        }
        return true;
    }
    // A short row reading consecutive columns from t0 to last.
    ORVEX_TARGET_AVX2 void shortStraight(const uint8_t* bytes, VramPixel* out, int n, int32_t t0, int32_t last,
                                         bool rising) const {
        if constexpr (kBits == 8) {
            clut8ShortStraight(bytes, clut, out, n, t0, rising);
        } else {
            const int32_t lo = rising ? t0 : last;
            if (n <= 8)
                shortStore8(out, n, clut4Colours(clut4StraightIndices8(bytes, n, lo, rising), tables));
            else
                shortStore16(out, n, clut4Colours16(clut4StraightIndices16(bytes, n, lo, rising), tables));
        }
    }
    ORVEX_TARGET_AVX2 bool shortFill(int32_t u, int32_t du, int n, int32_t row, VramPixel* out) const {
        const int32_t from = shifted(u), t0 = from >> 16, last = lastOfRow(from, du, n);
        if (straightFrom(n, 0, t0, last, du >= 0))
            shortStraight(columnsOf(row), out, n, t0, last, du >= 0);
        else
            shortBent(u, du, n, row, out);
        return true;
    }
    // A short row by the lanes' column offsets, whatever columns it reads.
    ORVEX_TARGET_AVX2 void shortBent(int32_t u, int32_t du, int n, int32_t row, VramPixel* out) const {
        const uint8_t* bytes = columnsOf(row);
        const int32_t from = shifted(u);
        if (kBits == 4 && n > 8)
            shortStore16(out, n, clut4ShortSixteen(bytes, from, du, n, tables));
        else
            shortRow(out, n, from, du, PaletteEight<kBits>{this, bytes, laneSteps(du)});
    }
    // A row the set-up found to repeat at most one column, pixel p reading
    // the column before its own (p = n: none), as oneRepeatRow makes it: the
    // runs before and from p through the palette, the block holding p (when
    // a run is under 16 pixels) blended from one lookup and the same moved
    // by a lane. The lookups reach at most one texel past the row's last.
    ORVEX_TARGET_AVX2 bool oneRepeatFill(int32_t u, int p, int n, int32_t row, VramPixel* out) const {
        const uint8_t* bytes = columnsOf(row);
        const int32_t t0 = shifted(u) >> 16;
        if (p == n) {
            straight(bytes, out, n, t0);
            return true;
        }
        int j = 16;
        if (p >= 16) {
            straight(bytes, out, p, t0);
            j = p;
        } else {
            raster::put16(out, repeatBlock(bytes, t0, p, 0));
        }
        if (n - j >= 16)
            straight(bytes, out + j, n - j, t0 + j - 1);
        else if (j < n)
            raster::put16(out + n - 16, n - 16 >= p ? sixteen(bytes, t0 + n - 17) : repeatBlock(bytes, t0, p, n - 16));
        return true;
    }
    // The n pixels (at least 16) from out on reading consecutive columns from
    // t on (the palette runs take their blocks' parity from the first one).
    ORVEX_TARGET_AVX2 void straight(const uint8_t* bytes, VramPixel* out, int n, int32_t t) const {
        if constexpr (kBits == 4)
            clut4Straight(bytes, tables, out, n, 0, t, true);
        else
            clut8Straight(bytes, clut, out, n, 0, t, true);
    }
    // Pixels j .. j + 15 with j < p <= j + 15: from p on one column back.
    ORVEX_TARGET_AVX2 __m256i repeatBlock(const uint8_t* bytes, int32_t t0, int p, int j) const {
        const __m256i same = sixteen(bytes, t0 + j);
        return repeatBlend(same, wordsUp(same), p - j);
    }
    // A row of under 16 pixels on texel rows `row` and `other` reading
    // consecutive columns from t0 to last: the straight rows' indices of
    // both, each lane's taken from the texel row its v lies on.
    ORVEX_TARGET_AVX2 void straightTwoRows(const TexturedRow& r, int32_t row, int32_t other, int32_t t0, int32_t last) const {
        const bool rising = r.du >= 0;
        const int32_t lo = rising ? t0 : last;
        const uint8_t *first = columnsOf(row), *second = columnsOf(other);
        const __m256i stepV = laneSteps(r.dv);
        const __m128i low = otherRowLanes(r.v, r.dv, 0, stepV, other);
        if (r.n <= 8) {
            const __m128i mask = _mm_packs_epi16(low, low);
            if constexpr (kBits == 4)
                shortStore8(r.out, r.n,
                            clut4Colours(_mm_blendv_epi8(clut4StraightIndices8(first, r.n, lo, rising),
                                                         clut4StraightIndices8(second, r.n, lo, rising), mask),
                                         tables));
            else
                shortStore8(r.out, r.n,
                            clut8Colours(_mm_blendv_epi8(clut8StraightIndices(first, t0, rising),
                                                         clut8StraightIndices(second, t0, rising), mask),
                                         clut));
            return;
        }
        const __m128i mask = _mm_packs_epi16(low, otherRowLanes(r.v, r.dv, 8, stepV, other));
        if constexpr (kBits == 4) {
            const __m256i index = _mm256_blendv_epi8(clut4StraightIndices16(first, r.n, lo, rising),
                                                     clut4StraightIndices16(second, r.n, lo, rising),
                                                     _mm256_set_m128i(_mm_unpackhi_epi64(mask, mask), mask));
            shortStore16(r.out, r.n, clut4Colours16(index, tables));
        } else {
            const __m128i index = _mm_blendv_epi8(clut8StraightIndices(first, t0, rising),
                                                  clut8StraightIndices(second, t0, rising), mask);
            shortStore16(r.out, r.n,
                         _mm256_set_m128i(clut8Colours(_mm_unpackhi_epi64(index, index), clut), clut8Colours(index, clut)));
        }
    }
    // A row of under 16 pixels is one step, as shortRow takes it (each half's
    // columns lie within the sixteen of one lookup of index bytes); a row of
    // 16 is two plain steps of eight.
    ORVEX_TARGET_AVX2 bool windowFill2(const TexturedRow& r, int32_t row, int32_t other) const {
        if (r.n < 16) {
            const int32_t from = shifted(r.u), t0 = from >> 16, last = lastOfRow(from, r.du, r.n);
            if (straightFrom(r.n, 0, t0, last, r.du >= 0)) {
                straightTwoRows(r, row, other, t0, last);
                return true;
            }
        }
        const __m256i stepU = laneSteps(r.du);
        const PaletteTwoRowEight<kBits> eight{this, columnsOf(row), columnsOf(other), stepU, laneSteps(r.dv), r.v, r.dv, other};
        if (r.n < 16)
            shortRow(r.out, r.n, shifted(r.u), r.du, eight);
        else
            eightSteps(r.out, r.n, 0, shifted(r.u), r.du, eight);
        return true;
    }
#endif
};

// Every interpolated coordinate lies between the vertices' own (the walker and
// the row loop only step between recorded ends), so one test per polygon on the
// vertices' range decides whether any texel read can leave its storage. Only a
// polygon that can takes the checked fetch, which reads such texels as 0.
//
// `cells` is the stage, or a cached block's cell (0, 0) (cachedCells), whose
// coordinates all lie below 256 and so have the stage's room behind them.
template <int N>
void fillStaged(const int16_t (&us)[N], const int16_t (&vs)[N], const VramPixel* cells = textureStage) {
    const auto inStage = [](int c) { return c >= 0 && c < kStageSize; };
    const bool inside = std::all_of(us, us + N, inStage) && std::all_of(vs, vs + N, inStage);
    if (!raster::scalar() && inside) {
        const auto belowLast = [](int c) { return c < kStageSize - 1; };
        const StageSource source{cells, std::all_of(us, us + N, belowLast) || std::all_of(vs, vs + N, belowLast),
                                 *std::max_element(us, us + N) < kStageSize - 15};
        fillTexturedSpansFast([cells](int u, int v) { return cells[v * kStageSize + u]; }, source);
    } else if (inside) {
        fillTexturedSpans([cells](int u, int v) { return cells[v * kStageSize + u]; });
    } else {
        fillTexturedSpans([&](int u, int v) {
            return inStage(u) && inStage(v) ? cells[v * kStageSize + u] : VramPixel{0};
        });
    }
}

// Whether no pixel the walked polygon can draw (rows spanTop .. spanBottom
// - 1, columns drawAreaLeft .. drawAreaRight, where the walker clamps every
// end) lies on the texels of video-memory rows r0 .. r1, columns c0 .. c1.
// Where the area's columns meet the texels, each drawn row that does is
// tested on its own columns, spanLeft .. spanRight - 1 (a row whose ends
// coincide draws nothing). Columns past 1023 continue on the next row, so
// such texels are compared as one linear range of pixels.
#if ORVEX_RASTER_X86
// drawnPixelsMiss's row test sixteen rows at a time from row y while sixteen
// remain up to `last`: false as soon as a row draws a pixel in columns
// c0 .. c1; y comes back at the first row not tested.
ORVEX_TARGET_AVX2 bool rowsMissAvx2(const SpanBuffer& s, int& y, int last, int16_t c0, int16_t c1) {
    const __m256i first = _mm256_set1_epi16(c0), beyond = _mm256_set1_epi16(static_cast<int16_t>(c1 + 1));
    for (; y + 16 <= last + 1; y += 16) {
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.spanLeft + y));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.spanRight + y));
        const __m256i drawn = _mm256_cmpgt_epi16(right, left);
        const __m256i meets =
            _mm256_and_si256(drawn, _mm256_and_si256(_mm256_cmpgt_epi16(beyond, left), _mm256_cmpgt_epi16(right, first)));
        if (!_mm256_testz_si256(meets, meets)) return false;
    }
    return true;
}
#endif

// The drawn rows' range, spanTop .. spanBottom - 1, or smallRows' while it
// holds the polygon.
inline int drawnTop() { return smallRows.active ? smallRows.top : spanBuffer.spanTop; }
inline int drawnEnd() { return smallRows.active ? smallRows.bottom : spanBuffer.spanBottom; }

// drawnPixelsMiss's row test over smallRows' rows first .. last.
bool smallRowsMiss(int first, int last, int64_t c0, int64_t c1) {
    const SmallRows& small = smallRows;
    const uint64_t range = (~uint64_t{0} >> (63 - (last - small.top))) & (~uint64_t{0} << (first - small.top));
    for (uint64_t m = small.drawn & range; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        const int left = small.rows.offset[k] & (kVramWidth - 1);
        if (left <= c1 && left + small.rows.n[k] > c0) return false;
    }
    return true;
}

[[gnu::noinline]] bool drawnPixelsMissOnRows(int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    const SpanBuffer& s = spanBuffer;
    if (drawnTop() >= drawnEnd()) return true;
    const int64_t top = drawnTop(), bottom = drawnEnd() - 1;
    if (c1 < kVramWidth) {
        if (r1 < top || r0 > bottom || c1 < drawAreaLeft || c0 > drawAreaRight) return true;
        const auto last = static_cast<int>(std::min(r1, bottom));
        auto y = static_cast<int>(std::max(r0, top));
        if (smallRows.active) return smallRowsMiss(y, last, c0, c1);
#if ORVEX_RASTER_X86
        // The columns lie in 0 .. 1023 here.
        if (last - y >= 15 && raster::avx2() && !rowsMissAvx2(s, y, last, static_cast<int16_t>(c0), static_cast<int16_t>(c1)))
            return false;
#endif
        for (; y <= last; ++y)
            if (s.spanLeft[y] < s.spanRight[y] && s.spanLeft[y] <= c1 && s.spanRight[y] > c0) return false;
        return true;
    }
    return r1 * kVramWidth + c1 < top * kVramWidth || r0 * kVramWidth + c0 > bottom * kVramWidth + kVramWidth - 1;
}

// The same, with texels wholly above the drawn rows or from their bottom on
// decided inline: the texels end on row r1 + (c1 >> 10) (columns past 1023
// go on into the next row), and most polygons read texels far from the rows
// they draw.
inline bool drawnPixelsMiss(int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    return r1 + (c1 >> 10) < drawnTop() || r0 >= drawnEnd() || drawnPixelsMissOnRows(r0, r1, c0, c1);
}

template <int N>
void fillDirect(const int16_t (&us)[N], const int16_t (&vs)[N]) {
    const int64_t base = int64_t{texPageY} * kVramWidth + texPageX;
    const auto [minU, maxU] = std::minmax_element(us, us + N);
    const auto [minV, maxV] = std::minmax_element(vs, vs + N);
    const bool small = *minU >= 0 && *minV >= 0 && *maxU < kVramWidth && *maxV < kVramWidth;
    const int64_t first = base + int64_t{*minV} * kVramWidth + *minU;
    const int64_t last = base + int64_t{*maxV} * kVramWidth + *maxU;
    if (small && first >= 0 && last < kVramStoragePixels) {
        const int32_t origin = static_cast<int32_t>(base);
        const auto fetch = [origin](int u, int v) { return vram[origin + v * kVramWidth + u]; };
        if (raster::scalar()) return fillTexturedSpans(fetch);
        const bool clear = drawnPixelsMiss(texPageY + *minV, texPageY + *maxV, texPageX + *minU, texPageX + *maxU);
        fillTexturedSpansFast(fetch, VramSource{origin, last + 1 < kVramStoragePixels, clear,
                                                clear && last + 15 < kVramStoragePixels});
    } else {
        fillTexturedSpans([base](int u, int v) {
            const int64_t at = base + int64_t{v} * kVramWidth + u;
            return at >= 0 && at < kVramStoragePixels ? vram[at] : VramPixel{0};
        });
    }
}

// The polygon's outline in the span buffer, edges i -> i + 1 (the last back to
// vertex 0), out of line: small polygons rarely take it.
template <int N>
[[gnu::noinline]] void walkSpans(const int16_t (&xs)[N], const int16_t (&ys)[N], const int16_t (&us)[N],
                                 const int16_t (&vs)[N]) {
    if (walkInsideUV(xs, ys, us, vs)) return;
    resetSpans();
    for (int i = 0; i < N; ++i) {
        const int j = (i + 1) % N;
        walkEdgeUV(xs[i], ys[i], xs[j], ys[j], us[i], vs[i], us[j], vs[j]);
    }
}

// The polygon's rows for the fill: in smallRows where walkSmallRows takes
// them (short rows for a source whose kShortStep is kShortStep), otherwise in
// the span buffer.
template <int32_t kShortStep, int N>
inline void walkPolygon(const int16_t (&xs)[N], const int16_t (&ys)[N], const int16_t (&us)[N], const int16_t (&vs)[N]) {
    smallRows.active = walkSmallRows<kShortStep>(xs, ys, us, vs);
    if (!smallRows.active) walkSpans(xs, ys, us, vs);
}

// Stages the cells the recorded rows can read, for a polygon walked with the
// block's coordinates. A row's u runs from its left end's value by steps of
// (right - left) / width truncated, so it never passes the right end's value
// (and likewise v): the row reads only texels between its two ends' integer
// parts, and every block row between its ends' v gets the columns between its
// ends' u. Staging reads video memory and the fill comes after it, so each
// cell read holds what staging the whole block would have put there.
void stageWhatRowsRead(const StageBlock& block) {
    ensureSpans();
    static int16_t first[kStageSize], last[kStageSize];
    for (int r = 0; r < block.rows; ++r) {
        first[r] = static_cast<int16_t>(block.columns);
        last[r] = -1;
    }
    const SpanBuffer& s = spanBuffer;
    const auto clamp = [](int32_t c, int size) { return std::clamp<int32_t>(c, 0, size - 1); };
    for (int y = s.spanTop; y < s.spanBottom; ++y) {
        if (s.spanLeft[y] >= s.spanRight[y]) continue;  // draws nothing
        const int32_t uL = s.spanLeftU[y] >> 16, uR = s.spanRightU[y] >> 16;
        const int32_t vL = s.spanLeftV[y] >> 16, vR = s.spanRightV[y] >> 16;
        const auto c0 = static_cast<int16_t>(clamp(std::min(uL, uR), block.columns));
        const auto c1 = static_cast<int16_t>(clamp(std::max(uL, uR), block.columns));
        const int r1 = clamp(std::max(vL, vR), block.rows);
        for (int r = clamp(std::min(vL, vR), block.rows); r <= r1; ++r) {
            first[r] = std::min(first[r], c0);
            last[r] = std::max(last[r], c1);
        }
    }
    stageBlockCells(block, first, last);
}

// Whether the middle recorded row reads one texel row, with u moving by at
// most one texel a pixel and repeating at most one column in sixteen.
bool middleRowNearlyStraight() {
    ensureSpans();
    const SpanBuffer& s = spanBuffer;
    TexturedRow r;
    if (s.spanTop >= s.spanBottom || !texturedRow(s, (s.spanTop + s.spanBottom - 1) / 2, r)) return false;
    const int32_t columns = std::abs(lastOfRow(r.u, r.du, r.n) - (r.u >> 16));
    return lastOfRow(r.v, r.dv, r.n) == r.v >> 16 && r.du >= -0x10000 && r.du <= 0x10000 && columns <= r.n - 1 &&
           columns >= r.n - 1 - r.n / 16;
}

// Fills a walked palette polygon straight from its index bytes and palette
// where PaletteSource allows it; false, with nothing drawn, where it does not.
constexpr int kLargeBlock = 64 * 64;
template <int kBits>
bool fillFromPalette(const StageBlock& block) {
    constexpr int kShift = kBits == 4 ? 2 : 1;
    const int64_t rowBase = (int64_t{texPageY} + block.minV) * kVramWidth + texPageX;
    const int64_t first = rowBase + (block.minU >> kShift);
    const int64_t last = rowBase + int64_t{block.rows - 1} * kVramWidth + ((block.minU + block.columns - 1) >> kShift);
    const int64_t clutFirst = int64_t{block.clutY} * kVramWidth + block.clutX;
    const int64_t clutLast = clutFirst + (1 << kBits) - 1;
    if (first < 8 || last + 8 >= kVramStoragePixels || clutFirst < 0 || clutLast >= kVramStoragePixels) return false;
    // A large 8-bit block is faster staged and copied in blocks, unless its
    // rows read nearly consecutive columns, which take the palette's colours
    // sixteen at a time.
    if (kBits == 8 && block.rows * block.columns > kLargeBlock && !middleRowNearlyStraight()) return false;
    const int64_t pageRow = int64_t{texPageY} + block.minV;
    if (!drawnPixelsMiss(pageRow, pageRow + block.rows - 1, texPageX + (block.minU >> kShift),
                         texPageX + ((block.minU + block.columns - 1) >> kShift)) ||
        !drawnPixelsMiss(block.clutY, block.clutY, block.clutX, block.clutX + (1 << kBits) - 1))
        return false;
    PaletteSource<kBits> source;
    source.rows = reinterpret_cast<const uint8_t*>(vram) + rowBase * 2;
    source.minU = block.minU;
    source.clut = vram + clutFirst;
    source.columns = kBits == 8 ? source.rows + block.minU : source.rows;
#if ORVEX_RASTER_X86
    if (kBits == 4 && raster::avx2()) raster::buildClut4Tables(source.tables, source.clut);
#endif
    fillTexturedSpansFast([&source](int u, int v) { return source.fetch(u, v); }, source);
    return true;
}

// The palette polygon's rows after the walk: 8-bit blocks of at least
// kCachedColumns columns from the texture cache (where it takes them), others
// from the palette where that gives the reference's pixels, otherwise from
// the cells they read, staged. The cache's check costs a few compares a block
// row and the palette's 512 bytes, which narrower 8-bit rows do not win back
// over reading the palette at fill time; 4-bit rows, sixteen texels a byte
// shuffle at fill time, never do.
constexpr int kCachedColumns = 24;
void fillPalettePolygon(const StageBlock& block, const int16_t* us, const int16_t* vs, int vertices) {
    const VramPixel* cells = block.bits == 8 && block.columns >= kCachedColumns ? cachedCells(block) : nullptr;
    if (cells == nullptr) {
        if (block.bits == 4 ? fillFromPalette<4>(block) : fillFromPalette<8>(block)) return;
        stageWhatRowsRead(block);
        cells = textureStage;
    }
    if (vertices == 3) {
        const int16_t u3[] = {us[0], us[1], us[2]}, v3[] = {vs[0], vs[1], vs[2]};
        fillStaged(u3, v3, cells);
    } else {
        const int16_t u4[] = {us[0], us[1], us[2], us[3]}, v4[] = {vs[0], vs[1], vs[2], vs[3]};
        fillStaged(u4, v4, cells);
    }
}

// fillStagedTriangle and fillStagedQuad for a handler that has set stageU
// and stageV but staged nothing: the rows are walked first and then filled
// by fillPalettePolygon.
bool stagedTriangleVisible(const int16_t (&xs)[3], const int16_t (&ys)[3]) {
    // A staged triangle reaching above the drawing area is dropped whole.
    if (ys[0] < drawAreaTop || ys[1] < drawAreaTop || ys[2] < drawAreaTop) return false;
    return !outsideDrawArea(xs, ys);
}

void drawStagedTriangle(const int16_t (&xs)[3], const int16_t (&ys)[3], const StageBlock& block) {
    if (!stagedTriangleVisible(xs, ys)) return;
    const int16_t us[] = {static_cast<int16_t>(stageU[0]), static_cast<int16_t>(stageU[1]), static_cast<int16_t>(stageU[2])};
    const int16_t vs[] = {static_cast<int16_t>(stageV[0]), static_cast<int16_t>(stageV[1]), static_cast<int16_t>(stageV[2])};
    walkPolygon<PaletteSource<4>::kShortStep>(xs, ys, us, vs);
    fillPalettePolygon(block, us, vs, 3);
}

// Corners A, B, C, D are packet vertices 0, 1, 3, 2.
void drawStagedQuad(const int16_t (&xs)[4], const int16_t (&ys)[4], const StageBlock& block) {
    if (outsideDrawArea(xs, ys)) return;
    const auto su = [](int i) { return static_cast<int16_t>(stageU[i]); };
    const auto sv = [](int i) { return static_cast<int16_t>(stageV[i]); };
    const int16_t us[] = {su(0), su(1), su(3), su(2)}, vs[] = {sv(0), sv(1), sv(3), sv(2)};
    walkPolygon<PaletteSource<4>::kShortStep>(xs, ys, us, vs);
    fillPalettePolygon(block, us, vs, 4);
}

#if ORVEX_RASTER_X86
// A textured triangle's packet on the Avx2 path, its texture page taken and
// texColorMode 0, 1 or 2, where walkSmallRowsAvx2 takes its rows: vertex words
// 1, 3 and 5 and texture words 2, 4 and 6 by two loads of four words, the
// drawing offset added to both halves of each vertex at once (wrapping to 16
// bits as decodeVertex does), then walked and filled as the arrays' handler
// fills them. The walk takes only polygons inside the drawing area, which no
// trivial reject drops. False, with nothing drawn, for any other triangle
// (a palette triangle's stageU and stageV set as the arrays' handler sets
// them again).
ORVEX_TARGET_AVX2 bool drawTrianglePacketAvx2(const uint32_t* packet) {
    const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(packet + 1));
    const __m128 last = _mm_loadu_ps(reinterpret_cast<const float*>(packet + 3));
    // Lane 3 repeats vertex 2.
    const __m128i vertices = _mm_add_epi16(_mm_castps_si128(_mm_shuffle_ps(first, last, _MM_SHUFFLE(2, 2, 2, 0))),
                                           raster::drawOffsetLanes());
    int top, bottom;
    if (!raster::verticesInside(vertices, top, bottom)) return false;
    const __m128i words = _mm_castps_si128(_mm_shuffle_ps(first, last, _MM_SHUFFLE(3, 3, 3, 1)));
    // u (bits 0-7) into each lane's low half, v (bits 8-15) into its high half.
    const __m128i texels =
        _mm_shuffle_epi8(words, _mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
    SmallRows& small = smallRows;
    if (texColorMode == 2) {
        if (!walkSmallRowsAvx2<3>(top, bottom, vertices, texels, VramSource::kShortStep)) return false;
        small.active = true;
        fillDirect(*reinterpret_cast<const int16_t(*)[3]>(small.us), *reinterpret_cast<const int16_t(*)[3]>(small.vs));
        return true;
    }
    // stageCoordinates' block and stageU, stageV from the lanes' minima and
    // maxima by halves (coordinates are bytes, so signed and unsigned
    // extremes agree, and no block reaches the stage's size).
    __m128i low, high;
    raster::halvesExtremes(texels, low, high);
    const __m128i staged = _mm_sub_epi16(texels, low);
    const __m128i stagedU = _mm_and_si128(staged, _mm_set1_epi32(0xFFFF)), stagedV = _mm_srli_epi32(staged, 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stageU), stagedU);
    stageU[2] = _mm_extract_epi32(stagedU, 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stageV), stagedV);
    stageV[2] = _mm_extract_epi32(stagedV, 2);
    const int minimum = _mm_cvtsi128_si32(low), size = _mm_cvtsi128_si32(_mm_sub_epi16(high, low));
    const StageBlock block{minimum & 0xFFFF, minimum >> 16, (size & 0xFFFF) + 1, (size >> 16) + 1,
                           texColorMode == 0 ? 4 : 8, clutX(packet[2]), clutY(packet[2])};
    if (!walkSmallRowsAvx2<3>(top, bottom, vertices, staged, PaletteSource<4>::kShortStep)) return false;
    small.active = true;
    fillPalettePolygon(block, small.us, small.vs, 3);
    return true;
}
#endif

}  // namespace

void fillStagedTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t u0, int16_t v0,
                        int16_t u1, int16_t v1, int16_t u2, int16_t v2) {
    const int16_t xs[] = {x0, x1, x2}, ys[] = {y0, y1, y2}, us[] = {u0, u1, u2}, vs[] = {v0, v1, v2};
    if (!stagedTriangleVisible(xs, ys)) return;
    walkPolygon<StageSource::kShortStep>(xs, ys, us, vs);
    fillStaged(us, vs);
}

void fillStagedQuad(int16_t xa, int16_t ya, int16_t xb, int16_t yb, int16_t xc, int16_t yc, int16_t xd, int16_t yd,
                    int16_t ua, int16_t va, int16_t ub, int16_t vb, int16_t uc, int16_t vc, int16_t ud, int16_t vd) {
    const int16_t xs[] = {xa, xb, xc, xd}, ys[] = {ya, yb, yc, yd}, us[] = {ua, ub, uc, ud}, vs[] = {va, vb, vc, vd};
    if (outsideDrawArea(xs, ys)) return;
    walkPolygon<StageSource::kShortStep>(xs, ys, us, vs);
    fillStaged(us, vs);
}

void fillDirectTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t u0, int16_t v0,
                        int16_t u1, int16_t v1, int16_t u2, int16_t v2) {
    const int16_t xs[] = {x0, x1, x2}, ys[] = {y0, y1, y2}, us[] = {u0, u1, u2}, vs[] = {v0, v1, v2};
    if (outsideDrawArea(xs, ys)) return;
    walkPolygon<VramSource::kShortStep>(xs, ys, us, vs);
    fillDirect(us, vs);
}

void fillDirectQuad(int16_t xa, int16_t ya, int16_t xb, int16_t yb, int16_t xc, int16_t yc, int16_t xd, int16_t yd,
                    int16_t ua, int16_t va, int16_t ub, int16_t vb, int16_t uc, int16_t vc, int16_t ud, int16_t vd) {
    const int16_t xs[] = {xa, xb, xc, xd}, ys[] = {ya, yb, yc, yd}, us[] = {ua, ub, uc, ud}, vs[] = {va, vb, vc, vd};
    if (outsideDrawArea(xs, ys)) return;
    walkPolygon<VramSource::kShortStep>(xs, ys, us, vs);
    fillDirect(us, vs);
}

// The Avx2 path takes the packet's words as they lie; what it does not draw
// is decoded for the fillers.
void cmdTexturedTriangle(const uint32_t* packet) {
    takeTexturePage(packet[4] >> 16);
#if ORVEX_RASTER_X86
    if (texColorMode != 3 && raster::avx2() && drawTrianglePacketAvx2(packet)) return;
#endif
    const Vertex p0 = decodeVertex(packet[1]);
    const Vertex p1 = decodeVertex(packet[3]);
    const Vertex p2 = decodeVertex(packet[5]);
    const int16_t u0 = texU(packet[2]), v0 = texV(packet[2]);
    const int16_t u1 = texU(packet[4]), v1 = texV(packet[4]);
    const int16_t u2 = texU(packet[6]), v2 = texV(packet[6]);
    switch (texColorMode) {
        case 0:
        case 1:
            if (!raster::scalar()) {
                // The fast paths stage only what the rows read.
                const int16_t us[] = {u0, u1, u2}, vs[] = {v0, v1, v2};
                const int16_t xs[] = {p0.x, p1.x, p2.x}, ys[] = {p0.y, p1.y, p2.y};
                drawStagedTriangle(xs, ys,
                                   stageCoordinates(us, vs, texColorMode == 0 ? 4 : 8, clutX(packet[2]), clutY(packet[2])));
                break;
            }
            if (texColorMode == 0)
                stageTriangleClut4(u0, v0, u1, v1, u2, v2, clutX(packet[2]), clutY(packet[2]));
            else
                stageTriangleClut8(u0, v0, u1, v1, u2, v2, clutX(packet[2]), clutY(packet[2]));
            fillStagedTriangle(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, static_cast<int16_t>(stageU[0]),
                               static_cast<int16_t>(stageV[0]), static_cast<int16_t>(stageU[1]),
                               static_cast<int16_t>(stageV[1]), static_cast<int16_t>(stageU[2]),
                               static_cast<int16_t>(stageV[2]));
            break;
        case 2:
            fillDirectTriangle(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, u0, v0, u1, v1, u2, v2);
            break;
        default:
            // No texel format: the page stays current, nothing is drawn.
            break;
    }
}

void cmdTexturedQuad(const uint32_t* packet) {
    const Vertex p0 = decodeVertex(packet[1]);
    const Vertex p1 = decodeVertex(packet[3]);
    const Vertex p2 = decodeVertex(packet[5]);
    const Vertex p3 = decodeVertex(packet[7]);
    const int16_t u0 = texU(packet[2]), v0 = texV(packet[2]);
    const int16_t u1 = texU(packet[4]), v1 = texV(packet[4]);
    const int16_t u2 = texU(packet[6]), v2 = texV(packet[6]);
    const int16_t u3 = texU(packet[8]), v3 = texV(packet[8]);
    const uint32_t field = packet[4] >> 16;
    takeTexturePage(field);
    semiTransMode = semiTransOf(field);
    gpuTrace(22, "!GPU! TPage %d,%d TP=%d ABR=%d REST=%x\n", texPageX, texPageY, texColorMode, semiTransMode,
             field >> 9);
    // The fillers walk corners A, B, C, D = vertices 0, 1, 3, 2: vertices 0 and 3
    // are opposite corners, so this order is the closed outline.
    switch (texColorMode) {
        case 0:
        case 1: {
            if (!raster::scalar()) {
                const int16_t us[] = {u0, u1, u2, u3}, vs[] = {v0, v1, v2, v3};
                const int16_t xs[] = {p0.x, p1.x, p3.x, p2.x}, ys[] = {p0.y, p1.y, p3.y, p2.y};
                drawStagedQuad(xs, ys,
                               stageCoordinates(us, vs, texColorMode == 0 ? 4 : 8, clutX(packet[2]), clutY(packet[2])));
                break;
            }
            if (texColorMode == 0)
                stageQuadClut4(u0, v0, u1, v1, u2, v2, u3, v3, clutX(packet[2]), clutY(packet[2]));
            else
                stageQuadClut8(u0, v0, u1, v1, u2, v2, u3, v3, clutX(packet[2]), clutY(packet[2]));
            const auto su = [](int i) { return static_cast<int16_t>(stageU[i]); };
            const auto sv = [](int i) { return static_cast<int16_t>(stageV[i]); };
            fillStagedQuad(p0.x, p0.y, p1.x, p1.y, p3.x, p3.y, p2.x, p2.y, su(0), sv(0), su(1), sv(1), su(3), sv(3),
                           su(2), sv(2));
            break;
        }
        case 2:
            fillDirectQuad(p0.x, p0.y, p1.x, p1.y, p3.x, p3.y, p2.x, p2.y, u0, v0, u1, v1, u3, v3, u2, v2);
            break;
        default:
            break;
    }
}

}  // namespace orvex
