// An independent, deliberately slow model of the polygon rasteriser: the span
// buffer and its three walkers stepped point by point, the flat, Gouraud and
// textured fillers pixel by pixel, texture staging texel by texel through byte
// addresses. Random command streams run through the exported data port and
// through the model; video memory, the staging work area and the texture state
// must agree word for word after every packet (the staging work area on the
// scalar reference, which stages whole blocks as the model does).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/state.h"
#include "host/plugin_api.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

// ---------------------------------------------------------------------------
// The model. Every quantity has the width the hardware gives it; 32-bit sums
// and products wrap through unsigned arithmetic.

int32_t add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
// Subtraction wraps modulo 2^32. Signed overflow would be undefined behaviour in C++, so the work
// is done on unsigned values and converted back.
int32_t sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Keeps the low 16 bits and reads them as signed: 40000 becomes -25536. Values narrowed here can
// change sign, and the later comparisons depend on that.
int16_t s16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Holds everything that survives from one packet to the next. run() takes one whole packet; a
// polygon then goes through resetSpans(), some calls to walk() that record the two ends of each
// row, and one filler that reads those ends. Registers start at zero, so the library has to start
// from the same state.
struct Model {
    std::vector<uint16_t> vram = std::vector<uint16_t>(kVramStoragePixels);
    // A 512 by 512 grid with a row stride of 512. A block is written from cell (0, 0) and covers
    // at most 256 by 256 cells, because u and v are bytes. Cells outside the block keep their
    // earlier contents, and these are compared as well.
    std::vector<uint16_t> stage = std::vector<uint16_t>(512 * 512);
    // Corner positions inside the staged block. A triangle writes three entries and leaves the
    // fourth as the last quad left it; the comparison covers all four.
    int32_t stageU[4] = {}, stageV[4] = {};
    // Drawing area bounds and the offset added to vertices. Bounds come from 10-bit and 9-bit
    // fields, so a row between top and bottom is a valid index into the 512-entry span arrays.
    int32_t left = 0, top = 0, right = 0, bottom = 0, offX = 0, offY = 0;
    int32_t pageX = 0, pageY = 0, colorMode = 0, semiTrans = 0;

    // One pair of ends per row. A row whose left end exceeds its right end is empty, and a range
    // whose top exceeds its bottom has no rows to fill.
    int16_t spanLeft[512] = {}, spanRight[512] = {}, spanTop = 512, spanBottom = 0;
    // Colour at the row ends as 16.16 fixed point, with the 5-bit component in bits 16 to 20.
    // resetSpans() doesn't clear these, so an entry has meaning only after a walk has set that end
    // of the row.
    int32_t lR[512] = {}, lG[512] = {}, lB[512] = {}, rR[512] = {}, rG[512] = {}, rB[512] = {};
    int32_t lU[512] = {}, lV[512] = {}, rU[512] = {}, rV[512] = {};

    // The start values make a row's first point set both ends: any column inside the area is below
    // 1024 and above -1. Skipping this would merge a polygon with the row ends of the previous
    // one.
    void resetSpans() {
        spanTop = 512;
        spanBottom = 0;
        for (int i = 0; i < 512; ++i) {
            spanLeft[i] = 1024;
            spanRight[i] = -1;
        }
    }

