// gpuhost: loads the graphics plug-in as an emulator host does and drives it,
// either with the built-in demo scene or by replaying a recorded trace.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
#  include <stdlib.h>
// The Windows C runtime spells these two with a leading underscore. Mapping them here lets the
// terminal test in runReplay read the same on both systems.
#  define isatty _isatty
#  define fileno _fileno
#else
#  include <unistd.h>
#endif

#include "tools/demo_scene.h"
#include "tools/host_calls.h"
#include "tools/images.h"
#include "tools/inspector.h"
#include "tools/plugin_loader.h"
#include "tools/replayer.h"
#include "tools/trace_reader.h"
#include "tools/trace_writer.h"

namespace fs = std::filesystem;
using namespace orvex;
using namespace orvex::tools;

namespace {

// These values are the process exit status and are also spelled out at the end of kUsage, so a
// change has to be made in both. They must stay zero or above, because parseArguments uses -1 to
// say that the program goes on.
enum ExitCode {
    kExitOk = 0,
    kExitPlugin = 1,   // the plug-in could not be loaded, is incomplete, or GPUinit/GPUopen returned -1
    kExitUsage = 2,
    kExitTrace = 3,    // the trace cannot be read or is malformed
    kExitCheck = 4,    // --check found results that differ from the trace
    kExitOutput = 5,   // the output folder, the recorded trace or the snapshot could not be written
};

// Goes to standard output for --help and to standard error behind the message of usageError. The
// defaults are plain text here and have to follow the code: 60 frames comes from runDemo, out/demo
// from Options.
const char kUsage[] =
    "usage: gpuhost [options] demo\n"
    "       gpuhost [options] replay TRACE\n"
    "       gpuhost [options] info\n"
    "       gpuhost [options] stats TRACE\n"
    "       gpuhost [options] diff A B\n"
    "\n"
    "Loads the graphics plug-in as an emulator host does, prints its identification\n"
    "and runs it through GPUinit, GPUopen, the traffic, GPUclose and GPUshutdown.\n"
    "  demo          plays the built-in animated scene\n"
    "  replay TRACE  plays a recorded trace (plain text or .gz)\n"
    "  info          only the identification and the lifecycle\n"
    "  stats TRACE   replays a trace and prints, per frame, the commands by kind, their words\n"
    "                and the time spent in the plug-in\n"
    "  diff A B      compares two frame folders, or the frames two traces show: the first\n"
    "                frame that differs, differing pixels per frame, a difference image\n"
    "\n"
    "options:\n"
    "  --plugin PATH  the plug-in to load (default: libgpu.so beside gpuhost, one folder up,\n"
    "                 or in the installed plug-in folder)\n"
    "  --out DIR      folder for the shown frames (frame-NNNNN.png) and SNAP/ (default out/demo);\n"
    "                 earlier frames and snapshots in it are removed first\n"
    "  --frames N     demo: frames to draw (default 60); replay: stop after N display starts\n"
    "  --record FILE  also write the traffic as a trace (a name ending in .gz is compressed)\n"
    "  --check        replay: compare every result the trace carries, fail on a difference\n"
    "  --vram         replay: also write all of video memory at every shown frame (vram-NNNNN.png)\n"
    "  --at WHERE     replay: stop after trace line WHERE, or once frame N is shown (frame:N)\n"
    "  --dump         replay: write video memory and the displayed area at the stop, or at the end\n"
    "                 (dump-vram.png, dump-display.png)\n"
    "  --pixel X,Y    replay: every call that changed video-memory pixel (X, Y), with its line,\n"
    "                 frame, command and the value before and after\n"
    "  --window       show the frames in a desktop window too (ORVEX_DISPLAY=sdl; headless without a display)\n"
    "  --quiet        print only errors\n"
    "  --help         this text\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  the plug-in cannot be loaded, lacks exports, is no graphics plug-in,\n"
    "     or GPUinit/GPUopen returned -1\n"
    "  2  bad command line\n"
    "  3  the trace cannot be read or is malformed (nothing is replayed then)\n"
    "  4  --check found a result that differs from the trace; diff found a difference\n"
    "  5  something gpuhost was asked to write (a frame, an image, the trace, the snapshot)\n"
    "     was not written\n";

// Filled once by parseArguments. runDiff later copies it and alters the copy to run a replay for a
// side that is a trace.
struct Options {
    std::string command;
    std::string trace;
    std::string second;  // diff: the other side
    // Tells an --out the user typed from the preset below, so that diff moves to out/diff when no
    // folder was named and otherwise respects the choice.
    bool outGiven = false;
    InspectOptions inspect;
    std::string plugin;
    std::string out = "out/demo";
    std::string record;
    // -1 means --frames was not given. runDemo then draws 60 frames, and runReplay passes 0 on as
    // its frame limit.
    long frames = -1;
    bool check = false;
    bool window = false;
    bool quiet = false;
};

// A copy of Options::quiet that say can reach without an Options at hand. main sets it before the
// first output, and runDiff forces it to true around its nested replays.
bool quiet = false;

// Progress and summary lines on standard output, unless --quiet.
// gnu_printf: mingw's own printf attribute would reject %zu.
__attribute__((format(gnu_printf, 1, 2))) void say(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

// Returns the status so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "gpuhost: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Counts the records of a trace while it is checked, before anything is played.
class LineCounter : public trace::Sink {
public:
    // Returns true for each event and remembers just its line, so after a complete pass lastLine
    // is the line of the last event. It stays 0 if the trace delivered none.
    bool event(const trace::Event& e) override {
        lastLine = e.line;
        return true;
    }
    size_t lastLine = 0;
};

// Offers three places in order of preference: beside the program, one folder up, then the
// installed place. Without ORVEX_PLUGIN_FROM_BIN, or with it empty, the third is the same as the
// first.
std::string defaultPlugin() {
#if defined(_WIN32)
    const char* name = "gpu.dll";
#else
    const char* name = "libgpu.so";
#endif
    const std::string here = executableFolder();
#if defined(ORVEX_PLUGIN_FROM_BIN)
    // The macro is a path relative to the program's folder, not to the current one. With
    // "../lib/x" the candidate becomes the program's folder followed by /../lib/x/libgpu.so.
    const std::string installed = std::string(ORVEX_PLUGIN_FROM_BIN).empty()
                                      ? here + "/" + name
                                      : here + "/" + ORVEX_PLUGIN_FROM_BIN + "/" + name;
#else
    const std::string installed = here + "/" + name;
#endif
    const std::string candidates[3] = {here + "/" + name, here + "/../" + name, installed};
    return firstExisting(candidates, 3);
}

// Resolves against the current folder at the moment of the call, so it has to run before
// enterOutput changes that folder. Normalising works on the text alone: the file need not exist,
// and "a/../b" loses its "a/.." without a look at the disk. If the system reports an error, the
// path comes back unchanged.
std::string absolute(const std::string& path) {
    std::error_code error;
    fs::path p = fs::absolute(path, error);
    return error ? path : p.lexically_normal().string();
}

bool prepareOutput(const std::string& out, std::string& error) {
    std::error_code ec;
    const fs::path snap = fs::path(out) / "SNAP";
    // Creates out and SNAP together with missing parents. An existing folder is no error, but the
    // call then returns false, which is why the test below looks at ec and at the folder itself
    // instead of the return value.
    fs::create_directories(snap, ec);
    if (ec || !fs::is_directory(snap)) {
        error = "cannot create the output folder " + snap.string() + ": " +
                (ec ? ec.message() : std::string("a file of that name is in the way"));
        return false;
    }
    // Earlier results would mix with this run's.
    for (const auto& entry : fs::directory_iterator(out, ec)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match at the very start only, so it is a "starts with" test.
        // Prefix and extension must both fit: frame-00012.png is removed, while a notes.png in the
        // same folder stays.
        if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") fs::remove(entry.path(), ec);
    }
    for (const auto& entry : fs::directory_iterator(fs::path(out) / "SNAP", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qz", 0) == 0 && entry.path().extension() == ".bmp") fs::remove(entry.path(), ec);
    }
    return true;
}

// Counts files on disk, not display starts. The figure belongs to the present run because
// prepareOutput removed earlier frames first. A folder that cannot be opened gives 0, since the
// iterator then starts at its end.
size_t countFrames(const std::string& out) {
    std::error_code ec;
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") ++n;
    }
    return n;
}

std::vector<std::string> snapshots(const std::string& out) {
    std::error_code ec;
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(fs::path(out) / "SNAP", ec))
        if (entry.path().extension() == ".bmp") list.push_back(entry.path().string());
    // Folder iteration has no fixed order. printSummary names the last element, so the sort makes
    // that the highest file name.
    std::sort(list.begin(), list.end());
    return list;
}

// Changes the environment of this process, which the plug-in shares once it is loaded. A value
// that was there before is replaced.
void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    // An empty value removes the variable here, while setenv below keeps it with empty text.
    // runReplay passes an empty value for stats.
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// True when both names reach the same file, also through links.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Needs files that exist. A recording that has not been created yet makes this fail, and the
    // comparison of resolved paths below decides instead: it follows links in the part that exists
    // and normalises the rest, so t.txt and ./t.txt compare equal.
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

// Reads the command line into opt. Returns an exit status when the program
// ends here (--help, a bad command line), or -1 to go on.
int parseArguments(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next word and moves i past it, so an option must call this once. It gives null
        // when the option is the last word. The word is taken whatever it looks like: "--out
        // --quiet" names a folder called --quiet.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--plugin" || arg == "--out" || arg == "--record" || arg == "--frames") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError(arg + " needs a value");
            if (arg == "--plugin") opt.plugin = v;
            else if (arg == "--out") {
                opt.out = v;
                opt.outGiven = true;
            }
            else if (arg == "--record") opt.record = v;
            else {
                char* end = nullptr;
                long n = std::strtol(v, &end, 10);
                // end == v catches a value without digits and *end catches a tail as in "12x". A
                // number too large for long is clamped by strtol to the largest long, or its
                // negative counterpart, and so falls outside the range. The upper limit also keeps
                // the value within the int that runDemo converts it to.
                if (end == v || *end != '\0' || n < 1 || n > 10000000) return usageError("--frames needs a number from 1 up");
                opt.frames = n;
            }
        } else if (arg == "--at" || arg == "--pixel") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError(arg + " needs a value");
            const std::string text = v;
            char* end = nullptr;
            if (arg == "--pixel") {
                const long x = std::strtol(v, &end, 10);
                // For "12,34" the first strtol stops at the comma, and the second starts after it
                // and leaves end at the terminator. Without a comma directly after the first
                // number y becomes -1, which the range test rejects.
                const long y = (end != v && *end == ',') ? std::strtol(end + 1, &end, 10) : -1;
                if (*end != '\0' || x < 0 || x > 1023 || y < 0 || y > 511)
                    return usageError("--pixel needs X,Y with X from 0 to 1023 and Y from 0 to 511");
                opt.inspect.pixel = true;
                opt.inspect.pixelX = static_cast<uint32_t>(x);
                opt.inspect.pixelY = static_cast<uint32_t>(y);
            } else {
                // "frame:3" skips six characters and sets atFrame to 3; a bare "120" sets atLine
                // to 120. Zero is refused because a zero in either field means that no stop was
                // asked for, which is how runReplay tests them.
                const bool frame = text.rfind("frame:", 0) == 0;
                const char* digits = v + (frame ? 6 : 0);
                const long long n = std::strtoll(digits, &end, 10);
                if (end == digits || *end != '\0' || n < 1)
                    return usageError("--at needs a trace line or frame:N, each from 1 up");
                if (frame) opt.inspect.atFrame = static_cast<uint64_t>(n);
                else opt.inspect.atLine = static_cast<size_t>(n);
            }
        } else if (arg == "--vram") {
            opt.inspect.vramEveryFrame = true;
        } else if (arg == "--dump") {
            opt.inspect.dump = true;
        } else if (arg == "--check") {
            opt.check = true;
        } else if (arg == "--window") {
            opt.window = true;
        } else if (arg == "--quiet" || arg == "-q") {
            opt.quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // Unknown words with a leading dash are rejected before they can be taken for a
            // command or a file. A trace whose name begins with a dash can be given as ./-name.
            return usageError("unknown option " + arg);
        } else if (opt.command.empty()) {
            // Words without a dash fill the command, then trace, then second, each when the one
            // before it is set. Options may stand between or after them.
            opt.command = arg;
        } else if ((opt.command == "replay" || opt.command == "stats" || opt.command == "diff") && opt.trace.empty()) {
            opt.trace = arg;
        } else if (opt.command == "diff" && opt.second.empty()) {
            opt.second = arg;
        } else {
            return usageError("unexpected argument " + arg);
        }
    }
    // Checks that depend on the command wait until the whole line is read, because options may
    // come before it, as in "--check replay t.txt".
    if (opt.command.empty()) return usageError("no command given");
    if (opt.command != "demo" && opt.command != "replay" && opt.command != "info" && opt.command != "stats" &&
        opt.command != "diff")
        return usageError("unknown command " + opt.command);
    if ((opt.command == "replay" || opt.command == "stats") && opt.trace.empty())
        return usageError(opt.command + " needs a trace file");
    // Testing second is enough: the loop fills it only after trace has a value.
    if (opt.command == "diff" && opt.second.empty()) return usageError("diff needs two traces or two frame folders");
    if (opt.check && opt.command != "replay") return usageError("--check applies to replay only");
    const InspectOptions& in = opt.inspect;
    if ((in.vramEveryFrame || in.dump || in.pixel || in.atLine || in.atFrame) && opt.command != "replay")
        return usageError("--vram, --at, --dump and --pixel apply to replay only");
    // stats is a replay with this flag set. It makes runReplay send the trace through the
    // Inspector and leave the output folder alone.
    opt.inspect.stats = opt.command == "stats";
    if (opt.command == "diff" && !opt.outGiven) opt.out = "out/diff";
    // runReplay opens the recording between its two passes over the trace, so one file cannot
    // serve as both input and output.
    if (!opt.record.empty() && !opt.trace.empty() && sameFile(opt.record, opt.trace))
        return usageError("--record " + opt.record + " names the trace being replayed; record into another file");
    return -1;
}

