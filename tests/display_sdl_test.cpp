// The SDL display driver: the flip chain shows the back buffer in the window
// pixel for pixel at 16 and 32 bits, the plug-in's presentation reaches the
// window through it, a closed window does not stop the host, and gpuhost
// --window uses it where there is a display and falls back to headless where
// there is none. Without a display (run the suite under xvfb-run) the window
// tests skip.
#if defined(ORVEX_HAVE_SDL2)

#  include <SDL.h>

#  if !defined(_WIN32)
#    include <sched.h>
#    include <sys/wait.h>
#    include <unistd.h>
#  endif

#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <filesystem>
#  include <fstream>
#  include <iterator>
#  include <sstream>
#  include <string>
#  include <vector>

#  include "display/converters.h"
#  include "display/device.h"
#  include "display/presentation.h"
#  include "platform/backends.h"
#  include "platform/headless/headless_display.h"
#  include "platform/sdl/sdl_display.h"
#  include "tests/support/gpu_test.h"
#  if defined(ORVEX_HAVE_X11)
#    include "gpu/state.h"
#    include "host/export_list.h"
#    include "host/plugin_api.h"
#    include "tools/demo_scene.h"
#    include "tools/host_calls.h"
#    include "tools/plugin_loader.h"
// Last: Xlib defines macros with common names.
#    include <SDL_syswm.h>
#    include <X11/Xlib.h>
#    include <X11/Xutil.h>
#    undef Status
#    undef None
#    undef Bool
#    undef Always
#  endif

namespace orvex::test {
namespace {

using platform::SdlDisplay;

// The top five bits of each channel of a window pixel as X1R5G5B5: how the
// renderer widens five bits to eight is its own business.
uint32_t window555(uint32_t argb) {
    return (((argb >> 19) & 0x1F) << 10) | (((argb >> 11) & 0x1F) << 5) | ((argb >> 3) & 0x1F);
}

// Pixels of a 640 x 480 window image whose colour differs from want(x, y) in
// X1R5G5B5, -1 for an image of another size; the first `report` of them are
// added as failures.
template <typename Want>
int mismatchesOf(const std::vector<uint32_t>& argb, Want want, int report) {
    if (argb.size() != 640u * 480u) return -1;
    int mismatches = 0;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            const uint32_t got = window555(argb[y * 640 + x]), expected = want(x, y);
            if (got != expected && ++mismatches <= report)
                ADD_FAILURE() << "window pixel (" << x << "," << y << ") is " << std::hex << got << ", not "
                              << expected;
        }
    return mismatches;
}

// A colour per 16 x 16 block, for pictures that are scaled.
uint16_t patternBlock(uint32_t x, uint32_t y) { return static_cast<uint16_t>(((x / 16) * 0x0421 + (y / 16) * 0x1337 + 0x0C63) & 0x7FFF); }

struct PixelBox {
    int x, y, width, height;
};

uint16_t patternPixel(uint32_t x, uint32_t y) { return static_cast<uint16_t>(((x * 7 + y * 13) ^ (x * y)) & 0x7FFF); }

class SdlDisplayTest : public GpuTest {
protected:
    SdlDisplay& screen = platform::sdlDisplay();
    platform::DisplayDevice* device = nullptr;
    platform::DisplaySurface* primary = nullptr;
    platform::DisplaySurface* back = nullptr;

    void SetUp() override {
        GpuTest::SetUp();
        if (!platform::sdlVideoAvailable()) GTEST_SKIP() << "no display for SDL (run under xvfb-run)";
    }

    void TearDown() override {
        closeDisplay();
        platform::setDisplayDriver(nullptr);
        if (back != nullptr) screen.releaseSurface(back);
        if (primary != nullptr) screen.releaseSurface(primary);
        if (device != nullptr) screen.releaseDevice(device);
        EXPECT_FALSE(screen.deviceHeld());
    }

