// The trace recorder: a plug-in with the same exports that loads the real
// plug-in, forwards every call to it unchanged, returns its results, and
// appends each call with its result to a trace file.
//
//   ORVEX_RECORDER_TARGET  the plug-in to forward to (default: libgpu.real.so
//                          beside this library, else libgpu.so beside it, else
//                          libgpu.so one folder up; the recorder itself is
//                          never taken, whatever its file is called)
//   ORVEX_RECORD_FILE      the trace to write (default: orvex-record.trace in the
//                          current folder; a name ending in .gz is compressed).
//                          It is written as NAME.part and renamed to NAME at
//                          GPUshutdown or unloading.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/plugin_api.h"
#include "tools/plugin_loader.h"
#include "tools/chain_scan.h"
#include "tools/trace_writer.h"

namespace {

using orvex::tools::PluginExports;

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

struct Recorder {
    orvex::tools::Plugin target;
    orvex::trace::Writer writer;
    orvex::trace::ChainScanner scanner;
    uint32_t hostMemorySize = orvex::trace::kDefaultHostMemory;
    bool tried = false;
    bool ready = false;

    bool reported = false;

    ~Recorder() {
        // Unloading (or the process ending) completes the file.
        finish();
    }

    // A trace that could not be written is said once; the host goes on.
    void report() {
        if (writer.ok() || reported) return;
        reported = true;
        std::fprintf(stderr, "orvex recorder: %s; no trace is left (calls are still forwarded)\n",
                     writer.problem().c_str());
    }
    // Writes out what is recorded so far: a host that dies later leaves the
    // trace up to here under its temporary name (NAME.part), which replays.
    void checkpoint() {
        writer.flush();
        report();
    }
    // Completes the trace and puts it in place under its name. Calls after
    // GPUshutdown are forwarded without being recorded.
    void finish() {
        if (!writer.isOpen()) return;
        writer.close();
        report();
    }

    void start() {
        tried = true;
        static const int anchor = 0;
        const char* configured = std::getenv("ORVEX_RECORDER_TARGET");
        std::vector<std::string> candidates;
        if (configured != nullptr && *configured != '\0') {
            candidates.push_back(configured);
        } else {
#if defined(_WIN32)
            const char* real = "gpu.real.dll";
            const char* name = "gpu.dll";
#else
            const char* real = "libgpu.real.so";
            const char* name = "libgpu.so";
#endif
            // Installed under the host's fixed name, the recorder is libgpu.so
            // itself, and the real plug-in sits beside it as libgpu.real.so.
            const std::string here = orvex::tools::moduleFolder(&anchor);
            for (const std::string& path : {here + "/" + real, here + "/" + name, here + "/../" + name})
                if (fileExists(path)) candidates.push_back(path);
        }
        std::string tried;
        for (const std::string& path : candidates) {
            std::string error;
            if (!target.load(path, error)) {
                std::fprintf(stderr, "orvex recorder: %s\n", error.c_str());
                tried += " " + path + " (cannot load)";
                continue;
            }
            // Forwarding to itself would recurse until the stack runs out.
            if (target.isModuleOf(&anchor)) {
                target.unload();
                tried += " " + path + " (the recorder itself)";
                continue;
            }
            break;
        }
        if (!target.loaded()) {
            std::fprintf(stderr,
                         "orvex recorder: no plug-in to forward to; tried:%s. Put the real plug-in beside the "
                         "recorder as %s or name it in ORVEX_RECORDER_TARGET\n",
                         tried.empty() ? " nothing (no candidate exists)" : tried.c_str(),
#if defined(_WIN32)
                         "gpu.real.dll"
#else
                         "libgpu.real.so"
#endif
            );
            return;
        }
        const char* file = std::getenv("ORVEX_RECORD_FILE");
        const std::string tracePath = (file != nullptr && *file != '\0') ? file : "orvex-record.trace";
        if (!writer.open(tracePath)) {
            reported = true;
            std::fprintf(stderr, "orvex recorder: %s; forwarding without recording\n", writer.problem().c_str());
        }
        ready = true;
    }

