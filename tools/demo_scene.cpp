#include "tools/demo_scene.h"

#include <algorithm>

namespace orvex::tools {

namespace {

// Video memory layout of the scene.
constexpr int kSceneWidth = 320;  // the scene's own coordinates; wider modes centre it
constexpr int kScreenHeight = 240;
constexpr int kBufferY[2] = {0, 256};  // the two display buffers, left edge at column 0

constexpr int kPage4 = 10;   // 4-bit page at column 640: a 64 x 64 pattern, a ball and a star
constexpr int kPage8 = 11;   // 8-bit page at column 704: a 128 x 128 plasma
constexpr int kPage15 = 13;  // direct page at column 832: a 64 x 64 picture
constexpr int kClut4X = 640, kClut4Y = 480;        // pattern palette
constexpr int kClut4SpriteX = 656, kClut4SpriteY = 482;  // six sprite palettes, rows 482-487
constexpr int kClut8X = 640, kClut8Y = 481;        // plasma palette, cycled every frame
constexpr int kLogoX = 640, kLogoY = 256, kLogoW = 96, kLogoH = 32;

constexpr uint32_t kChainBase = 0x40000;  // byte address of the first chain node

// sin(2 pi i / 256) in Q14, from an integer rational approximation, so the
// scene is the same everywhere.
int32_t sine(int i) {
    i &= 255;
    int32_t sign = 1;
    if (i >= 128) {
        i -= 128;
        sign = -1;
    }
    const int32_t p = i * (128 - i);
    return sign * (16384 * 16 * p / (5 * 128 * 128 - 4 * p));
}
int32_t cosine(int i) { return sine(i + 64); }

uint32_t rgb(int r, int g, int b) {
    return static_cast<uint32_t>(std::clamp(r, 0, 255)) | static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8 |
           static_cast<uint32_t>(std::clamp(b, 0, 255)) << 16;
}

// A fully saturated colour around the hue circle, 0-255.
uint32_t hue(int h) {
    h &= 255;
    const int s = h * 6;
    const int f = s & 255, q = 255 - f;
    switch (s >> 8) {
        case 0: return rgb(255, f, 0);
        case 1: return rgb(q, 255, 0);
        case 2: return rgb(0, 255, f);
        case 3: return rgb(0, q, 255);
        case 4: return rgb(f, 0, 255);
        default: return rgb(255, 0, q);
    }
}

uint16_t pixelOf(uint32_t color) {
    return static_cast<uint16_t>(((color >> 3) & 0x1F) | ((color >> 6) & 0x3E0) | ((color >> 9) & 0x7C00));
}

uint32_t xy(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
}

uint32_t cmd(uint32_t command, uint32_t color) { return command << 24 | (color & 0xFFFFFF); }
uint32_t uv(int u, int v, uint32_t high = 0) { return static_cast<uint32_t>(u & 255) | static_cast<uint32_t>(v & 255) << 8 | high << 16; }
uint32_t clutField(int x, int y) { return static_cast<uint32_t>(x / 16) | static_cast<uint32_t>(y) << 6; }
uint32_t pageField(int page, int mode) { return static_cast<uint32_t>(page & 15) | static_cast<uint32_t>(mode) << 7; }

struct Point {
    int x, y;
};

// Corner k (0-3) of a square of half-size r rotated by angle a about (cx, cy),
// in the packet order top-left, top-right, bottom-left, bottom-right.
Point squareCorner(int cx, int cy, int r, int a, int k) {
    static const int ox[4] = {-1, 1, -1, 1};
    static const int oy[4] = {-1, -1, 1, 1};
    const int x = ox[k] * r, y = oy[k] * r;
    const int32_t c = cosine(a), s = sine(a);
    return {cx + static_cast<int>((x * c - y * s) >> 14), cy + static_cast<int>((x * s + y * c) >> 14)};
}

Point onCircle(int cx, int cy, int r, int a) {
    return {cx + static_cast<int>((r * cosine(a)) >> 14), cy + static_cast<int>((r * sine(a)) >> 14)};
}

}  // namespace

DemoScene::DemoScene(HostCalls& gpu, int frames)
    : gpu(gpu), hostMemory(trace::kDefaultHostMemory / 4, 0), palette8(256), wideFrom(frames >= 4 ? frames / 2 : frames) {}

void DemoScene::send(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu.writeData(w);
}

void DemoScene::send(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) gpu.writeData(w);
}

