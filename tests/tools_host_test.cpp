// gpuhost and the recorder, run as a user runs them: the demo writes frames and
// a snapshot worth looking at, a trace recorded through the recorder replays to
// the same frames and video memory, and bad input ends with the documented
// exit status.
#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Runs the tools as child processes through a POSIX shell.
#if defined(ORVEX_GPUHOST_PATH) && defined(ORVEX_RECORDER_PATH) && !defined(_WIN32)

std::vector<uint8_t> readFile(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, not an error, so a missing output shows
    // up in the caller's own size or content check.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Most significant byte first, as PNG stores its numbers: 00 00 02 80 gives 640. The casts come
// before the shifts because a byte promoted to int could be shifted into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Decodes an 8-bit RGB or RGBA PNG into RGB; false when it is not one.
bool decodePng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgb) {
    // Works in three passes: walk the chunks to collect the header and the compressed data,
    // inflate that data in one call, then undo each row's filter. width and height may already be
    // set when it returns false, so callers must use the outputs only after true.
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return false;
    std::vector<uint8_t> idat;
    int channels = 0;
    // Twelve is the size of a chunk without data: four bytes each of length, type and CRC. Fewer
    // bytes than that at the end of the file stop the walk.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        // A chunk that claims more data than the file still holds means a truncated file; the
        // check has to precede any copy of its data.
        if (at + 12 + length > file.size()) return false;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (type == "IHDR") {
            width = be32(data);
            height = be32(data + 4);
            // Accepts bit depth 8, colour type 2 (RGB) or 6 (RGBA), and no interlacing; the
            // unfiltering below handles just these layouts.
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) return false;
            channels = data[9] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // PNG may split one zlib stream over several IDAT chunks, so the pieces are joined in
            // file order and inflated together later.
            idat.insert(idat.end(), data, data + length);
        }
        at += 12 + length;
    }
    // channels is still 0 when no IHDR chunk was met. The 4096 limit bounds the buffers that a
    // wrong header could ask for.
    if (channels == 0 || width == 0 || height == 0 || width > 4096 || height > 4096) return false;
    const size_t stride = size_t(width) * channels;
    // Every row is preceded by one filter byte: a 640-wide RGB image has a stride of 1920 and
    // takes 1921 bytes a row here.
    std::vector<uint8_t> raw((stride + 1) * height);
    uLongf rawSize = raw.size();
    // The inflated size must match exactly. Too much data makes uncompress fail because the buffer
    // is full, and too little is caught by comparing rawSize.
    if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != raw.size()) return false;
    std::vector<uint8_t> pixels(stride * height), zero(stride, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* out = &pixels[y * stride];
        // The first row has no row above it, and PNG defines the missing one as zeros.
        const uint8_t* up = y ? &pixels[(y - 1) * stride] : zero.data();
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel one pixel to the left, b the one above and c the one above
            // left. Left of the first pixel, a and c count as 0. They are read from rows already
            // unfiltered, which is why rows and bytes must be processed in order.
            const int a = i >= size_t(channels) ? out[i - channels] : 0, b = up[i],
                      c = i >= size_t(channels) ? up[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0: predictor = 0; break;
                case 1: predictor = a; break;
                case 2: predictor = b; break;
                case 3: predictor = (a + b) / 2; break;
                case 4: {
                    // The Paeth predictor takes whichever neighbour is nearest to a + b - c, with
                    // ties going to a, then b. For a = 10, b = 20, c = 10, p is 20 and the
                    // distances are 10, 0 and 10, so b is chosen.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: return false;
            }
            // The sum wraps modulo 256, as the filters require: 250 plus a predictor of 10 is
            // stored as 4.
            out[i] = static_cast<uint8_t>(in[i] + predictor);
        }
    }
    // The tests reuse one vector for several images, so the old pixels must go first. Three bytes
    // are then taken of each pixel, which drops the alpha of an RGBA image.
    rgb.clear();
    for (size_t i = 0; i < pixels.size(); i += channels) rgb.insert(rgb.end(), &pixels[i], &pixels[i] + 3);
    return true;
}

// Stops looking at 64 colours, so the result is at most 64 and the linear search stays short. A
// threshold compared with it must not lie above that.
size_t distinctColours(const std::vector<uint8_t>& rgb) {
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 2 < rgb.size() && seen.size() < 64; i += 3) {
        const uint32_t c = uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    return seen.size();
}

// std::system returns a wait status, not the exit code. Anything but a normal exit becomes -1, a
// value that none of the expected statuses equals, so a crash cannot pass for a documented
// failure.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The commands go through a shell; single quotes make it take spaces and dollar signs in a path
// literally.
std::string quote(const fs::path& p) {
    std::string quoted(1, '\'');
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

// Directory order is unspecified, so the names are sorted; with the zero-padded numbers of names
// like frame-00001.png that is also the order shown. The folder must exist, since
// directory_iterator throws on a missing one.
std::vector<fs::path> frames(const fs::path& dir) {
    std::vector<fs::path> list;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") list.push_back(e.path());
    std::sort(list.begin(), list.end());
    return list;
}

// Gives each test its own folder and an environment without recorder settings. A test builds a
// command from host(), quote() and logTo(), passes it to run(), and reads the captured output back
// with log() under the same name.
class GpuHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // folders.
        dir = fs::temp_directory_path() / ("orvex_gpuhost_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A failed test leaves its folder behind, and a later process can get the same id, so
        // leftovers are cleared before the folder is made.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Child processes inherit this environment. A value already set by whoever runs the tests
        // would otherwise start a recording or redirect the recorder.
        unsetenv("ORVEX_RECORD_FILE");
        unsetenv("ORVEX_RECORDER_TARGET");
    }
    void TearDown() override {
        unsetenv("ORVEX_RECORD_FILE");
        unsetenv("ORVEX_RECORDER_TARGET");
        // After a failure the folder stays, with its logs, traces and frames to look at.
        if (!HasFailure()) fs::remove_all(dir);
    }
    std::string host() const { return quote(ORVEX_GPUHOST_PATH); }
    // The order of the redirections matters: output goes to the file first, then errors follow it
    // there. Reversed, the errors would still go to the terminal and log() would miss them.
    std::string logTo(const char* name) const { return " >" + quote(dir / name) + " 2>&1"; }
    std::string log(const char* name) const {
        auto bytes = readFile(dir / name);
        return std::string(bytes.begin(), bytes.end());
    }
    fs::path dir;
};

