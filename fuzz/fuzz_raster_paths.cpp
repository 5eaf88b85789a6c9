// Differential fuzzing of the rasteriser's paths. An input is decoded once
// into a stream of drawing work (environment commands, texture and palette
// uploads, every polygon, sprite and line command, fills and copies), which is
// sent through the data port once per available raster path, each time from
// the same start state. Every fast form must leave exactly the scalar
// reference's video memory and state; on any difference the harness names the
// first differing pixel, the two paths and the first command after which they
// differ, and aborts.
//
// Input layout: a sequence of operations. An operation is one byte whose low
// four bits name it and whose high four bits are its variant `n`, followed by
// the operation's own bytes. A short tail reads as zeros, so every input is
// valid. Positions are chosen in video-memory coordinates (the drawing offset
// is taken off when the packet is written), mostly near the drawing area's
// edges, the memory's edges, the last vertex or the texels last addressed, so
// that small mutations keep polygons small and on screen.
//
// Work is bounded: each command's pixels (clipped bounding box, staged texels,
// line steps, edge steps) count against a per-input budget, and a command that
// would pass it is left out of the stream. Fills are kept below a few
// full-screen clears, since they take no raster path at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "raster/raster_path.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"

namespace {

using orvex::RasterPath;
using orvex::fuzz::ByteReader;

constexpr int64_t kPixelBudget = int64_t{1} << 20;  // per input and path
constexpr int kMaxOperations = 256;

enum Op : uint8_t {
    kEnvironment = 0,  // n picks E1..E6 (texture page, window, area corners, offset, mask)
    kUpload,           // A0 of generated pixels: n & 3 picks where (last texels, a palette row, a page region, anywhere)
    kFlatTriangle,     // 20-23
    kFlatQuad,         // 28-2B
    kGouraudTriangle,  // 30-33, or 34-37 with texture words (n & 1)
    kGouraudQuad,      // 38-3B, or 3C-3F
    kTexturedTriangle, // 24-27
    kTexturedQuad,     // 2C-2F
    kSprite,           // n & 3: free size, 8 x 8, 16 x 16, free size again; n & 4: on its own texels or palette
    kLine,             // 40-43; n & 1: the unimplemented poly-line packets 48 / 58
    kFill,             // 02 fill, 60 tile (n & 1)
    kCopy,             // 80
    kFullArea,         // the drawing area back to all of video memory; offset (64 n, 32 n) for even n, else 0
    kTexturedNearSource, // a textured polygon whose vertices lie on its own texels
    kCount,
};

const char* const kPathNames[] = {"Scalar", "Portable", "Avx2"};

// State a fast form could read from an earlier command: the span buffer (its
// attribute arrays are never emptied) and the staging buffer. Each path starts
// from the same fixed contents, non-zero so that a stale read shows.
orvex::SpanBuffer spanTemplate;
std::vector<orvex::VramPixel> stageTemplate;

void restoreRasterState() {
    std::memcpy(&orvex::spanBuffer, &spanTemplate, sizeof spanTemplate);
    orvex::spanTouchedTop = 0;
    orvex::spanTouchedBottom = orvex::kVramHeight - 1;
    std::memcpy(orvex::textureStage, stageTemplate.data(), stageTemplate.size() * sizeof(orvex::VramPixel));
    std::fill(std::begin(orvex::stageU), std::end(orvex::stageU), 0);
    std::fill(std::begin(orvex::stageV), std::end(orvex::stageV), 0);
}

void startPath(RasterPath path) {
    orvex::fuzz::resetToLoadState();
    restoreRasterState();
    orvex::setRasterPath(path);
    GPUinit();
}

// Everything a command can change, besides video memory.
struct MachineState {
    int32_t env[10];
    uint32_t status, transferMode;
    orvex::ImageTransfer transfer;
    int32_t packetLength, packetFill;

