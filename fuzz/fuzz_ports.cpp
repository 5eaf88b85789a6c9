// Drives the plug-in's exports the way a hostile emulated program (and a careless
// host) could: data and control words, data and status reads, transfer-mode
// access, field notifications, DMA chains through a host memory the input fills,
// and the display lifecycle. State carries from call to call within one input;
// every input starts from the load state so that a finding reproduces alone.
//
// Input layout: two set-up bytes (host memory, lifecycle, conversion path;
// display driver), then operations. A first byte of 0xFF instead makes the
// rest a stream of command words that is sent once through the data port and
// once as a DMA chain: both must leave the same video memory and state. An operation is one byte whose
// low four bits name it and whose high four bits are its argument `n`, followed
// by the operation's own bytes (little-endian words). A short tail is read as
// zeros, so every input is valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/converters.h"
#include "fuzz/fuzz_support.h"
#include "gpu/commands.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "host/plugin_api.h"
#include "platform/backends.h"
#include "platform/display_driver.h"
#include "platform/headless/headless_display.h"

namespace {

using orvex::fuzz::ByteReader;

// Host memory sizes a set-up byte can choose: word-aligned and ragged sizes and
// an empty one. At most 8 KiB: a chain may rightly read two passes' worth of
// host memory words, and 4096 words of full-memory fills take about six
// seconds under the sanitizers.
constexpr uint32_t kHostSizes[8] = {8192, 8192, 4096, 8191, 0, 4, 1030, 8189};

enum Op : uint8_t {
    kDataWords = 0,   // n + 1 words to the data port
    kControlWord,     // one word to the control port
    kReadData,        // 2^n data-port reads
    kReadStatus,      // n + 1 status reads
    kSetMode,         // one word to GPUsetMode, then GPUgetMode
    kUpdateLace,      // n + 1 field notifications
    kPokeHost,        // 16-bit word index, then n + 1 words into host memory
    kDmaChain,        // 24-bit node address (any value: unaligned, outside memory)
    kLifecycle,       // n selects init, open, close or shutdown
    kTraceLevel,      // messages up to level 17 * n are formatted (n = 0: off)
    kRepeatWord,      // one word written 2^n times to the data port
    kDmaNullBase,     // a chain with no host memory
    kImageWords,      // 2^n words to the data port, each taken from the input
    kHostSize,        // a new host memory of kHostSizes[n & 7] bytes
    kChainBlock,      // n + 1 words at a 1 KiB-aligned spot, chained there
    kDisplayFault,    // the display driver's operation n fails from now on (n >= 11: a lock loses its surface)
};

// The headless display driver, configured by the input: which modes it offers,
// its pixel layout, and the failures and lost surfaces the device logic must
// survive.
orvex::platform::HeadlessDisplay display;

void configureDisplay(uint8_t config) {
    using orvex::platform::HeadlessDisplay;
    display.reset();
    static constexpr HeadlessDisplay::ModeSet kSets[8] = {
        HeadlessDisplay::ModeSet::Both,    HeadlessDisplay::ModeSet::Both,           HeadlessDisplay::ModeSet::Only16,
        HeadlessDisplay::ModeSet::Only32,  HeadlessDisplay::ModeSet::Neither,        HeadlessDisplay::ModeSet::OtherSizesOnly,
        HeadlessDisplay::ModeSet::Only16,  HeadlessDisplay::ModeSet::Only32};
    static constexpr uint32_t kPadding[4] = {0, 2, 64, 6};
    display.setOfferedModes(kSets[config & 7]);
    display.setRgb565((config & 0x08) != 0);
    display.setPitchPadding(kPadding[(config >> 4) & 3]);
    display.setDesktopBits((config & 0x40) ? 16 : 32);
}

// Every display conversion path this processor has, the scalar reference
// included: 0 the fastest, 1 scalar, 2 64-bit words, 3 SSE2, 4 AVX2.
void selectConverters(unsigned path) {
    using orvex::ConverterPath;
    orvex::setScalarConverters(false);
    static constexpr ConverterPath kPaths[4] = {ConverterPath::Scalar, ConverterPath::Words64, ConverterPath::Sse2,
                                                ConverterPath::Avx2};
    if (path >= 1 && path <= 4) orvex::setConverterPath(kPaths[path - 1]);
}

// One buffer per size, each exactly as long as the size it announces and on the
// heap, so that the sanitizer sees any read past its end. They are made once:
// an input that allocates without freeing would make libFuzzer look for leaks
// after every run.
std::vector<unsigned char> hostBuffers[8];
std::vector<unsigned char>* hostMemory = &hostBuffers[0];

void selectHostMemory(unsigned index) {
    hostMemory = &hostBuffers[index & 7];
    std::fill(hostMemory->begin(), hostMemory->end(), 0);
    GPUsetHostMemorySize(static_cast<uint32_t>(hostMemory->size()));
}

uint32_t* hostBase() {
    // A zero-byte memory still needs a valid base pointer.
    static uint32_t emptyMemory;
    return hostMemory->empty() ? &emptyMemory : reinterpret_cast<uint32_t*>(hostMemory->data());
}

// Work one input may ask for, in units of about one command word's worst
// case (a full-memory fill costs some 4 ms for its three words under the
// sanitizers). Each call is bounded on its own; the budget keeps an input from
// adding up bounded calls past the unit timeout, so that a timeout points at
// one call. Image words and reads are nearly free and cost nothing.
constexpr int64_t kWorkBudget = 4096;
int64_t budget = kWorkBudget;
uint32_t pokedWords = 0;  // words stored into host memory during this input

bool spend(int64_t units) {
    budget -= units;
    return budget >= 0;
}

// A chain reads at most two passes over the words stored into its memory.
int64_t chainCost() { return std::max<int64_t>(1, std::min<uint32_t>(2 * pokedWords, 4096)); }

void writeData(uint32_t word) {
    const bool imageWord = (orvex::transferMode & 1u) && orvex::transfer.rowsLeft > 0 && orvex::transfer.columnsLeft > 0;
    if (!imageWord) --budget;
    GPUwriteData(word);
}

void pokeHost(uint32_t byteOffset, uint32_t word) {
    if (static_cast<uint64_t>(byteOffset) + 4 <= hostMemory->size()) {
        std::memcpy(hostMemory->data() + byteOffset, &word, 4);
        ++pokedWords;
    }
}

int fakeWindow;

}  // namespace