TEST_F(GpuHost, DemoWritesColourfulFramesAndASnapshot) {
    // Checks what the demo leaves behind: moving frames with many colours, a snapshot that is not
    // mostly black, and a log that mentions the driver, the snapshot and the speed.
    const fs::path out = dir / "demo";
    ASSERT_EQ(run(host() + " demo --out " + quote(out) + " --frames 4" + logTo("demo.log")), 0) << log("demo.log");
    const auto list = frames(out);
    // The mode change shows one frame, then every display start one more.
    ASSERT_GE(list.size(), 4u) << log("demo.log");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb, previous;
    // Looks at the last two frames only. The size assertion above keeps the subtraction from
    // wrapping around.
    for (size_t i = list.size() - 2; i < list.size(); ++i) {
        ASSERT_TRUE(decodePng(readFile(list[i]), w, h, rgb)) << list[i];
        EXPECT_GE(distinctColours(rgb), 32u) << list[i] << " is not colourful";
        // Empty on the first pass, where there is nothing to compare with yet.
        if (!previous.empty()) {
            EXPECT_NE(rgb, previous) << "the last two frames are the same: nothing moves";
        }
        previous = rgb;
    }
    const auto snapshot = readFile(out / "SNAP" / "qz1.bmp");
    ASSERT_EQ(snapshot.size(), 1572920u);
    size_t nonzero = 0;
    // Starts after the 54 bytes of BMP file and info header, so only what follows them is counted.
    // The test below wants more than a tenth of the file's size to be nonzero.
    for (size_t i = 54; i < snapshot.size(); ++i) nonzero += snapshot[i] != 0;
    EXPECT_GT(nonzero, snapshot.size() / 10);
    const std::string text = log("demo.log");
    EXPECT_NE(text.find("Software Driver"), std::string::npos);
    EXPECT_NE(text.find("SNAP/qz1.bmp"), std::string::npos);
    EXPECT_NE(text.find("words per second"), std::string::npos);
}

// The demo's frames from the fast encoder and from zlib (ORVEX_CAPTURE_ENCODER,
// also checking that the setting is read) are different files of the same
// pixels.
TEST_F(GpuHost, DemoFramesFromEitherEncoderShowTheSamePixels) {
    const fs::path fast = dir / "fast", zlib = dir / "zlib";
    ASSERT_EQ(run(host() + " demo --quiet --frames 6 --out " + quote(fast) + logTo("fast.log")), 0) << log("fast.log");
    // Set in this process because the child inherits it. The first run above had to happen before
    // this line to use the default encoder.
    setenv("ORVEX_CAPTURE_ENCODER", "zlib", 1);
    const int status = run(host() + " demo --quiet --frames 6 --out " + quote(zlib) + logTo("zlib.log"));
    // Removed before the status is asserted: a failing ASSERT leaves the test at once, and
    // TearDown does not clear this variable.
    unsetenv("ORVEX_CAPTURE_ENCODER");
    ASSERT_EQ(status, 0) << log("zlib.log");
    const auto a = frames(fast), b = frames(zlib);
    ASSERT_GE(a.size(), 6u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const auto bytesA = readFile(a[i]), bytesB = readFile(b[i]);
        // Different bytes prove that the setting had an effect; without this check the pixel
        // comparison below would also pass if the variable were ignored.
        EXPECT_NE(bytesA, bytesB) << a[i] << ": the setting changed nothing";
        uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
        std::vector<uint8_t> rgbA, rgbB;
        ASSERT_TRUE(decodePng(bytesA, wa, ha, rgbA)) << a[i];
        ASSERT_TRUE(decodePng(bytesB, wb, hb, rgbB)) << b[i];
        EXPECT_EQ(wa, wb);
        EXPECT_EQ(ha, hb);
        EXPECT_EQ(rgbA, rgbB) << a[i];
    }
}

TEST_F(GpuHost, RecordedThroughTheRecorderReplaysToTheSameFramesAndVideoMemory) {
    // Three runs are compared: the demo on its own while gpuhost records it, the demo through the
    // recorder, and a replay of the recorder's trace. All three must give identical frames and
    // snapshots.
    const fs::path plain = dir / "plain", recorded = dir / "recorded", replayed = dir / "replayed";
    const fs::path trace = dir / "demo.trace.gz", direct = dir / "direct.trace";
    ASSERT_EQ(run(host() + " demo --quiet --frames 5 --out " + quote(plain) + " --record " + quote(direct) +
                  logTo("plain.log")),
              0)
        << log("plain.log");
    // The recorder takes its settings from the environment: the file to write, and the real
    // plug-in to forward to.
    setenv("ORVEX_RECORD_FILE", trace.c_str(), 1);
    setenv("ORVEX_RECORDER_TARGET", ORVEX_PLUGIN_PATH, 1);
    ASSERT_EQ(run(host() + " demo --quiet --frames 5 --plugin " + quote(ORVEX_RECORDER_PATH) + " --out " +
                  quote(recorded) + logTo("recorded.log")),
              0)
        << log("recorded.log");
    unsetenv("ORVEX_RECORD_FILE");
    // With --check the replay also compares the results stored in the trace with those the plug-in
    // returns now.
    ASSERT_EQ(run(host() + " replay --check --quiet " + quote(trace) + " --out " + quote(replayed) + logTo("replay.log")),
              0)
        << log("replay.log");

    // Recording changes nothing the host sees, and the replay shows the same.
    const auto a = frames(plain), b = frames(recorded), c = frames(replayed);
    // These sizes are asserted, not expected, because the loop below uses one index for all three
    // lists.
    ASSERT_GE(a.size(), 5u);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const auto bytes = readFile(a[i]);
        EXPECT_EQ(bytes, readFile(b[i])) << b[i];
        EXPECT_EQ(bytes, readFile(c[i])) << c[i];
    }
    const auto snapshot = readFile(plain / "SNAP" / "qz1.bmp");
    ASSERT_EQ(snapshot.size(), 1572920u);
    EXPECT_EQ(snapshot, readFile(recorded / "SNAP" / "qz1.bmp"));
    EXPECT_EQ(snapshot, readFile(replayed / "SNAP" / "qz1.bmp"));

    // The recorder's trace and gpuhost's own recording are the same text.
    gzFile f = gzopen(trace.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string fromRecorder;
    char buffer[1 << 16];
    // gzread gives 0 at the end and a negative number on an error. Both end the loop, and after an
    // error the text falls short and fails the comparison.
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) fromRecorder.append(buffer, n);
    gzclose(f);
    const auto directBytes = readFile(direct);
    EXPECT_EQ(fromRecorder, std::string(directBytes.begin(), directBytes.end()));
    // Makes sure the traces just compared really contain chains, their memory and hashed reads, so
    // that the equality covers those records too.
    EXPECT_NE(fromRecorder.find("\ndma "), std::string::npos);
    EXPECT_NE(fromRecorder.find("\nmem "), std::string::npos);
    EXPECT_NE(fromRecorder.find("\nrdn "), std::string::npos);
}

