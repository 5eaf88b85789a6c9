// The trace format: reading every record kind back from the writer, rejecting
// malformed lines with their line numbers, and the chain scanner's bounds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if defined(_WIN32)
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

#include "gpu/commands.h"
#include "tools/chain_scan.h"
#include "tools/trace_reader.h"
#include "tools/trace_writer.h"

namespace {

using orvex::trace::Error;
using orvex::trace::Event;
using orvex::trace::Op;

struct Recorded {
    Op op;
    size_t line;
    uint32_t value, address, count;
    bool hashed, noBase;
    std::vector<uint32_t> words;
    std::string text;
};

class Collect : public orvex::trace::Sink {
public:
    bool event(const Event& e) override {
        Recorded r{e.op, e.line, e.value, e.address, e.count, e.hashed, e.noBase, {}, std::string(e.text)};
        if (e.words) r.words.assign(e.words, e.words + e.count);
        events.push_back(r);
        return true;
    }
    std::vector<Recorded> events;
};

std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("orvex_tools_" + std::to_string(::getpid()) + "_" + name)).string();
}

TEST(TraceFormat, WriterOutputReadsBackAsTheSameCalls) {
    for (const char* suffix : {".trace", ".trace.gz"}) {
        const std::string path = tempPath(std::string("roundtrip") + suffix);
        {
            orvex::trace::Writer w;
            ASSERT_TRUE(w.open(path));
            w.comment("a comment\nwith a line break");
            w.libName("Software Driver");
            w.libType(2);
            w.libVersion(65798);
            w.init(-1);
            w.init(0);
            w.open(0);
            for (uint32_t i = 0; i < 20; ++i) w.writeData(0xA0000000u + i);  // 16 on the first line, 4 on the next
            w.writeStatus(0x08000001);
            w.readData(0x12345678);
            w.readData(1);
            w.readData(2);
            w.readStatus(0xF4000000);
            w.readStatus(0xF4000000);
            w.setMode(2);
            w.getMode(3);
            w.updateLace();
            w.hostMemory(0x100000);
            const uint32_t node[3] = {0x02FFFFFF, 0xE3000000, 0xE4000000};
            w.memory(0x1000, node, 3);
            w.dmaChain(0x1000, 0, false);
            w.dmaChain(0x20, 0, true);
            w.snapshot(-1);
            w.configure(0);
            w.about();
            w.test(0);
            w.close(0);
            w.shutdown(0);
            ASSERT_TRUE(w.close());
        }
        Collect sink;
        Error error;
        ASSERT_TRUE(orvex::trace::parseFile(path, sink, error)) << error.describe();
        std::remove(path.c_str());

        const auto& e = sink.events;
        ASSERT_EQ(e.size(), 24u) << suffix;
        EXPECT_EQ(e[0].op, Op::LibName);
        EXPECT_EQ(e[0].text, "Software Driver");
        EXPECT_EQ(e[2].op, Op::LibVersion);
        EXPECT_EQ(e[2].value, 65798u);
        EXPECT_EQ(e[3].op, Op::Init);
        EXPECT_EQ(static_cast<int32_t>(e[3].value), -1);
        EXPECT_EQ(e[6].op, Op::WriteData);
        ASSERT_EQ(e[6].count, 16u);
        EXPECT_EQ(e[6].words[15], 0xA000000Fu);
        EXPECT_EQ(e[7].count, 4u);
        EXPECT_EQ(e[7].words[3], 0xA0000013u);
        EXPECT_EQ(e[8].op, Op::WriteStatus);
        // Three data reads fold into one run with the hash of the three results.
        EXPECT_EQ(e[9].op, Op::ReadData);
        EXPECT_TRUE(e[9].hashed);
        EXPECT_EQ(e[9].count, 3u);
        uint32_t h = orvex::trace::kFnvOffset;
        for (uint32_t v : {0x12345678u, 1u, 2u}) h = orvex::trace::fnvStep(h, v);
        EXPECT_EQ(e[9].value, h);
        EXPECT_EQ(e[10].op, Op::ReadStatus);
        EXPECT_EQ(e[10].count, 2u);
        EXPECT_EQ(e[12].op, Op::GetMode);
        EXPECT_EQ(e[12].value, 3u);
        EXPECT_EQ(e[14].op, Op::HostMemory);
        EXPECT_EQ(e[14].value, 0x100000u);
        EXPECT_EQ(e[15].op, Op::Memory);
        EXPECT_EQ(e[15].address, 0x1000u);
        EXPECT_EQ(e[15].words, (std::vector<uint32_t>{0x02FFFFFF, 0xE3000000, 0xE4000000}));
        EXPECT_EQ(e[16].op, Op::DmaChain);
        EXPECT_FALSE(e[16].noBase);
        EXPECT_TRUE(e[17].noBase);
        EXPECT_EQ(e[18].op, Op::Snapshot);
        EXPECT_EQ(static_cast<int32_t>(e[18].value), -1);
        EXPECT_EQ(e[20].op, Op::About);
        EXPECT_EQ(e[22].op, Op::Close);
        EXPECT_EQ(e[23].op, Op::Shutdown);
    }
}