// A hash of what the handlers leave behind: video memory, the drawing
// environment and the transfer record. The data latch and the trace differ
// between the two paths by design.
uint64_t handlerStateHash() {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 0x100000001b3ull;
    };
    mix(orvex::vram, sizeof orvex::vram);
    const int32_t env[] = {orvex::drawAreaLeft, orvex::drawAreaTop, orvex::drawAreaRight, orvex::drawAreaBottom,
                           orvex::drawOffsetX,  orvex::drawOffsetY, orvex::texPageX,      orvex::texPageY,
                           orvex::texColorMode, orvex::semiTransMode};
    mix(env, sizeof env);
    mix(&orvex::transfer, sizeof orvex::transfer);
    mix(&orvex::transferMode, sizeof orvex::transferMode);
    mix(&orvex::statusWord, sizeof orvex::statusWord);
    return hash;
}

// The same packets through both paths. Streams that the paths read differently
// by design are skipped: image transfers (A0 takes the following data-port
// words as pixels, while a chain reads them as commands; C0 leaves a download
// that only reads can end) and a stream that ends inside a packet.
void checkChainMatchesDataPort(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    // Both paths together stay within the work budget of one input.
    if (words.size() > kWorkBudget / 2) words.resize(kWorkBudget / 2);
    // Cut the stream into packets, then pack whole packets into nodes.
    std::vector<std::vector<uint32_t>> nodes(1);
    for (size_t i = 0; i < words.size();) {
        const uint8_t command = static_cast<uint8_t>(words[i] >> 24);
        const size_t length = orvex::commandLength[command] == 0 ? 1 : orvex::commandLength[command];
        if (command == 0xA0 || command == 0xC0 || i + length > words.size()) return;
        if (nodes.back().size() + length > 255) nodes.emplace_back();
        nodes.back().insert(nodes.back().end(), words.begin() + i, words.begin() + i + length);
        i += length;
    }

    orvex::fuzz::resetToLoadState();
    GPUinit();
    for (uint32_t w : words) GPUwriteData(w);
    const uint64_t viaPort = handlerStateHash();

    orvex::fuzz::resetToLoadState();
    GPUinit();
    selectHostMemory(0);
    uint32_t at = 0;
    for (size_t n = 0; n < nodes.size(); ++n) {
        const uint32_t next = n + 1 < nodes.size() ? at + 4 * static_cast<uint32_t>(1 + nodes[n].size()) : 0xFFFFFFu;
        pokeHost(at, static_cast<uint32_t>(nodes[n].size()) << 24 | next);
        for (size_t k = 0; k < nodes[n].size(); ++k) pokeHost(at + 4 * static_cast<uint32_t>(1 + k), nodes[n][k]);
        at += 4 * static_cast<uint32_t>(1 + nodes[n].size());
    }
    GPUdmaChain(hostBase(), 0);
    if (handlerStateHash() != viaPort) {
        std::fprintf(stderr, "a DMA chain left other state than the same words through the data port\n");
        std::abort();
    }
    GPUclose();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::quietEnvironment();
    orvex::platform::setDisplayDriver(&display);
    for (unsigned i = 0; i < 8; ++i) hostBuffers[i].assign(kHostSizes[i], 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        checkChainMatchesDataPort(data + 1, size - 1);
        return 0;
    }
    ByteReader in(data, size);
    orvex::fuzz::resetToLoadState();

    const uint8_t setup = in.byte();
    const uint8_t config = in.byte();
    configureDisplay(config);
    selectConverters((setup >> 6) | ((config >> 7) << 2));
    selectHostMemory(setup & 7);
    if (setup & 0x08) GPUinit();
    // An open display makes every mode change and presentation cost a frame's
    // worth of work, so only a quarter of the inputs start with one.
    if ((setup & 0x30) == 0x30) GPUopen(&fakeWindow);

    // Bounds the work of one input so that a slow unit points at one call.
    budget = kWorkBudget;
    pokedWords = 0;
    int operations = 0;
    while (!in.empty() && operations++ < 4096 && budget > 0) {
        orvex::fuzz::checkStateInvariants();
        const uint8_t op = in.byte();
        const unsigned n = op >> 4;
        switch (static_cast<Op>(op & 0x0F)) {
            case kDataWords:
                for (unsigned i = 0; i <= n; ++i) writeData(in.word());
                break;
            case kControlWord:
                spend(2);
                GPUwriteStatus(in.word());
                break;
            case kReadData:
                for (unsigned i = 0; i < (1u << n); ++i) (void)GPUreadData();
                break;
            case kReadStatus:
                for (unsigned i = 0; i <= n; ++i) (void)GPUreadStatus();
                break;
            case kSetMode: {
                const uint32_t mode = in.word();
                GPUsetMode(mode);
                if (GPUgetMode() != mode) std::abort();
                break;
            }
            case kUpdateLace:
                for (unsigned i = 0; i <= n && spend(1); ++i) GPUupdateLace();
                break;
            case kPokeHost: {
                const uint32_t offset = static_cast<uint32_t>(in.byte()) | static_cast<uint32_t>(in.byte()) << 8;
                for (unsigned i = 0; i <= n; ++i) pokeHost((offset + i) * 4, in.word());
                break;
            }
            case kDmaChain: {
                const uint32_t address = in.byte() | in.byte() << 8 | in.byte() << 16;
                if (!spend(chainCost())) break;
                if (GPUdmaChain(hostBase(), address) != 0) std::abort();
                break;
            }
            case kLifecycle:
                spend(2);
                switch (n & 3) {
                    case 0: GPUinit(); break;
                    case 1: GPUopen(&fakeWindow); break;
                    case 2: GPUclose(); break;
                    case 3: GPUshutdown(); break;
                }
                break;
            case kTraceLevel:
                orvex::setTraceSink(orvex::fuzz::discardTrace, n == 0 ? -1 : static_cast<int>(17 * n));
                break;
            case kRepeatWord: {
                const uint32_t word = in.word();
                for (unsigned i = 0; i < (1u << n) && budget > 0; ++i) writeData(word);
                break;
            }
            case kDmaNullBase:
                if (GPUdmaChain(nullptr, in.word() & 0xFFFFFF) != 0) std::abort();
                break;
            case kImageWords:
                for (unsigned i = 0; i < (1u << n) && !in.empty() && budget > 0; ++i) writeData(in.word());
                break;
            case kHostSize:
                selectHostMemory(n);
                pokedWords = 0;
                break;
            case kChainBlock: {
                // A node built in place: header (count, next) and its words, at
                // a 1 KiB-aligned spot, then walked.
                const uint32_t base = (static_cast<uint32_t>(in.byte()) << 10) & 0x1C00;
                for (unsigned i = 0; i <= n; ++i) pokeHost(base + 4 * i, in.word());
                if (!spend(chainCost())) break;
                if (GPUdmaChain(hostBase(), base) != 0) std::abort();
                break;
            }
            case kDisplayFault: {
                using Op = orvex::platform::HeadlessDisplay::Op;
                const uint8_t kind = in.byte();
                if (n >= static_cast<unsigned>(Op::Count)) {
                    display.loseSurfaceOnce();
                } else {
                    const int32_t result = kind & 1 ? orvex::platform::DDERR_SURFACELOST : orvex::platform::DDERR_GENERIC;
                    display.setResult(static_cast<Op>(n), kind & 2 ? orvex::platform::DD_OK : result);
                }
                break;
            }
        }
    }
    orvex::fuzz::checkStateInvariants();
    // Release the display within the input, so that its allocations balance.
    GPUclose();
    return 0;
}