TEST_F(GpuHost, CheckFindsATamperedResultAndNamesItsLine) {
    // Records a short demo, alters one stored hash digit and expects the check to fail on exactly
    // that line.
    const fs::path trace = dir / "demo.trace";
    ASSERT_EQ(run(host() + " demo --quiet --frames 2 --out " + quote(dir / "a") + " --record " + quote(trace) +
                  logTo("demo.log")),
              0);
    auto bytes = readFile(trace);
    std::string text(bytes.begin(), bytes.end());
    // Change the hash of the first frame's read-back.
    const size_t at = text.find("\nrdn 38400 ");
    ASSERT_NE(at, std::string::npos);
    const size_t lineNo = 2 + std::count(text.begin(), text.begin() + at, '\n');
    char& digit = text[at + std::string("\nrdn 38400 ").size()];
    // Either branch writes a digit that differs from the old one, so the hash is certain to change
    // while the line stays well formed.
    digit = digit == '0' ? '1' : '0';
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it. The other tests write their traces the same way.
    std::ofstream(trace, std::ios::binary) << text;
    // Status 4 means that the trace was readable but a result did not match.
    EXPECT_EQ(run(host() + " replay --check " + quote(trace) + " --out " + quote(dir / "b") + logTo("check.log")), 4);
    EXPECT_NE(log("check.log").find("line " + std::to_string(lineNo) + ": 38400 GPUreadData results hash to"),
              std::string::npos)
        << log("check.log");
    // Without --check the same trace plays.
    EXPECT_EQ(run(host() + " replay --quiet " + quote(trace) + " --out " + quote(dir / "c") + logTo("plain.log")), 0);
}

TEST_F(GpuHost, HandWrittenTraceReplaysChainsFromItsMemoryRecords) {
    // A fill sent through a chain in a 256-byte host memory, read back with a
    // download; the results carried are what the processor must return.
    const std::string body =
        "orvex-trace 1\n"
        "init 0\n"
        "rs F4000000\n"
        "setmode 5\n"
        "getmode 5\n"
        "setmode 0\n"
        "hostmem 100\n"
        "# node at 0x40: a fill of 16 x 1 red pixels at (0, 0), then the end marker\n"
        "mem 40 03FFFFFF 020000F8 00000000 00010010\n"
        "dma 40 0\n"
        "dma 40 0 nobase\n"
        "# the memory is gone after its chain: the same address now reads zero\n"
        "dma 40 0\n"
        "w C0000000 00000000 00010004\n"
        "rdn 2 %s\n"
        "rd 001F001F\n"
        "shutdown 0\n";
    // Computes the hash that the rdn record must carry: 32-bit FNV-1a over the bytes of each word,
    // lowest byte first. The download covers 4 x 1 pixels of 16 bits, hence two words, and the red
    // F8 of the fill is stored as 001F.
    uint32_t hash = 2166136261u;
    for (uint32_t word : {0x001F001Fu, 0x001F001Fu})
        for (int i = 0; i < 4; ++i) {
            hash ^= (word >> (8 * i)) & 0xFF;
            hash *= 16777619u;
        }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", hash);
    // Puts the hash in place of the two characters %s. Plain string cutting is enough, as the body
    // holds that marker once.
    const size_t at = body.find("%s");
    const std::string text = body.substr(0, at) + hex + body.substr(at + 2);
    std::ofstream(dir / "good.trace") << text;
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "good.trace") + " --out " + quote(dir / "a") + logTo("a.log")),
              0)
        << log("a.log");

    // The same trace with the fill's colour changed no longer matches.
    const size_t colour = text.find("020000F8");
    // The replacement has the same length and moves F8 from the red byte to the green one, so the
    // download now returns other pixels while every line keeps its number.
    const std::string wrong = text.substr(0, colour) + "0200F800" + text.substr(colour + 8);
    std::ofstream(dir / "wrong.trace") << wrong;
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "wrong.trace") + " --out " + quote(dir / "b") +
                  logTo("b.log")),
              4);
    EXPECT_NE(log("b.log").find("line 15: 2 GPUreadData results hash to"), std::string::npos) << log("b.log");

    // Replayed through the recorder, the trace comes out again with the host
    // memory bound moved by hostmem and each chain's memory as the plug-in read it.
    setenv("ORVEX_RECORD_FILE", (dir / "again.trace").c_str(), 1);
    setenv("ORVEX_RECORDER_TARGET", ORVEX_PLUGIN_PATH, 1);
    ASSERT_EQ(run(host() + " replay --check --plugin " + quote(ORVEX_RECORDER_PATH) + " " + quote(dir / "good.trace") +
                  " --out " + quote(dir / "c") + logTo("c.log")),
              0)
        << log("c.log");
    unsetenv("ORVEX_RECORD_FILE");
    const auto again = readFile(dir / "again.trace");
    const std::string recorded(again.begin(), again.end());
    // Numbers come out padded to eight digits. The nobase chain has no mem record in front of it,
    // while the last chain is preceded by the zero word it found at 40 once the earlier memory was
    // gone.
    EXPECT_NE(recorded.find("\nhostmem 00000100\nmem 00000040 03FFFFFF 020000F8 00000000 00010010\ndma 00000040 0\n"
                            "dma 00000040 0 nobase\nmem 00000040 00000000\ndma 00000040 0\n"),
              std::string::npos)
        << recorded;
    // A recording of a replay must itself replay with every result matching.
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "again.trace") + " --out " + quote(dir / "d") +
                  logTo("d.log")),
              0)
        << log("d.log");
}

