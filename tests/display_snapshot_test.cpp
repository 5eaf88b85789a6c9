// Snapshot writer: the exact file layout and the numbering rules, run in a
// temporary folder of its own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/snapshot.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

class SnapshotTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "orvex-snapshot-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::current_path(folder);
    }
    void TearDown() override {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static std::vector<uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void touch(const char* name) { std::ofstream(name) << "x"; }
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    static uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

    fs::path previous;
    fs::path folder;
};

TEST_F(SnapshotTest, FileLayoutIsExact) {
    fs::create_directory("SNAP");
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>(i * 31 + 7);
    // Spare rows are not part of the image.
    for (int i = 1024 * 512; i < kVramStoragePixels; ++i) vram[i] = 0x7FFF;
    vram[511 * 1024 + 0] = 0x001F;     // first pixel in the file: pure red
    vram[511 * 1024 + 1] = 0x03E0;     // green
    vram[511 * 1024 + 2] = 0x7C00;     // blue
    vram[511 * 1024 + 3] = 0x8000;     // mask bit only
    vram[511 * 1024 + 4] = 0x7FFF;     // white
    vram[0 * 1024 + 1023] = 0x7C1F;    // last pixel: blue + red
    vram[510 * 1024 + 0] = 0x0421;     // first pixel of the second stored row

    ASSERT_EQ(writeSnapshot(), 0);
    const std::vector<uint8_t> b = read("SNAP/qz1.bmp");
    ASSERT_EQ(b.size(), 1572920u);

    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(b, 2), 1572920u);
    EXPECT_EQ(u32(b, 6), 0u);  // both reserved fields
    EXPECT_EQ(u32(b, 10), 54u);
    EXPECT_EQ(u32(b, 14), 40u);
    EXPECT_EQ(u32(b, 18), 1024u);
    EXPECT_EQ(u32(b, 22), 512u);
    EXPECT_EQ(u16(b, 26), 1u);
    EXPECT_EQ(u16(b, 28), 24u);
    EXPECT_EQ(u32(b, 30), 0u);
    EXPECT_EQ(u32(b, 34), 0u);
    EXPECT_EQ(u32(b, 38), 2834u);
    EXPECT_EQ(u32(b, 42), 2834u);
    EXPECT_EQ(u32(b, 46), 0u);
    EXPECT_EQ(u32(b, 50), 0u);

    const std::vector<uint8_t> firstPixels(b.begin() + 54, b.begin() + 54 + 15);
    EXPECT_EQ(firstPixels, (std::vector<uint8_t>{0x00, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0xF8, 0xF8, 0xF8}));
    EXPECT_EQ(b[54 + 3072], 0x08);  // row 510: blue 1, green 1, red 1
    EXPECT_EQ(b[54 + 3072 + 1], 0x08);
    EXPECT_EQ(b[54 + 3072 + 2], 0x08);
    const size_t last = 54 + 1572864 - 3;
    EXPECT_EQ(b[last], 0xF8);
    EXPECT_EQ(b[last + 1], 0x00);
    EXPECT_EQ(b[last + 2], 0xF8);
    EXPECT_EQ(b[1572918], 0);
    EXPECT_EQ(b[1572919], 0);

    // Every pixel: bottom-up rows, B-G-R with each channel in the top five bits.
    size_t bad = 0;
    for (int row = 0; row < 512; ++row) {
        const int y = 511 - row;
        for (int x = 0; x < 1024; ++x) {
            const uint16_t p = vram[y * 1024 + x];
            const size_t at = 54 + static_cast<size_t>(row) * 3072 + static_cast<size_t>(x) * 3;
            if (b[at] != ((p >> 10) & 0x1F) << 3 || b[at + 1] != ((p >> 5) & 0x1F) << 3 || b[at + 2] != (p & 0x1F) << 3)
                ++bad;
        }
    }
    EXPECT_EQ(bad, 0u);
}

TEST_F(SnapshotTest, TakesTheLowestFreeNumberAndNeverOverwrites) {
    fs::create_directory("SNAP");
    touch("SNAP/qz2.bmp");
    ASSERT_EQ(writeSnapshot(), 0);
    EXPECT_EQ(fs::file_size("SNAP/qz1.bmp"), 1572920u);
    EXPECT_EQ(fs::file_size("SNAP/qz2.bmp"), 1u);
    ASSERT_EQ(writeSnapshot(), 0);
    EXPECT_EQ(fs::file_size("SNAP/qz3.bmp"), 1572920u);
    EXPECT_EQ(fs::file_size("SNAP/qz2.bmp"), 1u);
}

TEST_F(SnapshotTest, ExistingUnreadableFileIsSkippedNotOverwritten) {
    fs::create_directory("SNAP");
    // A dangling link cannot be opened for reading, whoever runs the test, but
    // the name is taken: writing through it would create a file elsewhere.
    fs::create_symlink("../elsewhere.bmp", "SNAP/qz1.bmp");
    touch("SNAP/qz2.bmp");
    ASSERT_EQ(writeSnapshot(), 0);
    EXPECT_FALSE(fs::exists("elsewhere.bmp"));
    EXPECT_TRUE(fs::is_symlink("SNAP/qz1.bmp"));
    EXPECT_EQ(fs::file_size("SNAP/qz2.bmp"), 1u);
    EXPECT_EQ(fs::file_size("SNAP/qz3.bmp"), 1572920u);
}

TEST_F(SnapshotTest, MissingFolderOnlyTraces) {
    TraceCapture traces;
    EXPECT_EQ(writeSnapshot(), -1);
    EXPECT_EQ(traces.count(99, "ORX: Cannot snapshot to: [SNAP/qz1.bmp]\n"), 1u);
    EXPECT_EQ(traces.entries.size(), 1u);
    EXPECT_FALSE(fs::exists("SNAP"));
}

}  // namespace
}  // namespace orvex::test