TEST(TraceFormat, SingleReadKeepsItsValueAndLongRunsSplit) {
    const std::string path = tempPath("runs.trace");
    {
        orvex::trace::Writer w;
        ASSERT_TRUE(w.open(path));
        w.readData(0xDEADBEEF);
        w.writeData(1);
        for (uint32_t i = 0; i < orvex::trace::kMaxRunLength + 5; ++i) w.readData(i);
        ASSERT_TRUE(w.close());
    }
    Collect sink;
    Error error;
    ASSERT_TRUE(orvex::trace::parseFile(path, sink, error)) << error.describe();
    std::remove(path.c_str());
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_FALSE(sink.events[0].hashed);
    EXPECT_EQ(sink.events[0].value, 0xDEADBEEFu);
    EXPECT_EQ(sink.events[2].count, orvex::trace::kMaxRunLength);
    EXPECT_EQ(sink.events[3].count, 5u);
}

TEST(TraceFormat, CommentsBlankLinesAndLineEnds) {
    const std::string text = "orvex-trace 1\r\n# comment\n\n   \t\n  w 1 a B\r\n  # indented comment\nlace\n";
    Collect sink;
    Error error;
    ASSERT_TRUE(orvex::trace::parse(text.data(), text.size(), sink, error)) << error.describe();
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].line, 5u);
    EXPECT_EQ(sink.events[0].words, (std::vector<uint32_t>{1, 0xA, 0xB}));
    EXPECT_EQ(sink.events[1].op, Op::UpdateLace);
    EXPECT_EQ(sink.events[1].line, 7u);
}

struct BadCase {
    std::string body;  // after the version line, unless it starts with '!'
    size_t line;
    const char* message;
};

TEST(TraceFormat, MalformedLinesAreRejectedWithTheirLineNumber) {
    const std::string longLine = "w " + std::string(5000, 'A');
    std::string manyWords = "w";
    for (int i = 0; i < 65; ++i) manyWords += " 1";
    const std::vector<BadCase> cases = {
        {"!", 1, "empty trace"},
        {"!orvex-trace 2\n", 1, "unsupported trace version"},
        {"!hello\nw 1\n", 1, "first line must be"},
        {"w\n", 2, "no words"},
        {"w 123456789\n", 2, "1 to 8 digits"},
        {"w 12 xyz\n", 2, "'xyz'"},
        {"w 0x12\n", 2, "'0x12'"},
        {manyWords + "\n", 2, "more than 64 words"},
        {"s\n", 2, "missing word"},
        {"s 1 2\n", 2, "unexpected '2'"},
        {"rd\n", 2, "missing result"},
        {"rdn 0 1234\n", 2, "count '0'"},
        {"rdn 16777217 0\n", 2, "count '16777217'"},
        {"rdn 5\n", 2, "missing hash"},
        {"rsn -1 5\n", 2, "count '-1'"},
        {"init abc\n", 2, "result 'abc'"},
        {"init 4294967296\n", 2, "result '4294967296'"},
        {"open\n", 2, "missing result"},
        {"libtype -2\n", 2, "value '-2'"},
        {"frobnicate 1\n", 2, "unknown record 'frobnicate'"},
        {"lace now\n", 2, "unexpected 'now'"},
        {"mem 2 1\n", 2, "not a multiple of 4"},
        {"mem 1FFFFC 1 2\n", 2, "outside the host memory"},
        {"hostmem 10\nmem C 1 2\n", 3, "outside the host memory"},
        {"mem 0 1\nw 1\n", 3, "follows mem records (line 2)"},
        {"mem 0 1\nmem 4 1\n", 2, "not followed by a dma"},
        {"mem 0 1\ndma 0 0 nobase\n", 3, "cannot follow mem records"},
        {"dma 0 0 bogus\n", 2, "only flag is 'nobase'"},
        {"dma 0\n", 2, "missing result"},
        {longLine + "\n", 2, "longer than 4096"},
        {longLine, 2, "longer than 4096"},
        {"w 1\x01\n", 2, "control character 0x01"},
        {std::string("w 1\0 2\n", 7), 2, "NUL character"},
        {"libname " + std::string(300, 'n') + "\n", 2, "longer than 256"},
        {"w 1 2\ns 05000000\n# fine\nbogus\nw 3\n", 5, "unknown record 'bogus'"},
        // A file cut in the middle of a word: the last line lacks its line end.
        {"w D5D5D4D5 D5D5D4D5\nw D5D5D4D5 D5D5", 3, "no line end"},
        {"lace", 2, "no line end"},
    };
    for (const BadCase& c : cases) {
        const std::string text = c.body.rfind('!', 0) == 0 ? c.body.substr(1) : "orvex-trace 1\n" + c.body;
        Collect sink;
        Error error;
        EXPECT_FALSE(orvex::trace::parse(text.data(), text.size(), sink, error)) << text.substr(0, 80);
        EXPECT_EQ(error.line, c.line) << text.substr(0, 80) << " -> " << error.describe();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << text.substr(0, 80) << " -> " << error.describe();
        EXPECT_EQ(error.describe().rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
        // Nothing from the bad line or after it reaches the sink; mem records,
        // which make no call by themselves, may precede the fault they lead to.
        for (const Recorded& r : sink.events) {
            if (r.op != Op::Memory) {
                EXPECT_LT(r.line, c.line) << text.substr(0, 80);
            }
        }
    }
}

TEST(TraceFormat, DamagedFilesAreReported) {
    // A compressed trace cut short, and a file that does not exist.
    const std::string path = tempPath("cut.trace.gz");
    {
        orvex::trace::Writer w;
        ASSERT_TRUE(w.open(path));
        std::mt19937 rng(7);
        for (int i = 0; i < 50000; ++i) w.writeData(rng());
        ASSERT_TRUE(w.close());
    }
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size / 2);
    Collect sink;
    Error error;
    EXPECT_FALSE(orvex::trace::parseFile(path, sink, error));
    EXPECT_NE(error.message.find("ends early"), std::string::npos) << error.describe();
    std::remove(path.c_str());

    Error missing;
    EXPECT_FALSE(orvex::trace::parseFile(tempPath("does-not-exist.trace"), sink, missing));
    EXPECT_NE(missing.message.find("cannot open"), std::string::npos);
}