TEST_F(GpuHost, RecorderForwardsEvenWhenItCannotWriteItsTrace) {
    // The parent folder does not exist, so the recorder cannot create its file. The host must
    // still finish with status 0 and get its frames.
    setenv("ORVEX_RECORD_FILE", (dir / "no-such-folder" / "x.trace").c_str(), 1);
    setenv("ORVEX_RECORDER_TARGET", ORVEX_PLUGIN_PATH, 1);
    EXPECT_EQ(run(host() + " demo --frames 2 --plugin " + quote(ORVEX_RECORDER_PATH) + " --out " + quote(dir / "o") +
                  logTo("o.log")),
              0)
        << log("o.log");
    EXPECT_NE(log("o.log").find("forwarding without recording"), std::string::npos);
    EXPECT_GE(frames(dir / "o").size(), 2u);
}

TEST_F(GpuHost, MalformedTraceReplaysNothing) {
    const fs::path trace = dir / "bad.trace";
    std::ofstream(trace) << "orvex-trace 1\ninit 0\nopen 0\ns 08000001\ns 05000000\nw 20FFFFFF 1 zz\nclose 0\n";
    const fs::path out = dir / "out";
    EXPECT_EQ(run(host() + " replay " + quote(trace) + " --out " + quote(out) + logTo("bad.log")), 3);
    EXPECT_NE(log("bad.log").find("line 6: w: word 'zz'"), std::string::npos) << log("bad.log");
    // The mode change on line 4 would have shown a frame.
    EXPECT_TRUE(!fs::exists(out) || frames(out).empty());
}

TEST_F(GpuHost, ExitStatusNamesTheFailure) {
    // Status 2 covers wrong use of the command line: no command, an unknown one, a missing
    // argument, or a value out of range or empty.
    EXPECT_EQ(run(host() + logTo("none.log")), 2);
    EXPECT_EQ(run(host() + " fly" + logTo("fly.log")), 2);
    EXPECT_EQ(run(host() + " replay" + logTo("replay.log")), 2);
    EXPECT_EQ(run(host() + " demo --frames 0" + logTo("frames.log")), 2);
    EXPECT_EQ(run(host() + " demo --out ''" + logTo("empty.log")), 2);
    EXPECT_NE(log("empty.log").find("--out needs a value"), std::string::npos);
    // An output folder that cannot be made is named, with the reason.
    std::ofstream(dir / "file") << "in the way";
    EXPECT_EQ(run(host() + " demo --out " + quote(dir / "file" / "out") + logTo("folder.log")), 5);
    // The folder named in the message is the SNAP folder inside the output folder, not the output
    // folder itself.
    EXPECT_NE(log("folder.log").find("cannot create the output folder " + (dir / "file" / "out" / "SNAP").string() + ": "),
              std::string::npos)
        << log("folder.log");
    EXPECT_NE(log("folder.log").find("Not a directory"), std::string::npos) << log("folder.log");
    EXPECT_EQ(run(host() + " --help" + logTo("help.log")), 0);
    EXPECT_NE(log("help.log").find("exit status"), std::string::npos);
    // Status 1 stands for a plug-in that cannot be used, while a trace that cannot be read gives 3
    // below.
    EXPECT_EQ(run(host() + " info --plugin " + quote(dir / "missing.so") + logTo("missing.log")), 1);
    EXPECT_NE(log("missing.log").find("cannot load"), std::string::npos);
    EXPECT_EQ(run(host() + " replay " + quote(dir / "missing.trace") + " --out " + quote(dir / "o") + logTo("t.log")), 3);
    // A library without the exports is refused by name.
    EXPECT_EQ(run(host() + " info --plugin libz.so.1" + logTo("libz.log")), 1);
    EXPECT_NE(log("libz.log").find("lacks the export(s) ORXgetLibName"), std::string::npos) << log("libz.log");
    // --window without a display (or without the SDL backend) says so and runs headless.
    EXPECT_EQ(run("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u ORVEX_DISPLAY " + host() + " info --window" +
                  logTo("window.log")),
              0);
    EXPECT_NE(log("window.log").find("using headless"), std::string::npos) << log("window.log");
}

