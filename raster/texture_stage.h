// Palette staging for textured polygons with 4-bit and 8-bit texels: the texels
// a polygon can reach (the bounding box of its texture coordinates) are resolved
// through the palette once, into textureStage, and the staged fillers copy them
// from there. For 8-bit pages, the texture cache below keeps resolved texels
// across polygons and sprites.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu/state.h"

namespace orvex {

inline constexpr int kStageSize = 512;

#if defined(__ELF__)
#pragma GCC visibility push(hidden)  // read at its own address, as gpu/state.h's state
#endif
// 512 x 512 palette-resolved texels, row-major (cell (r, c) is r * 512 + c).
// A staging overwrites only its own block, anchored at cell (0, 0).
extern VramPixel textureStage[kStageSize * kStageSize];

// Per vertex in packet order: u - minU and v - minV of the last staging. A
// triangle staging leaves entry 3 as it was.
extern int32_t stageU[4];
extern int32_t stageV[4];
#if defined(__ELF__)
#pragma GCC visibility pop
#endif

// Each takes u and v of every vertex in packet order, then the palette's
// column and row. Texels come from the current texture page (texPageX, texPageY).
void stageTriangleClut4(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t clutX,
                        int16_t clutY);
void stageTriangleClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t clutX,
                        int16_t clutY);
void stageQuadClut4(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY);
void stageQuadClut8(int16_t u0, int16_t v0, int16_t u1, int16_t v1, int16_t u2, int16_t v2, int16_t u3, int16_t v3,
                    int16_t clutX, int16_t clutY);

// Staging in parts, for a polygon that stages only the cells it reads.
// stageCoordinates sets stageU and stageV as the staging of these vertices
// would, stages no cell and returns the block; stageBlockCells then stages
// cells first[r] .. last[r] of each block row r (none where first[r] >
// last[r]) with the colours the whole staging gives them, and may stage up to
// 15 more cells past last[r] in the same row.
struct StageBlock {
    int minU, minV;    // the block's first texel
    int columns, rows;
    int bits;          // 4 or 8
    int16_t clutX, clutY;
};
// For the N (3 or 4) vertices u, v of a triangle or quad. Out of line: the
// fast paths' handlers take it for every palette polygon, and inline it grows
// them.
template <int N>
[[gnu::noinline]] StageBlock stageCoordinates(const int16_t (&u)[N], const int16_t (&v)[N], int bits, int16_t clutX,
                                   int16_t clutY) {
    int minU = u[0], maxU = u[0], minV = v[0], maxV = v[0];
    for (int i = 1; i < N; ++i) {
        minU = std::min<int>(minU, u[i]);
        maxU = std::max<int>(maxU, u[i]);
        minV = std::min<int>(minV, v[i]);
        maxV = std::max<int>(maxV, v[i]);
    }
    for (int i = 0; i < N; ++i) {
        stageU[i] = u[i] - minU;
        stageV[i] = v[i] - minV;
    }
    // Texture coordinates are bytes, so a block is at most 256 x 256; wider
    // arguments are cut to the stage's 512 x 512 rather than overrun it.
    return {minU, minV, std::min(maxU - minU + 1, kStageSize), std::min(maxV - minV + 1, kStageSize), bits, clutX, clutY};
}
void stageBlockCells(const StageBlock& block, const int16_t* first, const int16_t* last);

// A palette-resolved copy of a few 8-bit texture pages, kept across polygons.
// An entry is keyed by the page and the palette's position, and holds, per
// 32-byte group of a page row's index bytes, a copy of the bytes it resolved,
// beside a copy of the palette it resolved them with. cachedCells compares
// the block's groups and the palette with those copies and resolves again
// only the groups that differ or were never resolved, so every cell of the
// block holds the colour staging it now would give it, with no need to know
// what wrote video memory since. It returns the block's cell (0, 0); cell (r,
// c) lies at r * kStageSize + c, and up to 15 cells past any block column can
// be read. Null, with nothing changed, for a 4-bit block or one whose index
// bytes or palette reach past the storage.
const VramPixel* cachedCells(const StageBlock& block);

}  // namespace orvex
