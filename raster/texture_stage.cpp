#include "raster/texture_stage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "raster/clut4_lookup.h"
#include "raster/raster_path.h"

namespace orvex {

VramPixel textureStage[kStageSize * kStageSize];
int32_t stageU[4];
int32_t stageV[4];

namespace {

static_assert(std::endian::native == std::endian::little, "texel bytes are read in little-endian pixel order");

// Fast forms of one block row whose texels and palette lie inside the storage:
// texels read as index bytes (and nibbles) of video memory in place of pixels
// and shifts. Staging reads video memory and writes only the stage, so the
// order in which a row's cells are filled makes no difference.
void stageRowClut8(VramPixel* out, const uint8_t* index, int columns, const VramPixel* clut) {
    for (int c = 0; c < columns; ++c) out[c] = clut[index[c]];
}

#if ORVEX_RASTER_X86
// From cell c on, with b the byte of cell c's texel (an even texel), sixteen
// cells per step while `end` allows a step; returns the first cell not done.
ORVEX_TARGET_AVX2 int stageRowClut4Avx2(VramPixel* out, const uint8_t* b, int c, int end,
                                        const raster::Clut4Tables& tables) {
    for (; c + 16 <= end; c += 16, b += 8) {
        __m128i first, second;
        raster::clut4Lookup16(b, tables, first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 8), second);
    }
    return c;
}
#endif

// Texel t of the row is the low (even t) or high (odd t) nibble of byte t / 2.
// With `overrun` the shuffled steps may run up to 15 cells past the row's
// last one (the caller has made sure those cells and their bytes exist).
void stageRowClut4(VramPixel* out, const uint8_t* rowBytes, int firstTexel, int columns, const VramPixel* clut,
                   [[maybe_unused]] const void* tables, [[maybe_unused]] bool overrun) {
    int c = 0;
    const uint8_t* b = rowBytes + (firstTexel >> 1);
    if (firstTexel & 1) {
        out[c++] = clut[*b++ >> 4];
    }
#if ORVEX_RASTER_X86
    if (tables != nullptr) {
        const int end = overrun ? columns + 15 : columns;
        c = stageRowClut4Avx2(out, b, c, end, *static_cast<const raster::Clut4Tables*>(tables));
        if (c >= columns) return;
    }
    b = rowBytes + ((firstTexel + c) >> 1);
#endif
    for (; c + 2 <= columns; c += 2, ++b) {
        out[c] = clut[*b & 0xF];
        out[c + 1] = clut[*b >> 4];
    }
    if (c < columns) out[c] = clut[*b & 0xF];
}

// Texels are addressed linearly in video memory: a row that runs past column
// 1023 continues on the next row, and rows past 511 fall on the spare rows.
// A texel whose pixel lies outside video memory's storage (pages at row 512
// and 768 reach far beyond it) stages as colour 0.
//
// Stages cells first[r] .. last[r] of every block row r (none where first[r]
// > last[r]), each with the texel and colour the whole staging gives it. With
// `overrun`, cells past last[r] (up to 15, inside the stage's row) may be
// staged too.
template <int kBits>
void stageCells(const StageBlock& block, const int16_t* first, const int16_t* last, bool overrun) {
    constexpr int kShift = kBits == 4 ? 2 : 1;     // texels per pixel: 4 or 2
    constexpr int kIndexMask = (1 << kBits) - 1;   // palette entries: 16 or 256
    const int minU = block.minU, minV = block.minV;
    const int64_t clutBase = int64_t{block.clutY} * kVramWidth + block.clutX;
    const bool clutInside = clutBase >= 0 && clutBase + kIndexMask < kVramStoragePixels;
    const auto paletteColor = [&](int index) -> VramPixel {
        if (clutInside) return vram[clutBase + index];
        const int64_t at = clutBase + index;
        return at >= 0 && at < kVramStoragePixels ? vram[at] : VramPixel{0};
    };
    const auto texelIndex = [](VramPixel packed, int texel) {
        return (packed >> ((texel & ((1 << kShift) - 1)) * kBits)) & kIndexMask;
    };
    const bool fast = clutInside && !raster::scalar();
    const void* tables = nullptr;
#if ORVEX_RASTER_X86
    raster::Clut4Tables clut4;
    if (kBits == 4 && fast && raster::avx2()) {
        // The palette is read, never written, while staging.
        raster::buildClut4Tables(clut4, vram + clutBase);
        tables = &clut4;
    }
#endif
    // An overrun stays inside the stage's row.
    const int spare = overrun && kBits == 4 && tables != nullptr ? 15 : 0;
    for (int r = 0; r < block.rows; ++r) {
        if (first[r] > last[r]) continue;
        const int c0 = first[r];
        const int columns = last[r] - c0 + 1;
        const int reach = std::min(columns + spare, kStageSize - c0);
        // Pixel index of the page row's first pixel, then of the cells' first
        // and last (or last reachable) pixels.
        const int64_t rowBase = (int64_t{texPageY} + minV + r) * kVramWidth + texPageX;
        const int64_t firstPixel = rowBase + ((minU + c0) >> kShift);
        const int64_t lastPixel = rowBase + ((minU + c0 + columns - 1) >> kShift);
        const int64_t reachPixel = rowBase + ((minU + c0 + reach - 1) >> kShift);
        VramPixel* out = textureStage + r * kStageSize + c0;
        if (fast && firstPixel >= 0 && lastPixel < kVramStoragePixels) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(vram) + rowBase * 2;
            if constexpr (kBits == 8)
                stageRowClut8(out, bytes + minU + c0, columns, vram + clutBase);
            else
                stageRowClut4(out, bytes, minU + c0, columns, vram + clutBase, tables,
                              reach == columns + spare && reachPixel < kVramStoragePixels && spare > 0);
        } else if (clutInside && firstPixel >= 0 && lastPixel < kVramStoragePixels) {
            const VramPixel* clut = vram + clutBase;
            for (int c = 0; c < columns; ++c) {
                const int texel = minU + c0 + c;
                out[c] = clut[texelIndex(vram[rowBase + (texel >> kShift)], texel)];
            }
        } else {
            for (int c = 0; c < columns; ++c) {
                const int texel = minU + c0 + c;
                const int64_t at = rowBase + (texel >> kShift);
                out[c] = at >= 0 && at < kVramStoragePixels ? paletteColor(texelIndex(vram[at], texel)) : VramPixel{0};
            }
        }
    }
}

