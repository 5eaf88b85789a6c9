// The trace reader of the host tool, with whatever a user hands it as a trace,
// and the chain scanner that decides which host memory a recorded chain keeps.
//
// An input whose first byte is 0xFF is a chain: a 24-bit node address, then the
// host memory itself (its size is what is left of the input, up to 8 KiB). The scanner's
// ranges are checked for order and bounds, then every byte outside them is
// poisoned and the plug-in walks the chain there: a read the scanner did not
// foresee is a sanitizer report, and would be memory a replay lacks.
//
// Any other input is a trace. It is parsed whole, then again fed in pieces
// through a LineReader, and both must deliver the same records and the same
// verdict; every record must keep the reader's documented bounds. A trace that
// parses is then replayed into the plug-in (linked in), with read runs cut
// short and the calls that write files or show dialogs left out.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/plugin_api.h"
#include "tools/chain_scan.h"
#include "tools/host_calls.h"
#include "tools/plugin_loader.h"
#include "tools/replayer.h"
#include "tools/trace_reader.h"

namespace {

namespace trace = orvex::trace;

// Checks each record against the reader's bounds and keeps a digest of all of
// them, so that two parses can be compared.
class CheckingSink final : public trace::Sink {
public:
    bool event(const trace::Event& e) override {
        if (e.line <= lastLine) std::abort();
        lastLine = e.line;
        switch (e.op) {
            case trace::Op::WriteData:
            case trace::Op::Memory:
                if (e.count == 0 || e.count > trace::kMaxWordsPerLine || e.words == nullptr) std::abort();
                if (e.op == trace::Op::Memory &&
                    ((e.address & 3u) != 0 || static_cast<uint64_t>(e.address) + 4ull * e.count > hostMemory))
                    std::abort();
                break;
            case trace::Op::ReadData:
            case trace::Op::ReadStatus:
                if (e.count == 0 || e.count > trace::kMaxRunLength || (!e.hashed && e.count != 1)) std::abort();
                break;
            case trace::Op::HostMemory:
                hostMemory = e.value;
                break;
            case trace::Op::LibName:
                if (e.text.size() > trace::kMaxNameLength) std::abort();
                break;
            default:
                break;
        }
        digest.append(reinterpret_cast<const char*>(&e.op), sizeof e.op);
        for (uint64_t v : {uint64_t{e.line}, uint64_t{e.value}, uint64_t{e.address}, uint64_t{e.count},
                           uint64_t{e.hashed}, uint64_t{e.noBase}})
            digest.append(reinterpret_cast<const char*>(&v), sizeof v);
        if (e.op == trace::Op::WriteData || e.op == trace::Op::Memory)
            digest.append(reinterpret_cast<const char*>(e.words), 4u * e.count);
        digest.append(e.text.data(), e.text.size());
        return true;
    }