    static MachineState capture() {
        MachineState m{};
        const int32_t env[] = {orvex::drawAreaLeft, orvex::drawAreaTop, orvex::drawAreaRight, orvex::drawAreaBottom,
                               orvex::drawOffsetX,  orvex::drawOffsetY, orvex::texPageX,      orvex::texPageY,
                               orvex::texColorMode, orvex::semiTransMode};
        std::memcpy(m.env, env, sizeof env);
        m.status = orvex::statusWord;
        m.transferMode = orvex::transferMode;
        m.transfer = orvex::transfer;
        m.packetLength = orvex::packetLength;
        m.packetFill = orvex::packetFill;
        return m;
    }
    bool operator==(const MachineState& o) const {
        return std::memcmp(env, o.env, sizeof env) == 0 && status == o.status && transferMode == o.transferMode &&
               std::memcmp(&transfer, &o.transfer, sizeof transfer) == 0 && packetLength == o.packetLength &&
               packetFill == o.packetFill;
    }
};

// The decoded stream: data-port words, and where each command ends.
struct Stream {
    std::vector<uint32_t> words;
    std::vector<size_t> ends;
};

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Decodes the input into commands and sends each one as it is made, so that
// positions can follow the drawing environment the earlier commands set.
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size, Stream& stream) : in_(data, size), stream_(stream) {}

    void run() {
        // A usable start: the whole of video memory as drawing area.
        send({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
        for (int ops = 0; ops < kMaxOperations && !in_.empty(); ++ops) operation();
    }

private:
    ByteReader in_;
    Stream& stream_;
    int64_t budget_ = kPixelBudget;
    int32_t lastX_ = 0, lastY_ = 0;    // the last vertex chosen
    int32_t texelX_ = 0, texelY_ = 0;  // the video-memory pixel of the last texels addressed

    void send(std::initializer_list<uint32_t> words) { send(std::vector<uint32_t>(words)); }
    void send(const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            stream_.words.push_back(w);
            GPUwriteData(w);
        }
        stream_.ends.push_back(stream_.words.size());
    }
    bool spend(int64_t cost) {
        if (cost > budget_) return false;
        budget_ -= cost;
        return true;
    }

    int8_t delta() { return static_cast<int8_t>(in_.byte()); }
    uint32_t color() { return in_.byte() | in_.byte() << 8 | static_cast<uint32_t>(in_.byte()) << 16; }

    // One coordinate on an axis whose drawing area is [lo, hi] and whose
    // memory ends at `limit`.
    int32_t coordinate(int32_t lo, int32_t hi, int32_t limit, int32_t last, int32_t texel) {
        const uint8_t how = in_.byte();
        const int32_t d = delta();
        switch (how & 7) {
            case 0: return last + d / 4;
            case 1: return last + d;
            case 2: return lo + d / 8;
            case 3: return hi + d / 8;
            case 4: return lo + (hi >= lo ? (static_cast<uint8_t>(d) * (hi - lo + 1)) >> 8 : 0);
            case 5: return (how & 8 ? limit : 0) + d / 4;
            case 6: return texel + d / 8;
            default: return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(d) | in_.byte() << 8));
        }
    }
    struct Point {
        int32_t x, y;
    };
    Point point() {
        Point p;
        p.x = coordinate(orvex::drawAreaLeft, orvex::drawAreaRight, 1023, lastX_, texelX_);
        p.y = coordinate(orvex::drawAreaTop, orvex::drawAreaBottom, 511, lastY_, texelY_);
        lastX_ = p.x;
        lastY_ = p.y;
        return p;
    }
    // The vertex word whose position, drawing offset added, is p.
    static uint32_t vertexWord(Point p) {
        const uint32_t x = static_cast<uint16_t>(p.x - orvex::drawOffsetX);
        const uint32_t y = static_cast<uint16_t>(p.y - orvex::drawOffsetY);
        return y << 16 | x;
    }

    // Pixels a polygon can touch (its bounding box inside the drawing area)
    // plus the steps of walking its edges.
    static int64_t polygonCost(const Point* p, int n) {
        int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        int64_t edges = 0;
        for (int i = 0; i < n; ++i) {
            x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x);
            y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
            const Point& q = p[(i + 1) % n];
            edges += std::max(std::abs(q.x - p[i].x), std::abs(q.y - p[i].y));
        }
        x0 = std::max(x0, orvex::drawAreaLeft), x1 = std::min(x1, orvex::drawAreaRight);
        y0 = std::max(y0, orvex::drawAreaTop), y1 = std::min(y1, orvex::drawAreaBottom);
        const int64_t area = (x1 >= x0 && y1 >= y0) ? int64_t{x1 - x0 + 1} * (y1 - y0 + 1) : 0;
        return area + edges / 8 + 1;
    }

    // A texture coordinate byte: anywhere, or near either end of the page.
    uint8_t texel() {
        const uint8_t how = in_.byte();
        const int8_t d = delta();
        switch (how & 3) {
            case 0: return static_cast<uint8_t>(d & 15);
            case 1: return static_cast<uint8_t>(255 - (d & 15));
            default: return static_cast<uint8_t>(d);
        }
    }
    // A texture-page field (the upper half of a textured polygon's second
    // texture word, or E1's low bits), with the page's texel origin noted.
    uint32_t pageField() {
        const uint32_t field = in_.byte() | in_.byte() << 8;
        return field & 0xFFF;
    }
    void noteTexels(uint32_t field, uint8_t u, uint8_t v) {
        const int32_t pageX = static_cast<int32_t>(field & 0xF) * 64;
        const int32_t pageY = 256 * static_cast<int32_t>((field >> 4) & 1) + 512 * static_cast<int32_t>((field >> 11) & 1);
        const int32_t mode = (field >> 7) & 3;
        // Where in video memory the texel's bits lie: 4 texels a pixel at 4
        // bits, 2 at 8 bits, 1 at 15 bits.
        texelX_ = pageX + (mode == 0 ? u / 4 : mode == 1 ? u / 2 : u);
        texelY_ = pageY + v;
    }
    // A palette field (upper half of the first texture word): x in 16-pixel
    // steps, any row; often the row just above or below the last texels.
    uint32_t clutField() {
        const uint8_t how = in_.byte();
        const uint32_t x = in_.byte() & 0x3F;
        uint32_t y;
        if (how & 1) {
            y = static_cast<uint32_t>(clampTo(texelY_ + (delta() / 16), 0, 511));
        } else {
            y = (in_.byte() | in_.byte() << 8) & 0x1FF;
        }
        return y << 6 | x;
    }

    void environment(unsigned n) {
        switch (n % 6) {
            case 0: {
                const uint32_t field = pageField();
                noteTexels(field, 0, 0);
                send({0xE1000000u | field | (in_.byte() & 0x0Fu) << 12});
                break;
            }
            case 1: send({0xE2000000u | color()}); break;
            case 2:
            case 3: {
                // A corner near 0, near the memory's last column or row, or anywhere.
                const auto corner = [this](int32_t limit) {
                    const uint8_t how = in_.byte();
                    const int32_t d = in_.byte();
                    switch (how & 3) {
                        case 0: return d & 15;
                        case 1: return limit - (d & 15);
                        default: return (d | (how & 0xFC) << 6) & limit;
                    }
                };
                const uint32_t x = static_cast<uint32_t>(corner(1023));
                const uint32_t y = static_cast<uint32_t>(corner(511));
                send({(n % 6 == 2 ? 0xE3000000u : 0xE4000000u) | y << 10 | x});
                break;
            }
            case 4: {
                const uint8_t how = in_.byte();
                const uint32_t raw = in_.byte() | in_.byte() << 8;
                uint32_t x, y;
                switch (how & 3) {
                    case 0: x = raw & 15, y = (raw >> 4) & 15; break;
                    case 1: x = 1023 - (raw & 15), y = 511 - ((raw >> 4) & 15); break;
                    default: x = raw & 0x3FF, y = ((raw >> 10) | (how & 0xFC) << 4) & 0x1FF; break;
                }
                send({0xE5000000u | y << 11 | x});
                break;
            }
            default: send({0xE6000000u | color()}); break;
        }
    }

    // An upload of w x h generated pixels: a pseudo-random pattern from a seed
    // of the input, with a chosen share of zeros (transparent texels).
    void upload(unsigned n) {
        const uint8_t w0 = in_.byte(), h0 = in_.byte();
        int32_t x, y, w, h;
        switch (n & 3) {
            case 0:  // on the texels last addressed
                x = texelX_ + delta() / 8, y = texelY_ + delta() / 8;
                w = 1 + (w0 & 127), h = 1 + (h0 & 127);
                break;
            case 1: {  // a palette: 16 or 256 colours on one row
                const uint32_t field = clutField();
                x = static_cast<int32_t>((field & 0x3F) * 16), y = static_cast<int32_t>(field >> 6);
                w = (w0 & 1) ? 256 : 16, h = 1;
                break;
            }
            case 2:  // a whole region of a page
                x = static_cast<int32_t>(w0 & 0xF) * 64, y = (h0 & 1) * 256 + (h0 & 0xFE);
                w = 64 << (w0 >> 7), h = 1 + in_.byte();
                break;
            default:  // anywhere, ragged edges and positions outside memory included
                x = static_cast<int16_t>(in_.byte() | in_.byte() << 8) % 1100;
                y = static_cast<int16_t>(in_.byte() | in_.byte() << 8) % 600;
                w = 1 + w0, h = 1 + h0;
                break;
        }
        const uint32_t seed = in_.word() | 1u;
        const uint8_t zeros = in_.byte();  // about zeros / 256 of the pixels are 0
        const int64_t pixels = int64_t{w} * h;
        if (!spend(pixels)) return;
        std::vector<uint32_t> words = {0xA0000000u, static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16 |
                                                          static_cast<uint16_t>(x),
                                       static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w)};
        uint32_t state = seed;
        const auto next = [&state, zeros]() -> uint32_t {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            return (state & 0xFF) < zeros ? 0 : (state >> 8) & 0xFFFF;
        };
        for (int64_t i = 0; i < (pixels + 1) / 2; ++i) words.push_back(next() | next() << 16);
        send(words);
    }

    void flatPolygon(bool quad) {
        const uint8_t command = static_cast<uint8_t>((quad ? 0x28 : 0x20) | (in_.byte() & 3));
        Point p[4];
        for (int i = 0; i < (quad ? 4 : 3); ++i) p[i] = point();
        const uint32_t c = color();
        if (!spend(polygonCost(p, quad ? 4 : 3))) return;
        std::vector<uint32_t> words = {static_cast<uint32_t>(command) << 24 | c};
        for (int i = 0; i < (quad ? 4 : 3); ++i) words.push_back(vertexWord(p[i]));
        send(words);
    }

    void gouraudPolygon(bool quad, bool textured) {
        const int corners = quad ? 4 : 3;
        const uint8_t command =
            static_cast<uint8_t>((quad ? 0x38 : 0x30) | (textured ? 0x04 : 0) | (in_.byte() & 3));
        Point p[4];
        uint32_t c[4];
        for (int i = 0; i < corners; ++i) p[i] = point(), c[i] = color();
        if (!spend(polygonCost(p, corners))) return;
        std::vector<uint32_t> words;
        for (int i = 0; i < corners; ++i) {
            words.push_back(c[i] | (i == 0 ? static_cast<uint32_t>(command) << 24 : 0));
            words.push_back(vertexWord(p[i]));
            if (textured) words.push_back(in_.word());  // never read by these commands
        }
        send(words);
    }

    // A textured triangle or quad. With nearSource, the page and texture
    // coordinates come first and the vertices are put on those texels, so that
    // the direct fillers read pixels they are writing.
    void texturedPolygon(bool quad, bool nearSource) {
        const int corners = quad ? 4 : 3;
        const uint8_t command = static_cast<uint8_t>((quad ? 0x2C : 0x24) | (in_.byte() & 3));
        const uint32_t c = color();
        const uint32_t field = pageField();
        const uint32_t clut = clutField();
        uint8_t u[4], v[4];
        for (int i = 0; i < corners; ++i) u[i] = texel(), v[i] = texel();
        noteTexels(field, u[0], v[0]);
        Point p[4];
        for (int i = 0; i < corners; ++i) {
            if (nearSource) {
                const int32_t mode = (field >> 7) & 3;
                const int32_t perPixel = mode == 0 ? 4 : mode == 1 ? 2 : 1;
                p[i] = {texelX_ + (u[i] - u[0]) / perPixel + delta() / 16, texelY_ + (v[i] - v[0]) + delta() / 16};
            } else {
                p[i] = point();
            }
        }
        int32_t u0 = 255, u1 = 0, v0 = 255, v1 = 0;
        for (int i = 0; i < corners; ++i) u0 = std::min<int32_t>(u0, u[i]), u1 = std::max<int32_t>(u1, u[i]),
                                         v0 = std::min<int32_t>(v0, v[i]), v1 = std::max<int32_t>(v1, v[i]);
        const int64_t staged = ((field >> 7) & 3) < 2 ? int64_t{u1 - u0 + 1} * (v1 - v0 + 1) : 0;
        if (!spend(polygonCost(p, corners) + staged)) return;
        std::vector<uint32_t> words = {static_cast<uint32_t>(command) << 24 | c};
        for (int i = 0; i < corners; ++i) {
            words.push_back(vertexWord(p[i]));
            const uint32_t upper = i == 0 ? clut : i == 1 ? field : in_.byte() | in_.byte() << 8;
            words.push_back(upper << 16 | static_cast<uint32_t>(v[i]) << 8 | u[i]);
        }
        send(words);
    }

    // A sprite of any size and format. With onTexels its destination is put
    // near its own texels (or its palette), so that rows read what earlier
    // pixels of the sprite wrote.
    void sprite(unsigned n) {
        const uint8_t u = texel(), v = texel();
        const uint32_t clut = clutField();
        const uint8_t sizeByte = in_.byte();
        int32_t w, h;
        uint8_t command;
        switch (n & 3) {
            case 1: command = 0x74, w = h = 8; break;
            case 2: command = 0x7C, w = h = 16; break;
            default:
                command = 0x64;
                switch (sizeByte & 3) {
                    case 0: w = 1 + (in_.byte() & 31), h = 1 + (in_.byte() & 31); break;
                    case 1: w = in_.byte() | (in_.byte() & 3) << 8, h = in_.byte() | (in_.byte() & 1) << 8; break;
                    default: w = in_.byte() & 63, h = in_.byte() & 63; break;
                }
                break;
        }
        command = static_cast<uint8_t>(command | (sizeByte >> 6));
        const int32_t mode = orvex::texColorMode;
        const int32_t perPixel = mode == 0 ? 4 : mode == 1 ? 2 : 1;
        Point p;
        if (n & 4) {
            if (sizeByte & 4) {
                // Over the palette.
                p = {static_cast<int32_t>((clut & 0x3F) * 16) + delta() / 8, static_cast<int32_t>(clut >> 6) + delta() / 16};
            } else {
                p = {orvex::texPageX + u / perPixel + delta() / 8, orvex::texPageY + v + delta() / 16};
            }
        } else {
            p = point();
        }
        texelX_ = orvex::texPageX + u / perPixel;
        texelY_ = orvex::texPageY + v;
        const int64_t area = std::min<int64_t>(w, 1024) * std::min<int64_t>(h, 512);
        if (!spend(area + 1)) return;
        const uint32_t x = static_cast<uint16_t>(p.x - orvex::drawOffsetX);
        const uint32_t y = static_cast<uint16_t>(p.y - orvex::drawOffsetY);
        std::vector<uint32_t> words = {static_cast<uint32_t>(command) << 24 | color(), y << 16 | x,
                                       clut << 16 | static_cast<uint32_t>(v) << 8 | u};
        if (command < 0x70) words.push_back(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
        send(words);
    }

    void line(unsigned n) {
        if (n & 1) {
            // Poly-line packets: consumed whole, drawn by nobody.
            const bool shaded = n & 2;
            std::vector<uint32_t> words = {(shaded ? 0x58000000u : 0x48000000u) | color()};
            for (int i = 0; i < (shaded ? 6 : 4); ++i) words.push_back(shaded && i % 2 ? color() : vertexWord(point()));
            send(words);
            return;
        }
        const Point a = point(), b = point();
        const int64_t steps = std::max(std::abs(int16_t(b.x - a.x)), std::abs(int16_t(b.y - a.y)));
        if (!spend(steps / 4 + 1)) return;
        send({0x40000000u | static_cast<uint32_t>((n >> 1) & 3) << 24 | color(), vertexWord(a), vertexWord(b)});
    }

    void fill(unsigned n) {
        const uint8_t how = in_.byte();
        uint32_t x, y, w, h;
        if (how & 1) {  // anywhere, of any size up to a little past the memory
            x = in_.byte() | (in_.byte() & 7) << 8, y = in_.byte() | (in_.byte() & 3) << 8;
            w = in_.byte() | (in_.byte() & 7) << 8, h = in_.byte() | (in_.byte() & 3) << 8;
        } else {  // small, near the last vertex
            x = static_cast<uint16_t>(lastX_ + delta() / 8), y = static_cast<uint16_t>(lastY_ + delta() / 8);
            w = in_.byte() & 63, h = in_.byte() & 63;
        }
        const uint32_t c = color();
        // A fill's rows run on in memory order past column 1023; at most 510 rows.
        if (!spend(int64_t{w} * std::min<uint32_t>(h, 510) / 4 + 1)) return;
        send({((n & 1) ? 0x60000000u : 0x02000000u) | c, y << 16 | x, h << 16 | w});
    }

    void copy() {
        const uint32_t sx = in_.byte() | (in_.byte() & 3) << 8, sy = in_.byte() | (in_.byte() & 1) << 8;
        const uint8_t how = in_.byte();
        uint32_t dx, dy;
        if (how & 1) {  // overlapping its source
            dx = (sx + static_cast<uint32_t>(delta() / 8)) & 0x3FF, dy = (sy + static_cast<uint32_t>(delta() / 16)) & 0x1FF;
        } else {
            dx = in_.byte() | (in_.byte() & 3) << 8, dy = in_.byte() | (in_.byte() & 1) << 8;
        }
        const uint32_t w = in_.byte() | (in_.byte() & 3) << 8, h = in_.byte() | (in_.byte() & 1) << 8;
        if (!spend(int64_t{w} * h / 4 + 1)) return;
        send({0x80000000u, sy << 16 | sx, dy << 16 | dx, h << 16 | w});
    }

    void operation() {
        const uint8_t op = in_.byte();
        const unsigned n = op >> 4;
        switch (static_cast<Op>((op & 0x0F) % kCount)) {
            case kEnvironment: environment(n); break;
            case kUpload: upload(n); break;
            case kFlatTriangle: flatPolygon(false); break;
            case kFlatQuad: flatPolygon(true); break;
            case kGouraudTriangle: gouraudPolygon(false, n & 1); break;
            case kGouraudQuad: gouraudPolygon(true, n & 1); break;
            case kTexturedTriangle: texturedPolygon(false, false); break;
            case kTexturedQuad: texturedPolygon(true, false); break;
            case kSprite: sprite(n); break;
            case kLine: line(n); break;
            case kFill: fill(n); break;
            case kCopy: copy(); break;
            case kFullArea: {
                const uint32_t offset = (n & 1) ? 0 : n * 64;
                send({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u | (offset / 2) << 11 | offset});
                break;
            }
            case kTexturedNearSource: texturedPolygon(n & 1, true); break;
            default: break;
        }
    }
};

