// Frame capture for the in-memory display drivers: each shown frame of a flip
// chain written as a numbered PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_surfaces.h"

namespace orvex::platform {

// Frames that any capture in the process could not write.
uint32_t captureFailures();

// Writes shown frames into a folder as frame-NNNNN.png.
class FrameCapture {
public:
    // Null or empty stops capturing. Frames an earlier run left in the folder
    // (frame-NNNNN.png) are removed, so the folder holds this run's alone.
    // False (and stopped) when the folder cannot be created or used.
    bool setDir(const char* folder);
    // The folder named by ORVEX_CAPTURE_DIR, if any; warns when it is unusable.
    void setDirFromEnvironment();
    const std::string& dir() const { return folder; }
    bool active() const { return !folder.empty(); }
    // Writes the given buffer of the chain as frame number frame. A frame that
    // cannot be written leaves no file; it is traced (level 99), counted, and
    // the first such frame is said on standard error.
    void write(const MemorySurfaces& chain, int buffer, uint64_t frame);

private:
    std::string folder;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> scratch;
};

}  // namespace orvex::platform