TEST_F(GpuHost, RecorderInstalledUnderThePluginsNameNeverLoadsItself) {
    // A host that loads a fixed file name: the recorder is copied in as libgpu.so.
    const fs::path plugins = dir / "plugins";
    // Covers three set-ups in turn: no target given, the recorder named as its own target, and the
    // real plug-in placed beside it. The first relies on SetUp having removed
    // ORVEX_RECORDER_TARGET.
    fs::create_directories(plugins);
    fs::copy_file(ORVEX_RECORDER_PATH, plugins / "libgpu.so");
    setenv("ORVEX_RECORD_FILE", (dir / "rec.trace").c_str(), 1);
    EXPECT_EQ(run(host() + " info --plugin " + quote(plugins / "libgpu.so") + logTo("alone.log")), 1) << log("alone.log");
    EXPECT_NE(log("alone.log").find("(the recorder itself)"), std::string::npos) << log("alone.log");
    // The message must also tell the user the file name under which the real plug-in is looked
    // for.
    EXPECT_NE(log("alone.log").find("libgpu.real.so"), std::string::npos) << log("alone.log");

    // Naming the recorder as its own target is refused the same way.
    setenv("ORVEX_RECORDER_TARGET", (plugins / "libgpu.so").c_str(), 1);
    EXPECT_EQ(run(host() + " info --plugin " + quote(plugins / "libgpu.so") + logTo("self.log")), 1) << log("self.log");
    EXPECT_NE(log("self.log").find("(the recorder itself)"), std::string::npos) << log("self.log");
    // Must be gone before the last part, where the recorder has to find the neighbouring file by
    // its name alone.
    unsetenv("ORVEX_RECORDER_TARGET");

    // With the real plug-in beside it under the documented name, it records.
    fs::copy_file(ORVEX_PLUGIN_PATH, plugins / "libgpu.real.so");
    // ORVEX_RECORD_FILE is still set from the start of the test, so this run writes rec.trace,
    // which the replay below checks.
    ASSERT_EQ(run(host() + " demo --quiet --frames 2 --plugin " + quote(plugins / "libgpu.so") + " --out " +
                  quote(dir / "a") + logTo("real.log")),
              0)
        << log("real.log");
    EXPECT_EQ(run(host() + " replay --check --quiet " + quote(dir / "rec.trace") + " --out " + quote(dir / "b") +
                  logTo("replay.log")),
              0)
        << log("replay.log");
}

TEST_F(GpuHost, TraceCutShortIsAnErrorAndOneWithoutItsEndIsNoted) {
    // Cuts one recorded demo at two places: inside a word, which is an error, and at a line end,
    // which only earns a note.
    const fs::path trace = dir / "demo.trace";
    ASSERT_EQ(run(host() + " demo --quiet --frames 2 --out " + quote(dir / "a") + " --record " + quote(trace) +
                  logTo("demo.log")),
              0);
    const auto bytes = readFile(trace);
    const std::string text(bytes.begin(), bytes.end());
    // Cut in the middle of the last data word: it would replay as another value.
    const size_t lastWrite = text.rfind("\nw ");
    ASSERT_NE(lastWrite, std::string::npos);
    // Drops the line end and the three digits before it. A line ending in E3000000 would end in
    // E3000, still a readable hexadecimal number, so only the missing line end gives the cut away.
    const size_t cut = text.find('\n', lastWrite + 1) - 3;
    // The same counting as for the tampered hash: the line end found at lastWrite closes the line
    // before the one wanted.
    const size_t cutLine = 2 + std::count(text.begin(), text.begin() + lastWrite, '\n');
    std::ofstream(dir / "cut.trace", std::ios::binary) << text.substr(0, cut);
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "cut.trace") + " --out " + quote(dir / "b") + logTo("cut.log")),
              3);
    EXPECT_NE(log("cut.log").find("line " + std::to_string(cutLine) + ": the last line has no line end"),
              std::string::npos)
        << log("cut.log");

    // Cut after a whole line, before close and shutdown: it plays, with a note.
    const std::string ended = text.substr(0, text.find("\nclose "));
    std::ofstream(dir / "ended.trace", std::ios::binary) << ended << "\n";
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "ended.trace") + " --out " + quote(dir / "c") +
                  logTo("ended.log")),
              0)
        << log("ended.log");
    EXPECT_NE(log("ended.log").find("note: the trace ends without close and shutdown"), std::string::npos)
        << log("ended.log");
    EXPECT_EQ(log("demo.log").find("note:"), std::string::npos);
}

TEST_F(GpuHost, RecorderTracesReplayWhateverHostMemoryTheHostDeclares) {
    // 128 MiB of host memory and a chain at its far end, recorded through the
    // recorder, replay and check.
    const std::string body =
        "orvex-trace 1\n"
        "init 0\n"
        "hostmem 08000000\n"
        "mem 7FFFFF0 03FFFFFF 020000F8 00000000 00010010\n"
        "dma 7FFFFF0 0\n"
        "w C0000000 00000000 00010002\n"
        "rd 001F001F\n"
        "shutdown 0\n";
    // The chain's four words start at 7FFFFF0 and take 10 hexadecimal bytes, so they end exactly
    // at 8000000, the declared size. A bound that is off by one word would refuse them.
    std::ofstream(dir / "big.trace") << body;
    setenv("ORVEX_RECORD_FILE", (dir / "again.trace").c_str(), 1);
    setenv("ORVEX_RECORDER_TARGET", ORVEX_PLUGIN_PATH, 1);
    ASSERT_EQ(run(host() + " replay --check --plugin " + quote(ORVEX_RECORDER_PATH) + " " + quote(dir / "big.trace") +
                  " --out " + quote(dir / "a") + logTo("a.log")),
              0)
        << log("a.log");
    const auto again = readFile(dir / "again.trace");
    // The recorder must pass on the declared size, or the replay of its trace would not know that
    // the chain's address lies inside host memory.
    EXPECT_NE(std::string(again.begin(), again.end()).find("\nhostmem 08000000\n"), std::string::npos);
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "again.trace") + " --out " + quote(dir / "b") + logTo("b.log")),
              0)
        << log("b.log");
}

