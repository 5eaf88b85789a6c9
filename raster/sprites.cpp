// Sprites: 8 x 8, 16 x 16 and free-size rectangles copied one to one from the
// current texture page into video memory, clipped to the drawing area.
//
// Texel addresses are linear over the whole video-memory storage and nothing
// wraps at a page edge, so a sprite can run past the last spare row (pages at
// rows 512 and 768, or long sprites low on a page). A texel whose element or
// index byte lies outside the storage reads as colour 0 and is not drawn.
// Addresses grow along a row and from row to row, so the texels still inside
// the storage always form a prefix of each row: the drawing loops get the
// length of that prefix once per row and need no per-pixel check.
#include <bit>
#include <cstdint>
#include <cstring>

#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/clut4_lookup.h"
#include "raster/pixel_blocks.h"
#include "raster/raster_path.h"
#include "raster/texture_stage.h"

namespace orvex {

namespace {

static_assert(std::endian::native == std::endian::little, "texel bytes are read in little-endian pixel order");

constexpr int32_t kStorageBytes = kVramStoragePixels * 2;

struct Sprite {
    int32_t x, y;       // video-memory column and row of the top-left pixel
    int32_t w, h;       // size in pixels
    int32_t texColumn;  // first texel column, counted within the page's rows
    int32_t texRow;     // first texel row, a video-memory row
    int32_t clutX, clutY;
};

Sprite decode(const uint32_t* packet, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t tex = packet[2];
    Sprite s;
    s.x = x + drawOffsetX;
    s.y = y + drawOffsetY;
    s.w = w;
    s.h = h;
    s.texColumn = texU(tex);
    s.texRow = texPageY + texV(tex);
    s.clutX = clutX(tex);
    s.clutY = clutY(tex);
    return s;
}

// Top and left clips. Returns false when the sprite lies wholly above or left
// of the drawing area. The texel origin moves with the clipped edge, so every
// drawn pixel keeps the texel it would have had unclipped.
bool clipTopLeft(Sprite& s) {
    if (s.y < drawAreaTop) {
        if (s.y + s.h < drawAreaTop) return false;
        const int32_t d = drawAreaTop - s.y;
        s.h -= d;
        s.texRow += d;
        s.y = drawAreaTop;
    }
    if (s.x < drawAreaLeft) {
        if (s.x + s.w < drawAreaLeft) return false;
        const int32_t d = drawAreaLeft - s.x;
        s.w -= d;
        s.texColumn += d;
        s.x = drawAreaLeft;
    }
    return true;
}

// Bottom and right clips. They stop two short of the edge: a sprite never
// writes the drawing area's last two rows or columns.
void clipBottomRight(Sprite& s) {
    if (s.y + s.h >= drawAreaBottom) s.h = drawAreaBottom - s.y - 1;
    if (s.x + s.w >= drawAreaRight) s.w = drawAreaRight - s.x - 1;
}

// Number of leading columns of a row whose texels lie inside the storage,
// given how many texel units (pixels, bytes or nibbles) of the storage are
// left from the row's first texel.
inline int32_t inStorage(int32_t unitsLeft, int32_t w) {
    if (unitsLeft <= 0) return 0;
    return unitsLeft < w ? unitsLeft : w;
}

using raster::blendBlock;
using raster::blendRow;

#if ORVEX_RASTER_X86
// h rows of sixteen texels, `stride` elements apart, each over sixteen pixels
// of a row by one blended store.
ORVEX_TARGET_AVX2 inline void blendRows16(VramPixel* dst, const VramPixel* src, int32_t stride, int32_t h) {
    for (int32_t r = 0; r < h; ++r, dst += kVramWidth, src += stride)
        raster::put16(dst, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
}

// drawDirect's rows of at least 16 texels read as blocks, each as blendRow
// does it, its blocks of sixteen by one blended store each.
ORVEX_TARGET_AVX2 void blendDirectRowsAvx2(VramPixel* dst, const VramPixel* src, int32_t w, int32_t h) {
    if (w == 16) return blendRows16(dst, src, kVramWidth, h);
    for (int32_t r = 0; r < h; ++r, dst += kVramWidth, src += kVramWidth) {
        int32_t c = 0;
        for (; c + 16 <= w; c += 16) raster::put16(dst + c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)));
        blendRow(dst + c, src + c, w - c);
    }
}
#endif

void drawDirect(const Sprite s) {
    if (s.w <= 0 || s.h <= 0) return;
    // Source and destination rows are the same distance apart in every row.
    // Where the destination starts less than a row's width after the source,
    // each pixel reads what the pixel before it wrote: copy one by one.
    const int32_t srcStart = s.texRow * kVramWidth + texPageX + s.texColumn;
    // The scalar reference copies every sprite pixel by pixel.
    const bool blocks = !raster::scalar() && raster::blocksKeepPixelOrder(srcStart, s.y * kVramWidth + s.x, s.w);
    const bool inside = srcStart + (s.h - 1) * kVramWidth + s.w <= kVramStoragePixels;
    VramPixel* dst = vram + s.y * kVramWidth + s.x;
    const int32_t h = s.h;
    if (blocks && inside) {
        const VramPixel* src = vram + srcStart;
#if ORVEX_RASTER_X86
        if (s.w >= 16 && raster::avx2()) return blendDirectRowsAvx2(dst, src, s.w, h);
#endif
        if (s.w == 16) {
            for (int32_t r = 0; r < h; ++r, dst += kVramWidth, src += kVramWidth) blendBlock<16>(dst, src);
        } else if (s.w == 8) {
            for (int32_t r = 0; r < h; ++r, dst += kVramWidth, src += kVramWidth) blendBlock<8>(dst, src);
        } else {
            for (int32_t r = 0; r < h; ++r, dst += kVramWidth, src += kVramWidth) blendRow(dst, src, s.w);
        }
        return;
    }
    for (int32_t r = 0; r < h; ++r, dst += kVramWidth) {
        const int32_t rowStart = srcStart + r * kVramWidth;
        const int32_t n = inStorage(kVramStoragePixels - rowStart, s.w);
        if (n <= 0) return;  // later rows start further on
        // Only a row that starts inside the storage gets a pointer into it.
        const VramPixel* src = vram + rowStart;
        if (blocks) {
            blendRow(dst, src, n);
        } else {
            for (int32_t c = 0; c < n; ++c)
                if (src[c] != 0) dst[c] = src[c];
        }
    }
}

inline void put(VramPixel& pixel, VramPixel color) {
    if (color != 0) pixel = color;
}

// Writes eight resolved colours, skipping zeros, as one vector blend.
inline void blend8(VramPixel* dst, const VramPixel* colors) {
    VramPixel d[8];
    std::memcpy(d, dst, sizeof d);
    for (int c = 0; c < 8; ++c)
        d[c] = static_cast<VramPixel>(colors[c] | (d[c] & -static_cast<VramPixel>(colors[c] == 0)));
    std::memcpy(dst, d, sizeof d);
}

// Palette sprites. In strict pixel order a pixel written over the palette or
// over index bytes is seen by the texels after it. A row whose pixels cover
// neither its own index bytes nor the palette reads the same whatever the
// order, so it is resolved eight texels at a time; any other row goes pixel
// by pixel.
inline bool rowIsIndependent(const VramPixel* dst, int32_t n, int32_t firstByte, int32_t lastByte,
                             int32_t paletteFirst, int32_t paletteLast) {
    const int32_t first = static_cast<int32_t>(dst - vram);
    const int32_t last = first + n - 1;
    const bool clearOfIndices = last < (firstByte >> 1) || first > (lastByte >> 1);
    const bool clearOfPalette = last < paletteFirst || first > paletteLast;
    return clearOfIndices && clearOfPalette;
}

// Whether no pixel of the sprite lies on an index byte of any of its texel
// rows or on its palette, so that every row reads what it would read before
// anything is drawn, and the rows may be drawn in any order and as blocks.
// `lastTexelPixel` is the page column (from texPageX) of the pixel holding a
// row's last texel; index pixels or palette entries that run past column 1023
// onto the next row are not looked at here (false).
bool spriteIsIndependent(const Sprite& s, int32_t firstTexelPixel, int32_t lastTexelPixel, int32_t paletteEntries) {
    const int32_t c0 = texPageX + firstTexelPixel, c1 = texPageX + lastTexelPixel;
    const int32_t p1 = s.clutX + paletteEntries - 1;
    if (c1 >= kVramWidth || p1 >= kVramWidth) return false;
    const int32_t top = s.y, bottom = s.y + s.h - 1, left = s.x, right = s.x + s.w - 1;
    const auto misses = [&](int32_t r0, int32_t r1, int32_t x0, int32_t x1) {
        return r1 < top || r0 > bottom || x1 < left || x0 > right;
    };
    return misses(s.texRow, s.texRow + s.h - 1, c0, c1) && misses(s.clutY, s.clutY, s.clutX, p1);
}

// An 8-bit sprite whose rows are independent (spriteIsIndependent) and lie
// inside the storage: eight texels a step through the palette, no per-row
// tests.
void drawClut8Independent(const Sprite s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const VramPixel* clut = vram + s.clutY * kVramWidth + s.clutX;
    const uint8_t* index = bytes + s.texRow * (kVramWidth * 2) + texPageX * 2 + s.texColumn;
    VramPixel* dst = vram + s.y * kVramWidth + s.x;
    for (int32_t r = 0; r < s.h; ++r, index += kVramWidth * 2, dst += kVramWidth) {
        int32_t c = 0;
        for (; c + 8 <= s.w; c += 8) {
            VramPixel colors[8];
            for (int k = 0; k < 8; ++k) colors[k] = clut[index[c + k]];
            blend8(dst + c, colors);
        }
        for (; c < s.w; ++c) put(dst[c], clut[index[c]]);
    }
}

#if ORVEX_RASTER_X86
// Rows of w >= 16 cached cells, sixteen a blended store, the last store
// overlapping the one before: the cells lie outside video memory, so a pixel
// stored twice gets the same colour.
ORVEX_TARGET_AVX2 void blendCellsAvx2(VramPixel* dst, const VramPixel* cells, int32_t w, int32_t h) {
    if (w == 16) return blendRows16(dst, cells, kStageSize, h);
    for (int32_t r = 0; r < h; ++r, dst += kVramWidth, cells += kStageSize) {
        const auto* from = reinterpret_cast<const __m256i*>(cells);
        int32_t c = 0;
        for (; c + 16 <= w; c += 16) raster::put16(dst + c, _mm256_loadu_si256(from + c / 16));
        if (c < w) raster::put16(dst + w - 16, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + w - 16)));
    }
}
#endif

