#include "platform/frame_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "gpu/trace.h"
#include "platform/png_writer.h"

namespace orvex::platform {

namespace {

uint32_t failedFrames = 0;

// frame-NNNNN.png, the names this capture gives its files.
bool isFrameName(const std::string& name) {
    if (name.size() < 15 || name.rfind("frame-", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (size_t i = 6; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

uint32_t captureFailures() { return failedFrames; }

bool FrameCapture::setDir(const char* name) {
    folder.clear();
    if (name == nullptr || *name == '\0') return true;
    std::error_code error;
    std::filesystem::create_directories(name, error);
    if (!std::filesystem::is_directory(name, error)) return false;
    // Frames of an earlier, longer run would read as this run's.
    for (const auto& entry : std::filesystem::directory_iterator(name, error))
        if (isFrameName(entry.path().filename().string())) std::filesystem::remove(entry.path(), error);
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
    const size_t stride = static_cast<size_t>(MemorySurfaces::kWidth) * 3;
    for (uint32_t y = 0; y < MemorySurfaces::kHeight; ++y) chain.rgbRow(buffer, y, rgb.data() + y * stride);
    char path[4096];
    const int length =
        std::snprintf(path, sizeof path, "%s/frame-%05llu.png", folder.c_str(), static_cast<unsigned long long>(frame));
    errno = 0;
    const bool written = length > 0 && static_cast<size_t>(length) < sizeof path &&
                         writePngRgb(path, rgb.data(), MemorySurfaces::kWidth, MemorySurfaces::kHeight, scratch);
    if (written) return;
    // Nothing of the frame is left; each failure is traced and counted, and
    // the first is said on standard error.
    const char* reason = errno != 0 ? std::strerror(errno) : "name too long";
    ++failedFrames;
    gpuTrace(99, "capture: cannot write %s: %s", path, reason);
    if (failedFrames == 1) std::fprintf(stderr, "orvex: cannot write captured frame %s: %s\n", path, reason);
}

}  // namespace orvex::platform