// Every cell of the block.
template <int kBits, int N>
void stageBlock(const int16_t (&u)[N], const int16_t (&v)[N], int16_t clutX, int16_t clutY) {
    const StageBlock block = stageCoordinates(u, v, kBits, clutX, clutY);
    static int16_t first[kStageSize], last[kStageSize];
    for (int r = 0; r < block.rows; ++r) {
        first[r] = 0;
        last[r] = static_cast<int16_t>(block.columns - 1);
    }
    stageCells<kBits>(block, first, last, false);
}


// The texture cache, for 8-bit pages. Coordinates are bytes, so a page's
// texels are rows 0 .. 255, columns 0 .. 255, and a page row is 256 index
// bytes: 8 groups of 32. An entry's cells use the stage's stride, so the
// fillers read them as they read the stage.
constexpr int kCacheEntries = 4;
constexpr int kPageTexels = 256;
constexpr int kGroupBytes = 32;
constexpr int kFetchedGroups = 64;  // the most groups of cells refreshRowsAvx2 fetches ahead

struct CacheEntry {
    uint64_t key;  // 0: unused
    uint64_t lastUse;
    alignas(32) VramPixel palette[256];  // the palette the cells were resolved with
    uint8_t resolved[kPageTexels];       // per page row: bit g, group g holds bytes[row][32g ..] resolved
    alignas(32) uint8_t bytes[kPageTexels][kPageTexels];
    alignas(64) VramPixel cells[kPageTexels][kStageSize];  // a group of cells: one cache line
};

CacheEntry textureCache[kCacheEntries];
CacheEntry* lastEntry = &textureCache[0];
uint64_t cacheClock;

// A cache check: groups g0 .. g1 (mask: their bits) of page rows row0 ..
// row1, the page's row 0 at `page`, and the palette at `clut`.
struct CacheCheck {
    int row0, row1, g0, g1;
    unsigned mask;
    const uint8_t* page;
    const VramPixel* clut;
};

// Saves and resolves the groups of page row `row` that are not both resolved
// and equal (bit g of `equal`) to the saved ones.
void refreshRow(CacheEntry& e, const CacheCheck& c, int row, unsigned equal) {
    const uint8_t* src = c.page + int64_t{row} * (kVramWidth * 2);
    unsigned stale = c.mask & ~(e.resolved[row] & equal);
    e.resolved[row] |= static_cast<uint8_t>(stale);
    for (; stale != 0; stale &= stale - 1) {
        const int g = std::countr_zero(stale);
        uint8_t* b = e.bytes[row] + g * kGroupBytes;
        std::memcpy(b, src + g * kGroupBytes, kGroupBytes);
        VramPixel* out = e.cells[row] + g * kGroupBytes;
        for (int k = 0; k < kGroupBytes; ++k) out[k] = e.palette[b[k]];
    }
}

