// Plays a parsed trace into a loaded plug-in, comparing the results the trace
// carries when asked to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/host_calls.h"
#include "tools/host_memory.h"
#include "tools/trace_reader.h"

namespace orvex::tools {

struct ReplayOptions {
    bool check = false;        // compare every recorded result
    uint64_t maxFrames = 0;    // stop after this many display-start writes; 0 plays everything
    bool progress = false;     // a progress line on standard error
    size_t totalLines = 0;     // for the progress line
};

class Replayer : public trace::Sink {
public:
    Replayer(HostCalls& gpu, const ReplayOptions& options);
    bool event(const trace::Event& event) override;
    // The host memory the next chain reads (filled by the mem records so
    // far); null before the first one.
    const uint32_t* hostImage() const { return imageReady ? image.data() : nullptr; }
    uint32_t hostImageBytes() const { return imageBytes; }

    // Hands a chain over in its place when set (gpuhost --pixel does, to see
    // each packet's effect); returns what GPUdmaChain would.
    class ChainHandler {
    public:
        virtual ~ChainHandler() = default;
        virtual int32_t chain(uint32_t* base, uint32_t address, size_t line) = 0;
    };
    ChainHandler* chainHandler = nullptr;
    // Closes and shuts down what the trace left open, as a host would at exit.
    void finishLifecycle();

    uint64_t mismatches = 0;
    std::vector<std::string> messages;  // the first mismatches and failures, each naming its line
    bool lifecycleFailed = false;       // GPUinit or GPUopen returned -1 where the trace has no -1
    bool stoppedEarly = false;          // the frame limit was reached
    bool memoryFailed = false;          // the declared host memory does not fit in this process

private:
    void mismatch(size_t line, const std::string& text);
    void compareResult(const trace::Event& e, const char* call, uint32_t got, bool isSigned);
    void lifecycleResult(const trace::Event& e, const char* call, int32_t got);
    bool ensureImage(size_t line);
    void showProgress(size_t line, bool final);

    HostCalls& gpu;
    ReplayOptions options;
    bool initialised = false;
    bool opened = false;
    HostMemoryImage image;  // host memory that chains read
    uint32_t imageBytes = trace::kDefaultHostMemory;
    bool imageReady = false;
    static constexpr size_t kMaxDirtyBlocks = 1 << 16;
    std::vector<std::pair<uint32_t, uint32_t>> dirty;  // word index, count
    bool clearAll = false;
    uint64_t events = 0;
    size_t lastLine = 0;
    std::chrono::steady_clock::time_point lastProgress;
};

}  // namespace orvex::tools