TEST(TraceFormat, RandomDamageNeverCrashesAndStopsAtTheReportedLine) {
    const std::string valid =
        "orvex-trace 1\nlibname Software Driver\ninit 0\nopen 0\nw E3000000 E4077D3F E5000000\n"
        "w 20FF0000 00000000 00100010 00000020\ns 05000000\nrd 00000002\nrdn 4 1234ABCD\n"
        "hostmem 1000\nmem 0 01FFFFFF E1000000\ndma 0 0\nlace\nclose 0\nshutdown 0\n";
    std::mt19937 rng(12345);
    const char alphabet[] = "0123456789abcdefxyz -#\n\r\t\x01";
    for (int i = 0; i < 3000; ++i) {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: text.erase(at, 1 + rng() % 8); break;
                default: text.insert(at, 1 + rng() % 3, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
        }
        Collect sink;
        Error error;
        if (!orvex::trace::parse(text.data(), text.size(), sink, error)) {
            EXPECT_FALSE(error.message.empty());
            for (const Recorded& r : sink.events) {
                if (r.op != Op::Memory) {
                    EXPECT_LT(r.line, error.line);
                }
            }
        }
        // Every block lies inside the host memory declared before it.
        uint64_t hostMemory = orvex::trace::kDefaultHostMemory;
        for (const Recorded& r : sink.events) {
            if (r.op == Op::HostMemory) hostMemory = r.value;
            if (r.op == Op::Memory) {
                EXPECT_LE(r.address + 4ull * r.count, hostMemory);
            }
        }
    }
}

// ---- Chain scanner ----

using Range = std::pair<uint32_t, uint32_t>;

TEST(ChainScanner, CoversExactlyWhatTheWalkReads) {
    std::vector<uint32_t> memory(1024, 0);
    orvex::trace::ChainScanner scanner;
    // 0x100 (two zero words) -> 0x40 (one zero word) -> end.
    memory[0x100 / 4] = 0x02000040;
    memory[0x40 / 4] = 0x01FFFFFF;
    EXPECT_EQ(scanner.scan(memory.data(), 0x100, 4096), (std::vector<Range>{{0x40, 0x48}, {0x100, 0x10C}}));

    // A three-word line on the last word of a two-word node reads on past the node.
    memory[0x400 / 4] = 0x02FFFFFF;
    memory[0x404 / 4] = 0xE1000000;
    memory[0x408 / 4] = 0x40000000;
    EXPECT_EQ(scanner.scan(memory.data(), 0x400, 4096), (std::vector<Range>{{0x400, 0x414}}));

    // Adjacent nodes merge into one range.
    memory[0x200 / 4] = 0x01000208;
    memory[0x208 / 4] = 0x00FFFFFF;
    EXPECT_EQ(scanner.scan(memory.data(), 0x200, 4096), (std::vector<Range>{{0x200, 0x20C}}));
}