void replay(const Stream& stream, size_t words) {
    for (size_t i = 0; i < words; ++i) GPUwriteData(stream.words[i]);
}

std::vector<orvex::VramPixel> reference(orvex::kVramStoragePixels);

// First pixel where video memory differs from the reference, or -1.
long firstDifference() {
    if (std::memcmp(reference.data(), orvex::vram, sizeof orvex::vram) == 0) return -1;
    for (long i = 0; i < orvex::kVramStoragePixels; ++i)
        if (reference[static_cast<size_t>(i)] != orvex::vram[i]) return i;
    return -1;
}

const char* commandName(uint32_t word) {
    const uint8_t c = static_cast<uint8_t>(word >> 24);
    if (c == 0x02) return "fill";
    if (c >= 0x20 && c <= 0x23) return "flat triangle";
    if (c >= 0x24 && c <= 0x27) return "textured triangle";
    if (c >= 0x28 && c <= 0x2B) return "flat quad";
    if (c >= 0x2C && c <= 0x2F) return "textured quad";
    if (c >= 0x30 && c <= 0x33) return "Gouraud triangle";
    if (c >= 0x34 && c <= 0x37) return "Gouraud textured triangle";
    if (c >= 0x38 && c <= 0x3B) return "Gouraud quad";
    if (c >= 0x3C && c <= 0x3F) return "Gouraud textured quad";
    if (c >= 0x40 && c <= 0x43) return "line";
    if (c >= 0x48 && c <= 0x5F) return "poly-line (not drawn)";
    if (c == 0x60) return "tile (not drawn)";
    if (c >= 0x64 && c <= 0x67) return "sprite";
    if (c >= 0x74 && c <= 0x77) return "sprite 8x8";
    if (c >= 0x7C && c <= 0x7F) return "sprite 16x16";
    if (c == 0x80) return "copy";
    if (c == 0xA0) return "upload";
    if (c == 0xE1) return "texture page";
    if (c == 0xE2) return "texture window";
    if (c == 0xE3) return "area top-left";
    if (c == 0xE4) return "area bottom-right";
    if (c == 0xE5) return "offset";
    if (c == 0xE6) return "mask";
    return "?";
}

