// The port exports: each calls the processor's entry point and then does what
// the entry point says the display must do, so that drawing, presentation and
// their trace messages keep one order.
#include "display/presentation.h"
#include "gpu/ports.h"
#include "gpu/state.h"
#include "host/plugin_api.h"

namespace {

void carryOut(orvex::DisplayAction action) {
    switch (action) {
        case orvex::DisplayAction::None: break;
        case orvex::DisplayAction::Present: orvex::presentFrame(); break;
        case orvex::DisplayAction::ApplyMode: orvex::applyDisplayMode(); break;
    }
}

}  // namespace

extern "C" {

ORX_EXPORT void ORX_CALL GPUwriteData(uint32_t word) { orvex::writeDataPort(word); }

ORX_EXPORT void ORX_CALL GPUwriteStatus(uint32_t word) { carryOut(orvex::writeControlPort(word)); }

ORX_EXPORT uint32_t ORX_CALL GPUreadData(void) { return orvex::readDataPort(); }

ORX_EXPORT uint32_t ORX_CALL GPUreadStatus(void) { return orvex::readStatusPort(); }

ORX_EXPORT int32_t ORX_CALL GPUdmaChain(uint32_t* baseAddress, uint32_t address) {
    orvex::runDmaChain(baseAddress, address);
    return 0;
}

ORX_EXPORT void ORX_CALL GPUsetMode(uint32_t mode) { orvex::transferMode = mode; }

ORX_EXPORT uint32_t ORX_CALL GPUgetMode(void) { return orvex::transferMode; }

// A field that presents nothing still gives the window its look at what
// happened to it (a resize, an uncovered part), so that a picture that stays
// as it is for a while is drawn again where the window needs it.
ORX_EXPORT void ORX_CALL GPUupdateLace(void) {
    const orvex::DisplayAction action = orvex::advanceField();
    if (action == orvex::DisplayAction::None)
        orvex::serviceWindow();
    else
        carryOut(action);
}

ORX_EXPORT void ORX_CALL GPUsetHostMemorySize(uint32_t bytes) { orvex::setHostMemorySize(bytes); }

}  // extern "C"