// The files a run reads and writes, as absolute paths.
struct Paths {
    std::string plugin;
    std::string out;
    std::string trace;
    std::string record;
};

// Has to run while the current folder is still the one the user typed the paths in; demo and
// replay move into the output folder later.
Paths resolvePaths(const Options& opt) {
    Paths p;
    // A bare library name is left to the loader's search path, as a host would.
    p.plugin = opt.plugin.empty()                                  ? absolute(defaultPlugin())
               : opt.plugin.find_first_of("/\\") == std::string::npos ? opt.plugin
                                                                       : absolute(opt.plugin);
    p.out = absolute(opt.out);
    // An empty name stays empty, because emptiness is what tells the later steps that no trace, or
    // below no recording, was asked for.
    p.trace = opt.trace.empty() ? std::string() : absolute(opt.trace);
    p.record = opt.record.empty() ? std::string() : absolute(opt.record);
    return p;
}

// Empties the output folder of earlier results and points the plug-in's frame
// capture at it.
bool prepareCapture(const std::string& outDir) {
    std::string error;
    if (!prepareOutput(outDir, error)) {
        std::fprintf(stderr, "gpuhost: %s\n", error.c_str());
        return false;
    }
    // The headless display writes every shown frame here.
    setEnvironment("ORVEX_CAPTURE_DIR", outDir);
    return true;
}