    // kind 0: walkEdge, 1: walkEdgeColor, 2: walkEdgeUV.
    void walk(int kind, int16_t xs, int16_t ys, int16_t xe, int16_t ye, const int32_t* a0, const int32_t* a1,
              int na) {
        // Computed in 32 bits, so the distance between two 16-bit ends reaches 65535 without
        // wrapping.
        int32_t dx = xe - xs < 0 ? xs - xe : xe - xs;
        int32_t dy = ye - ys < 0 ? ys - ye : ye - ys;
        if (kind == 2) {
            // The texture walker works with 16-bit distances. A dx of 40000 becomes -25536; with
            // dy 10 the edge is then y-major with count 10, the error term stays negative, and the
            // walk goes straight down without stepping in x.
            dx = s16(dx);
            dy = s16(dy);
        }
        // Equal distances count as x-major. This picks the axis that moves at every step and also
        // the divisor for the attribute increments.
        const bool xMajor = dx >= dy;
        const int32_t count = xMajor ? dx : dy;
        // Error term of a Bresenham-style walk. For (0,0) to (4,2): err 0, incMinor 4, incBoth -4.
        // The points are (0,0), (1,1), (2,1), (3,2), (4,2).
        int32_t err = xMajor ? sub32(2 * dy, dx) : sub32(2 * dx, dy);
        const int32_t incMinor = xMajor ? 2 * dy : 2 * dx;
        const int32_t incBoth = xMajor ? 2 * (dy - dx) : 2 * (dx - dy);
        const int sx = xs > xe ? -1 : 1;
        const int sy = ys > ye ? -1 : 1;
        const int lo = ys < ye ? ys : ye;
        const int hi = ys < ye ? ye : ys;
        // The row range comes from the edge's end points, not from the points visited, and is
        // clamped to the area. It can therefore cover rows that receive no point, so the fillers
        // test each row for emptiness again.
        if (hi > bottom)
            spanBottom = s16(bottom);
        else if (hi > spanBottom)
            spanBottom = s16(hi);
        // The upper bound works the same way: an edge that starts above the area pulls spanTop to
        // top itself, and otherwise the smallest starting row wins.
        if (lo < top)
            spanTop = s16(top);
        else if (lo < spanTop)
            spanTop = s16(lo);
        // A zero-length edge, or a distance that narrowing made negative, records no points,
        // although it has already widened the row range above. Returning here also keeps count
        // from being zero in the division below.
        if (count <= 0) return;
        int32_t attr[3] = {}, inc[3] = {};
        for (int i = 0; i < na; ++i) {
            attr[i] = a0[i];
            // Integer division truncates toward zero, so the last value can fall short of the
            // target. From 0 to 0x1F0000 over 10 steps the increment is 203161, and ten steps give
            // 2031610 instead of 2031616.
            inc[i] = sub32(a1[i], a0[i]) / count;
        }
        // The flat walker visits the end point as well; the other two stop one step before it. For
        // (0,0) to (4,2) that means five points against four. On a closed outline the omitted end
        // is the first point of the next edge.
        const int32_t repeats = kind == 0 ? count + 1 : count;
        int x = xs, y = ys;
        for (int32_t k = 0; k < repeats; ++k) {
            // The flat walker accepts the area's top and bottom rows, while the colour and texture
            // walkers leave both out. The test also protects the array index y, since edges may
            // run far outside 0 to 511.
            const bool rowIn = kind == 0 ? (top <= y && y <= bottom) : (top < y && y < bottom);
            if (rowIn) {
                // A point left of the area sets the left end without comparing, so the last such
                // point supplies the attributes. Going from x -10 to 10 with left 0, the row keeps
                // the values of x -1; the point at x 0 isn't smaller and changes nothing.
                if (x < left) {
                    spanLeft[y] = s16(left);
                    setAttr(kind, y, true, attr);
                } else if (x > right) {
                    // The mirror case at the right edge. A clipped point touches one end only, so
                    // a row reached solely by points beyond the right edge keeps left end 1024 and
                    // stays empty.
                    spanRight[y] = s16(right);
                    setAttr(kind, y, false, attr);
                } else {
                    // Two separate tests, not an else, because the first point in a row has to set
                    // both ends. The strict comparisons mean that of several points in one column
                    // the first one visited keeps its attributes.
                    if (x < spanLeft[y]) {
                        spanLeft[y] = s16(x);
                        setAttr(kind, y, true, attr);
                    }
                    if (x > spanRight[y]) {
                        spanRight[y] = s16(x);
                        setAttr(kind, y, false, attr);
                    }
                }
            }
            // A negative error moves along the major axis alone; zero or more moves along both.
            // Changing this to a test for zero or less would shift the points of every edge that
            // meets an exact tie.
            if (err < 0) {
                err = add32(err, incMinor);
                if (xMajor)
                    x += sx;
                else
                    y += sy;
            } else {
                err = add32(err, incBoth);
                x += sx;
                y += sy;
            }
            // Attributes advance once per step of the major axis, whether or not the point was
            // inside the area, so clipping doesn't disturb the values of later points.
            for (int i = 0; i < na; ++i) attr[i] = add32(attr[i], inc[i]);
        }
    }

    // Stores the attributes of whichever end has just moved. Kind 0 passes through without
    // storing, so a flat polygon leaves the colour and texture ends of earlier polygons in place.
    void setAttr(int kind, int y, bool leftEnd, const int32_t* a) {
        if (kind == 1) {
            (leftEnd ? lR : rR)[y] = a[0];
            (leftEnd ? lG : rG)[y] = a[1];
            (leftEnd ? lB : rB)[y] = a[2];
        } else if (kind == 2) {
            (leftEnd ? lU : rU)[y] = a[0];
            (leftEnd ? lV : rV)[y] = a[1];
        }
    }

    void walkEdge(int16_t xs, int16_t ys, int16_t xe, int16_t ye) { walk(0, xs, ys, xe, ye, nullptr, nullptr, 0); }
    void walkEdgeColor(int16_t xs, int16_t ys, int16_t xe, int16_t ye, uint32_t c0, uint32_t c1) {
        // Moves the top five bits of each 8-bit component to bits 16 to 20 and drops the low
        // three: red 0xF8 shifted left by 13 is 0x1F0000. Green sits 8 bits higher and blue 16,
        // hence the shifts of 5 left and 3 right.
        const int32_t a[3] = {static_cast<int32_t>((c0 << 13) & 0x1F0000), static_cast<int32_t>((c0 << 5) & 0x1F0000),
                              static_cast<int32_t>((c0 >> 3) & 0x1F0000)};
        const int32_t b[3] = {static_cast<int32_t>((c1 << 13) & 0x1F0000), static_cast<int32_t>((c1 << 5) & 0x1F0000),
                              static_cast<int32_t>((c1 >> 3) & 0x1F0000)};
        walk(1, xs, ys, xe, ye, a, b, 3);
    }
    void walkEdgeUV(int16_t xs, int16_t ys, int16_t xe, int16_t ye, int16_t us, int16_t vs, int16_t ue, int16_t ve) {
        // Turns whole texel coordinates into 16.16 fixed point, so u 3 becomes 0x30000. The filler
        // takes the texel back with a shift by 16.
        const int32_t a[2] = {mul32(us, 65536), mul32(vs, 65536)};
        const int32_t b[2] = {mul32(ue, 65536), mul32(ve, 65536)};
        walk(2, xs, ys, xe, ye, a, b, 2);
    }

