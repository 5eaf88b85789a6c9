// The display device: probe, open, close and the common failure path.
#pragma once

#include <cstdint>

namespace orvex {

extern int32_t deviceOpen;       // 1 from a successful open to the next close
extern int32_t mode16Available;  // the probe found 640 x 480 RGB at 16 bits
extern int32_t mode32Available;  // the probe found 640 x 480 RGB at 32 bits

}  // namespace orvex
