/*
 * Keeps the pixels of a two-surface flip chain in two memory blocks and turns them into 8-bit RGB.
 * create() sets the format, the pitch and the block size; after that each surface record finds its
 * pixels through a block index, which flip() swaps. Single pixels are converted from their masks,
 * while whole rows go through SSSE3 code, byte tables or the reference conversion, picked by
 * format, processor and the reference switch. A format has to be set before its rows are
 * converted, because the channels and tables are built then.
 */
#include "platform/memory_surfaces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "raster/raster_path.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ORVEX_RGB_X86 1
#endif

namespace orvex::platform {

void MemorySurfaces::reset() {
    primary = Surface{"primary", false, false, 0};
    back = Surface{"back", false, false, 1};
    surfacePitch = 0;
    converter.setFormat(PixelFormat{});
    // Empty blocks are how fill(), pixel(), rgbRows() and bytes() recognise that there is no
    // chain.
    for (auto& m : memory) m.clear();
}

MemorySurfaces::Surface* MemorySurfaces::surfaceOf(DisplaySurface* s) {
    auto* surface = reinterpret_cast<Surface*>(s);
    // The handle is only compared with the two record addresses and read after a match, so null or
    // a foreign handle gives null, as does a record that is not alive.
    if (surface == &primary || surface == &back) return surface->alive ? surface : nullptr;
    return nullptr;
}

void MemorySurfaces::create(uint32_t bits, bool rgb565, uint32_t pitchPadding) {
    PixelFormat format;
    format.bits = bits;
    if (bits == 16) {
        format.red = rgb565 ? 0xF800 : 0x7C00;
        format.green = rgb565 ? 0x07E0 : 0x03E0;
        format.blue = 0x001F;
    } else {
        format.red = 0x00FF0000;
        format.green = 0x0000FF00;
        format.blue = 0x000000FF;
    }
    // Here, at open time, so that frame capture does no per-pixel channel
    // arithmetic.
    converter.setFormat(format);
    // Without padding the pitch is 640 * 2 = 1280 bytes at 16 bits and 640 * 4 = 2560 at 32.
    surfacePitch = static_cast<int32_t>(kWidth * (bits / 8) + pitchPadding);
    // New surface memory holds no particular content; fill it with a pattern so
    // that a missing clear shows.
    for (auto& m : memory) m.assign(static_cast<size_t>(surfacePitch) * kHeight, 0xA5);
    // The back buffer belongs to the chain; its object is referenced once it is
    // handed out.
    primary = Surface{"primary", true, false, 0};
    back = Surface{"back", false, false, 1};
}

// Only the block indices move: the records keep their addresses, roles and flags, so handles stay
// valid and no pixel is copied.
void MemorySurfaces::flip() { std::swap(primary.buffer, back.buffer); }

void MemorySurfaces::fill(const Surface& s, uint32_t color) {
    std::vector<uint8_t>& m = memory[s.buffer];
    if (m.empty()) return;
    const size_t bytes = bits() / 8;
    // One pixel's bytes, then the first row by doubling, then every row a copy
    // of the first.
    uint8_t* first = m.data();
    // Low byte first, the order in which pixel() puts the value together again.
    for (size_t b = 0; b < bytes; ++b) first[b] = static_cast<uint8_t>(color >> (8 * b));
    const size_t rowBytes = static_cast<size_t>(kWidth) * bytes;
    // At 16 bits done runs 2, 4, 8 up to 1024, and the last copy is cut to 1280 - 1024 = 256
    // bytes. No copy is longer than done, so source and destination do not overlap.
    for (size_t done = bytes; done < rowBytes; done *= 2) std::memcpy(first + done, first, std::min(done, rowBytes - done));
    // Rows are placed by pitch but copied by rowBytes, so the padding keeps its old bytes.
    for (uint32_t y = 1; y < kHeight; ++y) std::memcpy(m.data() + static_cast<size_t>(y) * surfacePitch, first, rowBytes);
}

void MemorySurfaces::describe(const Surface& s, SurfaceDesc& desc) {
    desc.width = kWidth;
    desc.height = kHeight;
    desc.pitch = surfacePitch;
    // This points into the block the surface has now; after a flip the same surface describes the
    // other block.
    desc.surface = memory[s.buffer].data();
    desc.pixelFlags = DDPF_RGB;
    desc.rgbBitCount = format().bits;
    desc.redMask = format().red;
    desc.greenMask = format().green;
    desc.blueMask = format().blue;
}

uint32_t MemorySurfaces::pixel(int buffer, uint32_t x, uint32_t y) const {
    const std::vector<uint8_t>& m = memory[buffer];
    if (x >= kWidth || y >= kHeight || m.empty()) return 0;
    const uint8_t* p = m.data() + static_cast<size_t>(y) * surfacePitch + x * (bits() / 8);
    if (bits() == 16) return static_cast<uint32_t>(p[0] | (p[1] << 8));
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t MemorySurfaces::rgb(int buffer, uint32_t x, uint32_t y) const { return converter.rgb(pixel(buffer, x, y)); }

void MemorySurfaces::rgbRows(int buffer, uint32_t y, uint32_t count, uint8_t* out) const {
    // y is known to be below kHeight when the subtraction is made, so it cannot wrap, whereas y +
    // count could.
    if (memory[buffer].empty() || y >= kHeight || count > kHeight - y) {
        std::memset(out, 0, static_cast<size_t>(kWidth) * 3 * count);
        return;
    }
    converter.frame(memory[buffer].data() + static_cast<size_t>(y) * surfacePitch, static_cast<size_t>(surfacePitch),
                    kWidth, count, out);
}

const uint8_t* MemorySurfaces::bytes(int buffer) const {
    // data() of an empty vector need not be null, hence the explicit test.
    return memory[buffer].empty() ? nullptr : memory[buffer].data();
}

void RgbConverter::setFormat(const PixelFormat& format) {
    // At 16 bits an equal format is not enough to skip the work: the table must exist too, since
    // pixelFormat is stored before resize(), which can throw.
    if (format == pixelFormat && (format.bits != 16 || !rgbOf16.empty())) return;
    pixelFormat = format;
    channels[0] = channelOf(format.red);
    channels[1] = channelOf(format.green);
    channels[2] = channelOf(format.blue);
    rgbOf16.clear();
    // Cleared first, so that a choice made for the previous format cannot send the new one to the
    // SSSE3 code.
    ssse3Green = 0;
#if ORVEX_RGB_X86
    __builtin_cpu_init();
    if (format.bits == 16 && format.blue == 0x001F && __builtin_cpu_supports("ssse3")) {
        if (format.red == 0x7C00 && format.green == 0x03E0) ssse3Green = 5;
        if (format.red == 0xF800 && format.green == 0x07E0) ssse3Green = 6;
    }
#endif
    if (format.bits == 16) {
        rgbOf16.resize(65536);
        // rgb() reads the channels, so they must be set before this loop.
        for (uint32_t v = 0; v < 65536; ++v) rgbOf16[v] = rgb(v);
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t low = rgb(b), high = rgb(b << 8);
            // Red and blue trade places to put R in the low byte. Green spans both bytes: in
            // X1R5G5B5, 0x03E0 gives green 0x39 from its low byte 0xE0 and 0xC6 from its high byte
            // 0x03, which OR to 0xFF.
            bytesOfLow[b] = ((low >> 16) & 0xFF) | (low & 0xFF00) | ((low & 0xFF) << 16);
            bytesOfHigh[b] = ((high >> 16) & 0xFF) | (high & 0xFF00) | ((high & 0xFF) << 16);
        }
    }
}

uint32_t RgbConverter::rgb(uint32_t pixel) const {
    return (expand(pixel, channels[0]) << 16) | (expand(pixel, channels[1]) << 8) | expand(pixel, channels[2]);
}

RgbConverter::RgbConverter() : reference(scalarRequested()) {}

void RgbConverter::row(const uint8_t* pixels, uint32_t width, uint8_t* out) const {
    // The fast paths load pixels and store colours as whole words, so their byte order must match
    // the memory's.
    if (pixelFormat.bits == 16 && !reference && std::endian::native == std::endian::little) {
        if (ssse3Green != 0)
            rowSsse3(pixels, width, out);
        else
            row16(pixels, width, out);
    } else {
        rowReference(pixels, width, out);
    }
}

#if ORVEX_RGB_X86
// Eight pixels a step: each channel shifted out and widened to eight bits by
// repeating its top bits below it, red and green joined into 16-bit lanes,
// blue beside them, and the four bytes of each pixel packed to three.
__attribute__((target("ssse3"))) void RgbConverter::rowSsse3(const uint8_t* pixels, uint32_t width,
                                                             uint8_t* out) const {
    const bool green6 = ssse3Green == 6;
    const __m128i five = _mm_set1_epi16(31), six = _mm_set1_epi16(63);
    // An index of -1 writes a zero byte, which leaves the last four bytes free for the OR below.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8, pixels += 16, out += 24) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        // In R5G6B5 red ends at the top bit and the shift alone isolates it; in X1R5G5B5 the
        // unused top bit has to be masked off.
        const __m128i r = green6 ? _mm_srli_epi16(v, 11) : _mm_and_si128(_mm_srli_epi16(v, 10), five);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), green6 ? six : five);
        const __m128i b = _mm_and_si128(v, five);
        // A red of 16 becomes 128 | 4 = 132, the same as expand() gives.
        const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
        const __m128i g8 = green6 ? _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4))
                                  : _mm_or_si128(_mm_slli_epi16(g, 3), _mm_srli_epi16(g, 2));
        const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
        // R is the low byte and G the high one, so interleaving with b8 gives R, G, B, 0 for each
        // pixel.
        const __m128i rg = _mm_or_si128(r8, _mm_slli_epi16(g8, 8));
        const __m128i low = _mm_shuffle_epi8(_mm_unpacklo_epi16(rg, b8), pack);    // pixels 0-3, 12 bytes
        const __m128i high = _mm_shuffle_epi8(_mm_unpackhi_epi16(rg, b8), pack);   // pixels 4-7
        // The first 16 bytes are pixels 0-3 and the first four bytes of high; the next store adds
        // high's other eight, so exactly 24 bytes are written.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, _mm_slli_si128(high, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(high, 4));
    }
    // Up to seven pixels remain, and both pointers already stand at the first of them.
    row16(pixels, width - x, out);
}
#else
// ssse3Green stays 0 in this build, so row() does not choose this function.
void RgbConverter::rowSsse3(const uint8_t* pixels, uint32_t width, uint8_t* out) const { row16(pixels, width, out); }
#endif

