// The headless display driver: frame capture as PNG, the frame counter, the
// choice of driver.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "display/converters.h"
#include "display/device.h"
#include "display/presentation.h"
#include "platform/backends.h"
#include "platform/headless/headless_display.h"
#if defined(ORVEX_HAVE_SDL2)
#  include "platform/sdl/sdl_display.h"
#endif
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using platform::HeadlessDisplay;

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The decoded RGB rows of a PNG written by the capture (filter bytes kept).
std::vector<uint8_t> inflatePng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height) {
    std::vector<uint8_t> packed;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = be32(file, at);
        const std::string type(file.begin() + static_cast<ptrdiff_t>(at + 4), file.begin() + static_cast<ptrdiff_t>(at + 8));
        const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
        EXPECT_EQ(be32(file, at + 8 + length), static_cast<uint32_t>(crc)) << type;
        if (type == "IHDR") {
            width = be32(file, at + 8);
            height = be32(file, at + 12);
            EXPECT_EQ(file[at + 16], 8);  // bits per channel
            EXPECT_EQ(file[at + 17], 2);  // RGB
        }
        if (type == "IDAT") packed.insert(packed.end(), file.begin() + static_cast<ptrdiff_t>(at + 8),
                                          file.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(width * 3 + 1) * height);
    uLongf rawLength = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &rawLength, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(rawLength, raw.size());
    return raw;
}

class HeadlessTest : public GpuTest {
protected:
    HeadlessDisplay& screen = platform::headlessDisplay();
};

TEST_F(HeadlessTest, EveryShownFrameIsCapturedAsNumberedPng) {
    const std::string pattern = makeTempFolder("orvex-capture").string();
    ASSERT_FALSE(pattern.empty());
    const fs::path folder = fs::path(pattern) / "frames";
    ASSERT_TRUE(screen.setCaptureDir(folder.string().c_str()));  // made when missing

    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(nullptr), 0);
    vram[0] = 0x001F;          // red
    vram[1] = 0x03E0;          // green
    vram[2] = 0x7C00 | 0x8000;  // blue, mask bit set
    vram[239 * 1024 + 319] = 0x7FFF;
    pendingMode = {320, 240, 0, 0};
    applyDisplayMode();
    presentFrame();
    EXPECT_EQ(screen.framesShown(), 2u);
    EXPECT_EQ(platform::headlessFramesShown(), 2u);
    EXPECT_TRUE(fs::exists(folder / "frame-00001.png"));
    ASSERT_TRUE(fs::exists(folder / "frame-00002.png"));
    EXPECT_FALSE(fs::exists(folder / "frame-00003.png"));

    std::ifstream in(folder / "frame-00002.png", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> raw = inflatePng(file, width, height);
    ASSERT_EQ(width, 640u);
    ASSERT_EQ(height, 480u);
    auto rgb = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = raw.data() + y * (640 * 3 + 1) + 1 + x * 3;
        return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
    };
    EXPECT_EQ(rgb(0, 0), 0xFF0000u);
    EXPECT_EQ(rgb(1, 1), 0x00FF00u);  // the doubled row
    EXPECT_EQ(rgb(2, 0), 0x0000FFu);
    EXPECT_EQ(rgb(320, 0), 0u);
    EXPECT_EQ(rgb(0, 479), 0u);
    for (uint32_t y = 0; y < 480; y += 37)
        for (uint32_t x = 0; x < 640; x += 29) EXPECT_EQ(rgb(x, y), screen.frontRgb(x, y));

    // Stopping the capture writes no more files; the count goes on.
    ASSERT_TRUE(screen.setCaptureDir(nullptr));
    presentFrame();
    EXPECT_EQ(screen.framesShown(), 3u);
    EXPECT_FALSE(fs::exists(folder / "frame-00003.png"));
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

TEST_F(HeadlessTest, CaptureIntoAPlainFileIsRefused) {
    const std::string pattern = makeTempFolder("orvex-capture").string();
    ASSERT_FALSE(pattern.empty());
    const fs::path file = fs::path(pattern) / "not-a-folder";
    std::ofstream(file) << "x";
    EXPECT_FALSE(screen.setCaptureDir(file.string().c_str()));
    EXPECT_TRUE(screen.captureDir().empty());
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

TEST_F(HeadlessTest, FrontSurfaceStaysReadableAfterFlipAndClose) {
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(nullptr), 0);
    vram[0] = 0x1234;
    pendingMode = {640, 480, 0, 0};
    applyDisplayMode();
    EXPECT_EQ(screen.frontPixel(0, 0), toSurface16(0x1234));
    EXPECT_EQ(screen.backPixel(0, 0), 0u);  // cleared by the mode change, not yet drawn
    vram[0] = 0x0001;
    presentFrame();
    EXPECT_EQ(screen.frontPixel(0, 0), toSurface16(0x0001));
    EXPECT_EQ(screen.backPixel(0, 0), toSurface16(0x1234));  // the frame before
    ASSERT_EQ(closeDisplay(), 0);
    EXPECT_EQ(screen.frontPixel(0, 0), toSurface16(0x0001));
}

TEST_F(HeadlessTest, InstalledDriverIsUsedAndHeadlessIsTheDefault) {
    EXPECT_EQ(&platform::displayDriver(), &screen);
    HeadlessDisplay other;
    platform::setDisplayDriver(&other);
    EXPECT_EQ(&platform::displayDriver(), &other);
    ASSERT_EQ(probeDisplayModes(), 0);
    EXPECT_EQ(other.calls().size(), 3u);
    EXPECT_TRUE(screen.calls().empty());
    platform::setDisplayDriver(nullptr);
    EXPECT_EQ(&platform::displayDriver(), &screen);
}

TEST_F(HeadlessTest, EnvironmentNamesTheBackend) {
    ScopedEnv display("ORVEX_DISPLAY", nullptr);
    platform::DisplayDriver* sdl = &screen;  // what "sdl" gives without SDL or a display
#if defined(ORVEX_HAVE_SDL2)
    if (platform::sdlVideoAvailable()) sdl = &platform::sdlDisplay();
#endif
    const struct {
        const char* value;
        platform::DisplayDriver* chosen;
    } cases[] = {{"", &screen}, {"headless", &screen}, {"no-such-backend", &screen}, {"sdl", sdl}};
    for (const auto& c : cases) {
        setEnv("ORVEX_DISPLAY", c.value);
        EXPECT_EQ(&platform::displayDriver(), c.chosen) << c.value;
    }
}

}  // namespace
}  // namespace orvex::test
