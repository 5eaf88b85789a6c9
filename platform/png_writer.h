// Writes 8-bit RGB images as PNG files (zlib-compressed, no filtering).
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::platform {

// rgb holds height rows of width pixels, three bytes each (R, G, B). scratch is
// reused between calls so that a caller writing many frames allocates once.
// Returns false when the file cannot be written completely.
bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch);

}  // namespace orvex::platform
