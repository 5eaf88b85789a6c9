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
// cells per step; returns the first cell not done.
ORVEX_TARGET_AVX2 int stageRowClut4Avx2(VramPixel* out, const uint8_t* b, int c, int columns, const VramPixel* clut) {
    const raster::Clut4Tables tables = raster::clut4Tables(clut);
    for (; c + 16 <= columns; c += 16, b += 8) {
        __m128i first, second;
        raster::clut4Lookup16(b, tables, first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c + 8), second);
    }
    return c;
}
#endif

// Texel t of the row is the low (even t) or high (odd t) nibble of byte t / 2.
void stageRowClut4(VramPixel* out, const uint8_t* rowBytes, int firstTexel, int columns, const VramPixel* clut) {
    int c = 0;
    const uint8_t* b = rowBytes + (firstTexel >> 1);
    if (firstTexel & 1) {
        out[c++] = clut[*b++ >> 4];
    }
#if ORVEX_RASTER_X86
    if (raster::avx2()) c = stageRowClut4Avx2(out, b, c, columns, clut);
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
template <int kBits>
void stageBlock(const int16_t* u, const int16_t* v, int vertices, int clutX, int clutY) {
    constexpr int kShift = kBits == 4 ? 2 : 1;     // texels per pixel: 4 or 2
    constexpr int kIndexMask = (1 << kBits) - 1;   // palette entries: 16 or 256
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
    const int columns = std::min(maxU - minU + 1, kStageSize);
    const int rows = std::min(maxV - minV + 1, kStageSize);

    const int64_t clutBase = int64_t{clutY} * kVramWidth + clutX;
    const bool clutInside = clutBase >= 0 && clutBase + kIndexMask < kVramStoragePixels;
    const auto paletteColor = [&](int index) -> VramPixel {
        if (clutInside) return vram[clutBase + index];
        const int64_t at = clutBase + index;
        return at >= 0 && at < kVramStoragePixels ? vram[at] : VramPixel{0};
    };
    const auto texelIndex = [](VramPixel packed, int texel) {
        return (packed >> ((texel & ((1 << kShift) - 1)) * kBits)) & kIndexMask;
    };

    for (int r = 0; r < rows; ++r) {
        // Pixel index of the page row's first pixel, then of the block row's
        // first and last pixels.
        const int64_t rowBase = (int64_t{texPageY} + minV + r) * kVramWidth + texPageX;
        const int64_t first = rowBase + (minU >> kShift);
        const int64_t last = rowBase + ((minU + columns - 1) >> kShift);
        VramPixel* out = textureStage + r * kStageSize;
        if (clutInside && first >= 0 && last < kVramStoragePixels && !raster::scalar()) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(vram) + rowBase * 2;
            if constexpr (kBits == 8)
                stageRowClut8(out, bytes + minU, columns, vram + clutBase);
            else
                stageRowClut4(out, bytes, minU, columns, vram + clutBase);
        } else if (clutInside && first >= 0 && last < kVramStoragePixels) {
            const VramPixel* page = vram + first;
            const VramPixel* clut = vram + clutBase;
            const int firstPixel = minU >> kShift;
            for (int c = 0; c < columns; ++c) {
                const int texel = minU + c;
                out[c] = clut[texelIndex(page[(texel >> kShift) - firstPixel], texel)];
            }
        } else {
            for (int c = 0; c < columns; ++c) {
                const int texel = minU + c;
                const int64_t at = rowBase + (texel >> kShift);
                out[c] = at >= 0 && at < kVramStoragePixels ? paletteColor(texelIndex(vram[at], texel)) : VramPixel{0};
            }
        }
    }
}

}  // namespace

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
