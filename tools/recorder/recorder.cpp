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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sys/stat.h>

#include "host/plugin_api.h"
#include "tools/host_calls.h"
#include "tools/plugin_loader.h"
#include "tools/trace_writer.h"

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

struct Recorder {
    orvex::tools::Plugin target;
    orvex::trace::Writer writer;
    std::optional<orvex::tools::HostCalls> calls;
    bool tried = false;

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
        calls.emplace(target.exports(), writer.isOpen() ? &writer : nullptr);
    }

    // The calls into the target, or null when it could not be loaded.
    orvex::tools::HostCalls* forward() {
        if (!tried) start();
        return calls ? &*calls : nullptr;
    }
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// What an export returns when no plug-in could be loaded: the classic failure
// of GPUinit, GPUopen and GPUtakeSnapshot, a name and the graphics type that
// say what happened, and zero elsewhere.
template <typename R>
R missingResult(std::string_view name) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, const char*>) {
        return "Orvex trace recorder (plug-in not found)";
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        if (name == "GPUinit" || name == "GPUopen" || name == "GPUtakeSnapshot") return static_cast<R>(-1);
        return name == "ORXgetLibType" ? 2 : 0;
    }
}

// After the calls that end a session: GPUclose writes out what is recorded so
// far, GPUshutdown completes the trace and puts it in place.
struct AfterCall {
    std::string_view name;
    ~AfterCall() {
        if (name == "GPUclose") recorder().checkpoint();
        else if (name == "GPUshutdown") recorder().finish();
    }
};

}  // namespace

// Every export forwards through the host-side calls, which record the call and
// its result (and, for a chain, the host memory it reads first).
extern "C" {

#define ORVEX_FORWARD(result, name, shortName, parameters, arguments, kind) \
    ORX_EXPORT result ORX_CALL name parameters {                            \
        orvex::tools::HostCalls* calls = recorder().forward();              \
        if (calls == nullptr) return missingResult<result>(#name);         \
        AfterCall after{#name};                                             \
        return static_cast<result>(calls->shortName arguments);             \
    }
ORVEX_EXPORTS(ORVEX_FORWARD)
#undef ORVEX_FORWARD

}  // extern "C"
