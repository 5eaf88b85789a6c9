// The trace format: a line-oriented text record of every call a host makes
// into the plug-in, with the results it got back. docs/trace-format.md is the
// reference; this header is the reader, the writer and the chain recorder that
// the host tool, the recorder plug-in and the fuzz harness share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvex::trace {

inline constexpr int kVersion = 1;
inline constexpr const char* kVersionLine = "orvex-trace 1";

// Bounds that keep a hostile trace from taking unbounded memory or time per line.
inline constexpr size_t kMaxLineLength = 4096;          // characters, without the line end
inline constexpr size_t kMaxWordsPerLine = 64;          // words of one w or mem record
inline constexpr uint32_t kMaxRunLength = 1u << 24;     // calls of one rdn or rsn record
inline constexpr uint32_t kDefaultHostMemory = 2u << 20;  // the plug-in's default chain bound
inline constexpr uint32_t kMaxHostMemory = 64u << 20;   // largest host memory a trace may declare
inline constexpr size_t kMaxNameLength = 256;           // libname text

enum class Op : uint8_t {
    LibName,      // text
    LibType,      // value
    LibVersion,   // value
    Init,         // result
    Shutdown,     // result
    Open,         // result
    Close,        // result
    WriteData,    // words, count
    WriteStatus,  // value
    ReadData,     // count calls; value is the result (count 1, !hashed) or the FNV-1a of the results
    ReadStatus,   // as ReadData
    SetMode,      // value
    GetMode,      // value: the result
    UpdateLace,   //
    HostMemory,   // value: bytes
    Memory,       // address, words, count: host memory a following chain reads
    DmaChain,     // address, result, noBase
    Snapshot,     // result
    Configure,    // result
    About,        //
    Test,         // result
};

struct Event {
    Op op{};
    size_t line = 0;           // line number in the trace, from 1
    uint32_t value = 0;        // argument, or the result of a call that returns one
    uint32_t address = 0;      // Memory, DmaChain
    uint32_t count = 0;        // words of WriteData/Memory, calls of ReadData/ReadStatus
    bool hashed = false;       // ReadData/ReadStatus: value is a hash over count results
    bool noBase = false;       // DmaChain: the host passed no memory
    const uint32_t* words = nullptr;  // WriteData, Memory; valid during the callback only
    std::string_view text;     // LibName; valid during the callback only
};

// Receives the records of a trace in order. Returning false stops the parse
// (the parser reports it as stopped, not as malformed).
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool event(const Event& event) = 0;
};

struct Error {
    size_t line = 0;  // 0 when the error concerns no particular line (e.g. an unreadable file)
    std::string message;
    // "line N: message", or the message alone.
    std::string describe() const;
};