    // Reject tests: all beyond one edge of the given rectangle.
    template <int N>
    static bool allBeyond(const int16_t (&x)[N], const int16_t (&y)[N], int l, int t, int r, int b) {
        // The comparisons are strict, so a polygon that touches an edge is kept. Corners spread
        // over different sides also pass, even if nothing of the polygon is visible, and the
        // clipping in walk() deals with those.
        bool allR = true, allB = true, allL = true, allT = true;
        for (int i = 0; i < N; ++i) {
            allR = allR && x[i] > r;
            allB = allB && y[i] > b;
            allL = allL && x[i] < l;
            allT = allT && y[i] < t;
        }
        return allR || allB || allL || allT;
    }

    void flatFill(uint32_t color) {
        // Packs 8-bit components into 5 bits each, red lowest. Colour 0xFF8040 gives red 8, green
        // 16 and blue 31, which is 0x7E08. The masks discard the command byte that is still in the
        // top of the word.
        const uint16_t p = static_cast<uint16_t>(((color >> 3) & 0x1F) | (((color >> 11) & 0x1F) << 5) |
                                                 (((color >> 19) & 0x1F) << 10));
        if (spanTop > spanBottom) return;
        // Both the last row and the right end are drawn here, unlike in the textured filler.
        for (int y = spanTop; y <= spanBottom; ++y)
            if (spanLeft[y] <= spanRight[y])
                for (int x = spanLeft[y]; x <= spanRight[y]; ++x) vram[y * 1024 + x] = p;
    }

    // Interpolates afresh between the two ends of each row. The per-edge increments play no part
    // here; the input is just the row ends and the colours stored with them.
    void gouraudFill() {
        if (spanTop > spanBottom) return;
        for (int y = spanTop; y <= spanBottom; ++y) {
            if (spanLeft[y] > spanRight[y]) continue;
            int32_t width = spanRight[y] - spanLeft[y];
            // A row of one pixel would divide by zero. With width 1 the increment is computed but
            // doesn't matter, because the single pixel uses the left colour.
            if (width == 0) width = 1;
            const int32_t dr = sub32(rR[y], lR[y]) / width, dg = sub32(rG[y], lG[y]) / width,
                          db = sub32(rB[y], lB[y]) / width;
            int32_t r = lR[y], g = lG[y], b = lB[y];
            for (int x = spanLeft[y]; x <= spanRight[y]; ++x) {
                // The integer part of each component is in bits 16 to 20. Blue moves to bits 10 to
                // 14, green to bits 5 to 9 and red to bits 0 to 4; the masks cut off the fraction.
                // Bit 15 is written as 0.
                vram[y * 1024 + x] = static_cast<uint16_t>(((b >> 6) & 0x7C00) | ((g >> 11) & 0x3E0) | ((r >> 16) & 0x1F));
                r = add32(r, dr);
                g = add32(g, dg);
                b = add32(b, db);
            }
        }
    }

    // An index outside the storage reads as 0, which the textured filler treats as a texel that
    // isn't drawn. The 64-bit index prevents wrapping before the test.
    uint16_t vramAt(int64_t index) const {
        return index >= 0 && index < kVramStoragePixels ? vram[static_cast<size_t>(index)] : 0;
    }

    // staged: textureStage; otherwise the direct page in video memory.
    void texturedFill(bool staged) {
        if (spanTop > spanBottom) return;
        // The last row and the right end are left out: a row spanning columns 10 to 14 draws 10 to
        // 13, and a row of one pixel draws nothing.
        for (int y = spanTop; y <= spanBottom - 1; ++y) {
            if (spanLeft[y] > spanRight[y]) continue;
            int32_t width = spanRight[y] - spanLeft[y];
            if (width == 0) width = 1;
            const int32_t du = sub32(rU[y], lU[y]) / width, dv = sub32(rV[y], lV[y]) / width;
            int32_t u = lU[y], v = lV[y];
            for (int x = spanLeft[y]; x <= spanRight[y] - 1; ++x) {
                // Each texel coordinate is the integer part of the fixed-point value, without
                // rounding.
                const int32_t tu = u >> 16, tv = v >> 16;
                uint16_t t = 0;
                if (staged) {
                    // The model insists that staged reads stay inside the block.
                    if (tu >= 0 && tu < 512 && tv >= 0 && tv < 512) t = stage[tv * 512 + tu];
                } else {
                    // The address is linear, so a column past 1023 continues on the next row. The
                    // read sees current video memory, including pixels this same polygon has
                    // already written.
                    t = vramAt((int64_t{pageY} + tv) * 1024 + pageX + tu);
                }
                // Colour 0 is transparent and leaves the destination pixel as it was. The
                // coordinates still advance below, so a hole doesn't shift the texels after it.
                if (t != 0) vram[y * 1024 + x] = t;
                u = add32(u, du);
                v = add32(v, dv);
            }
        }
    }