void DemoScene::upload(int x, int y, int width, int height, const std::vector<uint16_t>& pixels) {
    send({cmd(0xA0, 0), xy(x, y), xy(width, height)});
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; i += 2) {
        const uint32_t low = pixels[i];
        const uint32_t high = i + 1 < count ? pixels[i + 1] : 0;
        gpu.writeData(low | high << 16);
    }
}

uint32_t DemoScene::download(int x, int y, int width, int height) {
    send({cmd(0xC0, 0), xy(x, y), xy(width, height)});
    const uint32_t words = static_cast<uint32_t>(width * height / 2);
    uint32_t hash = trace::kFnvOffset;
    for (uint32_t i = 0; i < words; ++i) hash = trace::fnvStep(hash, gpu.readData());
    return hash;
}

void DemoScene::setDrawBuffer(int originX, int originY, int width, int height, int offsetX) {
    const int right = originX + width - 1, bottom = originY + height - 1;
    send({cmd(0xE3, static_cast<uint32_t>(originX | originY << 10)),
          cmd(0xE4, static_cast<uint32_t>(right | bottom << 10)),
          cmd(0xE5, static_cast<uint32_t>((originX + offsetX) | originY << 11))});
}

void DemoScene::setup() {
    // 320 x 240, 15-bit colour, not interlaced; show the first buffer.
    gpu.writeStatus(0x08000001);
    gpu.writeStatus(0x05000000);
    gpu.setMode(0);
    gpu.getMode();
    gpu.readStatus();

    // 4-bit page: a 64 x 64 pattern of indices 1-15, a 16 x 16 ball and an 8 x 8
    // star whose index 0 is transparent, packed four texels to a pixel.
    {
        const int texelsWide = 96, rows = 64;
        std::vector<uint8_t> texels(static_cast<size_t>(texelsWide) * rows, 0);
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u) texels[v * texelsWide + u] = static_cast<uint8_t>(1 + (((u ^ v) >> 2) + ((u + v) >> 4)) % 15);
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; ++u) {
                const int dx = 2 * u - 15, dy = 2 * v - 15;
                const int d2 = dx * dx + dy * dy;
                if (d2 > 225) continue;
                const int hx = 2 * u - 10, hy = 2 * v - 10;  // highlight up and to the left
                const int h2 = hx * hx + hy * hy;
                texels[v * texelsWide + 64 + u] = static_cast<uint8_t>(1 + std::min(14, h2 / 40));
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                const bool cross = u == 3 || u == 4 || v == 3 || v == 4;
                const bool diagonal = u == v || u == 7 - v;
                if (cross || (diagonal && u > 1 && u < 6)) texels[v * texelsWide + 80 + u] = static_cast<uint8_t>(cross ? 15 : 13);
            }
        std::vector<uint16_t> pixels(static_cast<size_t>(texelsWide / 4) * rows);
        for (int v = 0; v < rows; ++v)
            for (int p = 0; p < texelsWide / 4; ++p) {
                uint16_t packed = 0;
                for (int k = 0; k < 4; ++k) packed |= static_cast<uint16_t>(texels[v * texelsWide + p * 4 + k] << (4 * k));
                pixels[v * (texelsWide / 4) + p] = packed;
            }
        upload(kPage4 * 64, 0, texelsWide / 4, rows, pixels);

        std::vector<uint16_t> clut(16);
        clut[0] = 0;
        for (int i = 1; i < 16; ++i) clut[i] = pixelOf(hue(i * 17));
        upload(kClut4X, kClut4Y, 16, 1, clut);
        // Sprite palettes: a ball shaded from white through its own hue to dark,
        // a yellow star; index 0 stays transparent.
        std::vector<uint16_t> sprites(16 * 6);
        for (int p = 0; p < 6; ++p) {
            const uint32_t base = hue(p * 43);
            const int r = base & 255, g = (base >> 8) & 255, b = (base >> 16) & 255;
            for (int i = 1; i < 16; ++i) {
                const int light = i <= 3 ? (3 - i) * 60 : 0;  // highlight towards white
                const int dark = i > 3 ? 256 - (i - 3) * 16 : 256;
                sprites[p * 16 + i] = pixelOf(rgb((r * dark >> 8) + light, (g * dark >> 8) + light, (b * dark >> 8) + light));
            }
            sprites[p * 16] = 0;
            sprites[p * 16 + 13] = pixelOf(rgb(255, 220, 80));
            sprites[p * 16 + 15] = pixelOf(rgb(255, 255, 255));
        }
        upload(kClut4SpriteX, kClut4SpriteY, 16, 6, sprites);
    }

    // 8-bit page: 128 x 128 plasma indices, two to a pixel.
    {
        std::vector<uint16_t> pixels(64 * 128);
        for (int v = 0; v < 128; ++v)
            for (int p = 0; p < 64; ++p) {
                uint16_t packed = 0;
                for (int k = 0; k < 2; ++k) {
                    const int u = p * 2 + k;
                    const int dx = u - 64, dy = v - 64;
                    const int32_t value = sine(u * 2) + sine(v * 3) + sine((u + v) * 2) + sine((dx * dx + dy * dy) / 24);
                    packed |= static_cast<uint16_t>(((value >> 8) & 255) << (8 * k));
                }
                pixels[v * 64 + p] = packed;
            }
        upload(kPage8 * 64, 0, 64, 128, pixels);
    }

    // Direct page: a 64 x 64 picture of gradients under a light grid; no pixel is 0.
    {
        std::vector<uint16_t> pixels(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                uint16_t p = static_cast<uint16_t>((x / 2) | (y / 2) << 5 | (31 - (x + y) / 4) << 10);
                if (x % 16 == 0 || y % 16 == 0) p = 0x7FFF;
                if (((x - 32) * (x - 32) + (y - 32) * (y - 32)) / 16 == 40) p = 0x03FF;
                pixels[y * 64 + x] = p | 0x0400;
            }
        upload(kPage15 * 64, 0, 64, 64, pixels);
    }

    drawLogo();
}