// The same from the texture cache's resolved cells, for sprites of at least
// 16 columns whose texels lie inside one page (narrower ones cost less
// through the palette than the cache's check): each row blended copies.
constexpr int32_t kCachedSpriteColumns = 16;

bool drawClut8Cached(const Sprite s) {
    const StageBlock block{s.texColumn, s.texRow - texPageY, s.w, s.h, 8, static_cast<int16_t>(s.clutX),
                           static_cast<int16_t>(s.clutY)};
    const VramPixel* cells = cachedCells(block);
    if (cells == nullptr) return false;
    VramPixel* dst = vram + s.y * kVramWidth + s.x;
#if ORVEX_RASTER_X86
    if (raster::avx2()) {
        blendCellsAvx2(dst, cells, s.w, s.h);
        return true;
    }
#endif
    for (int32_t r = 0; r < s.h; ++r, dst += kVramWidth, cells += kStageSize) blendRow(dst, cells, s.w);
    return true;
}

void drawClut8(const Sprite s) {
    if (s.w <= 0 || s.h <= 0) return;
    const int32_t lastByte = (s.texRow + s.h - 1) * (kVramWidth * 2) + texPageX * 2 + s.texColumn + s.w - 1;
    if (!raster::scalar() && lastByte < kStorageBytes &&
        spriteIsIndependent(s, s.texColumn >> 1, (s.texColumn + s.w - 1) >> 1, 256)) {
        if (s.w >= kCachedSpriteColumns && drawClut8Cached(s)) return;
        return drawClut8Independent(s);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const int32_t paletteFirst = s.clutY * kVramWidth + s.clutX;
    const VramPixel* clut = vram + paletteFirst;
    for (int32_t r = 0; r < s.h; ++r) {
        const int32_t src = (s.texRow + r) * (kVramWidth * 2) + texPageX * 2 + s.texColumn;
        const int32_t n = inStorage(kStorageBytes - src, s.w);
        if (n <= 0) return;  // later rows start further on
        VramPixel* dst = vram + (s.y + r) * kVramWidth + s.x;
        const uint8_t* index = bytes + src;
        int32_t c = 0;
        if (!raster::scalar() && rowIsIndependent(dst, n, src, src + n - 1, paletteFirst, paletteFirst + 255)) {
            for (; c + 8 <= n; c += 8) {
                VramPixel colors[8];
                for (int k = 0; k < 8; ++k) colors[k] = clut[index[c + k]];
                blend8(dst + c, colors);
            }
        }
        for (; c < n; ++c) put(dst[c], clut[index[c]]);
    }
}

// The colour of 4-bit texel column t of a row: the low nibble of byte t / 2
// for an even column, the high nibble for an odd one.
inline VramPixel clut4Texel(const VramPixel* clut, const uint8_t* texels, int32_t t) {
    return clut[(texels[t >> 1] >> ((t & 1) * 4)) & 0xF];
}

#if ORVEX_RASTER_X86
// A 4-bit sprite whose rows are independent (spriteIsIndependent) and whose
// reads all lie inside the storage, with 16 bytes readable from every row's
// last texel byte: two rows a step, sixteen texels of each, by 256-bit byte
// shuffles; the columns past the last full sixteen go one by one.
ORVEX_TARGET_AVX2 void drawClut4Pairs(const Sprite s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const VramPixel* clut = vram + s.clutY * kVramWidth + s.clutX;
    const raster::Clut4Tables t = raster::clut4Tables(clut);
    const __m256i low = _mm256_broadcastsi128_si256(t.low), high = _mm256_broadcastsi128_si256(t.high);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const bool odd = (s.texColumn & 1) != 0;
    const int32_t w = s.w;
    const auto rowTexels = [&](int32_t r) { return bytes + (s.texRow + r) * (kVramWidth * 2) + texPageX * 2; };
    int32_t r = 0;
    for (; r < s.h; r += 2) {
        // A last single row is paired with itself and written once.
        const int32_t r1 = r + 1 < s.h ? r + 1 : r;
        const uint8_t* b0 = rowTexels(r) + (s.texColumn >> 1);
        const uint8_t* b1 = rowTexels(r1) + (s.texColumn >> 1);
        VramPixel* d0 = vram + (s.y + r) * kVramWidth + s.x;
        VramPixel* d1 = vram + (s.y + r1) * kVramWidth + s.x;
        int32_t c = 0;
        for (; c + 16 <= w; c += 16) {
            const int32_t at = c >> 1;
            const __m256i packed = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b1 + at),
                                                       reinterpret_cast<const __m128i*>(b0 + at));
            const __m256i lo = _mm256_and_si256(packed, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble);
            // Per row: texels 0-15 of its bytes, or 1-16 for an odd first texel.
            __m256i index = _mm256_unpacklo_epi8(lo, hi);
            if (odd) index = _mm256_alignr_epi8(_mm256_unpackhi_epi8(lo, hi), index, 1);
            const __m256i lowBytes = _mm256_shuffle_epi8(low, index), highBytes = _mm256_shuffle_epi8(high, index);
            const __m256i first = _mm256_unpacklo_epi8(lowBytes, highBytes);   // texels 0-7 of each row
            const __m256i second = _mm256_unpackhi_epi8(lowBytes, highBytes);  // texels 8-15
            raster::put16(d0 + c, _mm256_permute2x128_si256(first, second, 0x20));
            if (r1 != r) raster::put16(d1 + c, _mm256_permute2x128_si256(first, second, 0x31));
        }
        for (int32_t k = c; k < w; ++k) put(d0[k], clut4Texel(clut, rowTexels(r), s.texColumn + k));
        if (r1 != r)
            for (int32_t k = c; k < w; ++k) put(d1[k], clut4Texel(clut, rowTexels(r1), s.texColumn + k));
    }
}

