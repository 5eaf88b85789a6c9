/*
 * Defines the processor state that the ports and command handlers share, zero at load except for
 * hostMemorySize, and repeats those load values by hand in resetProcessorState, so an item added
 * here needs a line there too.
 */
#include "gpu/state.h"

#include <cstring>

namespace orvex {

alignas(64) VramPixel vram[kVramStoragePixels];

int32_t drawAreaLeft;
int32_t drawAreaTop;
int32_t drawAreaRight;
int32_t drawAreaBottom;
int32_t drawOffsetX;
int32_t drawOffsetY;
int32_t texPageX;
int32_t texPageY;
int32_t texColorMode;
int32_t semiTransMode;

DisplayMode pendingMode;
DisplayMode activeMode;
int32_t displayStartX;
int32_t displayStartY;
int32_t interlaceField;

uint32_t statusWord;
uint32_t dataLatch;
uint32_t transferMode;

ImageTransfer transfer;

uint32_t packetBuffer[kPacketBufferWords];
uint8_t packetCommand;
int32_t packetLength;
int32_t packetFill;

uint32_t hostMemorySize = kDefaultHostMemorySize;

void resetProcessorState() {
    // sizeof covers all 520 stored rows, so the spare rows are cleared as well.
    std::memset(vram, 0, sizeof vram);
    drawAreaLeft = drawAreaTop = drawAreaRight = drawAreaBottom = 0;
    drawOffsetX = drawOffsetY = 0;
    texPageX = texPageY = texColorMode = semiTransMode = 0;
    pendingMode = {};
    activeMode = {};
    displayStartX = displayStartY = interlaceField = 0;
    statusWord = dataLatch = transferMode = 0;
    transfer = {};
    std::memset(packetBuffer, 0, sizeof packetBuffer);
    packetCommand = 0;
    // Length 0 means idle, so a half-collected packet is dropped.
    packetLength = packetFill = 0;
    hostMemorySize = kDefaultHostMemorySize;
}

}  // namespace orvex
