/*
 * Drives the GPU ports for the tests and reads the results back. Words go in through GPUwriteData,
 * and downloadRect fetches pixels through GPUreadData, while vramHash looks at the storage
 * directly. Trace messages reach the live TraceCapture through one file-wide pointer, so only one
 * capture may exist at a time.
 */
#include "tests/support/gpu_test.h"

#include "display/device.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "host/plugin_api.h"

namespace orvex::test {

namespace {
TraceCapture* activeCapture = nullptr;

// The sink's signature has no room for a context argument, hence the shared pointer.
void captureSink(int level, const char* message) {
    if (activeCapture != nullptr) activeCapture->entries.push_back({level, message});
}
}  // namespace

// The processor's reset (resetProcessorState) is defined beside its state in
// gpu/state.cpp; the other modules' resets are in module_resets.cpp.
void resetRasterState();
void resetDisplayState();
void resetHostState();

void resetState() {
    resetProcessorState();
    resetRasterState();
    resetDisplayState();
    resetHostState();
    // This also replaces the sink of a live TraceCapture, so create the capture after the reset.
    setTraceSink(nullptr, -1);
}

std::string rasterPathName(const ::testing::TestParamInfo<RasterPath>& info) {
    switch (info.param) {
        case RasterPath::Scalar: return "Scalar";
        case RasterPath::Portable: return "Portable";
        case RasterPath::Avx2: return "Avx2";
    }
    return "Unknown";
}

void writeData(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) GPUwriteData(w);
}

void writeData(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) GPUwriteData(w);
}

std::vector<uint16_t> downloadRect(int x, int y, int width, int height) {
    // Downloads deliver pixel pairs aligned on even columns; fetch an aligned,
    // even-width rectangle and cut the requested one out of it.
    int alignedX = x & ~1;
    // For x = 3 and width = 4, alignedX is 2 and the width becomes 8 - 2 = 6: columns 2 to 7, of
    // which the copy below skips the first.
    int alignedWidth = ((x + width + 1) & ~1) - alignedX;
    GPUwriteData(0xC0000000u);
    GPUwriteData(static_cast<uint32_t>(alignedX) | (static_cast<uint32_t>(y) << 16));
    GPUwriteData(static_cast<uint32_t>(alignedWidth) | (static_cast<uint32_t>(height) << 16));
    std::vector<uint16_t> all;
    all.reserve(static_cast<size_t>(alignedWidth) * height);
    // Each word carries two pixels, the left one in the low half. alignedWidth is even, so the
    // division leaves no remainder.
    for (int i = 0; i < alignedWidth * height / 2; ++i) {
        uint32_t word = GPUreadData();
        all.push_back(static_cast<uint16_t>(word));
        all.push_back(static_cast<uint16_t>(word >> 16));
    }
    std::vector<uint16_t> out;
    out.reserve(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) out.push_back(all[static_cast<size_t>(r) * alignedWidth + (x - alignedX) + c]);
    return out;
}

TraceCapture::TraceCapture() {
    activeCapture = this;
    setTraceSink(captureSink, 255);
}

TraceCapture::~TraceCapture() {
    activeCapture = nullptr;
    setTraceSink(nullptr, -1);
}

bool TraceCapture::contains(int level, const std::string& text) const { return count(level, text) > 0; }

// An entry counts only if its level and its whole text are equal; a substring does not match.
size_t TraceCapture::count(int level, const std::string& text) const {
    size_t n = 0;
    for (const auto& e : entries)
        if (e.level == level && e.text == text) ++n;
    return n;
}

uint64_t vramHash() {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(vram);
    // sizeof must see the array itself; through a pointer only a few bytes would be hashed.
    for (size_t i = 0; i < sizeof vram; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace orvex::test