// The colours of sixteen 4-bit texels in each of two rows whose first texel
// bytes are b0 and b1 (16 bytes readable from each), for drawClut4Width16.
// The rows' index bytes are spread so that one 256-bit lane holds texels 0-7
// of both rows and the other texels 8-15, so the byte shuffles and interleaves
// give each row's sixteen colours in order in one register, with no permute
// after them. An odd first texel is the high nibble of its byte: each row's
// 64 bits are shifted down one nibble, the next byte's low nibble on top.
template <bool kOdd>
ORVEX_TARGET_AVX2 inline void clut4Rows16(const uint8_t* b0, const uint8_t* b1, __m256i low, __m256i high,
                                          __m256i& row0, __m256i& row1) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i packed = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b1), reinterpret_cast<const __m128i*>(b0));
    if constexpr (kOdd)
        packed = _mm256_or_si256(_mm256_srli_epi64(packed, 4), _mm256_slli_epi64(_mm256_srli_si256(packed, 8), 60));
    packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 0, 4, 1, 5, 1, 5));
    const __m256i lo = _mm256_and_si256(packed, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), nibble);
    const __m256i index = _mm256_unpacklo_epi8(lo, hi);
    const __m256i lowBytes = _mm256_shuffle_epi8(low, index), highBytes = _mm256_shuffle_epi8(high, index);
    row0 = _mm256_unpacklo_epi8(lowBytes, highBytes);
    row1 = _mm256_unpackhi_epi8(lowBytes, highBytes);
}

