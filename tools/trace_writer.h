// Writes traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/trace_format.h"

namespace orvex::trace {

// Writes a trace. Consecutive data-port words share lines, and runs of reads
// are folded into a count and a hash of the results. A name ending in ".gz"
// gets a gzip-compressed file. The trace is written under a temporary name
// (the name with ".part" added) and renamed into place by close() once all of
// it is written, so a failed or unfinished run never replaces a good trace.
// Write failures stop the writer quietly and are reported by ok() and
// problem(); they never change what the caller does. A writer that failed
// removes its temporary file when closed.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return file != nullptr; }
    bool ok() const { return !failed; }
    // Why the trace could not be written; empty while nothing failed.
    const std::string& problem() const { return reason; }
    // The name being written until close() renames it to the trace's name.
    const std::string& partPath() const { return temporary; }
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
    void fail(const char* what);

    void* file = nullptr;  // gzFile
    bool failed = false;
    std::string target, temporary, reason;
    uint32_t dataWords[16];
    size_t dataCount = 0;
    RunKind runKind = RunKind::None;
    uint32_t runCount = 0;
    uint32_t runFirst = 0;
    uint32_t runHash = kFnvOffset;
    std::string out;
};

}  // namespace orvex::trace