// A palette that differs from the entry's leaves no group resolved.
void takePalette(CacheEntry& e, const CacheCheck& c, bool same) {
    if (same) return;
    std::memcpy(e.palette, c.clut, sizeof e.palette);
    std::memset(e.resolved, 0, sizeof e.resolved);
}

void refreshRows(CacheEntry& e, const CacheCheck& c) {
    takePalette(e, c, std::memcmp(e.palette, c.clut, sizeof e.palette) == 0);
    for (int row = c.row0; row <= c.row1; ++row) {
        unsigned equal = 0;
        for (int g = c.g0; g <= c.g1; ++g) {
            const int at = g * kGroupBytes;
            equal |= std::memcmp(c.page + int64_t{row} * (kVramWidth * 2) + at, e.bytes[row] + at, kGroupBytes) == 0
                         ? 1u << g
                         : 0u;
        }
        if ((e.resolved[row] & equal & c.mask) != c.mask) refreshRow(e, c, row, equal);
    }
}

#if ORVEX_RASTER_X86
// The bits that differ between 32 bytes at a and the saved (aligned) ones at b.
ORVEX_TARGET_AVX2 inline __m256i diff(const void* a, const void* b) {
    return _mm256_xor_si256(_mm256_loadu_si256(static_cast<const __m256i*>(a)),
                            _mm256_load_si256(static_cast<const __m256i*>(b)));
}

// The same, a row's groups compared at once (their differences or'ed), and
// one by one only where they differ. The caller reads the cells right after
// the check, whose compares wait on memory too: with kFetch (a small block,
// whose cells stay in the first-level cache until they are read) each row's
// cells are fetched as its groups are compared. Aligned to a cache line: its
// loops' placement moved with unrelated changes elsewhere, and a small 8-bit
// sprite's check ran up to half again slower for it with the same instructions.
template <bool kFetch>
[[gnu::aligned(64)]] ORVEX_TARGET_AVX2 void refreshRowsAvx2(CacheEntry& e, const CacheCheck& c) {
    __m256i palette = diff(c.clut, e.palette);
    for (int k = 16; k < 256; k += 16) palette = _mm256_or_si256(palette, diff(c.clut + k, e.palette + k));
    takePalette(e, c, _mm256_testz_si256(palette, palette) != 0);
    // Locals, so that nothing is read again after the stores of a refresh.
    const int groups = c.g1 - c.g0 + 1, g0 = c.g0, row1 = c.row1;
    const unsigned mask = c.mask;
    const uint8_t* src = c.page + int64_t{c.row0} * (kVramWidth * 2) + g0 * kGroupBytes;
    const uint8_t* saved = e.bytes[c.row0] + g0 * kGroupBytes;
    const VramPixel* cells = e.cells[c.row0] + g0 * kGroupBytes;
    // The usual case first: every row resolved and equal, found with no test
    // per row (the rows' differences or'ed, their resolved groups and'ed).
    {
        __m256i d = _mm256_setzero_si256();
        unsigned resolved = mask;
        const uint8_t *from = src, *to = saved;
        const VramPixel* fetch = cells;
        for (int row = c.row0; row <= row1; ++row, from += kVramWidth * 2, to += kPageTexels, fetch += kStageSize) {
            resolved &= e.resolved[row];
            if constexpr (kFetch) __builtin_prefetch(fetch);
            d = _mm256_or_si256(d, diff(from, to));
            for (int k = 1; k < groups; ++k) {
                if constexpr (kFetch) __builtin_prefetch(fetch + k * kGroupBytes);
                d = _mm256_or_si256(d, diff(from + k * kGroupBytes, to + k * kGroupBytes));
            }
        }
        if (_mm256_testz_si256(d, d) && resolved == mask) return;
    }
    for (int row = c.row0; row <= row1; ++row, src += kVramWidth * 2, saved += kPageTexels, cells += kStageSize) {
        __m256i d = diff(src, saved);
        for (int k = 1; k < groups; ++k) d = _mm256_or_si256(d, diff(src + k * kGroupBytes, saved + k * kGroupBytes));
        if (_mm256_testz_si256(d, d) && (e.resolved[row] & mask) == mask) continue;
        unsigned equal = 0;
        for (int k = 0; k < groups; ++k) {
            const __m256i g = diff(src + k * kGroupBytes, saved + k * kGroupBytes);
            equal |= _mm256_testz_si256(g, g) ? 1u << (g0 + k) : 0u;
        }
        refreshRow(e, c, row, equal);
    }
}
#endif