// A small emblem drawn once off screen and copied into every frame.
void DemoScene::drawLogo() {
    setDrawBuffer(kLogoX, kLogoY, kLogoW, kLogoH);
    send({cmd(0x02, rgb(20, 20, 40)), xy(kLogoX, kLogoY), xy(kLogoW, kLogoH)});
    send({cmd(0x38, rgb(255, 40, 40)), xy(2, 2), rgb(255, 200, 0), xy(94, 2), rgb(40, 40, 255), xy(2, 30),
          rgb(40, 255, 120), xy(94, 30)});
    for (int i = 0; i < 6; ++i) {
        const int x = 8 + i * 14;
        send({cmd(0x20, rgb(255, 255, 255)), xy(x, 24), xy(x + 6, 7), xy(x + 12, 24)});
        send({cmd(0x20, hue(i * 40)), xy(x + 2, 22), xy(x + 6, 11), xy(x + 10, 22)});
    }
    send({cmd(0x40, 0xFFFFFF), xy(1, 1), xy(94, 1)});
    send({cmd(0x40, 0xFFFFFF), xy(1, 30), xy(94, 30)});
}

void DemoScene::chainBegin() {
    nodes.clear();
    chainCursor = kChainBase / 4;
    nodeWords = 0;
    nodes.push_back(chainCursor);
    hostMemory[chainCursor] = 0;
    ++chainCursor;
}

void DemoScene::chainCloseNode() {
    // Leave a gap between nodes, as a program's ordering table would.
    hostMemory[nodes.back()] = nodeWords << 24;
    chainCursor += 3;
    nodes.push_back(chainCursor);
    hostMemory[chainCursor] = 0;
    ++chainCursor;
    nodeWords = 0;
}

void DemoScene::chainPacket(std::initializer_list<uint32_t> words) {
    const uint32_t length = static_cast<uint32_t>(words.size());
    if (nodeWords + length > 255) chainCloseNode();
    for (uint32_t w : words) hostMemory[chainCursor++] = w;
    nodeWords += length;
}

uint32_t DemoScene::chainEnd() {
    hostMemory[nodes.back()] = nodeWords << 24;
    // Link every node to the next; the last one carries the end marker.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1] * 4 : 0xFFFFFFu;
        hostMemory[nodes[i]] = (hostMemory[nodes[i]] & 0xFF000000u) | next;
    }
    return nodes.front() * 4;
}