    void openChain(uint32_t bits, void* window = nullptr) {
        ASSERT_EQ(screen.createDevice(&device), platform::DD_OK);
        ASSERT_TRUE(screen.deviceHeld());
        ASSERT_EQ(screen.setCooperativeLevel(device, window, platform::DDSCL_EXCLUSIVE | platform::DDSCL_FULLSCREEN),
                  platform::DD_OK);
        if (bits == 16) {
            ASSERT_EQ(screen.setDisplayMode(device, 640, 480, 16), platform::DD_OK);
        }
        platform::SurfaceDesc desc{};
        desc.size = 108;
        ASSERT_EQ(screen.createSurface(device, desc, &primary), platform::DD_OK);
        ASSERT_EQ(screen.getAttachedSurface(primary, platform::DDSCAPS_BACKBUFFER, &back), platform::DD_OK);
        ASSERT_EQ(screen.colorFill(primary, 0), platform::DD_OK);
        ASSERT_EQ(screen.colorFill(back, 0), platform::DD_OK);
        ASSERT_EQ(screen.bitsPerPixel(), bits);
    }

    // Where SDL would render in software (the suite's runs on a virtual
    // screen set SDL_RENDER_DRIVER=software), frames skip the renderer: to the
    // X server through shared memory where the build and the display have
    // MIT-SHM and ORVEX_SDL_SHM is not 0 (on a thread of their own unless it
    // is "caller" or the test runs on a single processor), else into SDL's
    // window surface.
    void expectTheWindowPath() {
        const char* renderDriver = std::getenv("SDL_RENDER_DRIVER");
        if (renderDriver == nullptr || std::strcmp(renderDriver, "software") != 0) {
            EXPECT_FALSE(screen.drawsThroughSharedMemory());
            return;
        }
        const char* shm = std::getenv("ORVEX_SDL_SHM");
        const bool wanted = (shm == nullptr || std::strcmp(shm, "0") != 0) && displayHasSharedMemory();
        EXPECT_EQ(screen.drawsThroughSharedMemory(), wanted);
        EXPECT_EQ(screen.drawsIntoWindowSurface(), !wanted);
        cpu_set_t processors;
        CPU_ZERO(&processors);
        ASSERT_EQ(sched_getaffinity(0, sizeof processors, &processors), 0);
        EXPECT_EQ(screen.showsOnOwnThread(),
                  wanted && CPU_COUNT(&processors) >= 2 && (shm == nullptr || std::strcmp(shm, "caller") != 0));
    }

    static bool displayHasSharedMemory();

    // Counts window pixels whose colour differs from want(x, y) in X1R5G5B5.
    template <typename Want>
    int windowMismatches(Want want) {
        std::vector<uint32_t> argb;
        EXPECT_TRUE(screen.readWindowPixels(argb));
        return mismatchesOf(argb, want, 3);
    }
};

TEST_F(SdlDisplayTest, OffersBothRgbModesAndRejectsOthers) {
    ASSERT_EQ(screen.createDevice(&device), platform::DD_OK);
    platform::DisplayDevice* second = nullptr;
    EXPECT_NE(screen.createDevice(&second), platform::DD_OK) << "one device owns the window";
    EXPECT_EQ(second, nullptr);
    std::vector<uint32_t> bits;
    auto collect = [](const platform::SurfaceDesc& m, void* context) -> int32_t {
        EXPECT_EQ(m.width, 640u);
        EXPECT_EQ(m.height, 480u);
        EXPECT_NE(m.pixelFlags & platform::DDPF_RGB, 0u);
        static_cast<std::vector<uint32_t>*>(context)->push_back(m.rgbBitCount);
        return platform::DDENUMRET_OK;
    };
    ASSERT_EQ(screen.enumDisplayModes(device, 0, collect, &bits), platform::DD_OK);
    EXPECT_EQ(bits, (std::vector<uint32_t>{16, 32}));
    EXPECT_NE(screen.setDisplayMode(device, 640, 480, 24), platform::DD_OK);
    EXPECT_NE(screen.setDisplayMode(device, 800, 600, 16), platform::DD_OK);
}

// At each depth: the lock reports the surface format, the flip shows exactly
// the back buffer's pixels, and the two surfaces exchange roles.
TEST_F(SdlDisplayTest, FlipShowsTheBackBufferPixels) {
    for (uint32_t bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        openChain(bits);
        expectTheWindowPath();
        platform::SurfaceDesc desc{};
        ASSERT_EQ(screen.lock(back, desc, platform::DDLOCK_WAIT | platform::DDLOCK_WRITEONLY), platform::DD_OK);
        EXPECT_EQ(desc.rgbBitCount, bits);
        EXPECT_EQ(desc.pitch, static_cast<int32_t>(640 * bits / 8));
        EXPECT_EQ(desc.redMask, bits == 16 ? 0x7C00u : 0x00FF0000u);
        EXPECT_EQ(desc.greenMask, bits == 16 ? 0x03E0u : 0x0000FF00u);
        EXPECT_EQ(desc.blueMask, bits == 16 ? 0x001Fu : 0x000000FFu);
        auto* pixels = static_cast<uint8_t*>(desc.surface);
        void* firstBack = desc.surface;
        // A pattern written the way the converters write: X1R5G5B5 words, or
        // X8R8G8B8 with the five bits at the top of each byte.
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x) {
                const uint16_t p = patternPixel(x, y);
                uint8_t* at = pixels + y * desc.pitch + x * (bits / 8);
                if (bits == 16) {
                    at[0] = static_cast<uint8_t>(p);
                    at[1] = static_cast<uint8_t>(p >> 8);
                } else {
                    at[0] = static_cast<uint8_t>((p & 0x1F) << 3);
                    at[1] = static_cast<uint8_t>(((p >> 5) & 0x1F) << 3);
                    at[2] = static_cast<uint8_t>(((p >> 10) & 0x1F) << 3);
                    at[3] = 0;
                }
            }
        ASSERT_EQ(screen.unlock(back, &desc), platform::DD_OK);
        const uint64_t flips = screen.framesShown();
        ASSERT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
        EXPECT_EQ(screen.framesShown(), flips + 1);
        EXPECT_EQ(windowMismatches(patternPixel), 0);

        // The new back buffer is the former front one, still black.
        ASSERT_EQ(screen.lock(back, desc, platform::DDLOCK_WAIT), platform::DD_OK);
        EXPECT_NE(desc.surface, firstBack);
        EXPECT_EQ(static_cast<uint8_t*>(desc.surface)[0], 0);
        screen.unlock(back, &desc);

        screen.releaseSurface(back);
        screen.releaseSurface(primary);
        screen.releaseDevice(device);
        back = primary = nullptr;
        device = nullptr;
        EXPECT_FALSE(screen.deviceHeld());
    }
}