TEST_F(GpuHost, OutputsNeverReplaceTheirInputOrAGoodFileWithAPartialOne) {
    const fs::path trace = dir / "demo.trace";
    ASSERT_EQ(run(host() + " demo --quiet --frames 2 --out " + quote(dir / "a") + " --record " + quote(trace) +
                  logTo("demo.log")),
              0);
    const auto original = readFile(trace);
    // Guards the comparisons below: two empty files would compare equal as well.
    ASSERT_GT(original.size(), 1000u);
    // The trace being replayed is refused as the recording, also through a link.
    fs::create_symlink(trace, dir / "link.trace");
    // Three spellings of one file: its own path, a symbolic link to it, and a path with a dot in
    // it. Comparing names alone would miss the last two.
    for (const fs::path& record : {trace, dir / "link.trace", dir / "." / "demo.trace"}) {
        EXPECT_EQ(run(host() + " replay " + quote(trace) + " --record " + quote(record) + " --out " + quote(dir / "b") +
                      logTo("same.log")),
                  2)
            << record;
        EXPECT_NE(log("same.log").find("names the trace being replayed"), std::string::npos) << log("same.log");
        // Checked after each attempt, as opening the recording for writing could already have
        // emptied the trace.
        EXPECT_EQ(readFile(trace), original);
    }
    // A run whose trace cannot be written completely (a file-size limit stands
    // in for a full disk) exits 5, names no trace in its summary, and leaves
    // the earlier trace of that name as it was, with no partial file beside it.
    EXPECT_EQ(run("sh -c \"trap '' XFSZ; ulimit -f 20; exec " + host() + " demo --frames 3 --out " + quote(dir / "c") +
                  " --record " + quote(trace) + "\"" + logTo("full.log")),
              5);
    EXPECT_NE(log("full.log").find("the trace " + trace.string() + " was not written"), std::string::npos)
        << log("full.log");
    EXPECT_EQ(log("full.log").find("trace    "), std::string::npos) << log("full.log");
    EXPECT_EQ(readFile(trace), original);
    EXPECT_FALSE(fs::exists(dir / "demo.trace.part"));
    // The frames that did not fit are not there at all; those written are whole.
    EXPECT_NE(log("full.log").find("shown frame(s) could not be written"), std::string::npos) << log("full.log");
    // A folder listing rather than frames(), so that leftovers with the extension .part are seen
    // too.
    for (const auto& entry : fs::directory_iterator(dir / "c")) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        if (entry.path().extension() == ".png") {
            EXPECT_TRUE(decodePng(readFile(entry.path()), w, h, rgb)) << entry.path();
        }
    }
    EXPECT_LT(frames(dir / "c").size(), 5u);

    // The recorder says so too, and leaves no partial trace behind.
    setenv("ORVEX_RECORD_FILE", trace.c_str(), 1);
    setenv("ORVEX_RECORDER_TARGET", ORVEX_PLUGIN_PATH, 1);
    EXPECT_EQ(run("sh -c \"trap '' XFSZ; ulimit -f 20; exec " + host() + " replay " + quote(dir / "link.trace") +
                  " --plugin " + quote(ORVEX_RECORDER_PATH) + " --out " + quote(dir / "d") + "\"" + logTo("rec.log")),
              5)
        << log("rec.log");
    EXPECT_NE(log("rec.log").find("orvex recorder: cannot write"), std::string::npos) << log("rec.log");
    EXPECT_EQ(readFile(trace), original);
    EXPECT_FALSE(fs::exists(dir / "demo.trace.part"));
}

TEST_F(GpuHost, TraceMessagesNameTheirFrameAndBadSettingsAreSaid) {
    // The mode change shows frame 1, so the drawing-area command belongs to frame 2.
    std::ofstream(dir / "t.trace") << "orvex-trace 1\ninit 0\nopen 0\ns 08000001\nw E3000000\nconfigure 0\n"
                                      "close 0\nshutdown 0\n";
    // Variables written before a command apply to that command alone, so nothing has to be unset
    // afterwards.
    EXPECT_EQ(run("ORVEX_TRACE=77 ORVEX_HEADLESS_DIALOG=maybe " + host() + " replay --check " + quote(dir / "t.trace") +
                  " --out " + quote(dir / "a") + logTo("a.log")),
              0)
        << log("a.log");
    EXPECT_NE(log("a.log").find("[gpu  77 frame 2]  CMD: DrawArea Start 0,0"), std::string::npos) << log("a.log");
    // A setting that is not understood is reported and does not stop the run, which still ends
    // with 0 above.
    EXPECT_NE(log("a.log").find("ORVEX_HEADLESS_DIALOG=\"maybe\" is neither ok nor cancel"), std::string::npos)
        << log("a.log");
    EXPECT_EQ(run("ORVEX_TRACE=abc " + host() + " info" + logTo("b.log")), 0);
    EXPECT_NE(log("b.log").find("ORVEX_TRACE=\"abc\" is not a level"), std::string::npos) << log("b.log");
    // An unreadable level must not switch tracing on.
    EXPECT_EQ(log("b.log").find("[gpu"), std::string::npos) << log("b.log");
}

TEST_F(GpuHost, TheTraceFormatsExamplePassesCheck) {
    // Runs the example straight out of the documentation, so the text and the program cannot drift
    // apart unnoticed.
    const auto doc = readFile(fs::path(ORVEX_SOURCE_DIR) / "docs" / "trace-format.md");
    const std::string text(doc.begin(), doc.end());
    const size_t start = text.find("```\norvex-trace 1\n");
    ASSERT_NE(start, std::string::npos);
    // The search starts after the opening fence, or it would find that one again. Its three
    // backticks and line end are the 4 characters skipped; the line end before the closing fence
    // stays, so the trace's last line is complete.
    const size_t end = text.find("```", start + 4);
    std::ofstream(dir / "example.trace") << text.substr(start + 4, end - start - 4);
    EXPECT_EQ(run(host() + " replay --check " + quote(dir / "example.trace") + " --out " + quote(dir / "a") +
                  logTo("a.log")),
              0)
        << log("a.log");
    EXPECT_NE(log("a.log").find("every result matches"), std::string::npos) << log("a.log");
}

