// The display device: probe, open, close and the common failure path.
#pragma once

#include <cstdint>

namespace orvex {

extern int32_t deviceOpen;       // 1 from a successful open to the next close
extern int32_t mode16Available;  // the probe found 640 x 480 RGB at 16 bits
extern int32_t mode32Available;  // the probe found 640 x 480 RGB at 32 bits

}  // namespace orvex

namespace orvex {

// The display work of the lifecycle exports. probeDisplayModes is GPUinit's
// first step; openDisplay and closeDisplay are the bodies of GPUopen and GPUclose.
int32_t probeDisplayModes();      // 0, or -1 when no device object can be created
int32_t openDisplay(void* window);  // 0, or -1 after the failure path
int32_t closeDisplay();           // always 0

}  // namespace orvex
