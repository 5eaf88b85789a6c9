// Frame capture for the in-memory display drivers: each shown frame of a flip
// chain written as a numbered PNG file.
//
// Compressing a frame costs more than drawing it does, so by default the call
// that shows a frame only copies the surface into a buffer of a small pool and
// worker threads convert, compress and write it. With one thread, when all
// buffers are in use, the call writes a queued frame itself rather than wait.
// The threads start with the first captured frame and stop in
// finishCapturedFrames, which GPUclose and GPUshutdown call (and which also
// write queued frames on the calling thread); with no capture asked for there
// are none. With zero
// threads (ORVEX_CAPTURE_THREADS=0) every frame is written inside the call
// that shows it, the reference. Either way the files, their names and bytes
// and the failures reported are the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_surfaces.h"
#include "platform/png_writer.h"

namespace orvex::platform {

// Frames that any capture in the process could not write, as far as known:
// a frame still being written counts once it has failed and this or another
// capture call has seen it.
uint32_t captureFailures();

// Threads that write captured frames; 0 writes each frame in the call that
// shows it. The default comes from ORVEX_CAPTURE_THREADS, else from the
// number of processors the process may run on (one less, at least 1); at
// most 8 either way. Setting it first finishes every pending frame.
unsigned captureThreads();
void setCaptureThreads(unsigned count);

// What compresses captured frames: the fast encoder unless
// ORVEX_CAPTURE_ENCODER is zlib (the reference). Setting it first finishes
// every pending frame.
PngEncoder captureEncoder();
void setCaptureEncoder(PngEncoder encoder);

// Waits until every captured frame is written or has failed, reports the
// failures (on this thread) and stops the threads.
void finishCapturedFrames();

// Writes shown frames into a folder as frame-NNNNN.png.
class FrameCapture {
public:
    // Null or empty stops capturing. Frames an earlier run left in the folder
    // (frame-NNNNN.png) are removed, so the folder holds this run's alone.
    // False (and stopped) when the folder cannot be created or used. Frames
    // still pending are finished first.
    bool setDir(const char* folder);
    // The folder named by ORVEX_CAPTURE_DIR, if any; warns when it is unusable.
    void setDirFromEnvironment();
    const std::string& dir() const { return folder; }
    bool active() const { return !folder.empty(); }
    // Writes the given buffer of the chain as frame number frame. A frame that
    // cannot be written leaves no file; it is traced (level 99), counted, and
    // the first such frame is said on standard error. With threads that
    // happens at a later capture call or at finishCapturedFrames, always on
    // the calling thread and in the order of the frames.
    void write(const MemorySurfaces& chain, int buffer, uint64_t frame);

private:
    std::string folder;
    std::vector<uint8_t> scratch;
};

}  // namespace orvex::platform