// The loaded plug-in, the trace being recorded (if any) and the calls into it.
struct Host {
    // HostCalls keeps a reference to the export table, taken here before startHost loads the
    // plug-in, and the address of writer. A Host must therefore stay where it was built and not be
    // copied. The flag has to agree with paths.record, since startHost opens the writer on that
    // condition.
    explicit Host(bool recording) : gpu(plugin.exports(), recording ? &writer : nullptr) {}
    // Members are built in the order declared. plugin has to stand above gpu, whose construction
    // already asks it for its export table.
    Plugin plugin;
    trace::Writer writer;
    HostCalls gpu;
    bool traceWritten = false;    // the recorded trace is complete and in place
    bool snapshotFailed = false;  // a GPUtakeSnapshot gpuhost made returned -1
    uint32_t framesFailed = 0;    // shown frames the plug-in's capture could not write
};

// Loads the plug-in, opens the recorded trace and prints the identification,
// recording it when recordIdentification is set. Returns kExitOk to go on.
int startHost(Host& host, const Paths& paths, bool recordIdentification) {
    std::string error;
    // Loading comes before the recording is opened, so a plug-in that cannot be loaded leaves the
    // recording's path untouched.
    if (!host.plugin.load(paths.plugin, error)) {
        std::fprintf(stderr, "gpuhost: %s\n", error.c_str());
        return kExitPlugin;
    }
    if (!paths.record.empty() && !host.writer.open(paths.record)) {
        std::fprintf(stderr, "gpuhost: %s\n", host.writer.problem().c_str());
        return kExitOutput;
    }
    // Identification: constant, valid before GPUinit.
    const PluginExports& fn = host.plugin.exports();
    HostCalls& gpu = host.gpu;
    // Through gpu the three calls are counted and recorded; through fn they are neither. A replay
    // uses fn, so printing the identification adds nothing to its call count or its recording.
    const char* name = recordIdentification ? gpu.libName() : fn.libName();
    const uint32_t type = recordIdentification ? gpu.libType() : fn.libType();
    const uint32_t version = recordIdentification ? gpu.libVersion() : fn.libVersion();
    say("plug-in  %s\n", paths.plugin.c_str());
    // The name may be null, which must not reach %s. The lines are printed first and the plug-in
    // is refused below, so the user sees what it reported.
    say("name     %s\n", name ? name : "(none)");
    say("type     %u%s\n", type, type == 2 ? " (graphics)" : "");
    // The low three bytes form the dotted version: 0x010203 prints as 66051 (1.2.3). Bits above
    // them show up in the plain number alone.
    say("version  %u (%u.%u.%u)\n", version, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
    if (name == nullptr || type != 2) {
        std::fprintf(stderr, "gpuhost: %s is not a graphics plug-in (type %u)\n", paths.plugin.c_str(), type);
        return kExitPlugin;
    }
    // A notice and no failure at this point. In a demo, takeSnapshot then returns -1 and the run
    // ends with kExitOutput; replay and info go on normally.
    if (!gpu.hasSnapshot()) std::fprintf(stderr, "gpuhost: the plug-in has no GPUtakeSnapshot\n");
    return kExitOk;
}

// GPUtakeSnapshot writes into SNAP/ below the current folder.
bool enterOutput(const std::string& outDir) {
    std::error_code ec;
    fs::current_path(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "gpuhost: cannot enter %s\n", outDir.c_str());
        return false;
    }
    return true;
}

