#include "platform/headless/headless_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/headless/png_writer.h"

namespace orvex::platform {

namespace {

const char* const opNames[] = {
    "createDevice", "enumDisplayModes", "setCooperativeLevel", "setDisplayMode", "createSurface", "getAttachedSurface",
    "colorFill",    "lock",             "unlock",              "flip",           "restore",
};
static_assert(sizeof opNames / sizeof opNames[0] == static_cast<size_t>(HeadlessDisplay::Op::Count));

SurfaceDesc mode(uint32_t width, uint32_t height, uint32_t pixelFlags, uint32_t bits) {
    SurfaceDesc d{};
    d.size = 108;
    d.width = width;
    d.height = height;
    d.pixelFlags = pixelFlags;
    d.rgbBitCount = bits;
    return d;
}

constexpr uint32_t kPaletteIndexed8 = 0x20;

}  // namespace

HeadlessDisplay::Channel HeadlessDisplay::channelOf(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0) ++c.shift;
    while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1u) != 0) ++c.bits;
    return c;
}

// Expands a channel to eight bits, repeating its top bits below it.
uint32_t HeadlessDisplay::expand(uint32_t pixel, const Channel& c) {
    if (c.bits == 0) return 0;
    const uint32_t v = (pixel & c.mask) >> c.shift;
    if (c.bits >= 8) return (v >> (c.bits - 8)) & 0xFF;
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += c.bits) out |= (v << (8 - c.bits)) >> filled;
    return out & 0xFF;
}

HeadlessDisplay::HeadlessDisplay() {
    reset();
    const char* folder = std::getenv("ORVEX_CAPTURE_DIR");
    if (folder != nullptr && *folder != '\0' && !setCaptureDir(folder))
        std::fprintf(stderr, "orvex: cannot capture frames into \"%s\"\n", folder);
}

HeadlessDisplay::~HeadlessDisplay() = default;

void HeadlessDisplay::reset() {
    setOfferedModes(ModeSet::Both);
    for (int32_t& r : forcedResult) r = DD_OK;
    desktopBits = 32;
    displayBits = 0;
    rgb565 = false;
    pitchPadding = 0;
    loseNextLock = false;
    for (Device& d : devices) d = Device{};
    primary = Surface{"primary"};
    back = Surface{"back", false, false, false, 1};
    surfaceBits = 0;
    surfacePitch = 0;
    surfaceRed = surfaceGreen = surfaceBlue = 0;
    for (Channel& c : channels) c = Channel{};
    for (auto& m : memory) m.clear();
    flipCount = 0;
    callCount = 0;
    captureFolder.clear();
}

void HeadlessDisplay::setOfferedModes(ModeSet set) {
    modes.clear();
    switch (set) {
        case ModeSet::Both:
            modes = {mode(320, 240, DDPF_RGB, 16), mode(640, 480, kPaletteIndexed8, 8), mode(640, 480, DDPF_RGB, 16),
                     mode(640, 480, DDPF_RGB, 32), mode(800, 600, DDPF_RGB, 32)};
            break;
        case ModeSet::Only16:
            modes = {mode(640, 480, kPaletteIndexed8, 8), mode(640, 480, DDPF_RGB, 16), mode(800, 600, DDPF_RGB, 32)};
            break;
        case ModeSet::Only32:
            modes = {mode(640, 480, DDPF_RGB, 24), mode(640, 480, DDPF_RGB, 32), mode(1024, 768, DDPF_RGB, 16)};
            break;
        case ModeSet::Neither:
            modes = {mode(640, 480, kPaletteIndexed8, 8), mode(640, 480, DDPF_RGB, 24),
                     mode(640, 480, kPaletteIndexed8, 16)};
            break;
        case ModeSet::OtherSizesOnly:
            modes = {mode(320, 240, DDPF_RGB, 16), mode(640, 400, DDPF_RGB, 32), mode(800, 600, DDPF_RGB, 16),
                     mode(800, 600, DDPF_RGB, 32), mode(480, 640, DDPF_RGB, 16)};
            break;
    }
}

void HeadlessDisplay::setOfferedModes(const std::vector<SurfaceDesc>& list) { modes = list; }
void HeadlessDisplay::setDesktopBits(uint32_t bits) { desktopBits = bits == 16 ? 16 : 32; }
void HeadlessDisplay::setRgb565(bool value) { rgb565 = value; }
void HeadlessDisplay::setPitchPadding(uint32_t bytes) { pitchPadding = bytes > 4096 ? 4096 : bytes; }
void HeadlessDisplay::setResult(Op op, int32_t result) {
    if (op < Op::Count) forcedResult[static_cast<int>(op)] = result;
}
void HeadlessDisplay::loseSurfaceOnce() { loseNextLock = true; }

