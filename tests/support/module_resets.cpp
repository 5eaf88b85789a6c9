// Load-state resets of the modules other than the processor. Each module's owner
// keeps its reset here, beside the declarations it needs.
#include "display/device.h"

namespace orvex::test {

void resetRasterState() {}

void resetDisplayState() {
    deviceOpen = 0;
    mode16Available = 0;
    mode32Available = 0;
}

void resetHostState() {}

}  // namespace orvex::test