// drawClut4Pairs for sprites exactly sixteen texels wide, two rows a step.
template <bool kOdd>
ORVEX_TARGET_AVX2 void drawClut4Width16(const Sprite s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const raster::Clut4Tables t = raster::clut4Tables(vram + s.clutY * kVramWidth + s.clutX);
    const __m256i low = _mm256_broadcastsi128_si256(t.low), high = _mm256_broadcastsi128_si256(t.high);
    constexpr int32_t kRowBytes = kVramWidth * 2;
    const uint8_t* b = bytes + s.texRow * kRowBytes + texPageX * 2 + (s.texColumn >> 1);
    VramPixel* d = vram + s.y * kVramWidth + s.x;
    __m256i row0, row1;
    int32_t r = 0;
    for (; r + 2 <= s.h; r += 2, b += 2 * kRowBytes, d += 2 * kVramWidth) {
        clut4Rows16<kOdd>(b, b + kRowBytes, low, high, row0, row1);
        raster::put16(d, row0);
        raster::put16(d + kVramWidth, row1);
    }
    if (r < s.h) {
        clut4Rows16<kOdd>(b, b, low, high, row0, row1);
        raster::put16(d, row0);
    }
}

// Eight 4-bit texels from the byte at `at` (kOdd: from its high nibble) as
// the low 32 bits; 8 bytes are read.
template <bool kOdd>
ORVEX_TARGET_AVX2 inline __m128i clut4Texels8(const uint8_t* at) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    return kOdd ? _mm_srli_epi64(x, 4) : x;
}

