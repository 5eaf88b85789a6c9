// Writes 8-bit RGB images as PNG files.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::platform {

// How rows are filtered before compression. Both decode to the same pixels.
enum class PngRowFilters {
    None,          // every row unfiltered (the reference)
    UpForRepeats,  // a row equal to the one above as "up" (all zeros), others unfiltered
};

// rgb holds height rows of width pixels, three bytes each (R, G, B). scratch is
// reused between calls so that a caller writing many frames allocates once.
// The file is written as path.part and renamed to path once complete: false
// (errno saying why, where the system said) when it could not be, and then no
// file of either name is left.
bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngRowFilters filters = PngRowFilters::UpForRepeats);

}  // namespace orvex::platform