// GPUinit and GPUopen; false (after the matching shut-down) when either fails.
bool initAndOpen(Host& host, int32_t& init, int32_t& open) {
    init = host.gpu.init();
    if (init != 0) {
        std::fprintf(stderr, "gpuhost: GPUinit returned %d\n", init);
        // The failing call has already been recorded with its result, so closing the writer ends
        // the recording with the call that failed.
        host.writer.close();
        return false;
    }
    open = host.gpu.open(nullptr);
    if (open != 0) {
        std::fprintf(stderr, "gpuhost: GPUopen returned %d\n", open);
        // GPUinit succeeded at this point, so it is paired with GPUshutdown. GPUclose is left out
        // because GPUopen did not succeed.
        host.gpu.shutdown();
        host.writer.close();
        return false;
    }
    return true;
}

// Completes the recorded trace and unloads the plug-in; a trace that could not
// be written turns a successful status into kExitOutput.
int finishHost(Host& host, const Paths& paths, int status) {
    // Asked before close, so that a run without a recording is not mistaken for one whose trace
    // could not be written.
    const bool recording = host.writer.isOpen();
    host.traceWritten = recording && host.writer.close();
    if (recording && !host.traceWritten) {
        std::fprintf(stderr, "gpuhost: %s; the trace %s was not written\n", host.writer.problem().c_str(),
                     paths.record.c_str());
        if (status == kExitOk) status = kExitOutput;
    }
    // This is still a call into the plug-in, so it has to come before unload.
    host.framesFailed = host.gpu.captureFailures();
    if (host.framesFailed > 0) {
        std::fprintf(stderr, "gpuhost: %u shown frame(s) could not be written to %s\n", host.framesFailed,
                     paths.out.c_str());
        if (status == kExitOk) status = kExitOutput;
    }
    // After this the export table must not be called through. The counters in gpu belong to the
    // host and stay readable for the summary.
    host.plugin.unload();
    return status;
}

