/*
 * Converts a rectangle of 16-bit video memory to packed RGB rows and moves such images to and from
 * PNG files. vramToRgb() fills a buffer that writeImage() can take as it stands, three bytes a
 * pixel with no padding between rows, and readImage() returns the same layout. File failures come
 * back as false plus a message that names the path.
 */
#include "tools/images.h"

#include <cerrno>
#include <cstring>

#include "platform/png_writer.h"

#if defined(ORVEX_HAVE_PNG)
#  include <png.h>
#endif

namespace orvex::tools {

void vramToRgb(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               std::vector<uint8_t>& rgb) {
    // The zero fill is what makes rows below 511 black, since the loop stops there. Columns wrap
    // instead: x = 1020 with width 8 reads 1020 to 1023, then 0 to 3.
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    for (uint32_t row = 0; row < height && y + row < kVramHeight; ++row) {
        const uint16_t* line = vram + static_cast<size_t>(y + row) * kVramWidth;
        uint8_t* out = &rgb[static_cast<size_t>(row) * width * 3];
        for (uint32_t column = 0; column < width; ++column, out += 3) pixelToRgb(line[(x + column) % kVramWidth], out);
    }
}

bool writeImage(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                std::string& error) {
    std::vector<uint8_t> scratch;
    // Keeps an earlier call's code out of the message below.
    errno = 0;
    if (platform::writePngRgb(path.c_str(), rgb.data(), width, height, scratch)) return true;
    error = "cannot write " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

bool readImage(const std::string& path, std::vector<uint8_t>& rgb, uint32_t& width, uint32_t& height,
               std::string& error) {
#if defined(ORVEX_HAVE_PNG)
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // PNG_IMAGE_SIZE depends on the format, so this comes before the buffer is sized.
    image.format = PNG_FORMAT_RGB;
    width = image.width;
    height = image.height;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
#else
    (void)rgb;
    width = height = 0;
    error = "cannot read " + path + ": this gpuhost was built without libpng";
    return false;
#endif
}

}  // namespace orvex::tools
