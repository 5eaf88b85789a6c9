// The control port, status and data read-back and the per-field notification.
#include "gpu/commands.h"
#include "gpu/ports.h"
#include "gpu/state.h"
#include "gpu/trace.h"

namespace orvex {

// Indexed by bits 0-1 of the display-mode parameter, so each of the four possible values has an
// entry.
constexpr int32_t displayWidthTable[4] = {256, 320, 512, 640};

namespace {

DisplayAction setDisplayMode(uint32_t parameter) {
    const int32_t baseWidth = displayWidthTable[parameter & 3];
    int32_t width = baseWidth;
    // Bit 6 selects the wider variant of the two narrow modes and leaves 512 and 640 alone:
    // parameter 0x41 picks 320 and makes it 384, 0x40 turns 256 into 352.
    if (parameter & 0x40) {
        if (width == 320) width = 384;
        else if (width == 256) width = 352;
    }
    // Only pendingMode changes here; command 05 and advanceField go on testing activeMode until
    // the caller has carried out ApplyMode.
    pendingMode.width = width;
    pendingMode.height = (parameter & 0x4) ? 480 : 240;
    pendingMode.trueColor = static_cast<int32_t>((parameter >> 4) & 1);
    pendingMode.interlace = static_cast<int32_t>((parameter >> 5) & 1);
    gpuTrace(77, "!GPU! DISPLAY SET: W=%d Wo=%d H=%d TRUE=%d LACE=%d\n", pendingMode.width, baseWidth,
             pendingMode.height, pendingMode.trueColor, pendingMode.interlace);
    return DisplayAction::ApplyMode;
}

}  // namespace

DisplayAction writeControlPort(uint32_t word) {
    const uint32_t parameter = word & 0xFFFFFF;
    switch (word >> 24) {
        case 0x04:
            gpuTrace(77, " GPU_S: TR_MODE: %x\n", parameter);
            // Mode 3 has bit 0 set, which sends data-port words to the upload branch of
            // writeDataPort. Parameters other than 0 and 2 leave the mode as it was.
            if (parameter == 0) transferMode = 0;
            else if (parameter == 2) transferMode = 3;
            break;
        case 0x05:
            // Ten bits each, x lowest: parameter 0x3C000 gives x 0 and y 240.
            displayStartX = static_cast<int32_t>(parameter & 0x3FF);
            displayStartY = static_cast<int32_t>((parameter >> 10) & 0x3FF);
            gpuTrace(77, " GPU_S: DISPLAY SET: X=%d Y=%d\n", displayStartX, displayStartY);
            return activeMode.interlace == 0 ? DisplayAction::Present : DisplayAction::None;
        case 0x08:
            return setDisplayMode(parameter);
        case 0x10:
            dataLatch = 2;
            break;
        default:
            gpuTrace(77, "STATUS=%08x\n", word);
            break;
    }
    return DisplayAction::None;
}

uint32_t readStatusPort() {
    // Bit 31 is worked out on each read, set for field 0 and clear for field 1; statusWord itself
    // is not changed.
    return interlaceField == 0 ? (statusWord | 0x80000000u) : (statusWord & 0x7FFFFFFFu);
}

uint32_t readDataPort() {
    if (transferMode != 2) return dataLatch;
    return readDownloadWord();
}

DisplayAction advanceField() {
    if (activeMode.interlace == 0) return DisplayAction::None;
    interlaceField = interlaceField == 0 ? 1 : 0;
    // The field has flipped by now even if no mode is in use yet (width and height 0); only the
    // presentation is held back.
    if (activeMode.width > 0 && activeMode.height > 0) {
        gpuTrace(0, "UPDATING LACE");
        return DisplayAction::Present;
    }
    return DisplayAction::None;
}

}  // namespace orvex