void printCommand(const Stream& stream, size_t index) {
    const size_t begin = index == 0 ? 0 : stream.ends[index - 1];
    std::fprintf(stderr, "  command %zu, %s:", index, commandName(stream.words[begin]));
    for (size_t i = begin; i < stream.ends[index] && i < begin + 24; ++i) std::fprintf(stderr, " %08X", stream.words[i]);
    if (stream.ends[index] - begin > 24) std::fprintf(stderr, " ... (%zu words)", stream.ends[index] - begin);
    std::fprintf(stderr, "\n");
}

// Replays growing prefixes of the stream on both paths to find the first
// command after which they differ, prints it, and aborts.
[[noreturn]] void reportDifference(const Stream& stream, RasterPath path, long pixel, bool stateOnly) {
    const char* name = kPathNames[static_cast<int>(path)];
    if (stateOnly) {
        std::fprintf(stderr, "raster paths Scalar and %s leave different state (status, environment or transfer)\n", name);
    } else {
        std::fprintf(stderr, "raster paths Scalar and %s differ first at pixel (%ld, %ld): Scalar %04X, %s %04X\n",
                     name, pixel % orvex::kVramWidth, pixel / orvex::kVramWidth,
                     reference[static_cast<size_t>(pixel)], name, orvex::vram[pixel]);
    }
    for (size_t k = 0; k < stream.ends.size(); ++k) {
        startPath(RasterPath::Scalar);
        replay(stream, stream.ends[k]);
        std::memcpy(reference.data(), orvex::vram, sizeof orvex::vram);
        const MachineState expected = MachineState::capture();
        startPath(path);
        replay(stream, stream.ends[k]);
        const long at = firstDifference();
        if (at >= 0 || !(MachineState::capture() == expected)) {
            std::fprintf(stderr, "first after command %zu of %zu", k, stream.ends.size());
            if (at >= 0)
                std::fprintf(stderr, " at pixel (%ld, %ld): Scalar %04X, %s %04X", at % orvex::kVramWidth,
                             at / orvex::kVramWidth, reference[static_cast<size_t>(at)], name, orvex::vram[at]);
            std::fprintf(stderr, "\n");
            for (size_t j = k > 3 ? k - 3 : 0; j <= k; ++j) printCommand(stream, j);
            break;
        }
    }
    std::abort();
}

