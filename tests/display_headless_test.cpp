// The headless display driver: frame capture as PNG, the frame counter, the
// choice of driver.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>
#if defined(ORVEX_HAVE_PNG)
#  include <png.h>
#endif

#include "display/converters.h"
#include "display/device.h"
#include "display/presentation.h"
#include "host/plugin_api.h"
#include "platform/backends.h"
#include "platform/headless/headless_display.h"
#include "platform/fast_deflate.h"
#include "platform/memory_surfaces.h"
#include "platform/png_writer.h"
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

// The decoded RGB rows of a PNG written by the capture, each behind the filter
// byte it was written with. Rows come unfiltered ("none"), "sub"- or
// "up"-filtered; any other filter is a failure.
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
    const size_t stride = static_cast<size_t>(width) * 3 + 1;
    for (uint32_t y = 0; y < height && rawLength == raw.size(); ++y) {
        uint8_t* row = raw.data() + y * stride;
        if (row[0] == 2)
            for (size_t i = 1; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + (y > 0 ? row[i - stride] : 0));
        else if (row[0] == 1)
            for (size_t i = 4; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 3]);
        else
            EXPECT_EQ(row[0], 0) << "row " << y;
    }
    return raw;
}

#if defined(ORVEX_HAVE_PNG)
// The RGB pixels libpng decodes from the PNG file at path; empty (with a
// failure added) when it cannot read it.
std::vector<uint8_t> decodedByLibpng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    return decoded;
}
#endif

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
    platform::finishCapturedFrames();  // the capture's threads may still be writing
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
    EXPECT_EQ(raw[0], 1);                // the first row stands alone, "sub"-filtered
    EXPECT_EQ(raw[640 * 3 + 1], 2);      // its double is written as "up"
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

// Each row-filter choice decodes, by the test's own inflater and by libpng, to
// exactly the pixels given; repeats are found only where a row equals the one
// above in every byte.
// The fast 16-bit conversion (byte tables, four pixels a step) and the copy of
// repeated rows against the per-pixel table reference, byte for byte. The
// formats: the chain's two, plus masks that split a channel across the bytes,
// fill a whole byte or more, or are reversed.
const platform::PixelFormat kConverterFormats[] = {
    {16, 0x7C00, 0x03E0, 0x001F}, {16, 0xF800, 0x07E0, 0x001F}, {16, 0x001F, 0x07E0, 0xF800},
    {16, 0x0F00, 0x00F0, 0x000F}, {16, 0xFFFF, 0, 0},           {16, 0x0180, 0xFE00, 0x007F},
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF}, {32, 0x000003FF, 0x000FFC00, 0x3FF00000}, {0, 0, 0, 0},
};

TEST(RgbConverter, FastRowsEqualTheReferenceForEveryValueAndWidth) {
    std::mt19937 random(13);
    for (const platform::PixelFormat& format : kConverterFormats) {
        SCOPED_TRACE(testing::Message() << "bits " << format.bits << " masks " << std::hex << format.red << " "
                                        << format.green << " " << format.blue);
        platform::RgbConverter fast, reference;
        fast.setReference(false);
        reference.setReference(true);
        fast.setFormat(format);
        reference.setFormat(format);
        const size_t bytes = format.bits / 8;
        if (format.bits == 16) {
            // Every value once, in one row, and each against the pixel conversion.
            std::vector<uint8_t> pixels(65536 * 2), expected(65536 * 3 + 8, 0x5A), got(expected.size(), 0x5A);
            for (uint32_t v = 0; v < 65536; ++v) {
                pixels[2 * v] = static_cast<uint8_t>(v);
                pixels[2 * v + 1] = static_cast<uint8_t>(v >> 8);
            }
            reference.row(pixels.data(), 65536, expected.data());
            fast.row(pixels.data(), 65536, got.data());
            ASSERT_EQ(got, expected);
            for (uint32_t v = 0; v < 65536; ++v) {
                const uint32_t c = fast.rgb(v);
                ASSERT_EQ(got[3 * v], static_cast<uint8_t>(c >> 16)) << v;
                ASSERT_EQ(got[3 * v + 1], static_cast<uint8_t>(c >> 8)) << v;
                ASSERT_EQ(got[3 * v + 2], static_cast<uint8_t>(c)) << v;
            }
        }
        // Widths 0..17 and 640 of random pixels, starting at every alignment;
        // nothing written past the row.
        std::vector<uint32_t> widths(18);
        for (uint32_t w = 0; w < 18; ++w) widths[w] = w;
        widths.push_back(640);
        for (uint32_t width : widths) {
            for (size_t offset = 0; offset < 4; ++offset) {
                std::vector<uint8_t> pixels(offset + width * bytes + 1);
                for (uint8_t& b : pixels) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> expected(width * 3 + 16, 0xC3), got(expected.size(), 0xC3);
                reference.row(pixels.data() + offset, width, expected.data());
                fast.row(pixels.data() + offset, width, got.data());
                ASSERT_EQ(got, expected) << "width " << width << " offset " << offset;
                for (size_t i = width * 3; i < got.size(); ++i) ASSERT_EQ(got[i], 0xC3) << "width " << width;
            }
        }
    }
}