// The frames, snapshot, trace and traffic of a demo or replay run.
void printSummary(const Host& host, const Paths& paths, double seconds, const uint32_t* finalHash) {
    const TrafficCounts& c = host.gpu.counts;
    const size_t frames = countFrames(paths.out);
    const auto snaps = snapshots(paths.out);
    if (host.framesFailed > 0)
        say("frames   %zu written to %s, %u could not be written\n", frames, paths.out.c_str(), host.framesFailed);
    else
        say("frames   %zu shown, written to %s\n", frames, paths.out.c_str());
    // Only files that were written completely are named.
    if (!snaps.empty() && !host.snapshotFailed) say("snapshot %s\n", snaps.back().c_str());
    if (finalHash != nullptr) say("vram     FNV-1a %08X (read back through the data port)\n", *finalHash);
    if (host.traceWritten) say("trace    %s\n", paths.record.c_str());
    say("calls    %llu (%llu data words, %llu control words, %llu reads, %llu chains)\n",
        static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.dataWords),
        static_cast<unsigned long long>(c.controlWords), static_cast<unsigned long long>(c.reads),
        static_cast<unsigned long long>(c.chains));
    // The total covers port writes, reads and chain words. 3,000,000 words in 0.5 s print as 6.0
    // million per second; a measured time of zero prints 0.0 instead of dividing by it.
    say("words    %llu in %.3f s, %.1f million words per second\n", static_cast<unsigned long long>(c.words()),
        seconds, seconds > 0 ? static_cast<double>(c.words()) / seconds / 1e6 : 0.0);
}

