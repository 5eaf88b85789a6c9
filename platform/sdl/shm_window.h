// Frames into an X11 window through MIT-SHM images, without waiting for the
// X server: each frame is widened (or copied) straight into a free one of two
// shared-memory images of the window's size, scaled to the largest centred 4:3
// rectangle with black bars around it, and handed over with a put that asks
// for a completion event and a flush. The server copies the image into the
// window while the caller goes on; an image is written again only once the
// server has reported that it finished reading it. The connection is one of
// its own, so neither SDL's nor the host's event queue sees its events, and
// errors arrive as events instead of through Xlib's process-wide handler.
//
// On a thread of its own (the default), the widening and the put run there:
// show() only hands the frame over, and the caller's next write into those
// pixels waits (waitUntilUnused) until the thread has read them, so the
// caller's frame loop overlaps both the widening and the server's copy.
//
// The frame shown last is drawn again, at the window's new size, when the
// server reports that the window changed its size or was uncovered (Expose):
// the window's thread looks every 50 ms while no frame comes, so this needs
// no call from the host; on the caller's thread redrawIfAsked() does it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace orvex::platform {

// Where a 640 x 480 picture lands in a window of width x height: as large as
// keeps its aspect, centred.
struct PictureRect {
    int x, y, width, height;
};
PictureRect pictureRect(int width, int height);

class ShmWindow {
public:
    static constexpr int kFrameWidth = 640;
    static constexpr int kFrameHeight = 480;

    ShmWindow() = default;
    ~ShmWindow() { close(); }
    ShmWindow(const ShmWindow&) = delete;
    ShmWindow& operator=(const ShmWindow&) = delete;

    // Connects to displayName (an Xlib display string) and prepares window.
    // False, with the reason in why, where frames cannot go this way: no
    // MIT-SHM, a server that cannot map our memory (a remote display), a
    // window whose pixels are not 32-bit X8R8G8B8, or a build without XCB.
    // ownThread: frames are written and handed over on a thread of the
    // window's own (where one cannot start, on the caller's).
    bool open(const char* displayName, uint32_t window, bool ownThread, std::string& why);
    void close();
    bool isOpen() const { return connection != nullptr; }
    bool onOwnThread() const { return worker.joinable(); }

    // Shows a 640 x 480 frame of X1R5G5B5 (bits 16) or X8R8G8B8 (bits 32)
    // pixels, rows pitch bytes apart. On the caller's thread it returns once
    // the frame is handed to the server; on the window's own it returns at
    // once, and the pixels must stay as they are until waitUntilUnused says
    // so. A frame that the thread has not yet started when the next one
    // comes is left out: the window shows the newer one.
    void show(const uint8_t* pixels, uint32_t bits, int32_t pitch);
    // Returns once no frame handed to show() is still to be read from pixels;
    // from then on they are the caller's to write, and are not drawn again
    // before they are shown again.
    void waitUntilUnused(const uint8_t* pixels);
    // On the caller's thread: takes the server's events in and, where the
    // window changed its size or was uncovered since the last frame, draws the
    // frame shown last again. With a thread of the window's own it does
    // nothing: the thread does so itself.
    void redrawIfAsked();
    // Returns once the server has drawn every frame handed over.
    void finish();
    // Before the frames' memory goes: nothing handed over is drawn again.
    void forgetShown();
    // Frames put into the window so far (without the ones left out, and
    // without redraws of a frame).
    uint64_t framesPut() const { return put.load(std::memory_order_relaxed); }
    // The window's pixels as 0xFFRRGGBB, read back from the server; false
    // unless the window is 640 x 480.
    bool readPixels(std::vector<uint32_t>& argb);

private:
    static constexpr int kImages = 2;
    struct Image {
        int shmId = -1;
        uint8_t* data = nullptr;
        uint32_t segment = 0;
        bool busy = false;       // the server has not yet finished reading it
        uint32_t sequence = 0;   // of the put that made it busy
    };

    struct Frame {
        const uint8_t* pixels = nullptr;
        uint32_t bits = 0;
        int32_t pitch = 0;
    };

    // again: the frame shown last, drawn once more (not counted as put).
    void present(const Frame& frame, bool again = false);
    void run();
    // Holds the lock once the thread has no frame to show or in hand.
    std::unique_lock<std::mutex> idle();
    bool allocate(int width, int height, std::string& why);
    void release();
    void pollEvents();
    void handle(void* event);  // an xcb_generic_event_t, freed here
    bool waitUntilFree(Image& image);
    void write(Image& image, const uint8_t* pixels, uint32_t bits, int32_t pitch);

    xcb_connection_t* connection = nullptr;
    uint32_t window = 0;
    uint32_t gc = 0;
    uint8_t depth = 0;
    uint8_t completionEvent = 0;
    bool broken = false;  // the connection failed or the window is gone
    bool redrawWanted = false;  // resized or uncovered since the last put

    Image images[kImages];
    int nextImage = 0;
    int imageWidth = 0, imageHeight = 0;        // what the images were made for
    int reportedWidth = 0, reportedHeight = 0;  // the window, as the server last said
    PictureRect picture{};
    // Scaled pictures: the source column of every picture column, and one
    // gathered source row (both sized when the images are made).
    std::vector<uint16_t> sourceColumn;
    std::vector<uint16_t> gathered16;
    bool warnedTimeout = false, warnedError = false;

    // The thread, and what it shares with the caller under mutex.
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;  // a frame to show, or stopping
    std::condition_variable done;  // the thread let go of a frame
    Frame pending, working;
    // The frame shown last, drawn again when the window asks for it; empty
    // once the caller writes its pixels.
    Frame shown;
    bool checking = false;  // the thread is taking the server's events in
    bool stopping = false;
    std::atomic<uint64_t> put{0};
};

}  // namespace orvex::platform
