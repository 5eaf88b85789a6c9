// Snapshot writer: the exact file layout and the numbering rules, run in a
// temporary folder of its own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "display/snapshot.h"
#if !defined(_WIN32)
#include "tests/support/file_faults.h"
#endif
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

class SnapshotTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        previous = fs::current_path();
        folder = makeTempFolder("orvex-snapshot");
        ASSERT_FALSE(folder.empty());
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
#if defined(_WIN32)
    // A folder of that name cannot be opened for reading on Windows, and the
    // name is taken all the same.
    fs::create_directory("SNAP/qz1.bmp");
#else
    // A dangling link cannot be opened for reading, whoever runs the test, but
    // the name is taken: writing through it would create a file elsewhere.
    fs::create_symlink("../elsewhere.bmp", "SNAP/qz1.bmp");
#endif
    touch("SNAP/qz2.bmp");
    ASSERT_EQ(writeSnapshot(), 0);
    EXPECT_FALSE(fs::exists("elsewhere.bmp"));
#if defined(_WIN32)
    EXPECT_TRUE(fs::is_directory("SNAP/qz1.bmp"));
#else
    EXPECT_TRUE(fs::is_symlink("SNAP/qz1.bmp"));
#endif
    EXPECT_EQ(fs::file_size("SNAP/qz2.bmp"), 1u);
    EXPECT_EQ(fs::file_size("SNAP/qz3.bmp"), 1572920u);
}

TEST_F(SnapshotTest, MissingFolderOnlyTraces) {
    TraceCapture traces;
    EXPECT_EQ(writeSnapshot(), -1);
#if defined(_WIN32)
    EXPECT_EQ(traces.count(99, "ORX: Cannot snapshot to: [SNAP\\qz1.bmp]\n"), 1u);
#else
    EXPECT_EQ(traces.count(99, "ORX: Cannot snapshot to: [SNAP/qz1.bmp]\n"), 1u);
#endif
    EXPECT_EQ(traces.entries.size(), 1u);
    EXPECT_FALSE(fs::exists("SNAP"));
}

#if !defined(_WIN32)  // FIFOs, links, inotify and child processes
// Whatever sits at a snapshot's name takes that number, and the search decides
// so from one listing of the folder: no entry is opened, so a FIFO cannot
// stall it and a link is never followed.
TEST_F(SnapshotTest, EntriesOfAnyKindTakeTheirNumberUnopened) {
    fs::create_directory("SNAP");
    ASSERT_EQ(mkfifo("SNAP/qz1.bmp", 0600), 0);
    fs::create_directory("SNAP/qz2.bmp");
    fs::create_symlink("qz1.bmp", "SNAP/qz3.bmp");           // to the FIFO
    fs::create_symlink("../elsewhere.bmp", "SNAP/qz4.bmp");  // dangling
    touch("SNAP/qz5.bmp");
    touch("SNAP/qz7.bmp");
    touch("SNAP/qz06.bmp");  // not the name of number 6
    touch("SNAP/QZ6.BMP");

    FolderWatch watch("SNAP");
    ASSERT_TRUE(watch.ok());
    const ChildResult run = runInChild([] {
        const int32_t first = writeSnapshot();
        const int32_t second = writeSnapshot();
        return std::to_string(first) + " " + std::to_string(second);
    });
    ASSERT_TRUE(run.finished) << "the number search blocked";
    EXPECT_EQ(run.output, "0 0");
    EXPECT_EQ(fs::file_size("SNAP/qz6.bmp"), 1572920u);
    EXPECT_EQ(fs::file_size("SNAP/qz8.bmp"), 1572920u);

    watch.collect();
    EXPECT_EQ(watch.opened, (std::vector<std::string>{"qz6.bmp", "qz8.bmp"})) << "only the new files are opened";
    EXPECT_EQ(fs::status("SNAP/qz1.bmp").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory("SNAP/qz2.bmp"));
    EXPECT_TRUE(fs::is_symlink("SNAP/qz3.bmp"));
    EXPECT_TRUE(fs::is_symlink("SNAP/qz4.bmp"));
    EXPECT_FALSE(fs::exists("elsewhere.bmp"));
    for (const char* name : {"SNAP/qz5.bmp", "SNAP/qz7.bmp", "SNAP/qz06.bmp", "SNAP/QZ6.BMP"})
        EXPECT_EQ(fs::file_size(name), 1u) << name;
}
#endif

#if !defined(_WIN32)  // FIFOs, links, inotify and child processes
// A file that could not be written whole is reported and removed; once there
// is room again the same number is written complete.
TEST_F(SnapshotTest, FailedWriteIsReportedAndLeavesNoFile) {
    // Where the suite may mount, both ways of filling the disk are tried.
    for (const bool mayMount : {true, false}) {
        const fs::path here = folder;
        const ChildResult run = runInChild([here, mayMount] {
            NearlyFullFolder space;
            if (!space.enter(here, 1u << 20, mayMount)) return "cannot fill a file system: " + space.method();
            fs::create_directory("SNAP");
            TraceCapture traces;
            std::string report = space.method() + ": full " + std::to_string(writeSnapshot());
            report += ", traced " + std::to_string(traces.count(99, "ORX: Cannot snapshot to: [SNAP/qz1.bmp]\n"));
            report += ", left " + std::to_string(std::distance(fs::directory_iterator("SNAP"), fs::directory_iterator()));
            if (!space.freeSpace()) return report + ", cannot free space";
            report += "; freed " + std::to_string(writeSnapshot());
            std::error_code ec;
            report += ", qz1.bmp " + std::to_string(fs::file_size("SNAP/qz1.bmp", ec));
            return report;
        });
        ASSERT_TRUE(run.finished);
        const std::string method = run.output.substr(0, run.output.find(':'));
        EXPECT_EQ(run.output, method + ": full -1, traced 1, left 0; freed 0, qz1.bmp 1572920");
        if (!mayMount) {
            EXPECT_EQ(method, "file-size limit");
        }
        std::error_code ec;
        fs::remove_all("SNAP", ec);  // what the limited run left in the real folder
    }
}
#endif

}  // namespace
}  // namespace orvex::test
