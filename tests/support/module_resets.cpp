// Load-state resets of the modules other than the processor. Each module's owner
// keeps its reset here, beside the declarations it needs.
#include <cstring>

#include "display/device.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"
#include "host/settings.h"
#include "platform/dialog_driver.h"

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
}

void resetHostState() {
    settings = {};
    setSettingsStore(nullptr);
    platform::setDialogDriver(nullptr);
}

}  // namespace orvex::test