    // Texture staging through byte addresses of video memory.
    void stageBlock(int bits, const int16_t* u, const int16_t* v, int n, int clutX, int clutY) {
        // The bounding box of the corner texels decides which block is staged. Both extremes
        // belong to it, so corners with u 126 and 129 stage four columns.
        int minU = u[0], maxU = u[0], minV = v[0], maxV = v[0];
        for (int i = 1; i < n; ++i) {
            minU = std::min<int>(minU, u[i]);
            maxU = std::max<int>(maxU, u[i]);
            minV = std::min<int>(minV, v[i]);
            maxV = std::max<int>(maxV, v[i]);
        }
        for (int i = 0; i < n; ++i) {
            // Corners become offsets from the box's smallest u and v, because the block is stored
            // from cell (0, 0).
            stageU[i] = u[i] - minU;
            stageV[i] = v[i] - minV;
        }
        for (int r = 0; r <= maxV - minV; ++r)
            for (int c = 0; c <= maxU - minU; ++c) {
                const int tu = minU + c, tv = minV + r;
                // A row is 1024 pixels of two bytes, hence 2048. The texel offset is added to the
                // page's byte address without wrapping at the row's end.
                const int64_t rowBytes = (int64_t{pageY} + tv) * 2048 + int64_t{pageX} * 2;
                // Two 4-bit texels share a byte, so the column is halved; an 8-bit texel has a
                // byte of its own.
                const int64_t byteAt = rowBytes + (bits == 4 ? tu / 2 : tu);
                uint16_t color = 0;
                if (byteAt >= 0 && byteAt < int64_t{kVramStoragePixels} * 2) {
                    const uint16_t px = vram[static_cast<size_t>(byteAt / 2)];
                    // The low half of a pixel is the byte at the even address.
                    const int byte = (byteAt & 1) ? px >> 8 : px & 0xFF;
                    // Of the two 4-bit texels in a byte the even column is the low nibble and the
                    // odd column the high one.
                    const int index = bits == 4 ? ((tu & 1) ? byte >> 4 : byte & 0xF) : byte;
                    // The palette is addressed linearly too: an entry that passes column 1023
                    // comes from the row below.
                    color = vramAt(int64_t{clutY} * 1024 + clutX + index);
                }
                stage[r * 512 + c] = color;
            }
    }

    static int16_t vx(uint32_t w, int32_t off) { return s16((w & 0xFFFF) + off); }
    // Sign-extends the 11-plus-bit coordinate field as a full 16-bit value, adds the offset and
    // wraps back to 16 bits, so 32767 with offset 1 becomes -32768.
    int16_t X(uint32_t w) const { return s16(static_cast<int16_t>(w & 0xFFFF) + offX); }
    int16_t Y(uint32_t w) const { return s16(static_cast<int16_t>(w >> 16) + offY); }

    void texturePage(uint32_t field, bool quad) {
        // Decodes the 16-bit page field. 0x091F gives column 15 * 64 = 960, row 256 + 512 = 768
        // and colour mode 2.
        pageX = static_cast<int32_t>(field & 0xF) * 64;
        pageY = static_cast<int32_t>((field >> 4) & 1) * 256 + static_cast<int32_t>((field >> 11) & 1) * 512;
        colorMode = static_cast<int32_t>((field >> 7) & 3);
        // Triangles leave this value alone; a comparison after a textured triangle expects the
        // mode that was there before.
        if (quad) semiTrans = static_cast<int32_t>((field >> 5) & 3);
    }