uint32_t DemoScene::frame(int n) {
    const int buffer = n & 1;
    const int oy = kBufferY[buffer];
    const int t = n * 3;
    if (n == wideFrom) {
        // 384 x 240: a display mode change, shown at once with cleared surfaces.
        gpu.writeStatus(0x08000041);
        screenWidth = 384;
    }
    const int margin = (screenWidth - kSceneWidth) / 2;  // the drawing offset centres the scene

    // Cycle the plasma palette before anything uses it.
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = hue(i + t * 2);
        const int fade = 160 + (sine(i * 4) >> 8) / 2;  // 96..224
        palette8[i] = pixelOf(rgb(((c & 255) * fade) >> 8, (((c >> 8) & 255) * fade) >> 8, (((c >> 16) & 255) * fade) >> 8)) | 0x0001;
    }
    upload(kClut8X, kClut8Y, 256, 1, palette8);

    setDrawBuffer(0, oy, screenWidth, kScreenHeight, margin);

    // Sky: a plain fill (which ignores the drawing offset), then a shaded floor
    // below the horizon, across the whole width.
    send({cmd(0x02, rgb(10, 12, 40 + (sine(t) >> 10))), xy(0, oy), xy(screenWidth, kScreenHeight)});
    send({cmd(0x38, hue(t)), xy(-margin, 150), hue(t + 85), xy(kSceneWidth + margin, 150), rgb(10, 0, 30),
          xy(-margin, 240), rgb(0, 10, 30), xy(kSceneWidth + margin, 240)});

    // Equaliser bars on the floor.
    for (int i = 0; i < 16; ++i) {
        const int height = 12 + ((sine(t * 2 + i * 19) + 16384) * 40 >> 15);
        const int x = 4 + i * 20;
        send({cmd(0x28, hue(i * 16 + t)), xy(x, 236 - height), xy(x + 14, 236 - height), xy(x, 236), xy(x + 14, 236)});
    }

    // A rotating plasma quad (8-bit palette).
    {
        const uint32_t clut = clutField(kClut8X, kClut8Y), page = pageField(kPage8, 1);
        Point p[4];
        for (int k = 0; k < 4; ++k) p[k] = squareCorner(82, 92, 58, t, k);
        send({cmd(0x2C, 0x808080), xy(p[0].x, p[0].y), uv(0, 0, clut), xy(p[1].x, p[1].y), uv(127, 0, page),
              xy(p[2].x, p[2].y), uv(0, 127), xy(p[3].x, p[3].y), uv(127, 127)});
    }
    // A pattern quad turning the other way (4-bit palette).
    {
        const uint32_t clut = clutField(kClut4X, kClut4Y), page = pageField(kPage4, 0);
        Point p[4];
        for (int k = 0; k < 4; ++k) p[k] = squareCorner(244, 70, 38, -t * 2, k);
        send({cmd(0x2D, 0x808080), xy(p[0].x, p[0].y), uv(0, 0, clut), xy(p[1].x, p[1].y), uv(63, 0, page),
              xy(p[2].x, p[2].y), uv(0, 63), xy(p[3].x, p[3].y), uv(63, 63)});
    }
    // A picture triangle (direct texels) and a small picture quad.
    {
        const uint32_t page = pageField(kPage15, 2);
        const Point a = onCircle(244, 172, 46, t), b = onCircle(244, 172, 46, t + 85), c = onCircle(244, 172, 46, t + 170);
        send({cmd(0x24, 0x808080), xy(a.x, a.y), uv(0, 0), xy(b.x, b.y), uv(63, 0, page), xy(c.x, c.y), uv(32, 63)});
        Point p[4];
        for (int k = 0; k < 4; ++k) p[k] = squareCorner(160, 196, 20, t * 3, k);
        send({cmd(0x2C, 0x808080), xy(p[0].x, p[0].y), uv(0, 0), xy(p[1].x, p[1].y), uv(63, 0, page),
              xy(p[2].x, p[2].y), uv(0, 63), xy(p[3].x, p[3].y), uv(63, 63)});
    }
    // A small pattern triangle (4-bit palette) orbiting the plasma.
    {
        const uint32_t clut = clutField(kClut4X, kClut4Y), page = pageField(kPage4, 0);
        const Point centre = onCircle(82, 92, 70, -t * 2);
        const Point a = onCircle(centre.x, centre.y, 16, t * 4), b = onCircle(centre.x, centre.y, 16, t * 4 + 85),
                    c = onCircle(centre.x, centre.y, 16, t * 4 + 170);
        send({cmd(0x25, 0), xy(a.x, a.y), uv(0, 0, clut), xy(b.x, b.y), uv(31, 0, page), xy(c.x, c.y), uv(0, 31)});
    }

    // A pinwheel of flat triangles.
    for (int i = 0; i < 5; ++i) {
        const int a = t * 2 + i * 51;
        const Point tip = onCircle(160, 110, 34, a), side = onCircle(160, 110, 16, a + 30);
        send({cmd(0x20, hue(i * 51 + t)), xy(160, 110), xy(tip.x, tip.y), xy(side.x, side.y)});
    }
    // Shaded triangles, and the shaded variants of the textured commands.
    {
        const Point a = onCircle(160, 40, 26, t), b = onCircle(160, 40, 26, t + 85), c = onCircle(160, 40, 26, t + 170);
        send({cmd(0x30, rgb(255, 0, 0)), xy(a.x, a.y), rgb(0, 255, 0), xy(b.x, b.y), rgb(0, 0, 255), xy(c.x, c.y)});
        const Point d = onCircle(30, 200, 18, -t), e = onCircle(30, 200, 18, -t + 85), f = onCircle(30, 200, 18, -t + 170);
        send({cmd(0x34, rgb(255, 255, 0)), xy(d.x, d.y), uv(0, 0), rgb(0, 255, 255), xy(e.x, e.y), uv(0, 0),
              rgb(255, 0, 255), xy(f.x, f.y), uv(0, 0)});
        Point p[4];
        for (int k = 0; k < 4; ++k) p[k] = squareCorner(292, 206, 14, t * 2, k);
        send({cmd(0x3C, hue(t)), xy(p[0].x, p[0].y), uv(0, 0), hue(t + 64), xy(p[1].x, p[1].y), uv(0, 0),
              hue(t + 128), xy(p[2].x, p[2].y), uv(0, 0), hue(t + 192), xy(p[3].x, p[3].y), uv(0, 0)});
    }

    // The emblem, copied from off screen; the copy takes video-memory positions.
    {
        const int x = margin + 112 + (sine(t) * 100 >> 14);
        gpu.writeData(cmd(0x80, 0));
        send({xy(kLogoX, kLogoY), xy(x, oy + 4), xy(kLogoW, kLogoH)});
    }

    // The rest of the frame goes through a DMA chain: lines, then sprites from
    // each kind of page, with their page changes inside the chain.
    chainBegin();
    {
        Point prev = {160 + (cosine(0) * 150 >> 14), 120 + (sine(t) * 100 >> 14)};
        for (int i = 1; i <= 32; ++i) {
            const int a = i * 8;
            const Point next = {160 + (cosine(a) * 150 >> 14), 120 + (sine(a * 2 + t) * 100 >> 14)};
            if (i % 2 == 0) chainPacket({cmd(0x40, 0xFFFFFF), xy(prev.x, prev.y), xy(next.x, next.y)});
            prev = next;
        }
        chainPacket({0});  // a padding word, dropped
        chainCloseNode();
        chainCloseNode();  // an empty node, as an unused ordering-table slot gives
        chainPacket({cmd(0xE1, pageField(kPage4, 0))});
        const uint32_t starClut = clutField(kClut4SpriteX, kClut4SpriteY);
        for (int i = 0; i < 6; ++i) {
            const uint32_t ballClut = clutField(kClut4SpriteX, kClut4SpriteY + i);
            const int phase = t * 2 + i * 43;
            const int x = 20 + i * 48 + (sine(phase) * 12 >> 14);
            const int y = 150 - ((sine(phase * 2) < 0 ? -sine(phase * 2) : sine(phase * 2)) * 60 >> 14);
            chainPacket({cmd(0x7C, 0x808080), xy(x, y), uv(64, 0, ballClut)});
        }
        chainCloseNode();
        for (int i = 0; i < 12; ++i) {
            const int x = (i * 29 + n * (2 + i % 3)) % 312;
            const int y = 6 + (i * 37) % 120;
            chainPacket({cmd(0x74, 0x808080), xy(x, y), uv(80, 0, starClut)});
        }
        chainCloseNode();
        chainPacket({cmd(0xE1, pageField(kPage15, 2))});
        chainPacket({cmd(0x64, 0x808080), xy(8, 8), uv(n % 16, (n / 2) % 16), xy(48, 48)});
        chainPacket({cmd(0xE1, pageField(kPage8, 1))});
        chainPacket({cmd(0x64, 0x808080), xy(264, 96), uv((n * 2) % 80, 32, clutField(kClut8X, kClut8Y)), xy(48, 32)});
    }
    gpu.dmaChain(hostMemory.data(), chainEnd());

    // Read the finished frame back, then show it and wait for the field.
    gpu.readStatus();
    const uint32_t hash = download(0, oy, screenWidth, kScreenHeight);
    gpu.writeStatus(0x05000000u | static_cast<uint32_t>(oy) << 10);
    gpu.updateLace();
    return hash;
}

uint32_t DemoScene::readAllVideoMemory() { return download(0, 0, 1024, 512); }

}  // namespace orvex::tools
