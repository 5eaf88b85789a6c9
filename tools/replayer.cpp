/*
 * Turns parsed trace records into calls on a loaded plug-in, one call of event per record, and
 * compares the returned values with the recorded ones when checking is on. Memory records fill a
 * word image; the next chain with a base reads that image, and the described blocks are zeroed
 * again afterwards. Returning false from event ends the replay, which happens at the frame limit
 * or when the image cannot be reserved. Once the records are through, finishLifecycle closes what
 * is still open. Texts for the user gather in messages.
 */
#include "tools/replayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvex::tools {

using trace::Event;
using trace::Op;

Replayer::Replayer(HostCalls& gpu, const ReplayOptions& options)
    : gpu(gpu), options(options), lastProgress(std::chrono::steady_clock::now()) {}

// The count goes on past the text limit: with 500 mismatches, mismatches is 500 while messages
// stops taking them at 20 entries. Failures and notes share that list.
void Replayer::mismatch(size_t line, const std::string& text) {
    ++mismatches;
    if (messages.size() < 20) messages.push_back("line " + std::to_string(line) + ": " + text);
}

// Both values are compared as raw 32 bits; isSigned only chooses how they are printed, so the same
// bits show as -1 or as FFFFFFFF.
void Replayer::compareResult(const Event& e, const char* call, uint32_t got, bool isSigned) {
    if (!options.check || got == e.value) return;
    char buffer[160];
    if (isSigned)
        std::snprintf(buffer, sizeof buffer, "%s returned %d where the trace has %d", call, static_cast<int32_t>(got),
                      static_cast<int32_t>(e.value));
    else
        std::snprintf(buffer, sizeof buffer, "%s returned %08X where the trace has %08X", call, got, e.value);
    mismatch(e.line, buffer);
}

// A -1 the trace does not have is a failure even when checking is off, and it is not counted as a
// mismatch. Where the trace has -1 too, compareResult sees equal values and says nothing.
void Replayer::lifecycleResult(const Event& e, const char* call, int32_t got) {
    if (got == -1 && static_cast<int32_t>(e.value) != -1) {
        lifecycleFailed = true;
        if (messages.size() < 20) messages.push_back("line " + std::to_string(e.line) + ": " + call + " returned -1");
        return;
    }
    compareResult(e, call, static_cast<uint32_t>(got), true);
}

// The image is reserved at the first record that needs it, so a trace without such records
// reserves nothing.
bool Replayer::ensureImage(size_t line) {
    if (imageReady) return true;
    if (!image.reserve(imageBytes)) {
        memoryFailed = true;
        messages.push_back("line " + std::to_string(line) + ": cannot set aside " + std::to_string(imageBytes) +
                           " bytes of host memory for the chains in this process");
        return false;
    }
    imageReady = true;
    // These offsets described the earlier image, so they are dropped with it.
    dirty.clear();
    clearAll = false;
    return true;
}

