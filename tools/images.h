// Images the host tool writes and compares: video memory and its display area
// as RGB, PNG files written under a temporary name and renamed into place, and
// PNG files read back for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::tools {

inline constexpr uint32_t kVramWidth = 1024;
inline constexpr uint32_t kVramHeight = 512;

// 8-bit RGB of a 15-bit video-memory pixel (each channel's five bits widened
// to eight, as the display's 32-bit conversion does).
inline void pixelToRgb(uint16_t pixel, uint8_t* rgb) {
    const uint32_t r = pixel & 0x1F, g = (pixel >> 5) & 0x1F, b = (pixel >> 10) & 0x1F;
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 3 | g >> 2);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

// The width x height rectangle of video memory from (x, y), as RGB rows;
// columns past 1023 continue at column 0, rows past 511 read as black.
void vramToRgb(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               std::vector<uint8_t>& rgb);

// Writes an RGB image as path.part, then renames it to path. False (with the
// reason in error, and no file left) when it could not be written completely.
bool writeImage(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                std::string& error);

// Reads a PNG file as 8-bit RGB. False with the reason when it cannot.
bool readImage(const std::string& path, std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height,
               std::string& error);

}  // namespace orvex::tools