void RgbConverter::frame(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t height, uint8_t* out) const {
    const size_t pixelBytes = pixelFormat.bits / 8;
    const size_t inBytes = static_cast<size_t>(width) * pixelBytes;
    const size_t outBytes = static_cast<size_t>(width) * 3;
    for (uint32_t y = 0; y < height; ++y, pixels += pitch, out += outBytes) {
        // Without a format there is no pixel size to divide by below; row() writes zeros then.
        if (reference || pixelBytes == 0) {
            row(pixels, width, out);
            continue;
        }
        // Only pixel bytes are compared, not the padding. The output row above is already
        // complete, because rows are made in order.
        if (y > 0 && std::memcmp(pixels, pixels - pitch, inBytes) == 0) {
            std::memcpy(out, out - outBytes, outBytes);
            continue;
        }
        // A pixel of all zero bits is black in every format, so the black
        // part at the right of a row (half of a captured frame in 320-wide
        // modes) is cleared, not converted.
        size_t zeros = 0;
        uint64_t word = 0;
        while (zeros + 8 <= inBytes && (std::memcpy(&word, pixels + inBytes - zeros - 8, 8), word == 0)) zeros += 8;
        while (zeros < inBytes && pixels[inBytes - zeros - 1] == 0) ++zeros;
        // Rounded down, so a partly zero pixel is still converted: 641 zero bytes at 16 bits make
        // 320 black pixels.
        const uint32_t black = static_cast<uint32_t>(zeros / pixelBytes);
        row(pixels, width - black, out);
        std::memset(out + (width - black) * size_t{3}, 0, black * size_t{3});
    }
}

