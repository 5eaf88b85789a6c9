/*
 * Passes trace events on to the replayer and looks at the plug-in's state after each call. event()
 * labels the call, splitting data writes into single words when a pixel is followed or counts are
 * wanted; play() forwards and times it; afterCall() then compares the pixel, notes newly shown
 * frames and decides whether to stop. For a followed pixel the replayer hands chains back through
 * chain(), which runs them packet by packet with the same check after each one. The frame number
 * in shown ties these together, as it selects the row that counts and times go to. finish()
 * belongs after the last event.
 */
#include "tools/inspector.h"

#include <cstring>

#include "gpu/packet_lengths.h"
#include "tools/images.h"

namespace orvex::tools {

using trace::Event;
using trace::Op;

const char* commandName(uint8_t c) {
    if (kPacketLengths[c] == 0) return nullptr;
    if (c == 0x02) return "fill";
    if (c >= 0x20 && c <= 0x3F) {
        static const char* const polygons[8] = {"flat triangle",    "textured triangle",
                                                "flat quad",        "textured quad",
                                                "Gouraud triangle", "Gouraud textured triangle",
                                                "Gouraud quad",     "Gouraud textured quad"};
        // Four command bytes share a name: 0x2E gives (0x2E - 0x20) / 4 = 3, the textured quad.
        return polygons[(c - 0x20) / 4];
    }
    if (c >= 0x40 && c <= 0x43) return "line";
    if (c == 0x60) return "tile";
    if (c >= 0x64 && c <= 0x67) return "free-size sprite";
    if (c >= 0x74 && c <= 0x77) return "8x8 sprite";
    if (c >= 0x7C && c <= 0x7F) return "16x16 sprite";
    switch (c) {
        case 0x80: return "copy";
        case 0xA0: return "upload";
        case 0xC0: return "download";
        case 0xE1: return "texture page";
        case 0xE2: return "texture window";
        case 0xE3: return "drawing area start";
        case 0xE4: return "drawing area end";
        case 0xE5: return "drawing offset";
        case 0xE6: return "mask setting";
        default: return "not drawn";
    }
}

namespace {

// Lies above every command byte, so event() can tell image data from the word that completes the
// A0 packet itself.
constexpr int kImageData = 0x100;  // track(): a word of an upload's image

// Words of image data an upload packet (A0) takes: two pixels a word.
uint64_t uploadWords(uint32_t sizeWord) {
    const int32_t width = static_cast<int16_t>(sizeWord & 0xFFFF), height = static_cast<int16_t>(sizeWord >> 16);
    if (width <= 0 || height <= 0) return 0;
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) + 1) / 2;
}

}  // namespace

Inspector::Inspector(HostCalls& gpu, Replayer& replayer, const InspectOptions& options)
    : gpu(gpu), replayer(replayer), options(options), vram(gpu.videoMemory()), shown(gpu.framesShown()) {
    // The replayer keeps this pointer, so the inspector must outlive the replay.
    if (options.pixel) replayer.chainHandler = this;
    if (options.pixel && vram != nullptr) {
        // The coordinates index video memory directly, so pixelX must stay below 1024 and pixelY
        // below 512. Pixel (5, 2) is entry 2 * 1024 + 5 = 2053.
        pixelBefore = vram[options.pixelY * kVramWidth + options.pixelX];
        std::fprintf(options.report, "pixel (%u, %u) starts as %04X\n", options.pixelX, options.pixelY, pixelBefore);
    }
}

// The row of the frame being built. Growing to shown + 1 also adds zeroed rows for frames in which
// nothing was counted, so indexes keep matching frame numbers. The reference holds only until the
// next growth.
FrameStats& Inspector::current() {
    if (frames.size() <= shown) frames.resize(shown + 1);
    return frames[shown];
}

int Inspector::track(uint32_t word) {
    PacketTracker& t = tracker;
    // Image data must be taken out first: its words can hold any value and would otherwise be read
    // as commands.
    if (t.imageWordsLeft > 0) {
        --t.imageWordsLeft;
        return kImageData;
    }
    // A need of zero means that no packet is open, so this word's top byte is the command. A word
    // that starts no packet is dropped and leaves the tracker as it was. A packet of length 1
    // opens here and completes at the test below.
    if (t.need == 0) {
        const uint8_t command = static_cast<uint8_t>(word >> 24);
        const uint32_t length = kPacketLengths[command];
        if (length == 0) return -1;
        t.command = command;
        t.words[0] = word;
        t.have = 1;
        t.need = length;
    } else {
        t.words[t.have++] = word;
    }
    if (t.have < t.need) return -1;
    t.need = 0;
    // The third word of an upload packet holds its size; the image words that follow it are then
    // counted down at the top of this method.
    if (t.command == 0xA0) t.imageWordsLeft = uploadWords(t.words[2]);
    return t.command;
}