// The plug-in's own open and presentation, with the SDL driver selected: the
// display area arrives in the window as the 16-bit converter writes it.
TEST_F(SdlDisplayTest, PresentationReachesTheWindow) {
    platform::setDisplayDriver(&screen);
    ASSERT_EQ(probeDisplayModes(), 0);
    EXPECT_EQ(mode16Available, 1);
    EXPECT_EQ(mode32Available, 1);
    EXPECT_FALSE(screen.deviceHeld()) << "the probe gives its device back";
    ASSERT_EQ(openDisplay(nullptr), 0);
    ASSERT_EQ(screen.bitsPerPixel(), 16u);
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) vram[y * 1024 + x] = static_cast<uint16_t>(patternPixel(x, y) | 0x8000);
    displayStartX = 0;
    displayStartY = 16;
    pendingMode = {320, 240, 0, 0};
    applyDisplayMode();
    // 239 source rows doubled into rows 0-477, columns 0-319; the rest black.
    EXPECT_EQ(windowMismatches([](uint32_t x, uint32_t y) -> uint32_t {
                  if (x >= 320 || y >= 478) return 0;
                  return toSurface16(vram[(16 + y / 2) * 1024 + x]);
              }),
              0);
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_FALSE(screen.deviceHeld());
}

// Closing the window (SDL reports a quit) hides it within a few frames (the
// driver looks at SDL's events every 50 ms); flips go on succeeding.
TEST_F(SdlDisplayTest, ClosedWindowDoesNotStopTheHost) {
    openChain(16);
    ASSERT_FALSE(screen.windowClosed());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    const uint64_t flips = screen.framesShown();
    int shown = 0;
    for (; shown < 100 && !screen.windowClosed(); ++shown) {
        EXPECT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
        SDL_Delay(10);
    }
    EXPECT_TRUE(screen.windowClosed());
    EXPECT_LE(shown, 20) << "noticed within about 200 ms";
    for (int i = 0; i < 3; ++i, ++shown) EXPECT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
    EXPECT_EQ(screen.framesShown(), flips + static_cast<uint64_t>(shown));
    platform::SurfaceDesc desc{};
    EXPECT_EQ(screen.lock(back, desc, 0), platform::DD_OK);
    EXPECT_EQ(screen.unlock(back, &desc), platform::DD_OK);
}

