// Saves the whole of video memory as the next free numbered 24-bit bitmap.
#pragma once

#include <cstdint>

namespace orvex {

// 0 when the file was written whole; -1 when it could not be created or
// written, and then no file is left.
int32_t writeSnapshot();

}  // namespace orvex