    std::string digest;

private:
    size_t lastLine = 0;
    uint32_t hostMemory = trace::kDefaultHostMemory;
};

// Host memory for chains, at most: a chain may rightly read two passes' worth
// of host memory words, so a larger one would let real work pass for a hang.
constexpr uint32_t kChainMemoryLimit = 8192;

// Words a replay may hand to the plug-in: data-port words count one each, a
// chain counts as the words of host memory it could handle. Under the
// sanitizers a full-memory fill takes about 4 ms, so a trace as long as the
// harness allows could hold half a minute of real drawing work; the replay
// stops at the budget, the parse checks go on over the whole input.
constexpr uint32_t kReplayWordBudget = 4096;

// Hands records on to the replayer, leaving out what touches files or dialogs,
// cutting read runs short (a recorded run of 2^24 reads is real work, not a
// parser's fault), keeping host memory within kChainMemoryLimit (memory
// records past it are dropped) and stopping at kReplayWordBudget.
class ReplayFilter final : public trace::Sink {
public:
    explicit ReplayFilter(trace::Sink& next) : next(next) {}
    bool event(const trace::Event& e) override {
        if (first) {
            first = false;
            trace::Event size{};
            size.op = trace::Op::HostMemory;
            size.line = e.line;
            size.value = kChainMemoryLimit;
            if (!next.event(size)) return false;
        }
        switch (e.op) {
            case trace::Op::HostMemory: {
                trace::Event size = e;
                size.value = std::min(e.value, kChainMemoryLimit);
                memoryBytes = size.value;
                return next.event(size);
            }
            case trace::Op::Memory:
                if (static_cast<uint64_t>(e.address) + 4ull * e.count > memoryBytes) return true;
                return next.event(e);
            case trace::Op::WriteData: {
                if (e.count > budget) {
                    trace::Event shorter = e;
                    shorter.count = budget;
                    budget = 0;
                    if (shorter.count > 0) next.event(shorter);
                    return false;
                }
                budget -= e.count;
                return next.event(e);
            }
            case trace::Op::DmaChain:
                if (budget < kChainMemoryLimit / 2) return false;
                budget -= kChainMemoryLimit / 2;
                return next.event(e);
            case trace::Op::Snapshot:
            case trace::Op::Configure:
            case trace::Op::About:
                return true;
            case trace::Op::ReadData:
            case trace::Op::ReadStatus:
                if (e.count > 64) {
                    trace::Event shorter = e;
                    shorter.count = 64;
                    return next.event(shorter);
                }
                return next.event(e);
            default:
                return next.event(e);
        }
    }

private:
    trace::Sink& next;
    bool first = true;
    uint32_t memoryBytes = kChainMemoryLimit;
    uint32_t budget = kReplayWordBudget;
};

orvex::tools::PluginExports linkedExports() {
    orvex::tools::PluginExports fn;
#define ORVEX_LINK_EXPORT(result, name, shortName, parameters, arguments, kind) fn.shortName = name;
    ORVEX_EXPORTS(ORVEX_LINK_EXPORT)
#undef ORVEX_LINK_EXPORT
    return fn;
}

void checkTrace(const char* text, size_t size) {
    CheckingSink whole;
    trace::Error wholeError;
    const bool ok = trace::parse(text, size, whole, wholeError);
    if (ok != wholeError.message.empty()) std::abort();

    // The same bytes in pieces of varying length, as a file reader delivers them.
    CheckingSink pieces;
    trace::Parser parser(pieces);
    trace::LineReader reader(parser);
    trace::Error piecesError;
    bool piecesOk = true;
    size_t at = 0;
    size_t step = 1 + size % 61;
    while (piecesOk && at < size) {
        const size_t n = std::min(step, size - at);
        piecesOk = reader.feed(text + at, n, piecesError);
        at += n;
        step = step * 3 % 4099 + 1;
    }
    if (piecesOk) piecesOk = reader.finish(piecesError);
    if (piecesOk != ok || pieces.digest != whole.digest || piecesError.line != wholeError.line ||
        piecesError.message != wholeError.message)
        std::abort();
    (void)wholeError.describe();
    if (!ok) return;

    orvex::fuzz::resetToLoadState();
    GPUsetHostMemorySize(trace::kDefaultHostMemory);
    // HostCalls keeps a reference to the table.
    static const orvex::tools::PluginExports exports = linkedExports();
    orvex::tools::HostCalls calls(exports, nullptr);
    orvex::tools::ReplayOptions options;
    options.check = true;
    orvex::tools::Replayer replayer(calls, options);
    ReplayFilter filter(replayer);
    trace::Error replayError;
    trace::parse(text, size, filter, replayError);
    orvex::fuzz::checkStateInvariants();
    replayer.finishLifecycle();
    GPUclose();
}

void checkChain(const uint8_t* data, size_t size) {
    uint32_t address = 0;
    for (size_t i = 0; i < 3 && i < size; ++i) address |= static_cast<uint32_t>(data[i]) << (8 * i);
    const size_t skip = size < 3 ? size : 3;
    // Exactly as long as the memory it holds, so reads past it are caught too.
    std::vector<unsigned char> memory(data + skip, data + std::min(size, skip + kChainMemoryLimit));
    const uint32_t bytes = static_cast<uint32_t>(memory.size());
    static uint32_t emptyMemory;
    const uint32_t* base = memory.empty() ? &emptyMemory : reinterpret_cast<const uint32_t*>(memory.data());

    static trace::ChainScanner scanner;
    const auto& ranges = scanner.scan(base, address, bytes);
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first >= ranges[i].second || ranges[i].second > bytes) std::abort();
        if (i > 0 && ranges[i].first <= ranges[i - 1].second) std::abort();
    }
    if (memory.empty()) return;

    ASAN_POISON_MEMORY_REGION(memory.data(), memory.size());
    for (const auto& r : ranges) ASAN_UNPOISON_MEMORY_REGION(memory.data() + r.first, r.second - r.first);
    orvex::fuzz::resetToLoadState();
    GPUsetHostMemorySize(bytes);
    GPUdmaChain(const_cast<uint32_t*>(base), address);
    ASAN_UNPOISON_MEMORY_REGION(memory.data(), memory.size());
    orvex::fuzz::checkStateInvariants();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::quietEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0xFF) checkChain(data + 1, size - 1);
    else checkTrace(reinterpret_cast<const char*>(data), size);
    return 0;
}
