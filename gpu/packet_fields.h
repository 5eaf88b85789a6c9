// Decoders of the packet fields that several commands share: the vertex word,
// the texture word and the texture-page field.
#pragma once

#include <cstdint>

#include "gpu/state.h"

namespace orvex {

// A vertex word's x (bits 0-15) and y (bits 16-31) with the drawing offset
// added; the sums wrap to signed 16 bits.
struct Vertex {
    int16_t x;
    int16_t y;
};
inline Vertex decodeVertex(uint32_t word) {
    return {wrap16(low16(word) + drawOffsetX), wrap16(high16(word) + drawOffsetY)};
}

// A texture word: texel u in bits 0-7 and v in 8-15; in its upper half the
// palette position, x in 16-pixel steps in bits 16-21 and y in bits 22-30.
constexpr int16_t texU(uint32_t word) { return static_cast<int16_t>(word & 0xFF); }
constexpr int16_t texV(uint32_t word) { return static_cast<int16_t>((word >> 8) & 0xFF); }
constexpr int16_t clutX(uint32_t word) { return static_cast<int16_t>((word >> 12) & 0x3F0); }
constexpr int16_t clutY(uint32_t word) { return static_cast<int16_t>((word >> 22) & 0x1FF); }

// A texture-page field: command E1's low bits, or the upper half of a
// textured polygon's second texture word. takeTexturePage sets the page from
// it: x in 64-pixel steps (bits 0-3), y 256 (bit 4) plus 512 (bit 11), and the
// texture colour mode (bits 7-8). Bits 5-6 are the semi-transparency mode,
// which command E1 and textured quads also take (textured triangles do not).
inline void takeTexturePage(uint32_t field) {
    texPageX = static_cast<int32_t>(field & 0xF) * 64;
    texPageY = 256 * static_cast<int32_t>((field >> 4) & 1) + 512 * static_cast<int32_t>((field >> 11) & 1);
    texColorMode = static_cast<int32_t>((field >> 7) & 3);
}
constexpr int32_t semiTransOf(uint32_t field) { return static_cast<int32_t>((field >> 5) & 3); }

}  // namespace orvex