TEST_F(GpuHost, TheHostGuidesExampleHostDrawsAndReadsBackWhatItSays) {
    const fs::path out = dir / "frames";
    // The example host is not gpuhost and has no --out option here; the capture folder reaches the
    // plug-in through the environment.
    ASSERT_EQ(run("ORVEX_CAPTURE_DIR=" + quote(out) + " " + quote(ORVEX_MINIMAL_HOST_PATH) + " " +
                  quote(ORVEX_PLUGIN_PATH) + logTo("host.log")),
              0)
        << log("host.log");
    const std::string text = log("host.log");
    EXPECT_NE(text.find("plug-in   Software Driver, version 1.1.6"), std::string::npos) << text;
    EXPECT_NE(text.find("status    F4000000"), std::string::npos) << text;
    EXPECT_NE(text.find("pixel (60, 60) triangle  001F"), std::string::npos) << text;
    EXPECT_NE(text.find("every pixel as drawn"), std::string::npos) << text;
    // The mode change shows frame 1, the display start frame 2. The 320-wide
    // display fills the left half of the 640 x 480 surface, rows doubled.
    const auto list = frames(out);
    ASSERT_EQ(list.size(), 2u);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decodePng(readFile(list[1]), w, h, rgb));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    // Packs a pixel as 0xRRGGBB, so colours can be compared as single numbers.
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(60, 120), 0xFF0000u);   // triangle pixel (60, 60)
    EXPECT_EQ(at(60, 121), 0xFF0000u);   // its doubled row
    // Row 400 of the surface shows row 200 of the display, since rows are doubled and columns are
    // not.
    EXPECT_EQ(at(300, 400), 0x000084u);  // the fill
    EXPECT_EQ(at(400, 100), 0x000000u);  // right of the 320 displayed columns
}

// A frame whose pixel (5, 5) is written by four commands and passed by a
// fifth: a fill, a triangle, a fill inside a chain (after an environment
// command in the same node) and an upload cover it, a line does not.
const char kPixelTrace[] =
    "orvex-trace 1\n"
    "init 0\n"
    "open 0\n"
    "s 08000001\n"
    "w E3000000 E403BD3F E5000000\n"
    "w 02000080 00000000 00100010\n"
    "w 200000F8 00000000 00000020 00200000\n"
    "w 40000000 00000000 00000004\n"
    "mem 100 04FFFFFF E3000000 0200F800 00050004 00010002\n"
    "dma 100 0\n"
    "w A0000000 00050004 00010002 %s\n"
    "s 05000000\n"
    "close 0\n"
    "shutdown 0\n";

// Puts the two pixels of the upload into the trace. The low half of the word lands at (4, 5) and
// the high half at (5, 5), so 03E07C00 makes only the second one green. The format must keep
// exactly one placeholder.
std::string pixelTrace(const char* uploadWord) {
    char text[1024];
    std::snprintf(text, sizeof text, kPixelTrace, uploadWord);
    return text;
}

// Pixel (x, y) of a decoded RGB image.
uint32_t rgbAt(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t x, uint32_t y) {
    // Three bytes a pixel, rows without padding, as decodePng leaves them. The coordinates must
    // lie inside the image.
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_F(GpuHost, InspectionFollowsAPixelAndWritesVideoMemory) {
    // Uses one trace for three views: the history of a pixel, video memory at each shown frame,
    // and the state at a chosen stopping point.
    std::ofstream(dir / "p.trace") << pixelTrace("7C007C00");
    const std::string trace = quote(dir / "p.trace");
    ASSERT_EQ(run(host() + " replay --quiet --pixel 5,5 --vram " + trace + " --out " + quote(dir / "a") +
                  logTo("pixel.log")),
              0)
        << log("pixel.log");
    const std::string history = log("pixel.log");
    // Colours keep five bits a channel: 80 in the red byte gives 0010, F8 gives 001F, and F8 in
    // green gives 03E0. The chain's node starts at 100 with its header, the environment command is
    // at 104, and the fill therefore at 108.
    const char* expected[] = {"line 6       frame 2     02 fill                        0000 -> 0010",
                              "line 7       frame 2     20 flat triangle               0010 -> 001F",
                              "line 10      frame 2     02 fill (chain 00000108)       001F -> 03E0",
                              "line 11      frame 2     A0 image data                  03E0 -> 7C00",
                              "changed 4 time(s), ends as 7C00"};
    for (const char* line : expected) EXPECT_NE(history.find(line), std::string::npos) << line << "\n" << history;
    EXPECT_EQ(history.find("line 8 "), std::string::npos) << history;

    // Video memory at both shown frames: black at the first, the upload at the second.
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decodePng(readFile(dir / "a" / "vram-00001.png"), w, h, rgb));
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(rgbAt(rgb, w, 5, 5), 0u);
    ASSERT_TRUE(decodePng(readFile(dir / "a" / "vram-00002.png"), w, h, rgb));
    EXPECT_EQ(rgbAt(rgb, w, 5, 5), 0x0000FFu);
    // The fill is 16 pixels wide, so column 20 lies beyond it, but still inside the triangle with
    // corners (0, 0), (32, 0) and (0, 32).
    EXPECT_EQ(rgbAt(rgb, w, 20, 2), 0xFF0000u);  // the triangle beyond the fill
    EXPECT_FALSE(fs::exists(dir / "a" / "vram-00003.png"));

    // Stopped after line 7: the triangle is there, the upload not; the display
    // area is the 320 x 240 mode's.
    ASSERT_EQ(run(host() + " replay --quiet --at 7 --dump " + trace + " --out " + quote(dir / "b") + logTo("at.log")), 0)
        << log("at.log");
    ASSERT_TRUE(decodePng(readFile(dir / "b" / "dump-vram.png"), w, h, rgb));
    EXPECT_EQ(rgbAt(rgb, w, 5, 5), 0xFF0000u);
    ASSERT_TRUE(decodePng(readFile(dir / "b" / "dump-display.png"), w, h, rgb));
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(rgbAt(rgb, w, 5, 5), 0xFF0000u);
    EXPECT_TRUE(fs::exists(dir / "b" / "frame-00001.png"));
    EXPECT_FALSE(fs::exists(dir / "b" / "frame-00002.png"));
    // Stopping on request must not be reported as a trace that ends without its close and
    // shutdown.
    EXPECT_EQ(log("at.log").find("note:"), std::string::npos) << log("at.log");
    // Stopped once frame 1 is shown: nothing of the drawing yet.
    ASSERT_EQ(run(host() + " replay --quiet --at frame:1 --dump " + trace + " --out " + quote(dir / "c") +
                  logTo("frame.log")),
              0);
    ASSERT_TRUE(decodePng(readFile(dir / "c" / "dump-vram.png"), w, h, rgb));
    EXPECT_EQ(rgbAt(rgb, w, 5, 5), 0u);

    // Columns run from 0 to 1023, so 1024 is the first one out of range. The next two lines try a
    // frame that is no number and an option demo does not take.
    EXPECT_EQ(run(host() + " replay --pixel 1024,0 " + trace + logTo("bad.log")), 2);
    EXPECT_EQ(run(host() + " replay --at frame:x " + trace + logTo("bad.log")), 2);
    EXPECT_EQ(run(host() + " demo --vram" + logTo("bad.log")), 2);
}

