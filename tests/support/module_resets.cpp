// Load-state resets of the modules other than the processor (whose reset,
// resetProcessorState, is defined beside its state in gpu/state.cpp).
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "display/converters.h"
#include "display/device.h"
#include "host/settings.h"
#include "platform/backends.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_message_box.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"

namespace orvex::test {

void resetRasterState() {
    std::memset(&spanBuffer, 0, sizeof spanBuffer);
    spanTouchedTop = 0;
    spanTouchedBottom = kVramHeight - 1;
    std::memset(textureStage, 0, sizeof textureStage);
    std::memset(stageU, 0, sizeof stageU);
    std::memset(stageV, 0, sizeof stageV);
}

void resetDisplayState() {
    deviceOpen = 0;
    mode16Available = 0;
    mode32Available = 0;
    directDraw = nullptr;
    primarySurface = nullptr;
    backSurface = nullptr;
    displayDriverInUse = nullptr;
    surfaceDesc = {};
    lastResult = 0;
    // The variable is read again at every reset, so a test that changes it sees the effect after
    // the next one. Only the exact value "1" selects the scalar converters; the null check comes
    // first because a string_view cannot be built from null.
    const char* scalar = std::getenv("ORVEX_SCALAR");
    setScalarConverters(scalar != nullptr && std::string_view(scalar) == "1");
    platform::setDisplayDriver(nullptr);
    platform::headlessDisplay().reset();
    platform::setMessageBox(nullptr);
    platform::clearShownMessageBoxes();
}

void resetHostState() {
    // Assigning {} brings back any default member values, which zeroing the bytes would lose.
    settings = {};
    platform::setSettingsStore(nullptr);
    platform::setDialogDriver(nullptr);
}

}  // namespace orvex::test