    // Expects exactly the words that packetLength() gives for the command, since the cases index
    // them without checking. Commands not handled here change nothing.
    void run(const std::vector<uint32_t>& p) {
        const int cmd = static_cast<int>(p[0] >> 24);
        switch (cmd) {
            case 0xE3:
                left = static_cast<int32_t>(p[0] & 0x3FF);
                top = static_cast<int32_t>((p[0] >> 10) & 0x1FF);
                return;
            case 0xE4:
                right = static_cast<int32_t>(p[0] & 0x3FF);
                bottom = static_cast<int32_t>((p[0] >> 10) & 0x1FF);
                return;
            case 0xE5:
                offX = static_cast<int32_t>(p[0] & 0x3FF);
                // The y offset starts at bit 11, whereas the area's y fields start at bit 10. Bit
                // 10 of this word is ignored, and the generator sets it at random.
                offY = static_cast<int32_t>((p[0] >> 11) & 0x1FF);
                return;
            default:
                break;
        }
        // The two lowest command bits don't affect the model, so 0x20 to 0x23 draw the same flat
        // triangle.
        switch (cmd & 0xFC) {
            case 0x20: {
                const int16_t x[3] = {X(p[1]), X(p[2]), X(p[3])}, y[3] = {Y(p[1]), Y(p[2]), Y(p[3])};
                if (allBeyond(x, y, left, top, right, bottom)) return;
                resetSpans();
                walkEdge(x[0], y[0], x[1], y[1]);
                walkEdge(x[0], y[0], x[2], y[2]);
                walkEdge(x[2], y[2], x[1], y[1]);
                flatFill(p[0]);
                return;
            }
            case 0x28: {
                const int16_t x[4] = {X(p[1]), X(p[2]), X(p[3]), X(p[4])}, y[4] = {Y(p[1]), Y(p[2]), Y(p[3]), Y(p[4])};
                // The flat quad is rejected against the whole 1024 by 512 picture, not the drawing
                // area. One lying beside the area is still walked, and the clipping in walk()
                // leaves its rows empty.
                if (allBeyond(x, y, 0, 0, 1023, 511)) return;
                resetSpans();
                // Corners arrive in zigzag order, so the outline runs 0, 1, 3, 2 and back to 0.
                // Walking them in packet order would cross the quad.
                walkEdge(x[0], y[0], x[1], y[1]);
                walkEdge(x[1], y[1], x[3], y[3]);
                walkEdge(x[3], y[3], x[2], y[2]);
                walkEdge(x[2], y[2], x[0], y[0]);
                flatFill(p[0]);
                return;
            }
            case 0x30:
            case 0x34: {
                // Words per corner: colour and vertex, plus a texture word for 0x34. The model
                // steps over that texture word and shades the triangle by colour alone, leaving
                // the texture page untouched.
                const int st = cmd >= 0x34 ? 3 : 2;
                const int16_t x[3] = {X(p[1]), X(p[1 + st]), X(p[1 + 2 * st])};
                const int16_t y[3] = {Y(p[1]), Y(p[1 + st]), Y(p[1 + 2 * st])};
                // The first colour shares its word with the command; the others come just before
                // their vertices.
                const uint32_t c[3] = {p[0], p[st], p[2 * st]};
                if (allBeyond(x, y, left, top, right, bottom)) return;
                resetSpans();
                // Direction matters, because the colour walker leaves out an edge's end. Corner 1
                // is the end of two edges here and the start of none, so it isn't recorded by
                // either.
                walkEdgeColor(x[0], y[0], x[1], y[1], c[0], c[1]);
                walkEdgeColor(x[0], y[0], x[2], y[2], c[0], c[2]);
                walkEdgeColor(x[2], y[2], x[1], y[1], c[2], c[1]);
                gouraudFill();
                return;
            }
            case 0x38:
            case 0x3C: {
                const int st = cmd >= 0x3C ? 3 : 2;
                int16_t x[4], y[4];
                uint32_t c[4];
                for (int i = 0; i < 4; ++i) {
                    x[i] = X(p[1 + i * st]);
                    y[i] = Y(p[1 + i * st]);
                    c[i] = p[i * st];
                }
                if (allBeyond(x, y, left, top, right, bottom)) return;
                resetSpans();
                // A closed loop, so the end left out by one edge is the start of the next.
                walkEdgeColor(x[0], y[0], x[1], y[1], c[0], c[1]);
                walkEdgeColor(x[1], y[1], x[3], y[3], c[1], c[3]);
                walkEdgeColor(x[3], y[3], x[2], y[2], c[3], c[2]);
                walkEdgeColor(x[2], y[2], x[0], y[0], c[2], c[0]);
                gouraudFill();
                return;
            }
            case 0x24:
            case 0x2C: {
                const bool quad = (cmd & 0xFC) == 0x2C;
                const int n = quad ? 4 : 3;
                int16_t x[4], y[4], u[4], v[4];
                for (int i = 0; i < n; ++i) {
                    x[i] = X(p[1 + 2 * i]);
                    y[i] = Y(p[1 + 2 * i]);
                    u[i] = static_cast<int16_t>(p[2 + 2 * i] & 0xFF);
                    v[i] = static_cast<int16_t>((p[2 + 2 * i] >> 8) & 0xFF);
                }
                // The page comes from the upper half of the second texture word. It is stored
                // before any rejection, so a polygon that draws nothing still changes the state.
                texturePage(p[4] >> 16, quad);
                // The palette field is the upper half of the first texture word: six bits of
                // column in units of 16, up to 1008, then nine bits of row.
                const int clutX = static_cast<int>((p[2] >> 12) & 0x3F0), clutY = static_cast<int>((p[2] >> 22) & 0x1FF);
                if (colorMode == 3) return;
                const bool staged = colorMode < 2;
                // Staging comes before the rejection tests as well, so an invisible polygon still
                // overwrites the block and its corner offsets.
                if (staged) stageBlock(colorMode == 0 ? 4 : 8, u, v, n, clutX, clutY);
                int16_t fu[4], fv[4];
                for (int i = 0; i < n; ++i) {
                    fu[i] = staged ? s16(stageU[i]) : u[i];
                    fv[i] = staged ? s16(stageV[i]) : v[i];
                }
                // Corners in walking order: triangle 0, 1, 2; quad 0, 1, 3, 2.
                const int order3[3] = {0, 1, 2}, order4[4] = {0, 1, 3, 2};
                const int* order = quad ? order4 : order3;
                int16_t cx[4], cy[4], cu[4], cv[4];
                for (int i = 0; i < n; ++i) {
                    cx[i] = x[order[i]];
                    cy[i] = y[order[i]];
                    cu[i] = fu[order[i]];
                    cv[i] = fv[order[i]];
                }
                // A staged triangle with even one corner above the area is dropped whole. Quads
                // and direct-colour triangles are clipped instead.
                if (staged && !quad && (cy[0] < top || cy[1] < top || cy[2] < top)) return;
                if (quad) {
                    // Arrays of the exact size are needed because allBeyond() takes the corner
                    // count from the type, and a triangle's fourth entry in cx and cy is
                    // uninitialised.
                    const int16_t qx[4] = {cx[0], cx[1], cx[2], cx[3]}, qy[4] = {cy[0], cy[1], cy[2], cy[3]};
                    if (allBeyond(qx, qy, left, top, right, bottom)) return;
                } else {
                    const int16_t tx[3] = {cx[0], cx[1], cx[2]}, ty[3] = {cy[0], cy[1], cy[2]};
                    if (allBeyond(tx, ty, left, top, right, bottom)) return;
                }
                resetSpans();
                for (int i = 0; i < n; ++i) {
                    const int j = (i + 1) % n;
                    walkEdgeUV(cx[i], cy[i], cx[j], cy[j], cu[i], cv[i], cu[j], cv[j]);
                }
                texturedFill(staged);
                return;
            }
            default:
                return;
        }
    }
};

