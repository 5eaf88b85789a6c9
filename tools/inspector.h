// What gpuhost's inspection options see of a replay: video memory at every
// shown frame (--vram), a stop at a trace line or frame with video memory and
// the displayed area written there (--at, --dump), the history of one pixel
// (--pixel) and per-frame counts of the commands and the plug-in's time
// (stats). It sits between the trace and the replayer, handing the replayer
// one data word at a time where a pixel or the counts need it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/chain_scan.h"
#include "tools/replayer.h"

namespace orvex::tools {

// The name of the command a command byte starts ("flat triangle"), or null
// when it starts none.
const char* commandName(uint8_t command);

struct InspectOptions {
    std::string outDir;        // where images go
    bool vramEveryFrame = false;
    bool dump = false;         // video memory and display area at the stop (or the end)
    size_t atLine = 0;         // stop after this trace line; 0: no stop
    uint64_t atFrame = 0;      // stop once this frame has been shown; 0: no stop
    bool pixel = false;
    uint32_t pixelX = 0, pixelY = 0;
    bool stats = false;
    FILE* report = stdout;     // history and stats lines
};

// Counts of one frame for stats.
struct FrameStats {
    uint64_t polygons = 0, textured = 0, sprites = 0, lines = 0, transfers = 0, fills = 0, environment = 0,
             other = 0;
    uint64_t words = 0;  // command and image words these took
    double seconds = 0;  // time spent inside the plug-in's calls
};

class Inspector : public trace::Sink, private Replayer::ChainHandler {
public:
    Inspector(HostCalls& gpu, Replayer& replayer, const InspectOptions& options);
    bool event(const trace::Event& event) override;
    // Writes the dump if the replay ended before its stop, and prints the stats.
    void finish();

    bool stopped = false;                // the --at point was reached
    uint64_t writeFailures = 0;          // images that could not be written
    std::vector<std::string> errors;     // what could not be written, and why
    std::vector<std::string> written;    // images written, in order
    uint64_t pixelChanges = 0;

private:
    // What the data port is collecting, followed on the tool's side to name
    // the command that a data word completes.
    struct PacketTracker {
        uint8_t command = 0;
        uint32_t have = 0, need = 0;
        uint64_t imageWordsLeft = 0;
        uint32_t words[12] = {};
    };
    // Feeds one data word; returns the command byte it completes, 0xA0 for
    // image data of an upload, or -1 when it completes nothing.
    int track(uint32_t word);
    void count(uint8_t command, uint64_t words);
    bool play(const trace::Event& event, const char* label, uint8_t command);
    // --pixel: a chain handed over one packet at a time, each as a chain of
    // its own, so that the packet that changed the pixel can be named. The
    // packets are those the plug-in's walk reaches, in its order.
    int32_t chain(uint32_t* base, uint32_t address, size_t line) override;
    void afterCall(size_t line, const char* label, uint8_t command);
    void writeVram(const std::string& name);
    void writeDisplay(const std::string& name);
    FrameStats& current();

    HostCalls& gpu;
    Replayer& replayer;
    InspectOptions options;
    const uint16_t* vram = nullptr;
    PacketTracker tracker;
    trace::ChainScanner scanner;
    uint32_t shown = 0;        // frames shown so far
    uint16_t pixelBefore = 0;
    uint32_t displayX = 0, displayY = 0, displayWidth = 0, displayHeight = 0;
    bool dumped = false;
    std::vector<FrameStats> frames;  // index: frame number - 1
    std::vector<uint8_t> rgb;
    uint32_t single[13] = {};  // one packet as a chain: its header, then its words
};

}  // namespace orvex::tools