void Replayer::showProgress(size_t line, bool final) {
    if (!options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most four times a second; the final call skips the limit so the last line shown
    // is the true end.
    if (!final && now - lastProgress < std::chrono::milliseconds(250)) return;
    lastProgress = now;
    if (options.totalLines > 0)
        std::fprintf(stderr, "\rreplay: line %zu of %zu (%3.0f%%)", line, options.totalLines,
                     100.0 * static_cast<double>(line) / static_cast<double>(options.totalLines));
    else
        std::fprintf(stderr, "\rreplay: line %zu", line);
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool Replayer::event(const Event& e) {
    lastLine = e.line;
    // True once in 16384 events, which keeps the clock from being read for each record.
    if ((++events & 0x3FFF) == 0) showProgress(e.line, false);
    switch (e.op) {
        case Op::LibName: {
            const char* name = gpu.libName();
            if (options.check && std::string_view(name ? name : "") != e.text)
                mismatch(e.line, "ORXgetLibName returned \"" + std::string(name ? name : "") + "\" where the trace has \"" +
                                     std::string(e.text) + "\"");
            break;
        }
        case Op::LibType: compareResult(e, "ORXgetLibType", gpu.libType(), false); break;
        case Op::LibVersion: compareResult(e, "ORXgetLibVersion", gpu.libVersion(), false); break;
        case Op::Init: {
            const int32_t r = gpu.init();
            // Only 0 counts as a start, so finishLifecycle does not shut down a plug-in whose
            // start failed.
            if (r == 0) initialised = true;
            lifecycleResult(e, "GPUinit", r);
            break;
        }
        case Op::Shutdown:
            compareResult(e, "GPUshutdown", static_cast<uint32_t>(gpu.shutdown()), true);
            initialised = false;
            break;
        case Op::Open: {
            const int32_t r = gpu.open(nullptr);
            if (r == 0) opened = true;
            lifecycleResult(e, "GPUopen", r);
            break;
        }
        case Op::Close:
            compareResult(e, "GPUclose", static_cast<uint32_t>(gpu.close()), true);
            opened = false;
            break;
        case Op::WriteData:
            for (uint32_t i = 0; i < e.count; ++i) gpu.writeData(e.words[i]);
            break;
        case Op::WriteStatus:
            gpu.writeStatus(e.value);
            // The test comes after the write, so the display start that reaches the limit is still
            // played: with a limit of 2 the second one goes through and then the replay stops.
            if (options.maxFrames != 0 && (e.value >> 24) == 0x05 && gpu.counts.displayStarts >= options.maxFrames) {
                stoppedEarly = true;
                return false;
            }
            break;
        case Op::ReadData:
        case Op::ReadStatus: {
            const bool data = e.op == Op::ReadData;
            if (!e.hashed) {
                compareResult(e, data ? "GPUreadData" : "GPUreadStatus", data ? gpu.readData() : gpu.readStatus(), false);
                break;
            }
            // A run stores one hash for all its results. The reads are made even without checking,
            // since the plug-in would otherwise get fewer calls than in the recording. The folding
            // must stay the same as in Writer::readRun, or equal results would give different
            // hashes.
            uint32_t hash = trace::kFnvOffset;
            if (data)
                for (uint32_t i = 0; i < e.count; ++i) hash = trace::fnvStep(hash, gpu.readData());
            else
                for (uint32_t i = 0; i < e.count; ++i) hash = trace::fnvStep(hash, gpu.readStatus());
            if (options.check && hash != e.value) {
                char buffer[160];
                std::snprintf(buffer, sizeof buffer, "%u %s results hash to %08X where the trace has %08X", e.count,
                              data ? "GPUreadData" : "GPUreadStatus", hash, e.value);
                mismatch(e.line, buffer);
            }
            break;
        }
        case Op::SetMode: gpu.setMode(e.value); break;
        case Op::GetMode: compareResult(e, "GPUgetMode", gpu.getMode(), false); break;
        case Op::UpdateLace: gpu.updateLace(); break;
        case Op::HostMemory:
            // Declaring the same size again keeps the image; a new size only marks it stale, and
            // ensureImage reserves it when next needed.
            if (e.value != imageBytes) imageReady = false;
            imageBytes = e.value;
            if (!gpu.setHostMemorySize(e.value) && messages.size() < 20)
                messages.push_back("line " + std::to_string(e.line) + ": the plug-in has no GPUsetHostMemorySize");
            break;
        case Op::Memory:
            // The parser has checked that the block lies inside the declared host memory.
            if (!ensureImage(e.line)) return false;
            // Addresses count bytes and the image counts words: a block at 0x100 starts at word
            // 64.
            std::memcpy(image.data() + e.address / 4, e.words, 4u * e.count);
            // Past a bound the whole image is cleared instead of each block.
            if (dirty.size() < kMaxDirtyBlocks) dirty.emplace_back(e.address / 4, e.count);
            else clearAll = true;
            gpu.counts.chainWords += e.count;
            break;
        case Op::DmaChain: {
            int32_t r;
            if (e.noBase) {
                // The image and its dirty list stay untouched here; the parser refuses this form
                // after memory records, so no block is waiting.
                r = gpu.dmaChain(nullptr, e.address);
            } else {
                // Needed even after no memory records at all: the chain then reads an image
                // without described blocks.
                if (!ensureImage(e.line)) return false;
                r = chainHandler != nullptr ? chainHandler->chain(image.data(), e.address, e.line)
                                            : gpu.dmaChain(image.data(), e.address);
                // Memory a chain has not described reads as zero.
                if (clearAll) image.clear();
                else
                    for (const auto& d : dirty) std::memset(image.data() + d.first, 0, 4u * d.second);
                dirty.clear();
                clearAll = false;
            }
            compareResult(e, "GPUdmaChain", static_cast<uint32_t>(r), true);
            break;
        }
        case Op::Snapshot:
            compareResult(e, "GPUtakeSnapshot", static_cast<uint32_t>(gpu.takeSnapshot()), true);
            break;
        case Op::Configure: compareResult(e, "GPUconfigure", static_cast<uint32_t>(gpu.configure()), true); break;
        case Op::About: gpu.about(); break;
        case Op::Test: compareResult(e, "GPUtest", static_cast<uint32_t>(gpu.test()), true); break;
    }
    return true;
}

// Runs after the last record. The note is left out at the frame limit, because there the replay
// and not the trace ended early.
void Replayer::finishLifecycle() {
    showProgress(lastLine, true);
    // What a host that crashed or was killed leaves: the trace plays, and the
    // user learns that its end is not a host's orderly one.
    if ((opened || initialised) && !stoppedEarly)
        messages.push_back(std::string("note: the trace ends without ") + (opened ? "close and shutdown" : "shutdown") +
                           " records (a host that stopped early); closing as a host does at exit");
    if (opened) gpu.close();
    if (initialised) gpu.shutdown();
    // Cleared so that a second call does not close or shut down again.
    opened = initialised = false;
}

}  // namespace orvex::tools
