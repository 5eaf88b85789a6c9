/*
 * Zeroes the processor globals named in its one function, so values left in them by one test
 * cannot reach the next.
 */
#include "tests/support/processor_reset.h"

#include <cstring>

#include "gpu/state.h"

namespace orvex::test {

void resetProcessorState() {
    // Here sizeof counts the whole array only while vram is no pointer.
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
    packetLength = packetFill = 0;
}

}  // namespace orvex::test