// Words per packet, command included: a textured quad is 1 + 4 * 2 = 9, and 0x3C is 4 * 3 = 12. A
// wrong count would leave the data port out of step with the model for the packets that follow.
int packetLength(uint32_t first) {
    switch ((first >> 24) & 0xFC) {
        case 0x20: return 4;
        case 0x24: return 7;
        case 0x28: return 5;
        case 0x2C: return 9;
        case 0x30: return 6;
        case 0x34: return 9;
        case 0x38: return 8;
        case 0x3C: return 12;
        default: return 1;
    }
}

std::string describe(const std::vector<uint32_t>& p) {
    std::ostringstream out;
    out << std::hex;
    for (uint32_t w : p) out << "0x" << w << ' ';
    return out.str();
}

// Loads the same state into the library and the model.
void syncFrom(Model& m) {
    // The staging area is copied too, because cells no polygon has written are compared with the
    // rest.
    std::memcpy(vram, m.vram.data(), m.vram.size() * 2);
    std::memcpy(textureStage, m.stage.data(), m.stage.size() * 2);
}

// Compares everything the model keeps; returns a description of the first
// difference, empty when they agree. The stage is internal: the scalar
// reference stages the whole block as the model does, the fast paths stage
// only the cells their rows read, so only the reference's stage is compared
// (video memory shows whether the fast paths read the right texels).
std::string difference(const Model& m) {
    // The quick whole-memory comparison comes first; the loops that locate a difference run only
    // when it fails.
    const bool sameVram = std::memcmp(vram, m.vram.data(), m.vram.size() * 2) == 0;
    const bool sameStage = rasterPath() != RasterPath::Scalar ||
                           std::memcmp(textureStage, m.stage.data(), m.stage.size() * 2) == 0;
    for (int i = 0; i < kVramStoragePixels && !sameVram; ++i)
        if (vram[i] != m.vram[i]) {
            std::ostringstream out;
            out << "vram (" << i % 1024 << ", " << i / 1024 << "): library 0x" << std::hex << vram[i] << ", model 0x"
                << m.vram[i];
            return out.str();
        }
    for (int i = 0; i < 512 * 512 && !sameStage; ++i)
        if (textureStage[i] != m.stage[i]) {
            std::ostringstream out;
            out << "textureStage (" << i % 512 << ", " << i / 512 << ")";
            return out.str();
        }
    if (texPageX != m.pageX || texPageY != m.pageY || texColorMode != m.colorMode || semiTransMode != m.semiTrans)
        return "texture page state";
    for (int i = 0; i < 4; ++i)
        if (stageU[i] != m.stageU[i] || stageV[i] != m.stageV[i]) return "stageU/stageV";
    return {};
}

// ---------------------------------------------------------------------------
// Random streams.

struct Generator {
    std::mt19937 rng;
    int areaLeft = 0, areaTop = 0, offsetX = 0, offsetY = 0;
    explicit Generator(uint32_t seed) : rng(seed) {}
    uint32_t bits() { return rng(); }
    // The standard fixes the engine's output but not the algorithm of this distribution, so one
    // seed can give different streams with different standard libraries.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }

    // Seven in ten values fall within 40 of the given span; the rest reach for the 16-bit
    // extremes, where sums and distances wrap.
    int coordinate(int span) {
        switch (range(0, 9)) {
            case 0: return static_cast<int16_t>(bits());                                        // anywhere
            case 1: return range(0, 1) ? range(32700, 32767) : range(-32768, -32700);           // near the ends
            case 2: return range(-2000, 2000);
            default: return range(-40, span + 40);
        }
    }
    uint32_t vertexWord() {
        int x = coordinate(1024), y = coordinate(512);
        if (chance(25)) {  // close to the drawing area's top-left corner, after the offset
            // The offset is subtracted because the drawing command adds it back, which places the
            // vertex from 30 before to 60 past the corner.
            x = areaLeft - offsetX + range(-30, 60);
            y = areaTop - offsetY + range(-30, 60);
        }
        return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
    }
    uint32_t color() { return bits(); }
    uint32_t uvWord(uint32_t upper) {
        return (static_cast<uint32_t>(range(0, 255)) | (static_cast<uint32_t>(range(0, 255)) << 8)) | (upper << 16);
    }
    uint32_t smallUvWord(uint32_t upper, int u0, int v0) {
        // Stays within 20 of a common centre, giving blocks at most 41 texels wide and high; the
        // clamp keeps both values within a byte.
        const int u = std::clamp(u0 + range(-20, 20), 0, 255), v = std::clamp(v0 + range(-20, 20), 0, 255);
        return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (upper << 16);
    }