// Adds one packet to the current frame's row. The order of the tests matters: 0x24 also lies in
// the range 0x20 to 0x3F, so the textured test has to come before the wider one.
void Inspector::count(uint8_t c, uint64_t words) {
    FrameStats& f = current();
    f.words += words;
    if (c == 0x02) ++f.fills;
    else if ((c >= 0x24 && c <= 0x27) || (c >= 0x2C && c <= 0x2F)) ++f.textured;
    else if (c >= 0x20 && c <= 0x3F) ++f.polygons;
    else if (c >= 0x40 && c <= 0x43) ++f.lines;
    else if ((c >= 0x64 && c <= 0x67) || (c >= 0x74 && c <= 0x77) || (c >= 0x7C && c <= 0x7F)) ++f.sprites;
    else if (c == 0x80 || c == 0xA0 || c == 0xC0) ++f.transfers;
    else if (c >= 0xE1 && c <= 0xE6) ++f.environment;
    else ++f.other;
}

bool Inspector::event(const Event& e) {
    if (stopped) return false;
    const bool perWord = options.pixel || options.stats;
    if (e.op == Op::WriteData && perWord) {
        for (uint32_t i = 0; i < e.count; ++i) {
            // A copy of the event that points at a single word, so that a pixel change is reported
            // against the packet which that word completes. Words that complete nothing go out
            // with an empty label.
            Event one = e;
            one.words = e.words + i;
            one.count = 1;
            const int done = track(e.words[i]);
            char label[48] = "";
            uint8_t command = 0;
            if (done == kImageData) {
                std::snprintf(label, sizeof label, "A0 image data");
                if (options.stats) current().words += 1;
            } else if (done >= 0) {
                command = static_cast<uint8_t>(done);
                std::snprintf(label, sizeof label, "%02X %s", command, commandName(command));
                if (options.stats) count(command, kPacketLengths[command]);
            }
            if (!play(one, label, command)) return false;
        }
        return true;
    }
    char label[48] = "";
    if (e.op == Op::WriteStatus) {
        // The display area is followed here because writeDisplay() needs it, and before play(),
        // which may already write the dump for this event. The position packs x in the low ten
        // bits and y in the next ten: 05040000 gives x = 0 and y = 256.
        const uint32_t p = e.value & 0xFFFFFF;
        if ((e.value >> 24) == 0x05) {
            displayX = p & 0x3FF;
            displayY = (p >> 10) & 0x3FF;
        } else if ((e.value >> 24) == 0x08) {
            static const uint32_t widths[4] = {256, 320, 512, 640};
            displayWidth = widths[p & 3];
            if ((p & 0x40) && displayWidth == 320) displayWidth = 384;
            if ((p & 0x40) && displayWidth == 256) displayWidth = 352;
            displayHeight = (p & 4) ? 480 : 240;
        }
        std::snprintf(label, sizeof label, "control %08X", e.value);
    } else if (e.op == Op::DmaChain) {
        std::snprintf(label, sizeof label, "chain at %08X", e.address);
        const uint32_t* image = replayer.hostImage();
        if (options.stats && image != nullptr && !e.noBase) {
            // The replayer gets the chain as a whole, so its packets are counted from the host
            // memory image. The scanner's positions are byte offsets, hence the division by 4 for
            // the word index.
            scanner.scan(image, e.address, replayer.hostImageBytes());
            for (uint32_t at : scanner.packets()) {
                const uint32_t word = image[at / 4];
                const uint8_t command = static_cast<uint8_t>(word >> 24);
                count(command, kPacketLengths[command]);
                // An upload started in a chain takes the data words after it.
                if (command == 0xA0 && static_cast<uint64_t>(at) + 12 <= replayer.hostImageBytes())
                    tracker.imageWordsLeft = uploadWords(image[at / 4 + 2]);
            }
        }
    }
    return play(e, label, 0);
}

bool Inspector::play(const Event& e, const char* label, uint8_t command) {
    const auto start = std::chrono::steady_clock::now();
    const bool more = replayer.event(e);
    // The time is booked before afterCall() can advance shown, so a call that completes a frame
    // counts towards that frame and not the next.
    if (options.stats) current().seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    afterCall(e.line, label, command);
    return more && !stopped;
}

int32_t Inspector::chain(uint32_t* base, uint32_t address, size_t line) {
    const uint32_t size = replayer.hostImageBytes();
    // Too small a host memory to hold a packet of its own: the chain as a whole.
    if (size < sizeof single) return gpu.dmaChain(base, address);
    scanner.scan(base, address, size);
    const std::vector<uint32_t> at = scanner.packets();
    for (uint32_t position : at) {
        const uint32_t word = base[position / 4];
        const uint8_t command = static_cast<uint8_t>(word >> 24);
        const uint32_t length = kPacketLengths[command];
        // The header carries the word count in its top byte and the end marker FFFFFF below it, so
        // a packet of 4 words gets 04FFFFFF. The array has room for the header and 12 words, which
        // is the longest packet length this copy can take.
        single[0] = (length << 24) | 0xFFFFFFu;
        std::memcpy(single + 1, base + position / 4, 4u * length);
        // The array itself is the base, so the chain starts at address 0.
        gpu.dmaChain(single, 0);
        char label[48];
        std::snprintf(label, sizeof label, "%02X %s (chain %08X)", command, commandName(command), position);
        afterCall(line, label, command);
    }
    return 0;
}