// The entry for a key: the last one used, another one found, or the least
// recently used one, emptied.
CacheEntry& cacheEntry(uint64_t key) {
    if (lastEntry->key == key) return *lastEntry;
    CacheEntry* e = &textureCache[0];
    for (CacheEntry& c : textureCache) {
        if (c.key == key) {
            e = &c;
            break;
        }
        if (c.lastUse < e->lastUse) e = &c;
    }
    if (e->key != key) {
        e->key = key;
        std::memset(e->resolved, 0, sizeof e->resolved);
    }
    e->lastUse = ++cacheClock;
    lastEntry = e;
    return *e;
}

}  // namespace

// The whole block is checked: a block row's groups are those of its first to
// its last column, the same for every row, so the check is a few compares a
// row with no per-row set-up.
const VramPixel* cachedCells(const StageBlock& block) {
    const int64_t clutBase = int64_t{block.clutY} * kVramWidth + block.clutX;
    if (block.bits != 8 || clutBase < 0 || clutBase + 256 > kVramStoragePixels) return nullptr;
    if (block.minU < 0 || block.minV < 0 || block.minU + block.columns > kPageTexels ||
        block.minV + block.rows > kPageTexels)
        return nullptr;
    const int g0 = block.minU / kGroupBytes;
    const int g1 = (block.minU + block.columns - 1) / kGroupBytes;
    const int row0 = block.minV, row1 = block.minV + block.rows - 1;
    // Every byte of the groups, up to the end of the last row's.
    const int64_t pageByte = (int64_t{texPageY} * kVramWidth + texPageX) * 2;
    const int64_t end = pageByte + int64_t{row1} * (kVramWidth * 2) + (g1 + 1) * kGroupBytes;
    if (pageByte < 0 || end > int64_t{kVramStoragePixels} * 2) return nullptr;
    // The key decides only which entry is checked, never a colour.
    const uint64_t key = (uint64_t{1} << 63) | (uint64_t(texPageX & 0xFFFF) << 48) |
                         (uint64_t(texPageY & 0xFFFF) << 32) | (uint64_t(block.clutX & 0xFFFF) << 16) |
                         uint64_t(block.clutY & 0xFFFF);
    CacheEntry& e = cacheEntry(key);
    const CacheCheck check{row0, row1, g0, g1, ((2u << g1) - 1) & ~((1u << g0) - 1),
                           reinterpret_cast<const uint8_t*>(vram) + pageByte, vram + clutBase};
#if ORVEX_RASTER_X86
    if (raster::avx2()) {
        if (block.rows * (g1 - g0 + 1) <= kFetchedGroups)
            refreshRowsAvx2<true>(e, check);
        else
            refreshRowsAvx2<false>(e, check);
        return &e.cells[block.minV][block.minU];
    }
#endif
    refreshRows(e, check);
    return &e.cells[block.minV][block.minU];
}

void stageBlockCells(const StageBlock& block, const int16_t* first, const int16_t* last) {
    if (block.bits == 4)
        stageCells<4>(block, first, last, true);
    else
        stageCells<8>(block, first, last, true);
}

void stageTriangleClut4(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t clutX,
                        int16_t clutY) {
    const int16_t u[] = {u0, u1, u2};
    const int16_t v[] = {v0, v1, v2};
    stageBlock<4>(u, v, clutX, clutY);
}

void stageTriangleClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t clutX,
                        int16_t clutY) {
    const int16_t u[] = {u0, u1, u2};
    const int16_t v[] = {v0, v1, v2};
    stageBlock<8>(u, v, clutX, clutY);
}

void stageQuadClut4(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY) {
    const int16_t u[] = {u0, u1, u2, u3};
    const int16_t v[] = {v0, v1, v2, v3};
    stageBlock<4>(u, v, clutX, clutY);
}

void stageQuadClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY) {
    const int16_t u[] = {u0, u1, u2, u3};
    const int16_t v[] = {v0, v1, v2, v3};
    stageBlock<8>(u, v, clutX, clutY);
}

}  // namespace orvex
