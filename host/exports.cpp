// Identification, lifecycle and dialog exports. Identification, the dialogs and
// GPUtest need no initialisation and work at any time after loading. No C++
// exception leaves an export: the few calls that can allocate are guarded.
#include "display/device.h"
#include "display/snapshot.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "platform/frame_capture.h"
#include "host/dialogs.h"
#include "host/plugin_api.h"
#include "host/settings.h"

namespace {

// Frames still being written by the capture's threads are finished here and
// in GPUclose, and the threads end, so none outlives the host's use of the
// plug-in.
void finishCapture() {
    try {
        orvex::platform::finishCapturedFrames();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

ORX_EXPORT const char* ORX_CALL ORXgetLibName(void) { return "Software Driver"; }
ORX_EXPORT uint32_t ORX_CALL ORXgetLibType(void) { return 2; }
ORX_EXPORT uint32_t ORX_CALL ORXgetLibVersion(void) { return 65798; }  // 1.1.6

ORX_EXPORT int32_t ORX_CALL GPUinit(void) {
    try {
        // Without a display device nothing else happens: the settings stay
        // unread and the status word keeps its load value.
        if (orvex::probeDisplayModes() != 0) return -1;
    } catch (...) {
        return -1;
    }
    try {
        orvex::loadSettings();
    } catch (...) {
        // Settings that cannot be read are missing settings.
    }
    orvex::statusWord = orvex::kStatusPowerOn;
    return 0;
}

ORX_EXPORT int32_t ORX_CALL GPUshutdown(void) {
    finishCapture();
    return 0;
}

ORX_EXPORT int32_t ORX_CALL GPUopen(void* window) {
    try {
        return orvex::openDisplay(window);
    } catch (...) {
        return -1;
    }
}

ORX_EXPORT int32_t ORX_CALL GPUclose(void) {
    int32_t result = 0;
    try {
        result = orvex::closeDisplay();
    } catch (...) {
    }
    finishCapture();
    return result;
}

ORX_EXPORT int32_t ORX_CALL GPUconfigure(void) {
    try {
        orvex::ConfigDialog dialog(&orvex::settings);
        dialog.doModal();
    } catch (...) {
    }
    return 0;
}

ORX_EXPORT void ORX_CALL GPUabout(void) {
    try {
        orvex::AboutDialog dialog;
        dialog.doModal();
    } catch (...) {
    }
}

ORX_EXPORT int32_t ORX_CALL GPUtest(void) { return 0; }

ORX_EXPORT int32_t ORX_CALL GPUtakeSnapshot(void) {
    try {
        return orvex::writeSnapshot();
    } catch (...) {
        return -1;
    }
}

ORX_EXPORT const uint16_t* ORX_CALL GPUvideoMemory(void) { return orvex::vram; }

ORX_EXPORT uint32_t ORX_CALL GPUframesShown(void) { return static_cast<uint32_t>(orvex::framesShown); }

ORX_EXPORT uint32_t ORX_CALL GPUcaptureFailures(void) { return orvex::platform::captureFailures(); }

}  // extern "C"