bool SdlDisplayTest::displayHasSharedMemory() {
#  if defined(ORVEX_SDL_SHM) && defined(ORVEX_HAVE_X11)
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    const bool present = XQueryExtension(display, "MIT-SHM", &opcode, &event, &error) != 0;
    XCloseDisplay(display);
    return present;
#  else
    return false;
#  endif
}

#  if defined(ORVEX_HAVE_X11)

// A window of the host's own, made with Xlib on a connection of its own, as an
// emulator host makes the window it hands to GPUopen.
class HostWindow {
public:
    HostWindow(int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        const int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                      WhitePixel(display_, screen), WhitePixel(display_, screen));
        // As an emulator host listens: its window's input is its own.
        XSelectInput(display_, window_, ExposureMask | StructureNotifyMask | ButtonPressMask | KeyPressMask);
        XMapWindow(display_, window_);
        for (XEvent e;;) {
            XNextEvent(display_, &e);
            if (e.type == MapNotify) break;
        }
    }
    ~HostWindow() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool open() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window window() const { return window_; }
    void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window_)); }
    // The window's pixels as 0xRRGGBB; empty when they cannot be read.
    std::vector<uint32_t> pixels(int& width, int& height) const;

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A window's pixels as 0xRRGGBB, read back from the X server.
std::vector<uint32_t> xWindowPixels(Display* display, Window window, int& width, int& height) {
    XSync(display, False);
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    width = a.width;
    height = a.height;
    std::vector<uint32_t> rgb;
    XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return rgb;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(static_cast<uint32_t>(((p & image->red_mask) >> 16 & 0xFF) << 16 |
                                                ((p & image->green_mask) >> 8 & 0xFF) << 8 | (p & image->blue_mask)));
        }
    XDestroyImage(image);
    return rgb;
}

std::vector<uint32_t> HostWindow::pixels(int& width, int& height) const {
    return xWindowPixels(display_, window_, width, height);
}

// How the driver is to get the resized window's picture right: by the next
// flip, or with no flip at all, as while the host is paused. Then only the
// field notification a host still makes while its emulation runs reaches the
// driver (serviceWindow); through shared memory on a thread of its own not
// even that: the thread looks by itself.
enum class AfterResize { Flip, NoFlip };

// Writes a 640 x 480 frame of X1R5G5B5 pixels, pixel(x, y), into the back
// surface of a 16-bit chain.
template <typename Pixel>
void drawBackSurface(SdlDisplay& screen, platform::DisplaySurface* back, Pixel pixel) {
    platform::SurfaceDesc desc{};
    ASSERT_EQ(screen.lock(back, desc, platform::DDLOCK_WAIT | platform::DDLOCK_WRITEONLY), platform::DD_OK);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(desc.surface) + y * desc.pitch)[x] =
                static_cast<uint16_t>(pixel(x, y));
    ASSERT_EQ(screen.unlock(back, &desc), platform::DD_OK);
}

// Lets the driver see what happened to its window without a flip, and waits
// until what it drew then is on the screen.
void letTheWindowCatchUp(SdlDisplay& screen) {
    SDL_Delay(20);
    if (!screen.showsOnOwnThread()) screen.serviceWindow();
    screen.waitUntilShown();
}