void Inspector::afterCall(size_t line, const char* label, uint8_t command) {
    (void)command;
    if (options.pixel && vram != nullptr) {
        // Compared before shown advances, so a change is listed under the frame in progress,
        // numbered from 1. Only the value after the call is seen: a pixel changed and restored
        // within one call leaves no entry.
        const uint16_t now = vram[options.pixelY * kVramWidth + options.pixelX];
        if (now != pixelBefore) {
            ++pixelChanges;
            std::fprintf(options.report, "line %-7zu frame %-5u %-30s %04X -> %04X\n", line, shown + 1,
                         *label ? label : "(call)", pixelBefore, now);
            pixelBefore = now;
        }
    }
    const uint32_t nowShown = gpu.framesShown();
    // One call may show several frames; each gets its own number and file, the first being
    // vram-00001.png.
    while (shown < nowShown) {
        ++shown;
        if (options.vramEveryFrame) {
            char name[32];
            std::snprintf(name, sizeof name, "vram-%05u.png", shown);
            writeVram(name);
        }
    }
    // Not every trace line need bring a call, so the test is for reaching the line: with atLine
    // 120 and calls at 118 and 121, the stop comes after 121. Zero switches either limit off.
    if ((options.atLine != 0 && line >= options.atLine) || (options.atFrame != 0 && shown >= options.atFrame)) {
        stopped = true;
        if (options.dump) {
            writeVram("dump-vram.png");
            writeDisplay("dump-display.png");
            dumped = true;
        }
    }
}

void Inspector::writeVram(const std::string& name) {
    if (vram == nullptr) return;
    vramToRgb(vram, 0, 0, kVramWidth, kVramHeight, rgb);
    std::string error;
    const std::string path = options.outDir + "/" + name;
    if (writeImage(path, rgb, kVramWidth, kVramHeight, error)) {
        written.push_back(path);
    } else {
        // A failed image is recorded for the caller and does not end the replay.
        ++writeFailures;
        errors.push_back(error);
    }
}

void Inspector::writeDisplay(const std::string& name) {
    // The width stays zero until a display mode command (08) has been seen; before that there is
    // no area to write.
    if (vram == nullptr || displayWidth == 0) return;
    vramToRgb(vram, displayX, displayY, displayWidth, displayHeight, rgb);
    std::string error;
    const std::string path = options.outDir + "/" + name;
    if (writeImage(path, rgb, displayWidth, displayHeight, error)) {
        written.push_back(path);
    } else {
        ++writeFailures;
        errors.push_back(error);
    }
}

void Inspector::finish() {
    // Covers a replay that ended before its stop, or had none; dumped keeps a dump already taken
    // at the stop from being overwritten.
    if (options.dump && !dumped) {
        writeVram("dump-vram.png");
        writeDisplay("dump-display.png");
        dumped = true;
    }
    if (options.pixel)
        std::fprintf(options.report, "pixel (%u, %u) changed %llu time(s), ends as %04X\n", options.pixelX,
                     options.pixelY, static_cast<unsigned long long>(pixelChanges), pixelBefore);
    if (!options.stats) return;
    std::fprintf(options.report, "%5s %8s %8s %7s %5s %9s %5s %5s %5s %9s %9s\n", "frame", "polygons", "textured",
                 "sprites", "lines", "transfers", "fills", "env", "other", "words", "ms");
    FrameStats total;
    auto row = [&](const char* name, const FrameStats& f) {
        std::fprintf(options.report, "%5s %8llu %8llu %7llu %5llu %9llu %5llu %5llu %5llu %9llu %9.3f\n", name,
                     static_cast<unsigned long long>(f.polygons), static_cast<unsigned long long>(f.textured),
                     static_cast<unsigned long long>(f.sprites), static_cast<unsigned long long>(f.lines),
                     static_cast<unsigned long long>(f.transfers), static_cast<unsigned long long>(f.fills),
                     static_cast<unsigned long long>(f.environment), static_cast<unsigned long long>(f.other),
                     static_cast<unsigned long long>(f.words), f.seconds * 1e3);
    };
    // The last row can belong to a frame that was begun but not shown.
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameStats& f = frames[i];
        row(std::to_string(i + 1).c_str(), f);
        total.polygons += f.polygons;
        total.textured += f.textured;
        total.sprites += f.sprites;
        total.lines += f.lines;
        total.transfers += f.transfers;
        total.fills += f.fills;
        total.environment += f.environment;
        total.other += f.other;
        total.words += f.words;
        total.seconds += f.seconds;
    }
    row("all", total);
}

}  // namespace orvex::tools
