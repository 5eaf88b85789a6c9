// The whole state of the emulated graphics processor: video memory, drawing
// environment, display state, port and transfer state, the packet assembler and
// the host-memory bound of DMA chains. One instance of each, module-wide, at its
// load value from loading on, never reset by the library.
#pragma once

#include <cstdint>

// The state is this module's own (nothing outside it links to it). Declared
// hidden, it is read at its own address, where the position-independent code
// would otherwise fetch that address from the global offset table first.
#if defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif

namespace orvex {

using VramPixel = uint16_t;

// Video memory: 1024 x 512 pixels, row-major, in storage of 1024 x 520 pixels.
// Rows 512-519 are spare: they absorb operations that run on in memory order
// past the last pixel of row 511 (long fill rows, texel reads, display rows).
inline constexpr int kVramWidth = 1024;
inline constexpr int kVramHeight = 512;
inline constexpr int kVramStorageRows = 520;
inline constexpr int kVramStoragePixels = kVramWidth * kVramStorageRows;

alignas(64) extern VramPixel vram[kVramStoragePixels];

// Keeps the top five bits of each 8-bit channel of a colour word
// (red bits 0-7, green 8-15, blue 16-23); the mask bit is 0.
constexpr VramPixel toVramPixel(uint32_t color) {
    return static_cast<VramPixel>(((color >> 3) & 0x001F) | ((color >> 6) & 0x03E0) | ((color >> 9) & 0x7C00));
}

// Drawing environment (commands E1-E5, and the textured polygons' page fields).
extern int32_t drawAreaLeft;
extern int32_t drawAreaTop;
extern int32_t drawAreaRight;
extern int32_t drawAreaBottom;
extern int32_t drawOffsetX;
extern int32_t drawOffsetY;
extern int32_t texPageX;
extern int32_t texPageY;
extern int32_t texColorMode;
extern int32_t semiTransMode;

struct DisplayMode {
    int32_t width;
    int32_t height;
    int32_t trueColor;
    int32_t interlace;
};

// Display state.
extern DisplayMode pendingMode;  // what control command 08 last asked for
extern DisplayMode activeMode;   // what the flip surfaces were last set up for
extern int32_t displayStartX;
extern int32_t displayStartY;
extern int32_t interlaceField;

// Port state.
extern uint32_t statusWord;
extern uint32_t dataLatch;
extern uint32_t transferMode;

inline constexpr uint32_t kStatusPowerOn = 0x74000000u;
inline constexpr uint32_t kStatusDownloadReady = 1u << 27;

// The one image transfer between the emulated program and video memory.
// The 16-bit fields wrap at 16 bits and compare as signed 16-bit values.
struct ImageTransfer {
    int16_t originX;
    int16_t originY;
    int16_t width;
    int16_t height;
    int16_t cursorX;
    int16_t cursorY;
    int16_t columnsLeft;
    int16_t rowsLeft;
    int32_t wordsLeft;  // downloads only
};
extern ImageTransfer transfer;

// Packet assembler.
inline constexpr int kPacketBufferWords = 100;
extern uint32_t packetBuffer[kPacketBufferWords];
extern uint8_t packetCommand;
extern int32_t packetLength;  // 0 while idle
extern int32_t packetFill;

// Host memory that DMA chains may read, in bytes. The classic interface carries
// no size, so hosts with more (or less) memory say so through an export.
inline constexpr uint32_t kDefaultHostMemorySize = 2u * 1024u * 1024u;
extern uint32_t hostMemorySize;

// Puts every item above back to its load value. Only tests and fuzz harnesses
// call it; the plug-in never resets its state.
void resetProcessorState();

// 16-bit wrapping helpers: the processor's 16-bit fields wrap explicitly.
constexpr int16_t wrap16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }
constexpr int16_t low16(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word)); }
constexpr int16_t high16(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word >> 16)); }

}  // namespace orvex

#if defined(__ELF__)
#pragma GCC visibility pop
#endif