// The same for sprites exactly eight texels wide, in 128-bit registers: the
// two rows' four index bytes side by side give both rows' colours with one
// pair of shuffles (8 bytes readable from each row's first texel byte).
template <bool kOdd>
ORVEX_TARGET_AVX2 void drawClut4Width8(const Sprite s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const raster::Clut4Tables t = raster::clut4Tables(vram + s.clutY * kVramWidth + s.clutX);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    constexpr int32_t kRowBytes = kVramWidth * 2;
    const uint8_t* b = bytes + s.texRow * kRowBytes + texPageX * 2 + (s.texColumn >> 1);
    VramPixel* d = vram + s.y * kVramWidth + s.x;
    for (int32_t r = 0; r < s.h; r += 2, b += 2 * kRowBytes, d += 2 * kVramWidth) {
        const bool pair = r + 1 < s.h;
        const __m128i packed = _mm_unpacklo_epi32(clut4Texels8<kOdd>(b), clut4Texels8<kOdd>(pair ? b + kRowBytes : b));
        const __m128i lo = _mm_and_si128(packed, nibble);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
        __m128i row0, row1;
        raster::clut4Resolve(_mm_unpacklo_epi8(lo, hi), t, row0, row1);
        raster::put8(d, row0);
        if (pair) raster::put8(d + kVramWidth, row1);
    }
}

