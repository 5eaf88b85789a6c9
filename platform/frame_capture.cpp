#include "platform/frame_capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/png_writer.h"

namespace orvex::platform {

bool FrameCapture::setDir(const char* name) {
    folder.clear();
    if (name == nullptr || *name == '\0') return true;
    std::error_code error;
    std::filesystem::create_directories(name, error);
    if (!std::filesystem::is_directory(name, error)) return false;
    folder = name;
    rgb.resize(static_cast<size_t>(MemorySurfaces::kWidth) * MemorySurfaces::kHeight * 3);
    return true;
}

void FrameCapture::setDirFromEnvironment() {
    const char* name = std::getenv("ORVEX_CAPTURE_DIR");
    if (name != nullptr && *name != '\0' && !setDir(name))
        std::fprintf(stderr, "orvex: cannot capture frames into \"%s\"\n", name);
}

void FrameCapture::write(const MemorySurfaces& chain, int buffer, uint64_t frame) {
    uint8_t* out = rgb.data();
    for (uint32_t y = 0; y < MemorySurfaces::kHeight; ++y) {
        for (uint32_t x = 0; x < MemorySurfaces::kWidth; ++x) {
            const uint32_t p = chain.rgb(buffer, x, y);
            *out++ = static_cast<uint8_t>(p >> 16);
            *out++ = static_cast<uint8_t>(p >> 8);
            *out++ = static_cast<uint8_t>(p);
        }
    }
    char path[4096];
    const int length =
        std::snprintf(path, sizeof path, "%s/frame-%05llu.png", folder.c_str(), static_cast<unsigned long long>(frame));
    const bool written = length > 0 && static_cast<size_t>(length) < sizeof path &&
                         writePngRgb(path, rgb.data(), MemorySurfaces::kWidth, MemorySurfaces::kHeight, scratch);
    if (!written) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            std::fprintf(stderr, "orvex: cannot write captured frame %s\n", path);
        }
    }
}

}  // namespace orvex::platform