    // The target's exports, or null when it could not be loaded.
    const PluginExports* fn() {
        if (!tried) start();
        return ready ? &target.exports() : nullptr;
    }
    orvex::trace::Writer& out() { return writer; }
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

}  // namespace

extern "C" {

ORX_EXPORT const char* ORX_CALL ORXgetLibName(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return "Orvex trace recorder (plug-in not found)";
    const char* name = f->getLibName();
    r.out().libName(name);
    return name;
}

ORX_EXPORT uint32_t ORX_CALL ORXgetLibType(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 2;
    uint32_t v = f->getLibType();
    r.out().libType(v);
    return v;
}

ORX_EXPORT uint32_t ORX_CALL ORXgetLibVersion(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    uint32_t v = f->getLibVersion();
    r.out().libVersion(v);
    return v;
}

ORX_EXPORT int32_t ORX_CALL GPUinit(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return -1;
    int32_t v = f->init();
    r.out().init(v);
    return v;
}

ORX_EXPORT int32_t ORX_CALL GPUshutdown(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    int32_t v = f->shutdown();
    r.out().shutdown(v);
    r.finish();
    return v;
}

ORX_EXPORT int32_t ORX_CALL GPUopen(void* window) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return -1;
    int32_t v = f->open(window);
    r.out().open(v);
    return v;
}

ORX_EXPORT int32_t ORX_CALL GPUclose(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    int32_t v = f->close();
    r.out().close(v);
    r.checkpoint();
    return v;
}

ORX_EXPORT void ORX_CALL GPUwriteData(uint32_t word) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return;
    f->writeData(word);
    r.out().writeData(word);
}

ORX_EXPORT void ORX_CALL GPUwriteStatus(uint32_t word) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return;
    f->writeStatus(word);
    r.out().writeStatus(word);
}

ORX_EXPORT uint32_t ORX_CALL GPUreadData(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    uint32_t v = f->readData();
    r.out().readData(v);
    return v;
}

ORX_EXPORT uint32_t ORX_CALL GPUreadStatus(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    uint32_t v = f->readStatus();
    r.out().readStatus(v);
    return v;
}

ORX_EXPORT int32_t ORX_CALL GPUdmaChain(uint32_t* baseAddress, uint32_t address) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    // The chain's memory is recorded as the plug-in is about to read it; the
    // plug-in only reads host memory, so it is the same after the call.
    if (r.out().isOpen()) orvex::trace::recordChainMemory(r.out(), r.scanner, baseAddress, address, r.hostMemorySize);
    int32_t v = f->dmaChain(baseAddress, address);
    r.out().dmaChain(address, v, baseAddress == nullptr);
    return v;
}

ORX_EXPORT void ORX_CALL GPUsetMode(uint32_t mode) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return;
    f->setMode(mode);
    r.out().setMode(mode);
}

ORX_EXPORT uint32_t ORX_CALL GPUgetMode(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    uint32_t v = f->getMode();
    r.out().getMode(v);
    return v;
}

ORX_EXPORT void ORX_CALL GPUupdateLace(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return;
    f->updateLace();
    r.out().updateLace();
}

ORX_EXPORT int32_t ORX_CALL GPUconfigure(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    int32_t v = f->configure();
    r.out().configure(v);
    return v;
}

ORX_EXPORT void ORX_CALL GPUabout(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return;
    f->about();
    r.out().about();
}

ORX_EXPORT int32_t ORX_CALL GPUtest(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr) return 0;
    int32_t v = f->test();
    r.out().test(v);
    return v;
}

ORX_EXPORT void ORX_CALL GPUsetHostMemorySize(uint32_t bytes) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    // The recorder's own chain walk follows the same bound as the plug-in's.
    r.hostMemorySize = bytes;
    if (f == nullptr || f->setHostMemorySize == nullptr) return;
    f->setHostMemorySize(bytes);
    r.out().hostMemory(bytes);
}

ORX_EXPORT int32_t ORX_CALL GPUtakeSnapshot(void) {
    Recorder& r = recorder();
    const PluginExports* f = r.fn();
    if (f == nullptr || f->takeSnapshot == nullptr) return -1;
    int32_t v = f->takeSnapshot();
    r.out().snapshot(v);
    return v;
}

}  // extern "C"