// Writes the pattern into both surfaces, resizes the window with resize, then
// flips (or not, see AfterResize) until the window (read back from the X
// server) shows the whole picture at the largest size that keeps its 4:3
// aspect, centred between black bars. The driver sees the new size with a
// later flip or look, the X server a moment after that: it looks for up to 4 s.
template <typename Resize>
void expectScaledAfterResize(SdlDisplay& screen, platform::DisplaySurface* primary, platform::DisplaySurface* back,
                             Display* display, Window window, AfterResize after, Resize resize) {
    struct Case {
        int width, height;
        PixelBox picture;  // where the 640 x 480 picture lands
    };
    const Case cases[] = {
        {800, 450, {100, 0, 600, 450}},  // wider: bars left and right
        {400, 600, {0, 150, 400, 300}},  // taller: bars above and below
        {320, 240, {0, 0, 320, 240}},    // smaller, same aspect
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        for (int surface = 0; surface < 2; ++surface) {
            ASSERT_NO_FATAL_FAILURE(drawBackSurface(screen, back, patternBlock));
            ASSERT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
        }
        resize(c.width, c.height);
        int width = 0, height = 0, mismatches = -1;
        std::string firstMismatch;
        const uint64_t flips = screen.framesShown();
        for (int attempt = 0; attempt < 200 && mismatches != 0; ++attempt) {
            if (after == AfterResize::Flip) {
                SDL_Delay(20);
                ASSERT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
                screen.waitUntilShown();
            } else {
                letTheWindowCatchUp(screen);
            }
            const std::vector<uint32_t> rgb = xWindowPixels(display, window, width, height);
            if (width != c.width || height != c.height || rgb.size() != static_cast<size_t>(width) * height) continue;
            mismatches = 0;
            firstMismatch.clear();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const PixelBox& p = c.picture;
                    uint32_t want = 0;
                    if (x >= p.x && y >= p.y && x < p.x + p.width && y < p.y + p.height) {
                        // Well inside a block of the pattern, where no rounding
                        // of the scale can reach another block.
                        const int sx = (x - p.x) * 640 / p.width, sy = (y - p.y) * 480 / p.height;
                        if (sx % 16 < 2 || sx % 16 > 13 || sy % 16 < 2 || sy % 16 > 13) continue;
                        want = patternBlock(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
                    }
                    const uint32_t got = window555(rgb[static_cast<size_t>(y) * width + x]);
                    if (got != want && mismatches++ == 0) {
                        std::ostringstream where;
                        where << "window pixel (" << x << "," << y << ") is " << std::hex << got << ", not " << want;
                        firstMismatch = where.str();
                    }
                }
        }
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(mismatches, 0) << firstMismatch;
        if (after == AfterResize::NoFlip) {
            EXPECT_EQ(screen.framesShown(), flips);
        }
    }
}

TEST_F(SdlDisplayTest, ResizedWindowKeepsThePicturesAspect) {
    openChain(16);
    expectTheWindowPath();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(screen.sdlWindow(), &info), SDL_TRUE);
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // On the screen as a whole: only what is on the screen can be read back.
    SDL_SetWindowPosition(screen.sdlWindow(), 0, 0);
    for (AfterResize after : {AfterResize::Flip, AfterResize::NoFlip}) {
        SCOPED_TRACE(after == AfterResize::Flip ? "flipped again" : "not flipped again");
        expectScaledAfterResize(screen, primary, back, display, info.info.x11.window, after,
                                [&](int width, int height) { SDL_SetWindowSize(screen.sdlWindow(), width, height); });
    }
    XCloseDisplay(display);
}