// drawClut4 with every independent row resolved sixteen texels per step by
// byte shuffles, the palette's shuffle tables built once per sprite. Rows that
// are not independent, and the last texels of each row, go pixel by pixel.
ORVEX_TARGET_AVX2 void drawClut4Avx2(const Sprite s) {
    if (s.w <= 0 || s.h <= 0) return;
    // Every row inside the storage, with 16 bytes from the last texel's byte.
    const int32_t lastByte = (s.texRow + s.h - 1) * (kVramWidth * 2) + texPageX * 2 + ((s.texColumn + s.w - 1) >> 1);
    if (lastByte + 16 <= kStorageBytes && (s.w >= 16 || s.w == 8) &&
        spriteIsIndependent(s, s.texColumn >> 2, (s.texColumn + s.w - 1) >> 2, 16)) {
        const bool odd = (s.texColumn & 1) != 0;
        if (s.w == 8) return odd ? drawClut4Width8<true>(s) : drawClut4Width8<false>(s);
        if (s.w == 16) return odd ? drawClut4Width16<true>(s) : drawClut4Width16<false>(s);
        return drawClut4Pairs(s);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const int32_t paletteFirst = s.clutY * kVramWidth + s.clutX;
    const VramPixel* clut = vram + paletteFirst;
    raster::Clut4Tables tables = raster::clut4Tables(clut);
    for (int32_t r = 0; r < s.h; ++r) {
        const int32_t rowByte = (s.texRow + r) * (kVramWidth * 2) + texPageX * 2;
        const int32_t n = inStorage(2 * (kStorageBytes - rowByte) - s.texColumn, s.w);
        if (n <= 0) return;
        VramPixel* dst = vram + (s.y + r) * kVramWidth + s.x;
        const uint8_t* texels = bytes + rowByte;
        const int32_t bytesLeft = kStorageBytes - rowByte;
        int32_t c = 0;
        const bool independent = rowIsIndependent(dst, n, rowByte + (s.texColumn >> 1),
                                                  rowByte + ((s.texColumn + n - 1) >> 1), paletteFirst,
                                                  paletteFirst + 15);
        if (!independent && dst <= clut + 15 && clut < dst + n) {
            // This row may write the palette: later rows see its new colours.
            for (; c < n; ++c) put(dst[c], clut4Texel(clut, texels, s.texColumn + c));
            tables = raster::clut4Tables(clut);
            continue;
        }
        if (independent) {
            for (int32_t texel = s.texColumn; c + 16 <= n; c += 16, texel += 16) {
                __m128i first, second;
                const int32_t at = texel >> 1;
                if ((texel & 1) == 0) {
                    raster::clut4Lookup16(texels + at, tables, first, second);
                } else {
                    // Sixteen bytes are read from the texel's own byte on.
                    if (at + 16 > bytesLeft) break;
                    raster::clut4Lookup16Odd(texels + at, tables, first, second);
                }
                raster::put8(dst + c, first);
                raster::put8(dst + c + 8, second);
            }
        }
        for (; c < n; ++c) put(dst[c], clut4Texel(clut, texels, s.texColumn + c));
    }
}
#endif

void drawClut4(const Sprite s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram);
    const int32_t paletteFirst = s.clutY * kVramWidth + s.clutX;
    const VramPixel* clut = vram + paletteFirst;
    for (int32_t r = 0; r < s.h; ++r) {
        const int32_t rowByte = (s.texRow + r) * (kVramWidth * 2) + texPageX * 2;
        // Texel column t lies in byte rowByte + t / 2, inside while t < 2 * (bytes left).
        const int32_t n = inStorage(2 * (kStorageBytes - rowByte) - s.texColumn, s.w);
        if (n <= 0) return;
        VramPixel* dst = vram + (s.y + r) * kVramWidth + s.x;
        const uint8_t* texels = bytes + rowByte;
        const auto texel = [&](int32_t c) { return clut4Texel(clut, texels, s.texColumn + c); };
        int32_t c = 0;
        if (!raster::scalar() && rowIsIndependent(dst, n, rowByte + (s.texColumn >> 1),
                                                  rowByte + ((s.texColumn + n - 1) >> 1), paletteFirst, paletteFirst + 15)) {
            // An odd first texel is the high nibble of its byte; after it every
            // block of eight starts on a byte.
            if (s.texColumn & 1) put(dst[c++], texel(0));
            const uint8_t* b = texels + ((s.texColumn + c) >> 1);
            for (; c + 8 <= n; c += 8, b += 4) {
                VramPixel colors[8];
                for (int k = 0; k < 4; ++k) {
                    colors[2 * k] = clut[b[k] & 0xF];
                    colors[2 * k + 1] = clut[b[k] >> 4];
                }
                blend8(dst + c, colors);
            }
            for (; c + 2 <= n; c += 2, ++b) {
                const uint32_t pair = *b;
                put(dst[c], clut[pair & 0xF]);
                put(dst[c + 1], clut[pair >> 4]);
            }
        }
        for (; c < n; ++c) put(dst[c], texel(c));
    }
}