// The steady clock does not jump when the system time is adjusted, so the difference cannot turn
// negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// gpuhost demo: plays the built-in scene, reads video memory back and takes a snapshot.
int runDemo(const Options& opt, const Paths& paths) {
    if (!prepareCapture(paths.out)) return kExitOutput;
    Host host(!paths.record.empty());
    if (int status = startHost(host, paths, true); status != kExitOk) return status;
    if (!enterOutput(paths.out)) return kExitOutput;

    const auto start = std::chrono::steady_clock::now();
    int32_t init = 0, open = 0;
    if (!initAndOpen(host, init, open)) return kExitPlugin;
    const long frames = opt.frames > 0 ? opt.frames : 60;
    DemoScene scene(host.gpu, static_cast<int>(frames));
    scene.setup();
    for (long n = 0; n < frames; ++n) scene.frame(static_cast<int>(n));
    // The read-back goes through host.gpu like the scene itself, so it is counted, recorded and
    // part of the measured time.
    const uint32_t finalHash = scene.readAllVideoMemory();
    // Taken while the plug-in is still open. The result is non-zero both when the call fails and
    // when the plug-in has no such export.
    host.snapshotFailed = host.gpu.takeSnapshot() != 0;
    host.gpu.close();
    host.gpu.shutdown();
    // Stopped before finishHost, so completing the recording and unloading the plug-in do not
    // lower the reported rate.
    const double seconds = secondsSince(start);

    int status = finishHost(host, paths, kExitOk);
    printSummary(host, paths, seconds, &finalHash);
    if (host.snapshotFailed) {
        std::fprintf(stderr, "gpuhost: GPUtakeSnapshot failed; no snapshot in %s/SNAP\n", paths.out.c_str());
        if (status == kExitOk) status = kExitOutput;
    }
    return status;
}

// gpuhost replay: checks the whole trace, then plays it (comparing results with --check).
int runReplay(const Options& opt, const Paths& paths) {
    // Check the whole trace before anything is played.
    ReplayOptions replayOptions;
    {
        LineCounter counter;
        trace::Error error;
        // This pass comes before prepareCapture, so a malformed trace ends the run while the
        // results of an earlier one are still in the output folder.
        if (!trace::parseFile(paths.trace, counter, error)) {
            std::fprintf(stderr, "gpuhost: %s: %s\n", opt.trace.c_str(), error.describe().c_str());
            return kExitTrace;
        }
        replayOptions.totalLines = counter.lastLine;
        replayOptions.check = opt.check;
        // Turns the -1 of a missing --frames into 0, as the target is unsigned and -1 would become
        // a huge limit.
        replayOptions.maxFrames = opt.frames > 0 ? static_cast<uint64_t>(opt.frames) : 0;
        // Progress goes to standard error and is turned off when that is a file or a pipe.
        replayOptions.progress = !opt.quiet && isatty(fileno(stderr));
    }
    const bool stats = opt.command == "stats";
    if (stats) {
        // Counting only: no frames are written, and the output folder is left alone.
        setEnvironment("ORVEX_CAPTURE_DIR", "");
    } else if (!prepareCapture(paths.out)) {
        return kExitOutput;
    }
    Host host(!paths.record.empty());
    if (int status = startHost(host, paths, false); status != kExitOk) return status;
    if (!stats && !enterOutput(paths.out)) return kExitOutput;
    InspectOptions inspect = opt.inspect;
    inspect.outDir = paths.out;
    // Decides which object receives the trace below. Without an inspection option the events go
    // straight to the Replayer, and the plug-in needs no inspection exports.
    const bool inspecting = inspect.vramEveryFrame || inspect.dump || inspect.pixel || inspect.atLine != 0 ||
                            inspect.atFrame != 0 || inspect.stats;
    if (inspecting && !host.gpu.hasInspection()) {
        std::fprintf(stderr, "gpuhost: the plug-in has no GPUvideoMemory and GPUframesShown to inspect\n");
        // GPUinit has not been called yet, so there is nothing to close or shut down; finishHost
        // just ends the recording and unloads.
        return finishHost(host, paths, kExitPlugin);
    }

    int status = kExitOk;
    const auto start = std::chrono::steady_clock::now();
    HostCalls& gpu = host.gpu;
    // Pin the plug-in's chain bound to the replayer's host memory.
    if (!gpu.setHostMemorySize(trace::kDefaultHostMemory))
        std::fprintf(stderr, "gpuhost: the plug-in has no GPUsetHostMemorySize; chains use its own bound\n");
    Replayer replayer(gpu, replayOptions);
    Inspector inspector(gpu, replayer, inspect);
    trace::Error error;
    // Second pass over a trace already checked; only a file changed since can fail here.
    if (!trace::parseFile(paths.trace, inspecting ? static_cast<trace::Sink&>(inspector) : replayer, error)) {
        std::fprintf(stderr, "gpuhost: %s: %s\n", opt.trace.c_str(), error.describe().c_str());
        status = kExitTrace;
    }
    // Passed on before finishLifecycle, which runs after a complete pass, an early stop and a
    // failed parse alike.
    if (inspector.stopped) replayer.stoppedEarly = true;
    replayer.finishLifecycle();
    if (inspecting) inspector.finish();
    for (const std::string& e : inspector.errors) std::fprintf(stderr, "gpuhost: %s\n", e.c_str());
    for (const std::string& w : inspector.written) say("image    %s\n", w.c_str());
    if (inspector.stopped)
        say("stopped  at %s\n", inspect.atLine != 0 ? ("line " + std::to_string(inspect.atLine)).c_str()
                                                    : ("frame " + std::to_string(inspect.atFrame)).c_str());
    if (inspector.writeFailures > 0 && status == kExitOk) status = kExitOutput;
    for (const std::string& m : replayer.messages) std::fprintf(stderr, "gpuhost: %s\n", m.c_str());
    // Order of precedence: failed memory and then a failed lifecycle replace whatever status was
    // set before. Mismatches count only while the status is still kExitOk, so a run with an
    // unwritten image and three mismatches ends with kExitOutput.
    if (replayer.memoryFailed) status = kExitTrace;
    else if (replayer.lifecycleFailed) status = kExitPlugin;
    else if (status == kExitOk && replayer.mismatches > 0) {
        std::fprintf(stderr, "gpuhost: %llu result(s) differ from the trace\n",
                     static_cast<unsigned long long>(replayer.mismatches));
        status = kExitCheck;
    }
    if (opt.check && status == kExitOk) say("check    every result matches the trace\n");
    // Two things can stop a replay early. An inspector stop was reported above, so this line is
    // left to the --frames limit, where opt.frames holds a real number.
    if (replayer.stoppedEarly && !inspector.stopped) say("stopped  after %ld display starts\n", opt.frames);
    const double seconds = secondsSince(start);

    status = finishHost(host, paths, status);
    // A stats run leaves the output folder alone, so counting the frames there would report those
    // of some other run.
    if (!stats) printSummary(host, paths, seconds, nullptr);
    return status;
}

