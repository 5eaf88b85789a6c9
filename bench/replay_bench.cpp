// Replay throughput: the demo's trace, held in memory, parsed and played into
// the loaded plug-in, in words per second; beside it the parse alone, and as
// the anchor the same number of calls through a function pointer into an
// empty function.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#if defined(_WIN32)
#  include <process.h>
#  include <stdlib.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

#include "tools/demo_scene.h"
#include "tools/host_calls.h"
#include "tools/plugin_loader.h"
#include "tools/replayer.h"
#include "tools/trace_reader.h"
#include "tools/trace_writer.h"

namespace {

using namespace orvex;

struct ReplayFixture {
    tools::Plugin plugin;
    std::string error;
    std::string text;       // the demo's trace
    uint64_t traceWords = 0;
    uint64_t traceCalls = 0;

    ReplayFixture() {
        // No capture: writing PNG files would swamp what is measured.
#if defined(_WIN32)
        _putenv_s("ORVEX_CAPTURE_DIR", "");
#else
        unsetenv("ORVEX_CAPTURE_DIR");
#endif
        const char* configured = std::getenv("ORVEX_PLUGIN_PATH");
        const std::string here = tools::executableFolder();
        const std::string candidates[3] = {configured ? configured : "", here + "/../libgpu.so", here + "/libgpu.so"};
        const std::string path = tools::firstExisting(candidates + (configured ? 0 : 1), configured ? 3 : 2);
        if (!plugin.load(path, error)) return;

        const std::string tracePath =
            (std::filesystem::temp_directory_path() / ("orvex_replay_bench_" + std::to_string(getpid()) + ".trace"))
                .string();
        {
            trace::Writer writer;
            if (!writer.open(tracePath)) {
                error = "cannot write " + tracePath;
                return;
            }
            tools::HostCalls gpu(plugin.exports(), &writer);
            gpu.init();
            gpu.open(nullptr);
            tools::DemoScene scene(gpu, 30);
            scene.setup();
            for (int n = 0; n < 30; ++n) scene.frame(n);
            gpu.close();
            gpu.shutdown();
            writer.close();
            traceWords = gpu.counts.words();
            traceCalls = gpu.counts.calls;
        }
        std::ifstream in(tracePath, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(tracePath.c_str());
    }
};

ReplayFixture& fixture() {
    static ReplayFixture f;
    return f;
}

// Replays the trace once per iteration through the plug-in's exports and
// returns the data words sent, or false after reporting a parse error.
bool replayEachIteration(benchmark::State& state, const tools::Plugin& plugin, const std::string& text,
                         uint64_t& words) {
    words = 0;
    for (auto _ : state) {
        tools::HostCalls gpu(plugin.exports(), nullptr);
        tools::Replayer replayer(gpu, tools::ReplayOptions{});
        trace::Error error;
        if (!trace::parse(text.data(), text.size(), replayer, error)) {
            state.SkipWithError(error.describe().c_str());
            return false;
        }
        replayer.finishLifecycle();
        words += gpu.counts.words();
    }
    return true;
}

void BM_ReplayDemoTrace(benchmark::State& state) {
    ReplayFixture& f = fixture();
    if (!f.plugin.loaded() || f.text.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    uint64_t words = 0;
    if (!replayEachIteration(state, f.plugin, f.text, words)) return;
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
// Wall-clock time decides, and the CPU time is the whole process's, so that
// the capture's threads are counted in the benchmark beside it.
BENCHMARK(BM_ReplayDemoTrace)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same replay into a second copy of the plug-in whose headless display
// writes every shown frame as PNG: the cost capture adds to a replay, next to
// BM_ReplayDemoTrace in the same run (the goal: at most the replay's own time
// again). A copy under another name is a separate instance, so the plain
// replay's plug-in keeps capture off.
struct CaptureFixture {
    tools::Plugin plugin;
    std::string error;
    std::filesystem::path folder, copy;

    CaptureFixture() {
        ReplayFixture& f = fixture();
        if (!f.plugin.loaded()) {
            error = f.error;
            return;
        }
        const std::string source = tools::moduleFolder(reinterpret_cast<const void*>(f.plugin.exports().init)) +
#if defined(_WIN32)
                                   "/gpu.dll";
#else
                                   "/libgpu.so";
#endif
        const auto base = std::filesystem::temp_directory_path() / ("orvex_capture_bench_" + std::to_string(getpid()));
        folder = base / "frames";
        copy = base / "libgpu-capture.so";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot copy " + source + ": " + ec.message();
            return;
        }
        // The display reads the folder when it is first used, at GPUinit.
#if defined(_WIN32)
        _putenv_s("ORVEX_CAPTURE_DIR", folder.string().c_str());
#else
        setenv("ORVEX_CAPTURE_DIR", folder.c_str(), 1);
#endif
        if (plugin.load(copy.string(), error)) {
            plugin.exports().init();
            plugin.exports().shutdown();
        }
#if defined(_WIN32)
        _putenv_s("ORVEX_CAPTURE_DIR", "");
#else
        unsetenv("ORVEX_CAPTURE_DIR");
#endif
    }
    ~CaptureFixture() {
        plugin.unload();
        std::error_code ec;
        std::filesystem::remove_all(folder.parent_path(), ec);
    }
};

void BM_ReplayDemoTraceWithCapture(benchmark::State& state) {
    static CaptureFixture c;
    ReplayFixture& f = fixture();
    if (!c.plugin.loaded() || f.text.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    uint64_t words = 0;
    if (!replayEachIteration(state, c.plugin, f.text, words)) return;
    const auto failed = c.plugin.exports().captureFailures ? c.plugin.exports().captureFailures() : 0;
    if (failed != 0) state.SkipWithError("frames could not be written");
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayDemoTraceWithCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

class NullSink : public trace::Sink {
public:
    bool event(const trace::Event& e) override {
        benchmark::DoNotOptimize(e.value);
        return true;
    }
};

void BM_ParseDemoTrace(benchmark::State& state) {
    ReplayFixture& f = fixture();
    if (f.text.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        NullSink sink;
        trace::Error error;
        benchmark::DoNotOptimize(trace::parse(f.text.data(), f.text.size(), sink, error));
    }
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(f.traceWords * state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ParseDemoTrace)->Unit(benchmark::kMillisecond);

// The anchor: as many calls as the replay makes, each into an empty function
// that the compiler cannot see through.
extern "C" __attribute__((noinline)) void orvexEmptyExport(uint32_t word) { asm volatile("" : : "r"(word)); }

void BM_EmptyExportCallsAnchor(benchmark::State& state) {
    ReplayFixture& f = fixture();
    if (f.traceCalls == 0) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    void (*volatile call)(uint32_t) = orvexEmptyExport;
    const uint64_t calls = f.traceCalls;
    for (auto _ : state) {
        auto fn = call;
        for (uint64_t i = 0; i < calls; ++i) fn(static_cast<uint32_t>(i));
    }
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(f.traceWords * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyExportCallsAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