    std::vector<uint32_t> packet() {
        const int kind = range(0, 21);
        if (kind == 0) {  // drawing area start
            const uint32_t l = chance(50) ? range(0, 1023) : range(0, 64), t = chance(50) ? range(0, 511) : range(0, 40);
            areaLeft = static_cast<int>(l);
            areaTop = static_cast<int>(t);
            return {0xE3000000u | l | (t << 10)};
        }
        if (kind == 1) {
            uint32_t r = chance(50) ? range(0, 1023) : range(960, 1023), b = chance(50) ? range(0, 511) : range(470, 511);
            if (chance(30)) {  // a small area, now and then inverted or one pixel
                r = static_cast<uint32_t>(std::clamp(areaLeft + range(-3, 40), 0, 1023));
                b = static_cast<uint32_t>(std::clamp(areaTop + range(-3, 40), 0, 511));
            }
            return {0xE4000000u | r | (b << 10)};
        }
        if (kind == 2) {
            const uint32_t x = chance(40) ? 0 : bits() & 0x3FF, y = chance(40) ? 0 : bits() & 0x1FF;
            offsetX = static_cast<int>(x);
            offsetY = static_cast<int>(y);
            return {0xE5000000u | x | (y << 11) | (bits() & 0x400)};
        }
        // The two textured commands appear three times each, so half of the polygons are textured.
        const uint32_t commands[] = {0x20, 0x28, 0x30, 0x34, 0x38, 0x3C, 0x24, 0x2C, 0x24, 0x2C, 0x24, 0x2C};
        const uint32_t base = commands[range(0, 11)];
        const uint32_t cmd = base | (bits() & 3);
        std::vector<uint32_t> p(static_cast<size_t>(packetLength(cmd << 24)));
        p[0] = (cmd << 24) | (bits() & 0xFFFFFF);
        if (base == 0x24 || base == 0x2C) {
            const uint32_t page = bits() & 0xFFFF;
            const uint32_t clut = bits() & 0xFFFF;
            const bool small = chance(50);
            const int u0 = range(0, 255), v0 = range(0, 255);
            const int n = base == 0x2C ? 4 : 3;
            for (int i = 0; i < n; ++i) {
                p[1 + 2 * i] = vertexWord();
                // The palette goes into the first texture word and the page into the second, where
                // run() looks for them. The later upper halves are noise that must have no effect.
                const uint32_t upper = i == 0 ? clut : i == 1 ? page : (bits() & 0xFFFF);
                p[2 + 2 * i] = small ? smallUvWord(upper, u0, v0) : uvWord(upper);
            }
            return p;
        }
        for (size_t i = 1; i < p.size(); ++i) p[i] = bits();
        // Vertex words at their places, colours and texture words elsewhere.
        const int step = (base == 0x34 || base == 0x3C) ? 3 : (base == 0x30 || base == 0x38) ? 2 : 1;
        const int n = (base == 0x20 || base == 0x30 || base == 0x34) ? 3 : 4;
        for (int i = 0; i < n; ++i) p[static_cast<size_t>(1 + i * step)] = vertexWord();
        return p;
    }
};

void randomVram(Model& m, Generator& g) {
    for (auto& px : m.vram) {
        const uint32_t b = g.bits();
        // About one pixel in eight is zero, so transparent texels turn up often. The colour uses
        // other bits than the test does.
        px = (b & 7) == 0 ? 0 : static_cast<uint16_t>(b >> 8);
    }
    for (auto& px : m.stage) px = static_cast<uint16_t>(g.bits());
}

void send(const std::vector<uint32_t>& p) {
    for (uint32_t w : p) GPUwriteData(w);
}

class AuditPolygonTest : public RasterPathTest {};

// Runs `packets` random packets from `seed`; fails at the first packet after
// which library and model differ.
void runStream(uint32_t seed, int packets) {
    // The library is reset before a fresh model is made, and both then get the same memory. From
    // there on they see the same words and nothing is copied between them.
    resetState();
    Generator g(seed);
    Model m;
    randomVram(m, g);
    syncFrom(m);
    for (int i = 0; i < packets; ++i) {
        const std::vector<uint32_t> p = g.packet();
        send(p);
        m.run(p);
        const std::string diff = difference(m);
        // A fatal assertion leaves this function only; the calling test checks for it and stops.
        ASSERT_TRUE(diff.empty()) << "seed " << seed << " packet " << i << ": " << describe(p) << "\narea (" << m.left
                                  << ", " << m.top << ")-(" << m.right << ", " << m.bottom << ") offset (" << m.offX
                                  << ", " << m.offY << ")\n" << diff;
    }
}

