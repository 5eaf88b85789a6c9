#include "display/device.h"

namespace orvex {

int32_t deviceOpen;
int32_t mode16Available;
int32_t mode32Available;

}  // namespace orvex