TEST(RgbConverter, FramesWithRepeatedRowsEqualTheReference) {
    std::mt19937 random(31);
    // Row patterns: each entry names the source row a row copies (-1: its own
    // random pixels), so runs of repeats, lone repeats, a row equal to one two
    // above (not a repeat) and rows differing from the one above in one byte;
    // some rows end in zeros.
    const int kRows = 12;
    const int copyOf[kRows] = {-1, 0, 1, -1, -1, 3, -1, 6, 6, -1, -1, 10};
    for (const platform::PixelFormat& format : kConverterFormats) {
        SCOPED_TRACE(testing::Message() << "bits " << format.bits << " masks " << std::hex << format.red);
        platform::RgbConverter fast, reference;
        fast.setReference(false);
        reference.setReference(true);
        fast.setFormat(format);
        reference.setFormat(format);
        const size_t bytes = format.bits / 8;
        for (uint32_t width : {0u, 1u, 5u, 17u, 640u}) {
            for (size_t padding : {size_t{0}, size_t{6}}) {
                const size_t rowBytes = width * bytes, pitch = rowBytes + padding;
                std::vector<uint8_t> pixels(pitch * kRows + 1);
                for (uint8_t& b : pixels) b = static_cast<uint8_t>(random());
                // Zeros at the end of rows (black in every format): three
                // bytes (a pixel and a half at 16 bits), the right half, and
                // all of row 6, which rows 7 to 10 then copy.
                std::fill_n(&pixels[3 * pitch + rowBytes - std::min<size_t>(3, rowBytes)], std::min<size_t>(3, rowBytes), 0);
                std::fill_n(&pixels[4 * pitch + rowBytes / 2], rowBytes - rowBytes / 2, 0);
                std::fill_n(&pixels[6 * pitch], rowBytes, 0);
                for (int y = 0; y < kRows; ++y)
                    if (copyOf[y] >= 0 && rowBytes > 0)
                        std::memcpy(&pixels[y * pitch], &pixels[copyOf[y] * pitch], rowBytes);
                // Row 9 differs from row 8 only in its last byte; row 10 equals row 8.
                if (rowBytes > 0) {
                    std::memcpy(&pixels[9 * pitch], &pixels[8 * pitch], rowBytes);
                    pixels[9 * pitch + rowBytes - 1] ^= 0x80;
                    std::memcpy(&pixels[10 * pitch], &pixels[8 * pitch], rowBytes);
                }
                std::vector<uint8_t> expected(width * 3 * kRows + 16, 0x3C), got(expected.size(), 0x3C),
                    byRow(expected.size(), 0x3C);
                reference.frame(pixels.data(), pitch, width, kRows, expected.data());
                fast.frame(pixels.data(), pitch, width, kRows, got.data());
                for (int y = 0; y < kRows; ++y) reference.row(&pixels[y * pitch], width, &byRow[y * width * 3]);
                ASSERT_EQ(expected, byRow) << "width " << width << " padding " << padding;
                ASSERT_EQ(got, expected) << "width " << width << " padding " << padding;
            }
        }
    }
}

