// The host side of every exported call: forwards to the loaded plug-in,
// counts the traffic for the summary and, when a writer is given, records
// each call with its result as a trace.
#pragma once

#include <cstdint>

#include "tools/plugin_loader.h"
#include "tools/chain_scan.h"
#include "tools/trace_writer.h"

namespace orvex::tools {

struct TrafficCounts {
    uint64_t calls = 0;         // exported calls made
    uint64_t dataWords = 0;     // words written to the data port
    uint64_t controlWords = 0;  // words written to the control port
    uint64_t reads = 0;         // data and status reads
    uint64_t chains = 0;        // DMA chains handed over
    uint64_t chainWords = 0;    // host-memory words described for those chains (replay) or scanned (record)
    uint64_t displayStarts = 0; // control command 05 writes
    uint64_t words() const { return dataWords + controlWords + reads + chainWords; }
};

class HostCalls {
public:
    HostCalls(const PluginExports& fn, trace::Writer* recorder) : fn(fn), rec(recorder) {}

    const char* libName() {
        ++counts.calls;
        const char* name = fn.libName();
        if (rec) rec->libName(name);
        return name;
    }
    uint32_t libType() {
        ++counts.calls;
        uint32_t v = fn.libType();
        if (rec) rec->libType(v);
        return v;
    }
    uint32_t libVersion() {
        ++counts.calls;
        uint32_t v = fn.libVersion();
        if (rec) rec->libVersion(v);
        return v;
    }
    int32_t init() {
        ++counts.calls;
        int32_t r = fn.init();
        if (rec) rec->init(r);
        return r;
    }
    int32_t shutdown() {
        ++counts.calls;
        int32_t r = fn.shutdown();
        if (rec) rec->shutdown(r);
        return r;
    }
    int32_t open(void* window) {
        ++counts.calls;
        int32_t r = fn.open(window);
        if (rec) rec->open(r);
        return r;
    }
    int32_t close() {
        ++counts.calls;
        int32_t r = fn.close();
        if (rec) rec->close(r);
        return r;
    }
    void writeData(uint32_t word) {
        ++counts.calls;
        ++counts.dataWords;
        fn.writeData(word);
        if (rec) rec->writeData(word);
    }
    void writeStatus(uint32_t word) {
        ++counts.calls;
        ++counts.controlWords;
        if ((word >> 24) == 0x05) ++counts.displayStarts;
        fn.writeStatus(word);
        if (rec) rec->writeStatus(word);
    }
    uint32_t readData() {
        ++counts.calls;
        ++counts.reads;
        uint32_t v = fn.readData();
        if (rec) rec->readData(v);
        return v;
    }
    uint32_t readStatus() {
        ++counts.calls;
        ++counts.reads;
        uint32_t v = fn.readStatus();
        if (rec) rec->readStatus(v);
        return v;
    }
    int32_t dmaChain(uint32_t* base, uint32_t address) {
        ++counts.calls;
        ++counts.chains;
        if (rec) trace::recordChainMemory(*rec, scanner, base, address, hostMemory);
        int32_t r = fn.dmaChain(base, address);
        if (rec) rec->dmaChain(address, r, base == nullptr);
        return r;
    }
    void setMode(uint32_t mode) {
        ++counts.calls;
        fn.setMode(mode);
        if (rec) rec->setMode(mode);
    }
    uint32_t getMode() {
        ++counts.calls;
        uint32_t v = fn.getMode();
        if (rec) rec->getMode(v);
        return v;
    }
    void updateLace() {
        ++counts.calls;
        fn.updateLace();
        if (rec) rec->updateLace();
    }
    // False when the plug-in lacks the extension.
    bool setHostMemorySize(uint32_t bytes) {
        if (fn.setHostMemorySize == nullptr) return false;
        ++counts.calls;
        fn.setHostMemorySize(bytes);
        hostMemory = bytes;
        if (rec) rec->hostMemory(bytes);
        return true;
    }
    // -1 also when the plug-in lacks the extension.
    int32_t takeSnapshot() {
        if (fn.takeSnapshot == nullptr) return -1;
        ++counts.calls;
        int32_t r = fn.takeSnapshot();
        if (rec) rec->snapshot(r);
        return r;
    }
    int32_t configure() {
        ++counts.calls;
        int32_t r = fn.configure();
        if (rec) rec->configure(r);
        return r;
    }
    void about() {
        ++counts.calls;
        fn.about();
        if (rec) rec->about();
    }
    int32_t test() {
        ++counts.calls;
        int32_t r = fn.test();
        if (rec) rec->test(r);
        return r;
    }

    // Video memory as the plug-in holds it, or null when it lacks the
    // extension. Not a call of the emulated machine, so it is not recorded.
    const uint16_t* videoMemory() { return fn.videoMemory != nullptr ? fn.videoMemory() : nullptr; }
    // Frames the plug-in has shown (0 when it lacks the extension); not recorded either.
    uint32_t framesShown() { return fn.framesShown != nullptr ? fn.framesShown() : 0; }
    // Frames the plug-in's capture could not write (0 when it lacks the extension).
    uint32_t captureFailures() { return fn.captureFailures != nullptr ? fn.captureFailures() : 0; }
    bool hasInspection() const { return fn.videoMemory != nullptr && fn.framesShown != nullptr; }

    bool hasSnapshot() const { return fn.takeSnapshot != nullptr; }
    bool hasHostMemorySize() const { return fn.setHostMemorySize != nullptr; }
    TrafficCounts counts;

private:
    const PluginExports& fn;
    trace::Writer* rec;
    trace::ChainScanner scanner;
    uint32_t hostMemory = trace::kDefaultHostMemory;
};

}  // namespace orvex::tools