TEST(ChainScanner, ReadsNoFurtherThanTheChainInASmallerHostBuffer) {
    // The host declared the default 2 MiB but hands over a buffer holding just
    // the chain; the scan must stay inside it, as the plug-in's walk does.
    std::vector<uint32_t> chain = {0x02FFFFFF, 0xE1000000, 0x40000000, 0x00100010, 0x00200020};
    orvex::trace::ChainScanner scanner;
    EXPECT_EQ(scanner.scan(chain.data(), 0, orvex::trace::kDefaultHostMemory), (std::vector<Range>{{0, 20}}));
}

TEST(ChainScanner, StopsWhereTheWalkStops) {
    std::vector<uint32_t> memory(1024, 0);
    orvex::trace::ChainScanner scanner;
    // A two-node loop is recorded once per node and ends.
    memory[0x10 / 4] = 0x03000020;
    memory[0x20 / 4] = 0x03000010;
    EXPECT_EQ(scanner.scan(memory.data(), 0x10, 4096), (std::vector<Range>{{0x10, 0x30}}));
    // A node that points at itself.
    memory[0x300 / 4] = 0x10000300;
    EXPECT_EQ(scanner.scan(memory.data(), 0x300, 4096), (std::vector<Range>{{0x300, 0x344}}));
    // Words past the end of host memory end the walk, before the next node.
    memory[4088 / 4] = 0x05000010;
    EXPECT_EQ(scanner.scan(memory.data(), 4088, 4096), (std::vector<Range>{{4088, 4096}}));
    // So does a packet that would run past it: only its command word is read.
    memory[4084 / 4] = 0x01000010;
    memory[4088 / 4] = 0x3C000000;
    EXPECT_EQ(scanner.scan(memory.data(), 4084, 4096), (std::vector<Range>{{4084, 4092}}));
    // Unaligned, outside, or no memory at all: nothing.
    EXPECT_TRUE(scanner.scan(memory.data(), 0x102, 4096).empty());
    EXPECT_TRUE(scanner.scan(memory.data(), 4096, 4096).empty());
    EXPECT_TRUE(scanner.scan(nullptr, 0, 4096).empty());
    // A size that is not a whole number of words: only whole words are read.
    memory[8 / 4] = 0x05FFFFFF;
    EXPECT_EQ(scanner.scan(memory.data(), 8, 30), (std::vector<Range>{{8, 28}}));
    // After a loop the next scan starts clean and finds the same nodes again.
    EXPECT_EQ(scanner.scan(memory.data(), 0x10, 4096), (std::vector<Range>{{0x10, 0x30}}));
    // Overlapping nodes that read two passes' worth of a 128-byte host memory
    // (64 words) stop the walk before the header of the node they lead to.
    std::vector<uint32_t> overlapping(32, 0);
    for (uint32_t i = 0; i < 4; ++i) overlapping[i] = 0x0F000000u | (i < 3 ? 4 * (i + 1) : 0x60u);
    overlapping[0x60 / 4] = 0x03FFFFFF;
    EXPECT_EQ(scanner.scan(overlapping.data(), 0, 128), (std::vector<Range>{{0, 0x4C}}));
}

TEST(ChainScanner, RecordedMemoryReplaysAsTheSameWords) {
    std::vector<uint32_t> memory(2048);
    std::mt19937 rng(99);
    for (auto& w : memory) w = rng();
    // Three nodes in scattered places; a four-word triangle on the node's last three words.
    const uint32_t node[5] = {0x04000100, 0xE3000000, 0x20FF0000, 1, 2};
    std::copy(node, node + 5, memory.begin() + 0x800 / 4);
    memory[0x100 / 4] = 0x02001F00;
    memory[0x104 / 4] = 0;
    memory[0x108 / 4] = 0;
    memory[0x1F00 / 4] = 0x00FFFFFF;
    const std::string path = tempPath("chain.trace");
    {
        orvex::trace::Writer w;
        ASSERT_TRUE(w.open(path));
        orvex::trace::ChainScanner scanner;
        orvex::trace::recordChainMemory(w, scanner, memory.data(), 0x800, 8192);
        w.dmaChain(0x800, 0, false);
        ASSERT_TRUE(w.close());
    }
    Collect sink;
    Error error;
    ASSERT_TRUE(orvex::trace::parseFile(path, sink, error)) << error.describe();
    std::remove(path.c_str());
    size_t words = 0;
    for (const Recorded& r : sink.events) {
        if (r.op != Op::Memory) continue;
        for (size_t i = 0; i < r.words.size(); ++i) EXPECT_EQ(r.words[i], memory[r.address / 4 + i]);
        words += r.words.size();
    }
    EXPECT_EQ(words, 6u + 3u + 1u);
    EXPECT_EQ(sink.events.back().op, Op::DmaChain);
}

}  // namespace