// Four pixels a step: their colours c0..c3 (R, G, B from the low byte up) as
// the words c0|c1<<24, c1>>8|c2<<16, c2>>16|c3<<8.
void RgbConverter::row16(const uint8_t* pixels, uint32_t width, uint8_t* out) const {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, pixels += 8, out += 12) {
        uint64_t p;
        std::memcpy(&p, pixels, 8);
        const uint32_t c0 = bytesOfLow[p & 0xFF] | bytesOfHigh[(p >> 8) & 0xFF];
        const uint32_t c1 = bytesOfLow[(p >> 16) & 0xFF] | bytesOfHigh[(p >> 24) & 0xFF];
        const uint32_t c2 = bytesOfLow[(p >> 32) & 0xFF] | bytesOfHigh[(p >> 40) & 0xFF];
        const uint32_t c3 = bytesOfLow[(p >> 48) & 0xFF] | bytesOfHigh[p >> 56];
        // Each colour's top byte is 0, so the parts do not collide: w0 holds c0 and c1's red, w1
        // the rest of c1 and c2's red and green, w2 c2's blue and c3.
        const uint32_t w0 = c0 | (c1 << 24), w1 = (c1 >> 8) | (c2 << 16), w2 = (c2 >> 16) | (c3 << 8);
        std::memcpy(out, &w0, 4);
        std::memcpy(out + 4, &w1, 4);
        std::memcpy(out + 8, &w2, 4);
    }
    for (; x < width; ++x, pixels += 2, out += 3) {
        const uint32_t c = bytesOfLow[pixels[0]] | bytesOfHigh[pixels[1]];
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c >> 16);
    }
}