// The captured frames in a folder (frame-NNNNN.png), by name.
std::vector<std::string> frameNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Compares the frames of two folders; the first frame that differs gets a
// difference image in outDir: differing pixels red, the rest a dimmed copy of A.
int compareFolders(const std::string& a, const std::string& b, const std::string& outDir) {
    std::vector<std::string> names = frameNames(a);
    for (const std::string& n : frameNames(b)) names.push_back(n);
    std::sort(names.begin(), names.end());
    // unique drops neighbouring duplicates only and therefore needs the sort above. Frames 1 and 2
    // in A with 2 and 3 in B leave three names, each looked at once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "gpuhost: no frames (frame-NNNNN.png) in %s or %s\n", a.c_str(), b.c_str());
        return kExitTrace;
    }
    size_t differing = 0;
    std::string first;
    int status = kExitOk;
    std::vector<uint8_t> pa, pb;
    for (const std::string& name : names) {
        const bool inA = fs::exists(fs::path(a) / name), inB = fs::exists(fs::path(b) / name);
        if (!inA || !inB) {
            // Differences use printf directly and so appear even with --quiet; the "same" line
            // goes through say and does not.
            std::printf("%s  only in %s\n", name.c_str(), inA ? a.c_str() : b.c_str());
            ++differing;
            if (first.empty()) first = name;
            continue;
        }
        uint32_t wa = 0, ha = 0, wb = 0, hb = 0;
        std::string error;
        if (!readImage((fs::path(a) / name).string(), pa, wa, ha, error) ||
            !readImage((fs::path(b) / name).string(), pb, wb, hb, error)) {
            std::fprintf(stderr, "gpuhost: %s\n", error.c_str());
            return kExitTrace;
        }
        // Has to come before the pixel loops, which use the size of pa to index both buffers.
        if (wa != wb || ha != hb) {
            std::printf("%s  sizes differ: %ux%u and %ux%u\n", name.c_str(), wa, ha, wb, hb);
            ++differing;
            if (first.empty()) first = name;
            continue;
        }
        size_t pixels = 0;
        // Three bytes make a pixel, and the whole comparison adds 0 or 1. (10,20,30) against
        // (10,25,31) differs in two channels but counts as one pixel.
        for (size_t i = 0; i < pa.size(); i += 3) pixels += pa[i] != pb[i] || pa[i + 1] != pb[i + 1] || pa[i + 2] != pb[i + 2];
        if (pixels == 0) continue;
        std::printf("%s  %zu pixel(s) differ\n", name.c_str(), pixels);
        ++differing;
        // Just the first difference gets an image. If that was a missing frame or a size mismatch,
        // first is already set and no later frame gets one.
        if (!first.empty()) continue;
        first = name;
        std::vector<uint8_t> image(pa.size());
        for (size_t i = 0; i < pa.size(); i += 3) {
            const bool same = pa[i] == pb[i] && pa[i + 1] == pb[i + 1] && pa[i + 2] == pb[i + 2];
            // An equal pixel keeps a quarter of its brightness, so 200 becomes 50, and a differing
            // one becomes 255,0,0, which stands out against it.
            image[i] = same ? pa[i] / 4 : 255;
            image[i + 1] = same ? pa[i + 1] / 4 : 0;
            image[i + 2] = same ? pa[i + 2] / 4 : 0;
        }
        std::error_code ec;
        fs::create_directories(outDir, ec);
        // substr(6) cuts off "frame-", so frame-00012.png gives diff-00012.png. The new prefix
        // keeps the image from being listed as a frame.
        const std::string path = (fs::path(outDir) / ("diff-" + name.substr(6))).string();
        if (writeImage(path, image, wa, ha, error)) {
            say("image    %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "gpuhost: %s\n", error.c_str());
            status = kExitOutput;
        }
    }
    if (differing == 0) {
        say("same     %zu frame(s)\n", names.size());
        return status;
    }
    std::printf("first    %s differs; %zu of %zu frame(s) differ\n", first.c_str(), differing, names.size());
    // An image that could not be written outranks the found difference: the status is then
    // kExitOutput, not kExitCheck.
    return status == kExitOk ? kExitCheck : status;
}