// ORVEX_FULLSCREEN=1 asks SDL for a full-screen window. (Without a window
// manager, as under Xvfb, X11 has no one to make it cover the screen, so only
// the request is checked here.)
TEST_F(SdlDisplayTest, FullScreenOnRequest) {
    setenv("ORVEX_FULLSCREEN", "1", 1);
    openChain(16);
    unsetenv("ORVEX_FULLSCREEN");
    EXPECT_EQ(SDL_GetWindowFlags(screen.sdlWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
}

// The host resizes its own window: the picture follows.
TEST_F(SdlDisplayTest, HostsWindowResizedByTheHostKeepsThePicturesAspect) {
    HostWindow host(640, 480);
    ASSERT_TRUE(host.open());
    openChain(16, host.handle());
    ASSERT_TRUE(screen.drawsIntoHostWindow());
    expectTheWindowPath();
    for (AfterResize after : {AfterResize::Flip, AfterResize::NoFlip}) {
        SCOPED_TRACE(after == AfterResize::Flip ? "flipped again" : "not flipped again");
        expectScaledAfterResize(screen, primary, back, host.display(), host.window(), after, [&](int width, int height) {
            XResizeWindow(host.display(), host.window(), static_cast<unsigned>(width), static_cast<unsigned>(height));
            XFlush(host.display());
        });
    }
}

// Frames flipped right after one another, in our own window and in the
// host's: the window shows the last one (read back by the host's own
// connection once the driver says it is shown), never the frame before it or
// an image still in use for it.
TEST_F(SdlDisplayTest, QuickFlipsShowTheLastFrame) {
    HostWindow host(640, 480);
    ASSERT_TRUE(host.open());
    for (bool intoHost : {false, true}) {
        SCOPED_TRACE(intoHost ? "host's window" : "own window");
        openChain(16, intoHost ? host.handle() : nullptr);
        ASSERT_EQ(screen.drawsIntoHostWindow(), intoHost);
        expectTheWindowPath();
        auto frame = [](int n) {
            return [n](uint32_t x, uint32_t y) -> uint32_t {
                return static_cast<uint32_t>((patternPixel(x, y) + n * 0x0C63) & 0x7FFF);
            };
        };
        for (int n = 0; n < 6; ++n) {
            ASSERT_NO_FATAL_FAILURE(drawBackSurface(screen, back, frame(n)));
            ASSERT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
            if (n % 2 == 0) continue;  // the next frame follows at once
            SCOPED_TRACE("frame " + std::to_string(n));
            if (!intoHost) {
                EXPECT_EQ(windowMismatches(frame(n)), 0);
                continue;
            }
            screen.waitUntilShown();
            int width = 0, height = 0;
            const std::vector<uint32_t> rgb = host.pixels(width, height);
            ASSERT_EQ(rgb.size(), 640u * 480u);
            EXPECT_EQ(mismatchesOf(rgb, frame(n), 3), 0);
        }
        screen.releaseSurface(back);
        screen.releaseSurface(primary);
        screen.releaseDevice(device);
        back = primary = nullptr;
        device = nullptr;
    }
}

// A window of another program laid over ours and taken away again, with no
// flip between: the driver hears that its window was uncovered and draws the
// frame it shows again, in our own window and in the host's.
TEST_F(SdlDisplayTest, UncoveredWindowShowsItsFrameAgain) {
    HostWindow host(640, 480);
    ASSERT_TRUE(host.open());
    for (bool intoHost : {false, true}) {
        SCOPED_TRACE(intoHost ? "host's window" : "own window");
        openChain(16, intoHost ? host.handle() : nullptr);
        ASSERT_EQ(screen.drawsIntoHostWindow(), intoHost);
        expectTheWindowPath();
        Window shown = host.window();
        if (!intoHost) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            ASSERT_EQ(SDL_GetWindowWMInfo(screen.sdlWindow(), &info), SDL_TRUE);
            shown = info.info.x11.window;
            // On the screen as a whole: only what is on the screen can be read back.
            SDL_SetWindowPosition(screen.sdlWindow(), 0, 0);
        }
        ASSERT_NO_FATAL_FAILURE(drawBackSurface(screen, back, patternPixel));
        ASSERT_EQ(screen.flip(primary, nullptr, platform::DDFLIP_WAIT), platform::DD_OK);
        const uint64_t flips = screen.framesShown();
        // Pixels of the window that differ from the frame; -1 when unreadable.
        auto mismatches = [&] {
            int width = 0, height = 0;
            const std::vector<uint32_t> rgb = xWindowPixels(host.display(), shown, width, height);
            if (width != 640 || height != 480) return -1;
            return mismatchesOf(rgb, patternPixel, 0);
        };
        // Waits up to 4 s for the window to show the frame.
        auto settled = [&] {
            int left = mismatches();
            for (int attempt = 0; attempt < 200 && left != 0; ++attempt) {
                letTheWindowCatchUp(screen);
                left = mismatches();
            }
            return left;
        };
        EXPECT_EQ(settled(), 0) << "before it was covered";
        // A black window over the whole picture: the frame is gone from the
        // screen until the driver draws it again.
        const int hostScreen = DefaultScreen(host.display());
        const Window cover = XCreateSimpleWindow(host.display(), RootWindow(host.display(), hostScreen), 0, 0, 640,
                                                 480, 0, BlackPixel(host.display(), hostScreen),
                                                 BlackPixel(host.display(), hostScreen));
        XSetWindowAttributes noManager{};
        noManager.override_redirect = 1;
        XChangeWindowAttributes(host.display(), cover, CWOverrideRedirect, &noManager);
        XMapRaised(host.display(), cover);
        XSync(host.display(), False);
        EXPECT_GT(mismatches(), 640 * 480 / 2) << "the cover hides the frame";
        XUnmapWindow(host.display(), cover);
        XDestroyWindow(host.display(), cover);
        XSync(host.display(), False);
        EXPECT_EQ(settled(), 0) << "once uncovered";
        EXPECT_EQ(screen.framesShown(), flips);
        screen.releaseSurface(back);
        screen.releaseSurface(primary);
        screen.releaseDevice(device);
        back = primary = nullptr;
        device = nullptr;
    }
}

// The plug-in's exports in this process, as a host's table of them.
tools::PluginExports inProcessExports() {
    tools::PluginExports fn;
#    define ORVEX_EXPORT_SLOT(result, name, shortName, parameters, arguments, kind) fn.shortName = &name;
    ORVEX_EXPORTS(ORVEX_EXPORT_SLOT)
#    undef ORVEX_EXPORT_SLOT
    return fn;
}

// The demo's frames drawn into a window the host made: the window shows
// exactly the frame that the headless driver shows for the same video memory.
TEST_F(SdlDisplayTest, DrawsTheDemoIntoTheHostsWindow) {
    HostWindow host(640, 480);
    ASSERT_TRUE(host.open());
    platform::setDisplayDriver(&screen);
    ASSERT_EQ(GPUinit(), 0);
    ASSERT_EQ(GPUopen(host.handle()), 0);
    ASSERT_TRUE(screen.drawsIntoHostWindow());
    const tools::PluginExports fn = inProcessExports();
    tools::HostCalls calls(fn, nullptr);
    tools::DemoScene demo(calls, 3);
    demo.setup();
    for (int n = 0; n < 3; ++n) demo.frame(n);
    expectTheWindowPath();
    screen.waitUntilShown();
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = host.pixels(width, height);
    ASSERT_EQ(GPUclose(), 0);
    EXPECT_FALSE(screen.deviceHeld());
    int stillWidth = 0, stillHeight = 0;
    EXPECT_FALSE(host.pixels(stillWidth, stillHeight).empty()) << "the host's window outlives the device";

    // The same video memory through the headless driver: the display start
    // presents it again.
    platform::HeadlessDisplay& headless = platform::headlessDisplay();
    headless.reset();
    platform::setDisplayDriver(&headless);
    ASSERT_EQ(GPUopen(nullptr), 0);
    GPUwriteStatus(0x05000000u | static_cast<uint32_t>(displayStartX) | static_cast<uint32_t>(displayStartY) << 10);
    ASSERT_EQ(headless.framesShown(), 1u);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    ASSERT_EQ(shown.size(), 640u * 480u);
    int mismatches = 0, lit = 0;
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            const uint32_t got = window555(shown[y * 640 + x]), want = window555(headless.frontRgb(x, y));
            lit += want != 0;
            if (got != want && ++mismatches <= 3)
                ADD_FAILURE() << "window pixel (" << x << "," << y << ") is " << std::hex << got << ", not " << want;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(lit, 640 * 480 / 4) << "the demo frame is mostly drawn";
    GPUclose();
    headless.reset();
}

#  endif  // ORVEX_HAVE_X11

#  if defined(ORVEX_GPUHOST_PATH) && !defined(_WIN32)

namespace fs = std::filesystem;

struct HostRun {
    int status = -1;
    std::string errors;
    size_t frames = 0;
};

// Runs gpuhost demo --window with the environment prefix given, in a folder
// of its own.
HostRun runWindowDemo(const std::string& environment, const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("orvex_sdl_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = dir / "stderr.log";
    const std::string command = "env -u ORVEX_DISPLAY -u ORVEX_CAPTURE_DIR " + environment + " '" +
                                std::string(ORVEX_GPUHOST_PATH) + "' demo --window --quiet --frames 3 --out '" +
                                (dir / "out").string() + "' 2>'" + log.string() + "'";
    HostRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "out", ec))
        if (e.path().extension() == ".png") ++run.frames;
    fs::remove_all(dir, ec);
    return run;
}

TEST(SdlWindowHost, WindowDemoShowsAndCapturesFrames) {
    if (!platform::sdlVideoAvailable()) GTEST_SKIP() << "no display for SDL (run under xvfb-run)";
    const HostRun run = runWindowDemo("", "window");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("using headless"), std::string::npos) << run.errors;
    EXPECT_GE(run.frames, 3u) << "the SDL driver writes the shown frames too";
}

// No display at all: one warning, then the demo runs headless as before.
TEST(SdlWindowHost, WithoutADisplayFallsBackToHeadless) {
    const HostRun run = runWindowDemo("-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "headless");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("using headless"), std::string::npos) << run.errors;
    EXPECT_GE(run.frames, 3u);
}

#  endif

}  // namespace
}  // namespace orvex::test

#endif  // ORVEX_HAVE_SDL2