TEST(PngWriter, EveryRowFilterChoiceDecodesToTheSamePixels) {
    constexpr uint32_t width = 5, height = 8, stride = width * 3;
    std::vector<uint8_t> rgb(stride * height);
    for (size_t i = 0; i < stride; ++i) rgb[i] = static_cast<uint8_t>(37 * i + 11);
    auto copyRow = [&](uint32_t to, uint32_t from) {
        std::copy_n(rgb.begin() + from * stride, stride, rgb.begin() + to * stride);
    };
    copyRow(1, 0);  // a repeat
    copyRow(2, 1);  // a repeat of a repeat
    copyRow(3, 2);
    rgb[3 * stride + stride - 1] ^= 1;  // differs from the row above in its last byte only
    copyRow(4, 3);
    rgb[4 * stride] ^= 0x80;  // in its first byte only
    // rows 5 and 6 black, row 7 a repeat of row 0 two rows apart: not "up"
    copyRow(7, 0);

    const std::string folder = makeTempFolder("orvex-png").string();
    ASSERT_FALSE(folder.empty());
    const struct {
        platform::PngRowFilters filters;
        std::vector<uint8_t> filterBytes;
    } cases[] = {
        {platform::PngRowFilters::None, {0, 0, 0, 0, 0, 0, 0, 0}},
        {platform::PngRowFilters::UpForRepeats, {0, 2, 2, 0, 0, 0, 2, 0}},
        {platform::PngRowFilters::UpOrSub, {1, 2, 2, 1, 1, 1, 2, 1}},
    };
    for (const auto& c : cases) {
        for (const auto encoder : {platform::PngEncoder::Fast, platform::PngEncoder::Zlib}) {
            SCOPED_TRACE(static_cast<int>(c.filters));
            SCOPED_TRACE(static_cast<int>(encoder));
            const std::string path = folder + "/image.png";
            std::vector<uint8_t> scratch;
            ASSERT_TRUE(platform::writePngRgb(path.c_str(), rgb.data(), width, height, scratch, c.filters, encoder));
            EXPECT_FALSE(fs::exists(path + ".part"));
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            uint32_t w = 0, h = 0;
            const std::vector<uint8_t> raw = inflatePng(file, w, h);
            ASSERT_EQ(w, width);
            ASSERT_EQ(h, height);
            std::vector<uint8_t> filterBytes, pixels;
            for (uint32_t y = 0; y < height; ++y) {
                filterBytes.push_back(raw[y * (stride + 1)]);
                pixels.insert(pixels.end(), raw.begin() + y * (stride + 1) + 1, raw.begin() + (y + 1) * (stride + 1));
            }
            EXPECT_EQ(filterBytes, c.filterBytes);
            EXPECT_EQ(pixels, rgb);
#if defined(ORVEX_HAVE_PNG)
            EXPECT_EQ(decodedByLibpng(path), rgb);
#endif
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Images chosen to break an encoder: the smallest, odd and tiny widths,
// nothing but zeros, noise (all literals, every byte value), runs past the
// longest match and past a block's symbols, rows repeating at a row's
// distance, gradients, a frame laid out like a captured one, one value
// almost everywhere, and many seeded random images of varying entropy.
struct TestImage {
    std::string name;
    uint32_t width, height;
    std::vector<uint8_t> rgb;
};

std::vector<TestImage> imagesToBreakAnEncoder() {
    std::vector<TestImage> images;
    std::mt19937 random(1234);
    auto add = [&](std::string name, uint32_t width, uint32_t height, auto&& pixel) {
        TestImage image{std::move(name), width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    image.rgb[(size_t{y} * width + x) * 3 + c] = static_cast<uint8_t>(pixel(x, y, c));
        images.push_back(std::move(image));
    };
    add("1x1", 1, 1, [](uint32_t, uint32_t, uint32_t c) { return 40 + c; });
    for (uint32_t width = 1; width <= 17; ++width)
        add("width " + std::to_string(width), width, 7, [&](uint32_t x, uint32_t y, uint32_t c) {
            return (y % 3 == 1) ? (x * 7 + c) : random() % 4;
        });
    add("zeros", 640, 480, [](uint32_t, uint32_t, uint32_t) { return 0; });
    add("noise", 301, 257, [&](uint32_t, uint32_t, uint32_t) { return random(); });
    add("one value, one pixel off", 640, 480, [](uint32_t x, uint32_t y, uint32_t) { return x == 77 && y == 300 ? 9 : 200; });
    add("runs of odd lengths", 997, 131, [](uint32_t x, uint32_t y, uint32_t) { return (x + y * 997) / 263 % 2 * 255; });
    add("row repeated every other row, shifted", 211, 64, [](uint32_t x, uint32_t y, uint32_t c) {
        return (x * 31 + c * 7 + (y / 2) * 3) % 251;
    });
    add("gradient", 640, 64, [](uint32_t x, uint32_t y, uint32_t c) { return c == 0 ? x * 255 / 639 : c == 1 ? y * 4 : (x + y) / 3; });
    add("the same row, noise", 123, 40, [](uint32_t x, uint32_t, uint32_t c) { return (x * 2654435761u + c) >> 24; });
    // A captured frame's layout: a 320-wide picture of shaded and patterned
    // parts in the left half, every row shown twice, the right half black.
    add("captured frame", 640, 480, [&](uint32_t x, uint32_t y, uint32_t c) -> uint32_t {
        if (x >= 320) return 0;
        const uint32_t row = y / 2;
        if (row < 80) return (x * (c + 1) + row * 2) / 3;                                    // shading
        if (row < 160) return ((x / 8 + row / 8) % 2) * 180 + c * 20;                        // checks
        if (row < 200) return ((x ^ row) * 37 + c * 101) % 256;                              // pattern
        return ((x * 2654435761u) ^ (row * 40503u)) >> (24 + (x % 5));                    // noisier
    });
    for (int n = 0; n < 40; ++n) {
        const uint32_t width = 1 + random() % 90, height = 1 + random() % 50;
        const unsigned bits = 1 + random() % 8;  // entropy of a channel
        const unsigned repeat = random() % 4;    // how often a row copies the one above
        TestImage image{"random " + std::to_string(n) + ", " + std::to_string(bits) + " bits", width, height,
                        std::vector<uint8_t>(size_t{width} * height * 3)};
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = image.rgb.data() + size_t{y} * width * 3;
            if (y > 0 && repeat > 0 && random() % 4 < repeat) {
                std::copy_n(row - width * 3, width * 3, row);
                continue;
            }
            for (uint32_t i = 0; i < width * 3; ++i)
                row[i] = static_cast<uint8_t>(random() % 3 == 0 && i >= 3 ? row[i - 3] : (random() & ((1u << bits) - 1)));
        }
        images.push_back(std::move(image));
    }
    return images;
}

// Every image through either encoder and each filter choice decodes, by the
// test's own zlib inflater and by libpng, to exactly its pixels.
TEST(PngWriter, EveryEncoderRoundTripsImagesChosenToBreakIt) {
    const std::string folder = makeTempFolder("orvex-png-images").string();
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/image.png";
    std::vector<uint8_t> scratch;
    for (const TestImage& image : imagesToBreakAnEncoder())
        for (const auto encoder : {platform::PngEncoder::Fast, platform::PngEncoder::Zlib})
            for (const auto filters :
                 {platform::PngRowFilters::None, platform::PngRowFilters::UpForRepeats, platform::PngRowFilters::UpOrSub}) {
                SCOPED_TRACE(image.name + ", encoder " + std::to_string(static_cast<int>(encoder)) + ", filters " +
                             std::to_string(static_cast<int>(filters)));
                ASSERT_TRUE(platform::writePngRgb(path.c_str(), image.rgb.data(), image.width, image.height, scratch,
                                                  filters, encoder));
                std::ifstream in(path, std::ios::binary);
                const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                uint32_t w = 0, h = 0;
                const std::vector<uint8_t> raw = inflatePng(file, w, h);
                ASSERT_EQ(w, image.width);
                ASSERT_EQ(h, image.height);
                std::vector<uint8_t> pixels;
                const size_t stride = size_t{w} * 3 + 1;
                for (uint32_t y = 0; y < h; ++y)
                    pixels.insert(pixels.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
                ASSERT_EQ(pixels, image.rgb);
#if defined(ORVEX_HAVE_PNG)
                ASSERT_EQ(decodedByLibpng(path), image.rgb);
#endif
            }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The captured frame's layout compresses much smaller than stored, and the
// fast encoder stays near zlib's size on it.
TEST(PngWriter, TheFastEncoderKeepsCapturedFramesSmall) {
    const std::string folder = makeTempFolder("orvex-png-size").string();
    ASSERT_FALSE(folder.empty());
    std::vector<uint8_t> scratch;
    for (const TestImage& image : imagesToBreakAnEncoder()) {
        if (image.name != "captured frame") continue;
        uintmax_t sizes[2] = {};
        for (const auto encoder : {platform::PngEncoder::Fast, platform::PngEncoder::Zlib}) {
            const std::string path = folder + "/frame.png";
            ASSERT_TRUE(platform::writePngRgb(path.c_str(), image.rgb.data(), image.width, image.height, scratch, encoder));
            sizes[static_cast<int>(encoder)] = fs::file_size(path);
        }
        EXPECT_LT(sizes[0], image.rgb.size() / 4);
        EXPECT_LT(sizes[0], sizes[1] * 5 / 4);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Whether a raw deflate stream inflates (zlib) to exactly expected, ending at
// its last byte.
testing::AssertionResult inflatesTo(const uint8_t* data, size_t size, const std::vector<uint8_t>& expected) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return testing::AssertionFailure() << "no inflater";
    std::vector<uint8_t> back(expected.size() + 1);
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = back.data();
    stream.avail_out = static_cast<uInt>(back.size());
    const int result = inflate(&stream, Z_FINISH);
    const std::string message = stream.msg ? stream.msg : "";
    const uInt left = stream.avail_in;
    back.resize(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return testing::AssertionFailure() << "inflate: " << result << " " << message;
    if (left != 0) return testing::AssertionFailure() << left << " bytes after the final block";
    if (back != expected) return testing::AssertionFailure() << "other bytes than the input";
    return testing::AssertionSuccess();
}

// Raw streams straight from the encoder inflate (zlib, raw deflate) to their
// input, and never write past the bound: long runs over block boundaries,
// more symbols than a block holds, noise that is best stored, a single byte,
// nothing, a single value, and skewed counts whose codes must be cut to 15
// bits.
TEST(FastDeflate, RawStreamsInflateToTheirInputWithinTheBound) {
    std::mt19937 random(99);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    inputs.push_back({"nothing", {}});
    inputs.push_back({"one byte", {0x41}});
    inputs.push_back({"two bytes", {0, 255}});
    inputs.push_back({"one value", std::vector<uint8_t>(300000, 7)});
    std::vector<uint8_t> data(400000);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    inputs.push_back({"noise", data});
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(random() % 16 == 0 ? random() : i % 3);
    inputs.push_back({"short matches, many symbols", data});
    // Counts growing like Fibonacci numbers (1, 2, 3, 5, ...: no ties that
    // would let Huffman's construction pair leaves), shuffled, every second
    // byte one of three others so that nothing matches, fewer symbols than a
    // block holds: a Huffman code for them is about 20 bits deep.
    std::vector<uint8_t> rare;
    uint32_t a = 1, b = 2;
    for (int symbol = 0; symbol < 20; ++symbol) {
        for (uint32_t k = 0; k < a; ++k) rare.push_back(static_cast<uint8_t>(symbol));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(rare.begin(), rare.end(), random);
    std::vector<uint8_t> skewed;
    for (size_t i = 0; i < rare.size(); ++i) {
        skewed.push_back(rare[i]);
        skewed.push_back(static_cast<uint8_t>(200 + i % 3));
    }
    inputs.push_back({"skewed counts", skewed});
    for (int n = 0; n < 20; ++n) {
        std::vector<uint8_t> mixed(1 + random() % 200000);
        const unsigned mask = (1u << (random() % 9)) - 1;
        for (size_t i = 0; i < mixed.size(); ++i)
            mixed[i] = static_cast<uint8_t>(i >= 700 && random() % 5 == 0 ? mixed[i - 700] : random() & mask);
        inputs.push_back({"mixed " + std::to_string(n), mixed});
    }

    std::vector<uint32_t> work(platform::fastDeflateWorkWords());
    const bool vectors = platform::fastDeflateVectors();
    for (const auto& [name, input] : inputs)
        for (const size_t row : {size_t{700}, size_t{5}, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << name << ", row distance " << row);
            const size_t bound = platform::fastDeflateBound(input.size());
            std::vector<uint8_t> out(bound + 64, 0xA5);
            const size_t length = platform::fastDeflate(input.data(), input.size(), row, work.data(), out.data());
            ASSERT_LE(length, bound);
            for (size_t i = bound; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written past the bound at " << i;
            // The SIMD match search gives exactly the reference's bytes.
            if (platform::fastDeflateVectorsAvailable()) {
                platform::setFastDeflateVectors(!vectors);
                std::vector<uint8_t> other(bound);
                other.resize(platform::fastDeflate(input.data(), input.size(), row, work.data(), other.data()));
                platform::setFastDeflateVectors(vectors);
                EXPECT_TRUE(std::equal(other.begin(), other.end(), out.begin(), out.begin() + length) &&
                            other.size() == length)
                    << "the two match searches differ";
            }

            EXPECT_TRUE(inflatesTo(out.data(), length, input));
            if (name == "noise") {
                EXPECT_LE(length, input.size() + input.size() / 1000);
            }
            if (name == "one value") {
                EXPECT_LT(length, 2000u);
            }
        }
}

// A stream given in parts, some searched and some declared zeros (at the very
// start, too short for a run, and longer than a block's sequences hold), over
// two blocks, inflates to its input within the bound, the same with either
// match search.
TEST(FastDeflate, StreamsInPartsInflateToTheirInput) {
    std::mt19937 random(3);
    struct Part {
        bool zeros;
        size_t size;
        bool endsBlock;
    };
    const Part parts[] = {{true, 1000, false}, {false, 5000, false}, {true, 2, false},  {false, 100, false},
                          {true, 0, false},    {true, 9000000, false}, {false, 10, true}, {false, 70000, false},
                          {true, 1, false},    {false, 3, true}};
    std::vector<uint8_t> input;
    for (const Part& part : parts)
        for (size_t i = 0; i < part.size; ++i)
            input.push_back(part.zeros ? 0 : static_cast<uint8_t>(random() % 3 == 0 ? random() : i % 7));
    const size_t bound = platform::fastDeflateBound(input.size(), 2);
    std::vector<uint32_t> work(platform::fastDeflateWorkWords());
    const bool vectors = platform::fastDeflateVectors();
    std::vector<uint8_t> streams[2];
    for (const bool simd : {false, true}) {
        platform::setFastDeflateVectors(simd);
        std::vector<uint8_t>& out = streams[simd];
        out.assign(bound + 64, 0xA5);
        platform::FastDeflater deflater(work.data(), out.data());
        size_t at = 0;
        for (const Part& part : parts) {
            if (part.zeros)
                deflater.zeros(input.data(), at, at + part.size);
            else
                deflater.search(input.data(), at, at + part.size, 640);
            at += part.size;
            if (part.endsBlock) deflater.endBlock(at == input.size());
        }
        ASSERT_LE(deflater.size(), bound);
        for (size_t i = bound; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written past the bound at " << i;
        out.resize(deflater.size());
    }
    platform::setFastDeflateVectors(vectors);
    if (platform::fastDeflateVectorsAvailable()) {
        EXPECT_TRUE(streams[0] == streams[1]) << "the two match searches differ";
    }
    EXPECT_TRUE(inflatesTo(streams[0].data(), streams[0].size(), input));
}

// The checksum equals zlib's from any starting value, over lengths around the
// vector steps and the reduction blocks, for bytes that keep the sums largest
// (all 255) and for random ones, with the SIMD form and the reference.
TEST(FastDeflate, AdlerChecksumEqualsZlibs) {
    std::mt19937 random(5);
    const bool vectors = platform::fastDeflateVectors();
    for (const bool simd : {false, true}) {
        platform::setFastDeflateVectors(simd);
        for (const size_t size : {0, 1, 15, 16, 17, 31, 5551, 5552, 5553, 5552 * 2 + 31, 100000})
            for (const bool full : {true, false}) {
                std::vector<uint8_t> data(size + 1, 255);  // never null: zlib takes null as a request for the start value
                if (!full)
                    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
                const uint32_t start = full ? 0xFFF0FFF0u : ((random() % 65521) << 16) | (random() % 65521);
                EXPECT_EQ(platform::fastAdler32(start, data.data(), size),
                          adler32(start, data.data(), static_cast<uInt>(size)))
                    << "size " << size << (full ? ", all 255" : ", random") << (simd ? ", SIMD" : "");
            }
    }
    platform::setFastDeflateVectors(vectors);
}

// The code lengths for counts of every shape: none too long, every symbol
// that occurs coded, the code space filled exactly (an incomplete code is
// refused by inflaters unless it has one symbol, which gets two codes here).
TEST(FastDeflate, CodeLengthsAreLimitedAndComplete) {
    std::mt19937 random(7);
    struct Case {
        std::string name;
        std::vector<uint32_t> freq;
        unsigned maxBits;
    };
    std::vector<Case> cases;
    cases.push_back({"none", std::vector<uint32_t>(30, 0), 15});
    std::vector<uint32_t> one(286, 0);
    one[0] = 500;
    cases.push_back({"only the first", one, 15});
    one[0] = 0;
    one[285] = 1;
    cases.push_back({"only the last", one, 15});
    std::vector<uint32_t> fibonacci(286, 0);
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 40; ++s) {
        fibonacci[s * 7] = a;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    cases.push_back({"fibonacci, 15 bits", fibonacci, 15});
    std::vector<uint32_t> lengthCodes(19, 0);
    a = 1, b = 1;
    for (int s = 0; s < 19; ++s) {
        lengthCodes[s] = a;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    cases.push_back({"fibonacci, 7 bits", lengthCodes, 7});
    cases.push_back({"all equal", std::vector<uint32_t>(286, 3), 15});
    for (int n = 0; n < 30; ++n) {
        std::vector<uint32_t> freq(n % 2 ? 19 : 286);
        for (auto& f : freq) f = random() % 3 == 0 ? 0 : 1u << (random() % 24);
        cases.push_back({"random " + std::to_string(n), freq, n % 2 ? 7u : 15u});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> lengths(c.freq.size(), 99);
        platform::fastDeflateCodeLengths(c.freq.data(), static_cast<int>(c.freq.size()), c.maxBits, lengths.data());
        uint64_t space = 0;
        int coded = 0;
        for (size_t s = 0; s < c.freq.size(); ++s) {
            ASSERT_LE(lengths[s], c.maxBits) << "symbol " << s;
            if (c.freq[s] != 0) {
                EXPECT_GT(lengths[s], 0) << "symbol " << s << " occurs but has no code";
            }
            if (lengths[s] != 0) {
                space += uint64_t{1} << (c.maxBits - lengths[s]);
                ++coded;
            }
        }
        EXPECT_EQ(space, uint64_t{1} << c.maxBits);
        EXPECT_GE(coded, 2);
    }
}

// What one capture run leaves: every file in its folder with its bytes, and
// the failures it traced, with the folder's name taken out.
struct CaptureRun {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> failures;
    uint32_t failed = 0;
};

// Twelve frames of changing content (more than the capture keeps pending at
// once; 320 x 240 16-bit colour, then 640 x 480 true colour), into a folder where frame 3's name is taken by a folder that is not
// empty (the rename fails) and frame 5's temporary name by a file that cannot
// be replaced (a folder with a file in it: opening it fails).
CaptureRun captureTwelveFrames(HeadlessDisplay& screen, const fs::path& folder, unsigned threads) {
    CaptureRun run;
    platform::setCaptureThreads(threads);
    EXPECT_EQ(platform::captureThreads(), threads);
    fs::create_directories(folder / "frame-00003.png");
    std::ofstream(folder / "frame-00003.png" / "keep") << "x";
    fs::create_directories(folder / "frame-00005.png.part");
    std::ofstream(folder / "frame-00005.png.part" / "keep") << "x";
    EXPECT_TRUE(screen.setCaptureDir(folder.string().c_str()));
    const uint32_t failedBefore = platform::captureFailures();
    TraceCapture traces;
    EXPECT_EQ(probeDisplayModes(), 0);
    EXPECT_EQ(openDisplay(nullptr), 0);
    pendingMode = {320, 240, 0, 0};
    applyDisplayMode();  // frame 1
    for (uint32_t frame = 2; frame <= 12; ++frame) {
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 1024; ++x)
                vram[y * 1024 + x] = static_cast<uint16_t>(((x + frame) / (frame % 4 + 1)) * 33 + y * frame);
        if (frame == 8) {
            pendingMode = {640, 480, 1, 0};
            applyDisplayMode();  // frame 8
        } else {
            presentFrame();
        }
    }
    platform::finishCapturedFrames();
    run.failed = platform::captureFailures() - failedBefore;
    const std::string prefix = "capture: cannot write " + folder.string();
    for (const auto& e : traces.entries)
        if (e.level == 99 && e.text.rfind(prefix, 0) == 0) run.failures.push_back(e.text.substr(prefix.size()));
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        run.files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                       std::istreambuf_iterator<char>()};
    }
    EXPECT_TRUE(screen.setCaptureDir(nullptr));
    return run;
}

// The threads write exactly the files the reference writes in the call, and
// the frames that cannot be written are reported the same way, in the same
// order, on the calling thread.
TEST_F(HeadlessTest, CaptureThreadsWriteTheSameFilesAndFailuresAsTheCall) {
    const std::string pattern = makeTempFolder("orvex-capture").string();
    ASSERT_FALSE(pattern.empty());
    const unsigned defaultThreads = platform::captureThreads();
    // The threads convert a copy of the surface; each layout the chain can
    // have must come out as the call's conversion of the surface itself.
    const struct {
        const char* name;
        HeadlessDisplay::ModeSet modes;
        bool rgb565;
        uint32_t padding;
    } surfaces[] = {
        {"32-bit", HeadlessDisplay::ModeSet::Both, false, 0},
        {"X1R5G5B5", HeadlessDisplay::ModeSet::Only16, false, 0},
        {"R5G6B5, padded rows", HeadlessDisplay::ModeSet::Only16, true, 6},
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        auto run = [&](const char* name, unsigned threads) {
            resetState();
            screen.setOfferedModes(surface.modes);
            screen.setRgb565(surface.rgb565);
            screen.setPitchPadding(surface.padding);
            return captureTwelveFrames(screen, fs::path(pattern) / surface.name / name, threads);
        };
        const CaptureRun reference = run("call", 0);
        const CaptureRun threaded = run("threads", 3);
        const CaptureRun oneThread = run("one", 1);

        EXPECT_EQ(reference.files.size(), 10u);
        EXPECT_EQ(reference.files.count("frame-00003.png"), 0u);
        EXPECT_EQ(reference.files.count("frame-00005.png"), 0u);
        EXPECT_EQ(reference.files.count("frame-00012.png"), 1u);
        EXPECT_EQ(reference.failed, 2u);
        ASSERT_EQ(reference.failures.size(), 2u);
        EXPECT_EQ(reference.failures[0].rfind("/frame-00003.png: ", 0), 0u) << reference.failures[0];
        EXPECT_EQ(reference.failures[1].rfind("/frame-00005.png: ", 0), 0u) << reference.failures[1];
        for (const CaptureRun* r : {&threaded, &oneThread}) {
            EXPECT_TRUE(r->files == reference.files);
            EXPECT_EQ(r->failures, reference.failures);
            EXPECT_EQ(r->failed, reference.failed);
        }
    }
    platform::setCaptureThreads(defaultThreads);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

// GPUclose and GPUshutdown return only when every captured frame is written.
TEST_F(HeadlessTest, CloseAndShutdownReturnWithEveryFrameWritten) {
    const std::string pattern = makeTempFolder("orvex-capture").string();
    ASSERT_FALSE(pattern.empty());
    const unsigned defaultThreads = platform::captureThreads();
    platform::setCaptureThreads(2);
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "GPUshutdown" : "GPUclose");
        const fs::path folder = fs::path(pattern) / (shutdown ? "shutdown" : "close");
        ASSERT_TRUE(screen.setCaptureDir(folder.string().c_str()));
        ASSERT_EQ(GPUinit(), 0);
        ASSERT_EQ(GPUopen(nullptr), 0);
        pendingMode = {640, 480, 1, 0};
        applyDisplayMode();
        for (int frame = 2; frame <= 8; ++frame) {
            vram[frame * 1024] = 0x7FFF;
            presentFrame();
        }
        if (shutdown) {
            EXPECT_EQ(GPUshutdown(), 0);
        } else {
            EXPECT_EQ(GPUclose(), 0);
        }
        for (int frame = 1; frame <= 8; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", frame);
            EXPECT_TRUE(fs::exists(folder / name)) << name;
            EXPECT_FALSE(fs::exists(folder / (std::string(name) + ".part"))) << name;
        }
        if (shutdown) GPUclose();
        resetState();
    }
    platform::setCaptureThreads(defaultThreads);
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
