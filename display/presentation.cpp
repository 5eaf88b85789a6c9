#include "display/presentation.h"

#include "display/device.h"
#include "gpu/state.h"

namespace orvex {

void presentFrame() {
    if (deviceOpen == 0) return;
}

void applyDisplayMode() {
    if (activeMode.height == pendingMode.height && activeMode.width == pendingMode.width &&
        activeMode.trueColor == pendingMode.trueColor && activeMode.interlace == pendingMode.interlace)
        return;
    activeMode = pendingMode;
    presentFrame();
}

}  // namespace orvex