TEST_P(AuditPolygonTest, RandomStreamsMatchThePointByPointModel) {
    int streams = 10, packets = 400;
    if (const char* env = std::getenv("ORVEX_AUDIT_STREAMS")) streams = std::atoi(env);
    uint32_t seed = 0xA0D17000u;
    if (const char* env = std::getenv("ORVEX_AUDIT_PACKETS")) packets = std::atoi(env);
    // Base 0 lets the seed be given in decimal or as 0x hex. A failing stream can be repeated
    // alone by passing its reported seed with one stream.
    if (const char* env = std::getenv("ORVEX_AUDIT_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    for (int s = 0; s < streams; ++s) {
        runStream(seed + static_cast<uint32_t>(s), packets);
        if (HasFatalFailure()) return;
    }
}

// The walkers alone: random edges (any 16-bit ends) over random drawing areas,
// inverted ones included; the whole span buffer must match the model's.
TEST_P(AuditPolygonTest, WalkersMatchThePointByPointModel) {
    uint32_t seed = 0x5EED0001u;
    if (const char* env = std::getenv("ORVEX_AUDIT_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    Generator g(seed);
    Model m;
    int polygons = 3000;
    if (const char* env = std::getenv("ORVEX_AUDIT_WALKS")) polygons = std::atoi(env);
    for (int n = 0; n < polygons; ++n) {
        // The area is assigned to both sides directly, without a packet, since this test calls the
        // walkers themselves.
        m.left = drawAreaLeft = g.chance(20) ? g.range(0, 1023) : g.range(0, 100);
        m.right = drawAreaRight = g.chance(20) ? g.range(0, 1023) : g.range(900, 1023);
        m.top = drawAreaTop = g.chance(20) ? g.range(0, 511) : g.range(0, 60);
        m.bottom = drawAreaBottom = g.chance(20) ? g.range(0, 511) : g.range(450, 511);
        const int kind = g.range(0, 2);
        resetSpans();
        m.resetSpans();
        std::ostringstream log;
        // One to four unconnected edges, so some rows have just one end set and others get
        // overlapping edges.
        const int edges = g.range(1, 4);
        for (int e = 0; e < edges; ++e) {
            const int16_t xs = static_cast<int16_t>(g.coordinate(1024)), ys = static_cast<int16_t>(g.coordinate(512));
            const int16_t xe = static_cast<int16_t>(g.coordinate(1024)), ye = static_cast<int16_t>(g.coordinate(512));
            log << "(" << xs << "," << ys << ")->(" << xe << "," << ye << ") ";
            if (kind == 0) {
                walkEdge(xs, ys, xe, ye);
                m.walkEdge(xs, ys, xe, ye);
            } else if (kind == 1) {
                const uint32_t c0 = g.bits(), c1 = g.bits();
                walkEdgeColor(xs, ys, xe, ye, c0, c1);
                m.walkEdgeColor(xs, ys, xe, ye, c0, c1);
            } else {
                const int16_t us = static_cast<int16_t>(g.range(0, 255)), vs = static_cast<int16_t>(g.range(0, 255));
                const int16_t ue = static_cast<int16_t>(g.range(0, 255)), ve = static_cast<int16_t>(g.range(0, 255));
                walkEdgeUV(xs, ys, xe, ye, us, vs, ue, ve);
                m.walkEdgeUV(xs, ys, xe, ye, us, vs, ue, ve);
            }
        }
        const SpanBuffer& s = spanBuffer;
        std::string what;
        if (s.spanTop != m.spanTop || s.spanBottom != m.spanBottom) what = "row range";
        for (int y = 0; y < 512 && what.empty(); ++y) {
            // An empty row is empty however its ends are spelled.
            const bool emptyLib = s.spanLeft[y] > s.spanRight[y], emptyModel = m.spanLeft[y] > m.spanRight[y];
            // The attribute check covers colour and texture ends whatever the kind of walk, so
            // values left by earlier polygons have to match too.
            if (emptyLib != emptyModel || (!emptyLib && (s.spanLeft[y] != m.spanLeft[y] || s.spanRight[y] != m.spanRight[y])))
                what = "ends of row " + std::to_string(y);
            else if (!emptyLib &&
                     (s.spanLeftR[y] != m.lR[y] || s.spanLeftG[y] != m.lG[y] || s.spanLeftB[y] != m.lB[y] ||
                      s.spanRightR[y] != m.rR[y] || s.spanRightG[y] != m.rG[y] || s.spanRightB[y] != m.rB[y] ||
                      s.spanLeftU[y] != m.lU[y] || s.spanLeftV[y] != m.lV[y] || s.spanRightU[y] != m.rU[y] ||
                      s.spanRightV[y] != m.rV[y]))
                what = "attributes of row " + std::to_string(y);
        }
        ASSERT_TRUE(what.empty()) << "walk " << n << " kind " << kind << " area (" << m.left << "," << m.top << ")-("
                                  << m.right << "," << m.bottom << ") edges " << log.str() << ": " << what;
    }
}

// Linear addressing, worked by hand: an 8-bit page at column 960 takes texels
// 128 and up from the next row, and a palette at column 1008 takes entries 16
// and up from the next row.
TEST_P(AuditPolygonTest, EightBitPageAndPaletteContinueOnTheNextRow) {
    texPageX = 960;
    texPageY = 0;
    vram[1023] = static_cast<uint16_t>((3 << 8) | 20);    // texels 127, 126
    vram[1024] = static_cast<uint16_t>((17 << 8) | 250);  // texels 129, 128: row 1, column 0
    // An index is added to 1008: 20 gives 1028, which is column 4 of row 6, while 3 gives 1011,
    // still in row 5.
    const int clutX = 1008, clutY = 5;
    const struct {
        int index, x, y;
        uint16_t color;
    } entries[] = {{20, 4, 6, 0x1111}, {3, 1011, 5, 0x2222}, {250, 234, 6, 0x3333}, {17, 1, 6, 0x4444}};
    for (const auto& e : entries) vram[e.y * kVramWidth + e.x] = e.color;
    // The four corners span texels 126 to 129 in a single row, so the block is four cells wide and
    // texel 126 lands in cell 0.
    stageQuadClut8(126, 0, 129, 0, 126, 0, 129, 0, clutX, clutY);
    EXPECT_EQ(textureStage[0], 0x1111);
    EXPECT_EQ(textureStage[1], 0x2222);
    EXPECT_EQ(textureStage[2], 0x3333);
    EXPECT_EQ(textureStage[3], 0x4444);
    // The corner at u 129 lies 129 - 126 = 3 columns into the block.
    EXPECT_EQ(stageU[1], 3);
    EXPECT_EQ(stageV[1], 0);
}

INSTANTIATE_RASTER_PATHS(AuditPolygonTest);

}  // namespace
}  // namespace orvex::test