std::vector<RasterPath> fastPaths;
Stream stream;
bool printStream = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::quietEnvironment();
    const char* print = std::getenv("ORVEX_FUZZ_PRINT");
    printStream = print != nullptr && print[0] == '1';
    uint32_t state = 0x9E3779B9u;
    const auto next = [&state]() {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    std::memset(&spanTemplate, 0, sizeof spanTemplate);
    for (int y = 0; y < orvex::kVramHeight; ++y) {
        for (int32_t* a : {spanTemplate.spanLeftR, spanTemplate.spanLeftG, spanTemplate.spanLeftB,
                           spanTemplate.spanRightR, spanTemplate.spanRightG, spanTemplate.spanRightB,
                           spanTemplate.spanLeftU, spanTemplate.spanLeftV, spanTemplate.spanRightU,
                           spanTemplate.spanRightV})
            a[y] = static_cast<int32_t>(next() & 0x00FFFFFF);
    }
    stageTemplate.resize(orvex::kStageSize * orvex::kStageSize);
    for (auto& t : stageTemplate) t = static_cast<orvex::VramPixel>(next() | 1);
    for (RasterPath p : {RasterPath::Portable, RasterPath::Avx2})
        if (orvex::rasterPathAvailable(p)) fastPaths.push_back(p);
    // Tells the user when a path this processor lacks goes untested.
    if (!orvex::rasterPathAvailable(RasterPath::Avx2))
        std::fprintf(stderr, "fuzz_raster_paths: no AVX2 on this processor; comparing Portable with Scalar only\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stream.words.clear();
    stream.ends.clear();
    startPath(RasterPath::Scalar);
    Decoder(data, size, stream).run();
    // ORVEX_FUZZ_PRINT=1 lists the commands an input decodes to.
    if (printStream)
        for (size_t k = 0; k < stream.ends.size(); ++k) printCommand(stream, k);
    std::memcpy(reference.data(), orvex::vram, sizeof orvex::vram);
    const MachineState expected = MachineState::capture();
    for (RasterPath path : fastPaths) {
        startPath(path);
        replay(stream, stream.words.size());
        const long at = firstDifference();
        const bool stateDiffers = !(MachineState::capture() == expected);
        if (at >= 0 || stateDiffers) reportDifference(stream, path, at, at < 0);
        // The reference stays in `reference`; the next path compares with it.
    }
    GPUclose();
    return 0;
}