void RgbConverter::rowReference(const uint8_t* pixels, uint32_t width, uint8_t* out) const {
    if (pixelFormat.bits == 16) {
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            uint16_t v;
            // Copied rather than read through a pointer, since an odd pitch padding leaves rows
            // unaligned.
            std::memcpy(&v, pixels + 2 * x, 2);
            const uint32_t c = rgbOf16[v];
            out[0] = static_cast<uint8_t>(c >> 16);
            out[1] = static_cast<uint8_t>(c >> 8);
            out[2] = static_cast<uint8_t>(c);
        }
    } else if (pixelFormat.bits == 32 && pixelFormat.red == 0x00FF0000 && pixelFormat.green == 0x0000FF00 &&
               pixelFormat.blue == 0x000000FF) {
        // X8R8G8B8, little-endian: B, G, R, X in memory.
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            out[0] = pixels[4 * x + 2];
            out[1] = pixels[4 * x + 1];
            out[2] = pixels[4 * x];
        }
    } else if (pixelFormat.bits == 32) {
        for (uint32_t x = 0; x < width; ++x, out += 3) {
            const uint32_t c = rgb(static_cast<uint32_t>(pixels[4 * x]) | (static_cast<uint32_t>(pixels[4 * x + 1]) << 8) |
                                   (static_cast<uint32_t>(pixels[4 * x + 2]) << 16) |
                                   (static_cast<uint32_t>(pixels[4 * x + 3]) << 24));
            out[0] = static_cast<uint8_t>(c >> 16);
            out[1] = static_cast<uint8_t>(c >> 8);
            out[2] = static_cast<uint8_t>(c);
        }
    } else {
        // Reached for depths other than 16 and 32, including the 0 bits of an unset format.
        std::memset(out, 0, static_cast<size_t>(width) * 3);
    }
}

// Finds the lowest set bit and the length of the run above it: 0x07E0 gives shift 5 and 6 bits. A
// zero mask returns early, as the search for a set bit would find none.
RgbConverter::Channel RgbConverter::channelOf(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0) ++c.shift;
    while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1u) != 0) ++c.bits;
    return c;
}

// Expands a channel to eight bits, repeating its top bits below it.
uint32_t RgbConverter::expand(uint32_t pixel, const Channel& c) {
    // With 0 bits the loop below would not advance.
    if (c.bits == 0) return 0;
    const uint32_t v = (pixel & c.mask) >> c.shift;
    if (c.bits >= 8) return (v >> (c.bits - 8)) & 0xFF;
    uint32_t out = 0;
    // A 5-bit 22 gives 22 << 3 = 176, then 176 >> 5 = 5, together 181; the largest value, 31,
    // gives 255.
    for (int filled = 0; filled < 8; filled += c.bits) out |= (v << (8 - c.bits)) >> filled;
    return out & 0xFF;
}

}  // namespace orvex::platform
