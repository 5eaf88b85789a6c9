#include "raster/texture_stage.h"

#include <algorithm>
#include <bit>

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
template <int kBits>
void stageBlock(const int16_t* u, const int16_t* v, int vertices, int16_t clutX, int16_t clutY) {
    const StageBlock block = stageCoordinates(u, v, vertices, kBits, clutX, clutY);
    static int16_t first[kStageSize], last[kStageSize];
    for (int r = 0; r < block.rows; ++r) {
        first[r] = 0;
        last[r] = static_cast<int16_t>(block.columns - 1);
    }
    stageCells<kBits>(block, first, last, false);
}

}  // namespace

StageBlock stageCoordinates(const int16_t* u, const int16_t* v, int vertices, int bits, int16_t clutX, int16_t clutY) {
    int minU = u[0], maxU = u[0], minV = v[0], maxV = v[0];
    for (int i = 1; i < vertices; ++i) {
        minU = std::min<int>(minU, u[i]);
        maxU = std::max<int>(maxU, u[i]);
        minV = std::min<int>(minV, v[i]);
        maxV = std::max<int>(maxV, v[i]);
    }
    for (int i = 0; i < vertices; ++i) {
        stageU[i] = u[i] - minU;
        stageV[i] = v[i] - minV;
    }
    // Texture coordinates are bytes, so a block is at most 256 x 256; wider
    // arguments are cut to the stage's 512 x 512 rather than overrun it.
    return {minU, minV, std::min(maxU - minU + 1, kStageSize), std::min(maxV - minV + 1, kStageSize), bits, clutX, clutY};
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
    stageBlock<4>(u, v, 3, clutX, clutY);
}

void stageTriangleClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t clutX,
                        int16_t clutY) {
    const int16_t u[] = {u0, u1, u2};
    const int16_t v[] = {v0, v1, v2};
    stageBlock<8>(u, v, 3, clutX, clutY);
}

void stageQuadClut4(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY) {
    const int16_t u[] = {u0, u1, u2, u3};
    const int16_t v[] = {v0, v1, v2, v3};
    stageBlock<4>(u, v, 4, clutX, clutY);
}

void stageQuadClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY) {
    const int16_t u[] = {u0, u1, u2, u3};
    const int16_t v[] = {v0, v1, v2, v3};
    stageBlock<8>(u, v, 4, clutX, clutY);
}

}  // namespace orvex
