// Frames into an X11 window through MIT-SHM images, without waiting for the
// X server: each frame is widened (or copied) straight into a free one of two
// shared-memory images of the window's size, scaled to the largest centred 4:3
// rectangle with black bars around it, and handed over with a put that asks
// for a completion event and a flush. The server copies the image into the
// window while the caller goes on; an image is written again only once the
// server has reported that it finished reading it. The connection is one of
// its own, so neither SDL's nor the host's event queue sees its events, and
// errors arrive as events instead of through Xlib's process-wide handler.
#pragma once

#include <cstdint>
#include <string>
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
    bool open(const char* displayName, uint32_t window, std::string& why);
    void close();
    bool isOpen() const { return connection != nullptr; }

    // Shows a 640 x 480 frame of X1R5G5B5 (bits 16) or X8R8G8B8 (bits 32)
    // pixels, rows pitch bytes apart. Returns once the frame is handed over.
    void show(const uint8_t* pixels, uint32_t bits, int32_t pitch);
    // Returns once the server has drawn every frame handed over.
    void finish();
    // The window's pixels as 0xFFRRGGBB, read back from the server; false
    // unless the window is 640 x 480.
    bool readPixels(std::vector<uint32_t>& argb);

    // The window's size as last reported by the server.
    int windowWidth() const { return reportedWidth; }
    int windowHeight() const { return reportedHeight; }

private:
    static constexpr int kImages = 2;
    struct Image {
        int shmId = -1;
        uint8_t* data = nullptr;
        uint32_t segment = 0;
        bool busy = false;       // the server has not yet finished reading it
        uint32_t sequence = 0;   // of the put that made it busy
    };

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
};

}  // namespace orvex::platform
