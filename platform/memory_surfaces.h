// The flip chain both in-memory display drivers keep: two 640 x 480 blocks of
// surface memory and the primary and back surface records that exchange them on
// each flip, with the chain's pixel format, colour fill, lock description and
// read-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/display_driver.h"

namespace orvex::platform {

// A surface's pixel layout: all that converting its rows to RGB needs, so that
// a copy of a frame can be converted away from its chain.
struct PixelFormat {
    uint32_t bits = 0;  // 16 or 32; 0 before any chain
    uint32_t red = 0, green = 0, blue = 0;
    bool operator==(const PixelFormat&) const = default;
};

// Converts rows of one pixel format to 8-bit R, G, B, each channel expanded
// from its mask by repeating its top bits below it. The reference converts a
// 16-bit pixel through a table of all 65536 values; the fast path ORs two
// 256-entry tables, one per byte (the expansion only shifts and ORs bits, so a
// pixel's colour is the OR of its two bytes' colours), and stores four pixels
// as three 32-bit words; X1R5G5B5 and R5G6B5 take SSSE3 arithmetic instead
// where the processor has it. The tables are made when the format is set.
class RgbConverter {
public:
    RgbConverter();
    // Rebuilds the tables only when the format changes.
    void setFormat(const PixelFormat& format);
    const PixelFormat& format() const { return pixelFormat; }
    // width pixels of the format from pixels (little-endian) as width × 3
    // bytes at out; zeros for a format of 0 bits.
    void row(const uint8_t* pixels, uint32_t width, uint8_t* out) const;
    // height rows of width pixels, pitch bytes apart, as rows of width × 3
    // bytes at out. A row whose pixels equal the row above's is a copy of the
    // row above's output, and the zero pixels at a row's end are cleared.
    void frame(const uint8_t* pixels, size_t pitch, uint32_t width, uint32_t height, uint8_t* out) const;
    // The per-pixel table conversion, one row at a time, for everything: the
    // reference the fast path is checked against. Set from ORVEX_SCALAR=1.
    void setReference(bool on) { reference = on; }
    // One pixel value as 0xRRGGBB.
    uint32_t rgb(uint32_t pixel) const;

private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
    };
    static Channel channelOf(uint32_t mask);
    static uint32_t expand(uint32_t pixel, const Channel& channel);
    void rowReference(const uint8_t* pixels, uint32_t width, uint8_t* out) const;
    void row16(const uint8_t* pixels, uint32_t width, uint8_t* out) const;
    // X1R5G5B5 and R5G6B5 with SSSE3, eight pixels a step: 0 when not taken,
    // else 5 or 6 green bits.
    void rowSsse3(const uint8_t* pixels, uint32_t width, uint8_t* out) const;
    int ssse3Green = 0;

    PixelFormat pixelFormat;
    Channel channels[3];  // red, green, blue
    std::vector<uint32_t> rgbOf16;  // 16-bit formats: 0xRRGGBB of every pixel value
    // 16-bit formats: the colour of a low and of a high byte, R, G, B in
    // memory order (R in the low byte).
    uint32_t bytesOfLow[256] = {};
    uint32_t bytesOfHigh[256] = {};
    bool reference;
};

class MemorySurfaces {
public:
    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 480;

    struct Surface {
        const char* role = nullptr;  // "primary" or "back": the object, not the memory
        bool alive = false;
        bool lost = false;
        int buffer = 0;  // which memory block it shows now
    };

    Surface primary{"primary", false, false, 0};
    Surface back{"back", false, false, 1};

    // No chain, no memory, no pixel format.
    void reset();
    bool held() const { return primary.alive || back.alive; }
    // The live surface record behind a handle; null for anything else.
    Surface* surfaceOf(DisplaySurface* s);

    // A new chain at bits (16 or 32) per pixel: 16-bit surfaces are R5G6B5 when
    // rgb565 is set, else X1R5G5B5; 32-bit ones X8R8G8B8. Rows are padded by
    // pitchPadding bytes. The primary surface is live, the back buffer is not
    // yet handed out.
    void create(uint32_t bits, bool rgb565, uint32_t pitchPadding);
    // The two surfaces exchange their memory.
    void flip();
    // Every pixel of s's memory set to color's low bytes.
    void fill(const Surface& s, uint32_t color);
    // What a lock of s reports: size, pitch, memory and pixel format.
    void describe(const Surface& s, SurfaceDesc& desc);

    uint32_t bits() const { return converter.format().bits; }
    int32_t pitch() const { return surfacePitch; }
    // The pixel value as stored; 0 outside the surface or before any chain.
    uint32_t pixel(int buffer, uint32_t x, uint32_t y) const;
    // The same as 8-bit R, G, B in 0xRRGGBB, expanded from the masks.
    uint32_t rgb(int buffer, uint32_t x, uint32_t y) const;
    // The memory block, or null before any chain.
    const uint8_t* bytes(int buffer) const;
    // count rows of a buffer from row y as 8-bit R, G, B bytes, converted as
    // rgb() does, kWidth × 3 bytes a row one after the other (all zeros when
    // the rows reach outside the buffer).
    void rgbRows(int buffer, uint32_t y, uint32_t count, uint8_t* out) const;
    // The chain's pixel format; 0 bits before any chain.
    const PixelFormat& format() const { return converter.format(); }

private:
    std::vector<uint8_t> memory[2];
    int32_t surfacePitch = 0;
    RgbConverter converter;
};

}  // namespace orvex::platform