bool HeadlessDisplay::setCaptureDir(const char* folder) {
    captureFolder.clear();
    if (folder == nullptr || *folder == '\0') return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error)) return false;
    captureFolder = folder;
    captureRgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    return true;
}

std::vector<std::string> HeadlessDisplay::calls() const {
    std::vector<std::string> out;
    size_t kept = callCount < kMaxCalls ? callCount : kMaxCalls;
    out.reserve(kept);
    for (size_t i = callCount - kept; i < callCount; ++i) {
        const Call& c = callLog[i % kMaxCalls];
        char text[160];
        switch (c.op) {
            case Op::EnumDisplayModes:
                std::snprintf(text, sizeof text, "enumDisplayModes(%llu)", static_cast<unsigned long long>(c.a));
                break;
            case Op::SetCooperativeLevel:
                std::snprintf(text, sizeof text, "setCooperativeLevel(0x%llx,0x%llx)",
                              static_cast<unsigned long long>(c.a), static_cast<unsigned long long>(c.b));
                break;
            case Op::SetDisplayMode:
                std::snprintf(text, sizeof text, "setDisplayMode(%llu,%llu,%llu)", static_cast<unsigned long long>(c.a),
                              static_cast<unsigned long long>(c.b), static_cast<unsigned long long>(c.c));
                break;
            case Op::CreateSurface:
                std::snprintf(text, sizeof text, "createSurface(size=%llu,flags=0x%llx,caps=0x%llx,backBuffers=%u)",
                              static_cast<unsigned long long>(c.a >> 32), static_cast<unsigned long long>(c.a & 0xFFFFFFFF),
                              static_cast<unsigned long long>(c.b), static_cast<unsigned>(c.c));
                break;
            case Op::GetAttachedSurface:
            case Op::Lock:
            case Op::Flip:
                std::snprintf(text, sizeof text, "%s(%s,0x%llx)", opNames[static_cast<int>(c.op)], c.target,
                              static_cast<unsigned long long>(c.a));
                break;
            case Op::ColorFill:
                std::snprintf(text, sizeof text, "colorFill(%s,%llu)", c.target, static_cast<unsigned long long>(c.a));
                break;
            case Op::Unlock:
            case Op::Restore:
                std::snprintf(text, sizeof text, "%s(%s)", opNames[static_cast<int>(c.op)], c.target);
                break;
            case Op::Count:  // releases
                if (c.target != nullptr)
                    std::snprintf(text, sizeof text, "%s(%s)", c.what, c.target);
                else
                    std::snprintf(text, sizeof text, "%s", c.what);
                break;
            default:
                std::snprintf(text, sizeof text, "%s", opNames[static_cast<int>(c.op)]);
                break;
        }
        out.emplace_back(text);
    }
    return out;
}

void HeadlessDisplay::clearCalls() { callCount = 0; }

int HeadlessDisplay::liveDevices() const {
    int n = 0;
    for (const Device& d : devices) n += d.alive ? 1 : 0;
    return n;
}