TEST_F(GpuHost, StatsCountTheCommandsOfEachFrame) {
    std::ofstream(dir / "p.trace") << pixelTrace("7C007C00");
    ASSERT_EQ(run(host() + " stats --quiet " + quote(dir / "p.trace") + " --out " + quote(dir / "s") + logTo("stats.log")),
              0)
        << log("stats.log");
    const std::string text = log("stats.log");
    // Frame 2 holds everything: 4 environment words, two fills (one in the
    // chain), a triangle, a line and an upload; 21 words with the image word.
    auto row = [&](const char* name) {
        const size_t at = text.find(std::string("\n") + name);
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    std::istringstream frame2(row("    2"));
    std::vector<std::string> fields{std::istream_iterator<std::string>(frame2), {}};
    ASSERT_EQ(fields.size(), 11u) << text;
    // Only the first ten of the eleven fields are compared. The 21 words are 3 of environment, 3
    // of the fill, 4 of the triangle, 3 of the line, 4 in the chain without its header, and 4 of
    // the upload.
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 10),
              (std::vector<std::string>{"2", "1", "0", "0", "1", "1", "2", "4", "0", "21"}))
        << text;
    EXPECT_NE(row("  all").find(" 21 "), std::string::npos) << text;
    // Stats write no frames and leave the output folder alone.
    EXPECT_FALSE(fs::exists(dir / "s"));
}

TEST_F(GpuHost, DiffFindsTheFirstFrameThatDiffersAndCountsItsPixels) {
    // The two traces differ in one pixel of the upload, so the expected difference can be worked
    // out by hand.
    std::ofstream(dir / "a.trace") << pixelTrace("7C007C00");
    std::ofstream(dir / "b.trace") << pixelTrace("03E07C00");  // pixel (5, 5) green instead of blue
    EXPECT_EQ(run(host() + " diff " + quote(dir / "a.trace") + " " + quote(dir / "a.trace") + " --out " +
                  quote(dir / "same") + logTo("same.log")),
              0)
        << log("same.log");
    EXPECT_NE(log("same.log").find("same     2 frame(s)"), std::string::npos) << log("same.log");
    // Folders compare as well: the frames a replay wrote against themselves.
    EXPECT_EQ(run(host() + " diff " + quote(dir / "same" / "a") + " " + quote(dir / "same" / "b") + logTo("dirs.log")), 0)
        << log("dirs.log");

    EXPECT_EQ(run(host() + " diff " + quote(dir / "a.trace") + " " + quote(dir / "b.trace") + " --out " +
                  quote(dir / "d") + logTo("diff.log")),
              4)
        << log("diff.log");
    const std::string text = log("diff.log");
    // One video-memory pixel, shown on two doubled rows of the screen.
    EXPECT_NE(text.find("frame-00002.png  2 pixel(s) differ"), std::string::npos) << text;
    EXPECT_NE(text.find("first    frame-00002.png differs; 1 of 2 frame(s) differ"), std::string::npos) << text;
    EXPECT_EQ(text.find("frame-00001.png "), std::string::npos) << text;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decodePng(readFile(dir / "d" / "diff-00002.png"), w, h, rgb));
    EXPECT_EQ(rgbAt(rgb, w, 5, 10), 0xFF0000u);
    EXPECT_EQ(rgbAt(rgb, w, 5, 11), 0xFF0000u);
    // The neighbour (4, 5) has the same colour in both traces, so it must not be marked as
    // different.
    EXPECT_NE(rgbAt(rgb, w, 4, 10), 0xFF0000u);
}

TEST_F(GpuHost, CaptureIntoAUsedFolderHoldsOnlyItsOwnFrames) {
    const fs::path out = dir / "frames";
    fs::create_directories(out);
    // Its number is higher than any frame this short run writes, so it would survive unless the
    // capture removes older frames itself.
    std::ofstream(out / "frame-00009.png") << "from an earlier, longer run";
    std::ofstream(out / "notes.txt") << "the user's";
    ASSERT_EQ(run("ORVEX_CAPTURE_DIR=" + quote(out) + " " + quote(ORVEX_MINIMAL_HOST_PATH) + " " +
                  quote(ORVEX_PLUGIN_PATH) + logTo("host.log")),
              0)
        << log("host.log");
    EXPECT_FALSE(fs::exists(out / "frame-00009.png"));
    // Only frames may be cleared; other files in the folder belong to the user.
    EXPECT_TRUE(fs::exists(out / "notes.txt"));
    EXPECT_EQ(frames(out).size(), 2u);
}

TEST_F(GpuHost, RecorderWithoutItsTargetFailsInitCleanly) {
    // The recorder itself loads, but the plug-in it should forward to does not exist. That must
    // end in status 1 with a message, as for any plug-in that cannot be loaded.
    setenv("ORVEX_RECORDER_TARGET", (dir / "missing.so").c_str(), 1);
    setenv("ORVEX_RECORD_FILE", (dir / "unused.trace").c_str(), 1);
    EXPECT_EQ(run(host() + " info --plugin " + quote(ORVEX_RECORDER_PATH) + logTo("rec.log")), 1) << log("rec.log");
    EXPECT_NE(log("rec.log").find("cannot load"), std::string::npos);
}

#endif

}  // namespace