// FNV-1a (32-bit) over the little-endian bytes of a run of read results.
inline constexpr uint32_t kFnvOffset = 2166136261u;
inline constexpr uint32_t fnvStep(uint32_t hash, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (word >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

// Parses a trace line by line. Every record is checked completely before it is
// delivered, so the sink never sees a record from a malformed line or after it.
// The one fault found later than its records is a run of mem records with no
// dma record after it: those mem records have been delivered by then, but they
// only describe memory and make no call.
class Parser {
public:
    explicit Parser(Sink& sink);
    // One line without its line end (a trailing carriage return is allowed).
    bool line(std::string_view text, Error& error);
    // Ends the input; fails when it ends in the middle of something.
    bool finish(Error& error);
    size_t lineNumber() const { return lineNo; }
    bool stopped() const { return sinkStopped; }

private:
    bool fail(Error& error, std::string message);
    bool deliver(Event& event);

    Sink& sink;
    size_t lineNo = 0;
    bool sawVersion = false;
    bool memoryPending = false;  // mem records seen, their dma not yet
    size_t memoryLine = 0;
    bool sinkStopped = false;
    uint32_t hostMemory = kDefaultHostMemory;
    uint32_t words[kMaxWordsPerLine];
};

// Splits a byte stream into lines for a Parser, bounding the line length.
class LineReader {
public:
    explicit LineReader(Parser& parser) : parser(parser) {}
    bool feed(const char* data, size_t size, Error& error);
    bool finish(Error& error);

private:
    Parser& parser;
    std::string pending;
    bool overlong = false;
};

// Parses a whole trace held in memory.
bool parse(const char* data, size_t size, Sink& sink, Error& error);

// Parses a trace file, plain or gzip-compressed (recognised by its content).
bool parseFile(const std::string& path, Sink& sink, Error& error);

// Writes a trace. Consecutive data-port words share lines, and runs of reads
// are folded into a count and a hash of the results. A name ending in ".gz"
// gets a gzip-compressed file. Write failures stop the writer quietly and are
// reported by ok(); they never change what the caller does.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return file != nullptr; }
    bool ok() const { return !failed; }
    // Writes out everything so far, so the file is complete up to here.
    void flush();
    bool close();  // false when anything failed to be written

    void comment(std::string_view text);
    void libName(const char* name);
    void libType(uint32_t value) { simple("libtype", value, false); }
    void libVersion(uint32_t value) { simple("libversion", value, false); }
    void init(int32_t result) { simple("init", static_cast<uint32_t>(result), true); }
    void shutdown(int32_t result) { simple("shutdown", static_cast<uint32_t>(result), true); }
    void open(int32_t result) { simple("open", static_cast<uint32_t>(result), true); }
    void close(int32_t result) { simple("close", static_cast<uint32_t>(result), true); }
    void writeData(uint32_t word);
    void writeStatus(uint32_t word) { hexRecord("s", word); }
    void readData(uint32_t result) { readRun(RunKind::Data, result); }
    void readStatus(uint32_t result) { readRun(RunKind::Status, result); }
    void setMode(uint32_t mode) { hexRecord("setmode", mode); }
    void getMode(uint32_t result) { hexRecord("getmode", result); }
    void updateLace();
    void hostMemory(uint32_t bytes) { hexRecord("hostmem", bytes); }
    void memory(uint32_t address, const uint32_t* words, size_t count);
    void dmaChain(uint32_t address, int32_t result, bool noBase);
    void snapshot(int32_t result) { simple("snapshot", static_cast<uint32_t>(result), true); }
    void configure(int32_t result) { simple("configure", static_cast<uint32_t>(result), true); }
    void about();
    void test(int32_t result) { simple("test", static_cast<uint32_t>(result), true); }

private:
    enum class RunKind : uint8_t { None, Data, Status };
    void simple(const char* name, uint32_t value, bool isSigned);
    void hexRecord(const char* name, uint32_t value);
    void readRun(RunKind kind, uint32_t result);
    void endRuns();
    void put(std::string_view text);
    void drain();

    void* file = nullptr;  // gzFile
    bool failed = false;
    uint32_t dataWords[16];
    size_t dataCount = 0;
    RunKind runKind = RunKind::None;
    uint32_t runCount = 0;
    uint32_t runFirst = 0;
    uint32_t runHash = kFnvOffset;
    std::string out;
};

// Words in the packet that a command byte starts (0: none), as the data port
// collects them.
uint32_t packetWords(uint8_t command);

// Finds the host memory a DMA chain reads: for every node the walk visits, the
// header and the node's packets, including the words a packet on the node's
// last words runs on into. The walk follows the plug-in's own bounds (4-byte-
// aligned nodes inside host memory, at most size / 4 + 1 visits, words and
// packets inside host memory) and stops at the first node it has seen before,
// since the walk repeats from there. It reads nothing the plug-in would not.
// The result is a sorted list of disjoint byte ranges [first, second).
class ChainScanner {
public:
    const std::vector<std::pair<uint32_t, uint32_t>>& scan(const uint32_t* base, uint32_t address,
                                                           uint32_t hostMemorySize);

private:
    std::vector<uint64_t> visited;
    std::unordered_set<uint32_t> visitedSet;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Records the memory a chain reads as mem records; the caller then records the
// dma record itself (after the call, with its result).
void recordChainMemory(Writer& writer, ChainScanner& scanner, const uint32_t* base, uint32_t address,
                       uint32_t hostMemorySize);

}  // namespace orvex::trace