// gpuhost diff A B: each side a frame folder, or a trace whose frames are
// replayed into OUT/a or OUT/b first.
int runDiff(const Options& opt, const Paths& paths) {
    // Resolved before the loop, because replaying the first side changes the current folder and a
    // relative second name would then point elsewhere.
    std::string sides[2] = {absolute(opt.trace), absolute(opt.second)};
    for (int i = 0; i < 2; ++i) {
        std::error_code ec;
        if (fs::is_directory(sides[i], ec)) continue;
        if (!fs::exists(sides[i], ec)) {
            std::fprintf(stderr, "gpuhost: %s is neither a trace nor a frame folder\n", sides[i].c_str());
            return kExitTrace;
        }
        // The copy carries options such as --frames to both sides, so the two replays stop at the
        // same limit.
        Options one = opt;
        one.command = "replay";
        one.trace = sides[i];
        // Turns off the replay's progress display, which looks at the options. The global quiet
        // set below silences say; both are needed.
        one.quiet = true;
        Paths p = paths;
        p.trace = sides[i];
        p.out = (fs::path(paths.out) / (i == 0 ? "a" : "b")).string();
        // The old value is put back after the replay, so that the comparison prints its own lines
        // unless the user asked for --quiet.
        const bool wasQuiet = quiet;
        quiet = true;
        const int status = runReplay(one, p);
        quiet = wasQuiet;
        // A failed replay ends the diff with its own status; an incomplete set of frames is not
        // compared.
        if (status != kExitOk) return status;
        sides[i] = p.out;
    }
    return compareFolders(sides[0], sides[1], paths.out);
}

// gpuhost info: the identification and one pass through the lifecycle.
int runInfo(const Paths& paths) {
    Host host(!paths.record.empty());
    if (int status = startHost(host, paths, true); status != kExitOk) return status;
    int32_t init = 0, open = 0;
    if (!initAndOpen(host, init, open)) return kExitPlugin;
    const int32_t closed = host.gpu.close();
    const int32_t shut = host.gpu.shutdown();
    say("calls    GPUinit %d, GPUopen %d, GPUclose %d, GPUshutdown %d\n", init, open, closed, shut);
    return finishHost(host, paths, kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    // Zero also ends the program here: it is the status of --help. Only the -1 of a complete
    // command line goes on.
    if (int status = parseArguments(argc, argv, opt); status >= 0) return status;
    quiet = opt.quiet;
    // The plug-in picks its display backend from ORVEX_DISPLAY when it opens; a
    // choice the user made already stands.
    if (opt.window) {
        const char* chosen = std::getenv("ORVEX_DISPLAY");
        // Done before any run function loads the plug-in. A variable that exists but is empty
        // counts as no choice.
        if (chosen == nullptr || *chosen == '\0') setEnvironment("ORVEX_DISPLAY", "sdl");
    }
    const Paths paths = resolvePaths(opt);
    if (opt.command == "demo") return runDemo(opt, paths);
    if (opt.command == "replay" || opt.command == "stats") return runReplay(opt, paths);
    if (opt.command == "diff") return runDiff(opt, paths);
    // info is what remains, because parseArguments has refused every other command.
    return runInfo(paths);
}