uint32_t HeadlessDisplay::pixelAt(int buffer, uint32_t x, uint32_t y) const {
    const std::vector<uint8_t>& m = memory[buffer];
    if (x >= kWidth || y >= kHeight || m.empty()) return 0;
    const uint8_t* p = m.data() + static_cast<size_t>(y) * surfacePitch + x * (surfaceBits / 8);
    if (surfaceBits == 16) return static_cast<uint32_t>(p[0] | (p[1] << 8));
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t HeadlessDisplay::frontPixel(uint32_t x, uint32_t y) const { return pixelAt(primary.buffer, x, y); }
uint32_t HeadlessDisplay::backPixel(uint32_t x, uint32_t y) const { return pixelAt(back.buffer, x, y); }

uint32_t HeadlessDisplay::frontRgb(uint32_t x, uint32_t y) const {
    const uint32_t p = frontPixel(x, y);
    return (expand(p, channels[0]) << 16) | (expand(p, channels[1]) << 8) | expand(p, channels[2]);
}

const uint8_t* HeadlessDisplay::frontBytes() const {
    return memory[primary.buffer].empty() ? nullptr : memory[primary.buffer].data();
}
const uint8_t* HeadlessDisplay::backBytes() const {
    return memory[back.buffer].empty() ? nullptr : memory[back.buffer].data();
}

HeadlessDisplay::Surface* HeadlessDisplay::surfaceOf(DisplaySurface* s) {
    auto* surface = reinterpret_cast<Surface*>(s);
    if (surface == &primary || surface == &back) return surface->alive ? surface : nullptr;
    return nullptr;
}

HeadlessDisplay::Device* HeadlessDisplay::deviceOf(DisplayDevice* d) {
    auto* device = reinterpret_cast<Device*>(d);
    for (Device& candidate : devices)
        if (&candidate == device) return candidate.alive ? device : nullptr;
    return nullptr;
}

void HeadlessDisplay::record(Op op, const char* what, const char* target, uint64_t a, uint64_t b, uint64_t c) {
    callLog[callCount % kMaxCalls] = Call{op, what, target, a, b, c};
    ++callCount;
}

void HeadlessDisplay::fillDesc(SurfaceDesc& desc, int buffer) {
    desc.width = kWidth;
    desc.height = kHeight;
    desc.pitch = surfacePitch;
    desc.surface = memory[buffer].data();
    desc.pixelFlags = DDPF_RGB;
    desc.rgbBitCount = surfaceBits;
    desc.redMask = surfaceRed;
    desc.greenMask = surfaceGreen;
    desc.blueMask = surfaceBlue;
}

int32_t HeadlessDisplay::createDevice(DisplayDevice** device) {
    record(Op::CreateDevice, nullptr, nullptr);
    if (device == nullptr) return DDERR_GENERIC;
    *device = nullptr;
    if (int32_t r = forced(Op::CreateDevice); r != DD_OK) return r;
    for (Device& d : devices) {
        if (!d.alive) {
            d.alive = true;
            *device = reinterpret_cast<DisplayDevice*>(&d);
            return DD_OK;
        }
    }
    return DDERR_GENERIC;
}

int32_t HeadlessDisplay::enumDisplayModes(DisplayDevice* device, uint32_t flags, DisplayModeCallback callback,
                                          void* context) {
    record(Op::EnumDisplayModes, nullptr, nullptr, flags);
    if (int32_t r = forced(Op::EnumDisplayModes); r != DD_OK) return r;
    if (deviceOf(device) == nullptr || callback == nullptr) return DDERR_GENERIC;
    for (const SurfaceDesc& m : modes)
        if (callback(m, context) != DDENUMRET_OK) break;
    return DD_OK;
}

int32_t HeadlessDisplay::setCooperativeLevel(DisplayDevice* device, void* window, uint32_t flags) {
    record(Op::SetCooperativeLevel, nullptr, nullptr, reinterpret_cast<uintptr_t>(window), flags);
    if (int32_t r = forced(Op::SetCooperativeLevel); r != DD_OK) return r;
    return deviceOf(device) != nullptr ? DD_OK : DDERR_GENERIC;
}

int32_t HeadlessDisplay::setDisplayMode(DisplayDevice* device, uint32_t width, uint32_t height, uint32_t bits) {
    record(Op::SetDisplayMode, nullptr, nullptr, width, height, bits);
    if (int32_t r = forced(Op::SetDisplayMode); r != DD_OK) return r;
    if (deviceOf(device) == nullptr) return DDERR_GENERIC;
    for (const SurfaceDesc& m : modes) {
        if (m.width == width && m.height == height && (m.pixelFlags & DDPF_RGB) != 0 && m.rgbBitCount == bits &&
            width == kWidth && height == kHeight && (bits == 16 || bits == 32)) {
            displayBits = bits;
            return DD_OK;
        }
    }
    return DDERR_GENERIC;
}

int32_t HeadlessDisplay::createSurface(DisplayDevice* device, SurfaceDesc& desc, DisplaySurface** out) {
    record(Op::CreateSurface, nullptr, nullptr, (static_cast<uint64_t>(desc.size) << 32) | desc.flags, desc.caps,
           desc.backBufferCount);
    if (out == nullptr) return DDERR_GENERIC;
    *out = nullptr;
    if (int32_t r = forced(Op::CreateSurface); r != DD_OK) return r;
    // One flip chain at a time, as with an exclusive full-screen primary surface.
    if (deviceOf(device) == nullptr || primary.alive || back.alive) return DDERR_GENERIC;
    surfaceBits = displayBits != 0 ? displayBits : desktopBits;
    surfacePitch = static_cast<int32_t>(kWidth * (surfaceBits / 8) + pitchPadding);
    if (surfaceBits == 16) {
        surfaceRed = rgb565 ? 0xF800 : 0x7C00;
        surfaceGreen = rgb565 ? 0x07E0 : 0x03E0;
        surfaceBlue = 0x001F;
    } else {
        surfaceRed = 0x00FF0000;
        surfaceGreen = 0x0000FF00;
        surfaceBlue = 0x000000FF;
    }
    channels[0] = channelOf(surfaceRed);
    channels[1] = channelOf(surfaceGreen);
    channels[2] = channelOf(surfaceBlue);
    // New surface memory holds no particular content; fill it with a pattern so
    // that a missing clear shows.
    for (auto& m : memory) m.assign(static_cast<size_t>(surfacePitch) * kHeight, 0xA5);
    // The back buffer belongs to the chain; its object is referenced once
    // getAttachedSurface hands it out.
    primary = Surface{"primary", true, false, false, 0};
    back = Surface{"back", false, false, false, 1};
    *out = reinterpret_cast<DisplaySurface*>(&primary);
    return DD_OK;
}

int32_t HeadlessDisplay::getAttachedSurface(DisplaySurface* surface, uint32_t caps, DisplaySurface** attached) {
    Surface* s = surfaceOf(surface);
    record(Op::GetAttachedSurface, nullptr, s != nullptr ? s->role : "invalid", caps);
    if (attached == nullptr) return DDERR_GENERIC;
    *attached = nullptr;
    if (int32_t r = forced(Op::GetAttachedSurface); r != DD_OK) return r;
    if (s != &primary || caps != DDSCAPS_BACKBUFFER) return DDERR_GENERIC;
    back.alive = true;
    back.attached = true;
    *attached = reinterpret_cast<DisplaySurface*>(&back);
    return DD_OK;
}

int32_t HeadlessDisplay::colorFill(DisplaySurface* surface, uint32_t color) {
    Surface* s = surfaceOf(surface);
    record(Op::ColorFill, nullptr, s != nullptr ? s->role : "invalid", color);
    if (int32_t r = forced(Op::ColorFill); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    std::vector<uint8_t>& m = memory[s->buffer];
    const size_t bytes = surfaceBits / 8;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = m.data() + static_cast<size_t>(y) * surfacePitch;
        for (uint32_t x = 0; x < kWidth; ++x)
            for (size_t b = 0; b < bytes; ++b) row[x * bytes + b] = static_cast<uint8_t>(color >> (8 * b));
    }
    return DD_OK;
}

int32_t HeadlessDisplay::lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t flags) {
    Surface* s = surfaceOf(surface);
    record(Op::Lock, nullptr, s != nullptr ? s->role : "invalid", flags);
    if (int32_t r = forced(Op::Lock); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    if (loseNextLock) {
        loseNextLock = false;
        s->lost = true;
    }
    if (s->lost) return DDERR_SURFACELOST;
    fillDesc(desc, s->buffer);
    return DD_OK;
}

int32_t HeadlessDisplay::unlock(DisplaySurface* surface, const SurfaceDesc*) {
    Surface* s = surfaceOf(surface);
    record(Op::Unlock, nullptr, s != nullptr ? s->role : "invalid");
    if (int32_t r = forced(Op::Unlock); r != DD_OK) return r;
    return s != nullptr ? DD_OK : DDERR_GENERIC;
}

int32_t HeadlessDisplay::flip(DisplaySurface* surface, DisplaySurface*, uint32_t flags) {
    Surface* s = surfaceOf(surface);
    record(Op::Flip, nullptr, s != nullptr ? s->role : "invalid", flags);
    if (int32_t r = forced(Op::Flip); r != DD_OK) return r;
    if (s != &primary) return DDERR_GENERIC;
    std::swap(primary.buffer, back.buffer);
    ++flipCount;
    if (!captureFolder.empty()) captureFront();
    return DD_OK;
}

int32_t HeadlessDisplay::restore(DisplaySurface* surface) {
    Surface* s = surfaceOf(surface);
    record(Op::Restore, nullptr, s != nullptr ? s->role : "invalid");
    if (int32_t r = forced(Op::Restore); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    s->lost = false;
    return DD_OK;
}

void HeadlessDisplay::releaseSurface(DisplaySurface* surface) {
    Surface* s = surfaceOf(surface);
    record(Op::Count, "release", s != nullptr ? s->role : "invalid");
    if (s == nullptr) return;
    // Each object goes with its own reference. The memory stays readable so
    // that the last frames can still be inspected.
    s->alive = false;
}

void HeadlessDisplay::releaseDevice(DisplayDevice* device) {
    Device* d = deviceOf(device);
    record(Op::Count, "releaseDevice", d != nullptr ? nullptr : "invalid");
    if (d != nullptr) d->alive = false;
}

void HeadlessDisplay::captureFront() {
    uint8_t* out = captureRgb.data();
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t rgb = frontRgb(x, y);
            *out++ = static_cast<uint8_t>(rgb >> 16);
            *out++ = static_cast<uint8_t>(rgb >> 8);
            *out++ = static_cast<uint8_t>(rgb);
        }
    }
    char path[4096];
    int length = std::snprintf(path, sizeof path, "%s/frame-%05llu.png", captureFolder.c_str(),
                               static_cast<unsigned long long>(flipCount));
    bool written = length > 0 && static_cast<size_t>(length) < sizeof path &&
                   writePngRgb(path, captureRgb.data(), kWidth, kHeight, captureScratch);
    if (!written) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            std::fprintf(stderr, "orvex: cannot write captured frame %s\n", path);
        }
    }
}

HeadlessDisplay& headlessDisplay() {
    static HeadlessDisplay instance;
    return instance;
}

uint64_t headlessFramesShown() { return headlessDisplay().framesShown(); }

}  // namespace orvex::platform
