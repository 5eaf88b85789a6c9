// Writes 8-bit RGB images as PNG files.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::platform {

// How rows are filtered before compression. Both decode to the same pixels.
enum class PngRowFilters {
    None,          // every row unfiltered (the reference)
    UpForRepeats,  // a row equal to the one above as "up" (all zeros), others unfiltered
    UpOrSub,       // a row equal to the one above as "up", others "sub" (each byte minus the one a pixel left)
};

// What compresses the filtered rows. Both give valid files of the same pixels,
// with different bytes.
enum class PngEncoder {
    Fast,  // platform/fast_deflate: a few times faster than zlib at level 1 on captured frames
    Zlib,  // zlib at level 1 (the reference)
};

// Where the rows of an image come from: rows(context, y, count, out) writes
// rows y to y + count - 1, each width pixels of three bytes (R, G, B), one
// after the other at out.
struct PngRowSource {
    void (*rows)(void* context, uint32_t y, uint32_t count, uint8_t* out);
    void* context;
};

// Writes an image of width x height pixels whose rows come from source, asking
// for a band of rows at a time, in order. scratch and the outcome as for
// writePngRgb below.
bool writePng(const char* path, uint32_t width, uint32_t height, PngRowSource source, std::vector<uint8_t>& scratch,
              PngEncoder encoder = PngEncoder::Fast);
bool writePng(const char* path, uint32_t width, uint32_t height, PngRowSource source, std::vector<uint8_t>& scratch,
              PngRowFilters filters, PngEncoder encoder);

// rgb holds height rows of width pixels, three bytes each (R, G, B). scratch is
// reused between calls so that a caller writing many frames allocates once.
// The file is written as path.part and renamed to path once complete: false
// (errno saying why, where the system said) when it could not be, and then no
// file of either name is left. Each encoder filters the rows the way it
// compresses best and fastest: the fast one UpOrSub, zlib UpForRepeats.
bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngEncoder encoder = PngEncoder::Fast);
bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngRowFilters filters, PngEncoder encoder);

}  // namespace orvex::platform
