// The three converters from the display area of video memory into a locked back
// buffer. Each reads vram from (displayStartX, displayStartY) as runs of width
// pixels per display row (a run past column 1023 goes on in the next row) and
// writes row after row from destination, leaving rowGap bytes between the end of
// one written row and the start of the next.
#pragma once

#include <cstdint>

namespace orvex {

// Pixel layouts of a 16-bit screen. X1R5G5B5 is the one the display is written
// in; R5G6B5 is used when the locked surface reports those channel masks.
enum class Surface16Format { X1R5G5B5, R5G6B5 };

// VramPixel (red bits 0-4, green 5-9, blue 10-14, mask 15) to the screen formats.
constexpr uint16_t toSurface16(uint16_t p) {
    return static_cast<uint16_t>((p & 0x03E0) | ((p & 0x7C00) >> 10) | ((p & 0x001F) << 10));
}
constexpr uint16_t toSurface565(uint16_t p) {
    // Green's five bits become the top of six, its top bit repeated below them.
    return static_cast<uint16_t>(((p & 0x001F) << 11) | ((p & 0x03E0) << 1) | ((p & 0x0200) >> 4) | ((p >> 10) & 0x1F));
}
constexpr uint32_t toSurface32(uint16_t p) {
    return (static_cast<uint32_t>(p & 0x001F) << 19) | (static_cast<uint32_t>(p & 0x03E0) << 6) |
           (static_cast<uint32_t>(p & 0x7C00) >> 7);
}

// 240-line display on a 16-bit screen: up to 239 source rows, each stored into
// two surface rows; VRAM row 511 is never shown.
void convertLinesDoubled16(uint8_t* destination, int32_t rowGap, int32_t width,
                           Surface16Format format = Surface16Format::X1R5G5B5);

// 480-line display on a 16-bit screen: up to 480 rows; VRAM row 511 is never shown.
void convertLines16(uint8_t* destination, int32_t rowGap, int32_t width,
                    Surface16Format format = Surface16Format::X1R5G5B5);

// Either height on a 32-bit screen: activeMode.height rows, cut at VRAM row 511.
void convertLines32(uint8_t* destination, int32_t rowGap, int32_t width);

// X1R5G5B5 pixels (bit 15 ignored) to X8R8G8B8 ones, the top byte zero: each
// five-bit channel becomes eight bits with its top three bits repeated below
// it. Used to put 16-bit frames into a 32-bit window; count pixels from in to
// out, on the path the converters use.
void widenX1R5G5B5(const uint16_t* in, uint32_t* out, int32_t count);

// How the converters do their work. Scalar converts one pixel at a time and is
// the reference; the packed paths give identical bytes: Words64 works on 64-bit
// words of four pixels in plain C++, Sse2 and Avx2 on 128- and 256-bit registers
// (x86 only, where the processor has them). The fastest available one is used,
// or Scalar when the environment variable ORVEX_SCALAR is 1.
enum class ConverterPath { Scalar, Words64, Sse2, Avx2 };
bool converterPathAvailable(ConverterPath path);
bool setConverterPath(ConverterPath path);  // false, and no change, when not available
ConverterPath converterPath();

// Scalar on or off (off: the fastest available path).
bool scalarConverters();
void setScalarConverters(bool scalar);

}  // namespace orvex