void drawSprite(const Sprite& s) {
    switch (texColorMode) {
        case 0:
#if ORVEX_RASTER_X86
            if (raster::avx2()) {
                drawClut4Avx2(s);
                break;
            }
#endif
            drawClut4(s);
            break;
        case 1: drawClut8(s); break;
        case 2: drawDirect(s); break;
        default: break;  // colour mode 3 names no texel format
    }
}

// The 8 x 8 and 16 x 16 sprites read their position unsigned, so a position
// meant as negative lands far right of or below the drawing area.
bool clipFixedSize(Sprite& s) {
    if (!clipTopLeft(s)) return false;
    if (s.y > drawAreaBottom || s.x > drawAreaRight) return false;
    clipBottomRight(s);
    return true;
}

Sprite decodeFixedSize(const uint32_t* packet, int32_t size) {
    const uint32_t pos = packet[1];
    return decode(packet, static_cast<int32_t>(pos & 0xFFFF), static_cast<int32_t>(pos >> 16), size, size);
}

}  // namespace

void cmdSprite8(const uint32_t* packet) {
    Sprite s = decodeFixedSize(packet, 8);
    if (!clipFixedSize(s)) return;
    drawSprite(s);
}

void cmdSprite16(const uint32_t* packet) {
    Sprite s = decodeFixedSize(packet, 16);
    if (!clipFixedSize(s)) return;
    if (texColorMode == 3) {
        gpuTrace(99, "!GPU! SPRT 16 not performed\n");
        return;
    }
    drawSprite(s);
}

void cmdSprite(const uint32_t* packet) {
    const uint32_t pos = packet[1];
    const uint32_t size = packet[3];
    const int32_t x = low16(pos);
    const int32_t y = static_cast<int32_t>(pos >> 16);
    const int32_t w = static_cast<int32_t>(size & 0x3FF);
    const int32_t h = static_cast<int32_t>((size >> 16) & 0x1FF);
    gpuTrace(33, "SPRT %d,%d %d,%d Text: %d,%d", x, y, w, h, texU(packet[2]), texV(packet[2]));

    Sprite s = decode(packet, x, y, w, h);
    // Bring the position into video memory. A sprite below or right of the
    // drawing area that runs off the far edge of video memory is treated as
    // lying before row or column 0, so its wrapped part can still be drawn.
    while (s.x > kVramWidth - 1) s.x -= kVramWidth;
    while (s.y > kVramHeight - 1) s.y -= kVramHeight;
    if (s.x > drawAreaRight) {
        if (s.x + s.w <= kVramWidth - 1) return;
        s.x -= kVramWidth;
    }
    if (s.y > drawAreaBottom) {
        if (s.y + s.h <= kVramHeight - 1) return;
        s.y -= kVramHeight;
    }
    if (!clipTopLeft(s)) return;
    clipBottomRight(s);
    gpuTrace(0, "SPRT %d", texColorMode);
    drawSprite(s);
}

}  // namespace orvex
