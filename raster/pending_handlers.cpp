// Temporary: handlers whose rasteriser is still being written. Each definition
// moves out of this file as its real one lands; the file then goes away.
#include "gpu/commands.h"

namespace orvex {


}  // namespace orvex
