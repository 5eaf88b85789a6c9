// Drawing-environment commands E1-E6.
#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "gpu/trace.h"

namespace orvex {

void cmdTexturePage(const uint32_t* packet) {
    const uint32_t word = packet[0];
    takeTexturePage(word);
    semiTransMode = semiTransOf(word);
    gpuTrace(77, " CMD: TPage: %d,%d TP=%d ABR=%d REST=%x\n", texPageX, texPageY, texColorMode, semiTransMode,
             (word >> 9) & 0x7FFF);
}

// Texture windows are not applied: textures are never masked or repeated.
void cmdTextureWindow(const uint32_t* packet) { gpuTrace(77, "CDM: TWin: %x *NI*", packet[0] & 0xFFFFFF); }

void cmdDrawAreaStart(const uint32_t* packet) {
    drawAreaLeft = static_cast<int32_t>(packet[0] & 0x3FF);
    drawAreaTop = static_cast<int32_t>((packet[0] >> 10) & 0x1FF);
    gpuTrace(77, " CMD: DrawArea Start %d,%d %x", drawAreaLeft, drawAreaTop, packet[0]);
}

void cmdDrawAreaEnd(const uint32_t* packet) {
    drawAreaRight = static_cast<int32_t>(packet[0] & 0x3FF);
    drawAreaBottom = static_cast<int32_t>((packet[0] >> 10) & 0x1FF);
    gpuTrace(77, " CMD: DrawArea End %d,%d", drawAreaRight, drawAreaBottom);
}

// The offsets are unsigned: a negative offset arrives as a large positive one.
void cmdDrawOffset(const uint32_t* packet) {
    drawOffsetX = static_cast<int32_t>(packet[0] & 0x3FF);
    drawOffsetY = static_cast<int32_t>((packet[0] >> 11) & 0x1FF);
    gpuTrace(77, " CMD: Draw Offset %d,%d", drawOffsetX, drawOffsetY);
}

// The mask bit is never set or tested by drawing.
void cmdMaskSetting(const uint32_t* packet) { gpuTrace(77, " CMD: STP: %x", packet[0] & 0xFFFFFF); }

}  // namespace orvex
