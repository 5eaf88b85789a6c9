#include "gpu/state.h"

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

}  // namespace orvex
