/*
 * Simulates a display driver in memory, with a fixed set of device slots and one flip chain whose
 * pixels can be read back. Handles given to callers are the addresses of member objects cast to
 * opaque types, and each call turns them back into objects before using them. A driver call is
 * logged first, even when it then fails; next a result forced through setResult may end it before
 * any state changes, and only then are handles and arguments checked. A shown frame passes from
 * createSurface through lock and unlock to flip, which counts it and hands it to the capture.
 */
#include "platform/headless/headless_display.h"

#include <cstdio>


namespace orvex::platform {

namespace {

// Indexed by the value of Op, so the names must stand in the order of the enumerators.
const char* const opNames[] = {
    "createDevice", "enumDisplayModes", "setCooperativeLevel", "setDisplayMode", "createSurface", "getAttachedSurface",
    "colorFill",    "lock",             "unlock",              "flip",           "restore",
};
// Checks only the number of names: a missing one stops the build, but two swapped ones compile and
// mislabel the log.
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

// Modes with this flag instead of DDPF_RGB are enumerated, but setDisplayMode refuses them
// whatever their size and depth.
constexpr uint32_t kPaletteIndexed8 = 0x20;

}  // namespace

// The environment is read after reset, because reset ends by stopping the capture. A later reset
// therefore leaves capturing off until setCaptureDir is called.
HeadlessDisplay::HeadlessDisplay() {
    reset();
    capture.setDirFromEnvironment();
}

HeadlessDisplay::~HeadlessDisplay() = default;

void HeadlessDisplay::reset() {
    setOfferedModes(ModeSet::Both);
    for (int32_t& r : forcedResult) r = DD_OK;
    desktopBits = 32;
    // Zero means that no display mode was set, and createSurface then takes the desktop depth.
    displayBits = 0;
    rgb565 = false;
    pitchPadding = 0;
    loseNextLock = false;
    for (Device& d : devices) d = Device{};
    chain.reset();
    flipCount = 0;
    callCount = 0;
    capture.setDir(nullptr);
}

// Replaces the whole list. The sets differ in what setDisplayMode can accept from them, and each
// mixes in near misses that a caller has to skip.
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
        // The 16-bit entry has the palette flag and the RGB entry has 24 bits, so neither passes
        // the test in setDisplayMode.
        case ModeSet::Neither:
            modes = {mode(640, 480, kPaletteIndexed8, 8), mode(640, 480, DDPF_RGB, 24),
                     mode(640, 480, kPaletteIndexed8, 16)};
            break;
        // Includes 640x400 and 480x640, which catch a caller that compares only the width or mixes
        // up the two sides.
        case ModeSet::OtherSizesOnly:
            modes = {mode(320, 240, DDPF_RGB, 16), mode(640, 400, DDPF_RGB, 32), mode(800, 600, DDPF_RGB, 16),
                     mode(800, 600, DDPF_RGB, 32), mode(480, 640, DDPF_RGB, 16)};
            break;
    }
}

void HeadlessDisplay::setOfferedModes(const std::vector<SurfaceDesc>& list) { modes = list; }
// Any value but 16 counts as 32. The depth matters only to a chain created while no display mode
// is set.
void HeadlessDisplay::setDesktopBits(uint32_t bits) { desktopBits = bits == 16 ? 16 : 32; }
void HeadlessDisplay::setRgb565(bool value) { rgb565 = value; }
// Capped, so 5000 becomes 4096. The padding is read when createSurface builds the chain.
void HeadlessDisplay::setPitchPadding(uint32_t bytes) { pitchPadding = bytes > 4096 ? 4096 : bytes; }
// The result stays in force for every later call of that kind until DD_OK is set again or reset
// runs. Op::Count marks releases in the log and has no result to force.
void HeadlessDisplay::setResult(Op op, int32_t result) {
    if (op < Op::Count) forcedResult[static_cast<int>(op)] = result;
}
void HeadlessDisplay::loseSurfaceOnce() { loseNextLock = true; }

bool HeadlessDisplay::setCaptureDir(const char* folder) { return capture.setDir(folder); }

// Lists the newest calls, at most kMaxCalls of them, oldest first. Older ones have been
// overwritten in the ring.
std::vector<std::string> HeadlessDisplay::calls() const {
    std::vector<std::string> out;
    size_t kept = callCount < kMaxCalls ? callCount : kMaxCalls;
    out.reserve(kept);
    // i counts calls since the last clear, and the remainder finds the slot. Three calls past a
    // full ring, i starts at 3 and the last three entries come from slots 0, 1 and 2.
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
            // Undoes the packing in createSurface: a = 0x6C00000001 prints as size=108, flags=0x1.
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
            // Needs its own case, since opNames has no entry at Op::Count and the default branch
            // would read past its end.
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

// The entries stay in the ring, but calls() looks only at those counted. The frame count is not
// touched.
void HeadlessDisplay::clearCalls() { callCount = 0; }

int HeadlessDisplay::liveDevices() const {
    int n = 0;
    for (const Device& d : devices) n += d.alive ? 1 : 0;
    return n;
}

uint32_t HeadlessDisplay::frontPixel(uint32_t x, uint32_t y) const { return chain.pixel(chain.primary.buffer, x, y); }
uint32_t HeadlessDisplay::backPixel(uint32_t x, uint32_t y) const { return chain.pixel(chain.back.buffer, x, y); }
uint32_t HeadlessDisplay::frontRgb(uint32_t x, uint32_t y) const { return chain.rgb(chain.primary.buffer, x, y); }
const uint8_t* HeadlessDisplay::frontBytes() const { return chain.bytes(chain.primary.buffer); }
const uint8_t* HeadlessDisplay::backBytes() const { return chain.bytes(chain.back.buffer); }

// Compares addresses before reading anything, so a null or foreign pointer is never dereferenced.
// A released device gives null until createDevice reuses its slot, which yields the same handle
// value again.
HeadlessDisplay::Device* HeadlessDisplay::deviceOf(DisplayDevice* d) {
    auto* device = reinterpret_cast<Device*>(d);
    for (Device& candidate : devices)
        if (&candidate == device) return candidate.alive ? device : nullptr;
    return nullptr;
}

// Keeps only the pointers of what and target, so both must outlive the log: pass literals or a
// surface's role, not a temporary string.
void HeadlessDisplay::record(Op op, const char* what, const char* target, uint64_t a, uint64_t b, uint64_t c) {
    callLog[callCount % kMaxCalls] = Call{op, what, target, a, b, c};
    ++callCount;
}

// The output is nulled before a forced result can return, so a failed call leaves no old handle
// behind. The call also fails when every slot is alive.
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
    // The callback runs while the list is being walked, so it must not call setOfferedModes.
    // Stopping early still counts as success.
    for (const SurfaceDesc& m : modes)
        if (callback(m, context) != DDENUMRET_OK) break;
    return DD_OK;
}

// The window is logged as a number and otherwise unused.
int32_t HeadlessDisplay::setCooperativeLevel(DisplayDevice* device, void* window, uint32_t flags) {
    record(Op::SetCooperativeLevel, nullptr, nullptr, reinterpret_cast<uintptr_t>(window), flags);
    if (int32_t r = forced(Op::SetCooperativeLevel); r != DD_OK) return r;
    return deviceOf(device) != nullptr ? DD_OK : DDERR_GENERIC;
}

int32_t HeadlessDisplay::setDisplayMode(DisplayDevice* device, uint32_t width, uint32_t height, uint32_t bits) {
    record(Op::SetDisplayMode, nullptr, nullptr, width, height, bits);
    if (int32_t r = forced(Op::SetDisplayMode); r != DD_OK) return r;
    if (deviceOf(device) == nullptr) return DDERR_GENERIC;
    // A mode must be offered and also be RGB of kWidth by kHeight at 16 or 32 bits, so an offered
    // 24-bit mode fails. A refusal keeps the depth set before.
    for (const SurfaceDesc& m : modes) {
        if (m.width == width && m.height == height && (m.pixelFlags & DDPF_RGB) != 0 && m.rgbBitCount == bits &&
            width == kWidth && height == kHeight && (bits == 16 || bits == 32)) {
            displayBits = bits;
            return DD_OK;
        }
    }
    return DDERR_GENERIC;
}

// The descriptor reaches only the log; the chain's form comes from the display's own settings.
int32_t HeadlessDisplay::createSurface(DisplayDevice* device, SurfaceDesc& desc, DisplaySurface** out) {
    // Size goes in the upper 32 bits and flags in the lower; calls() splits them again. The cast
    // must come before the shift, which would otherwise be done in 32 bits.
    record(Op::CreateSurface, nullptr, nullptr, (static_cast<uint64_t>(desc.size) << 32) | desc.flags, desc.caps,
           desc.backBufferCount);
    if (out == nullptr) return DDERR_GENERIC;
    *out = nullptr;
    if (int32_t r = forced(Op::CreateSurface); r != DD_OK) return r;
    // One flip chain at a time, as with an exclusive full-screen primary surface.
    if (deviceOf(device) == nullptr || chain.held()) return DDERR_GENERIC;
    // With a 32-bit desktop, a mode set to 16 gives a 16-bit chain, and no mode set gives a 32-bit
    // one.
    chain.create(displayBits != 0 ? displayBits : desktopBits, rgb565, pitchPadding);
    *out = reinterpret_cast<DisplaySurface*>(&chain.primary);
    return DD_OK;
}

// The handle is looked up before recording so that the log can name the surface's role. Only the
// primary surface has an attachment, and caps must equal DDSCAPS_BACKBUFFER exactly, with no
// further bits.
int32_t HeadlessDisplay::getAttachedSurface(DisplaySurface* surface, uint32_t caps, DisplaySurface** attached) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::GetAttachedSurface, nullptr, s != nullptr ? s->role : "invalid", caps);
    if (attached == nullptr) return DDERR_GENERIC;
    *attached = nullptr;
    if (int32_t r = forced(Op::GetAttachedSurface); r != DD_OK) return r;
    if (s != &chain.primary || caps != DDSCAPS_BACKBUFFER) return DDERR_GENERIC;
    // The back buffer is handed out as an object of its own, to be released separately from the
    // primary.
    chain.back.alive = true;
    *attached = reinterpret_cast<DisplaySurface*>(&chain.back);
    return DD_OK;
}

int32_t HeadlessDisplay::colorFill(DisplaySurface* surface, uint32_t color) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::ColorFill, nullptr, s != nullptr ? s->role : "invalid", color);
    if (int32_t r = forced(Op::ColorFill); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    chain.fill(*s, color);
    return DD_OK;
}

int32_t HeadlessDisplay::lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t flags) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::Lock, nullptr, s != nullptr ? s->role : "invalid", flags);
    if (int32_t r = forced(Op::Lock); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    // The request is used up only by a lock that got past the forced result and the handle check.
    // The surface then stays lost, and each further lock of it fails, until restore.
    if (loseNextLock) {
        loseNextLock = false;
        s->lost = true;
    }
    if (s->lost) return DDERR_SURFACELOST;
    chain.describe(*s, desc);
    return DD_OK;
}

int32_t HeadlessDisplay::unlock(DisplaySurface* surface, const SurfaceDesc*) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::Unlock, nullptr, s != nullptr ? s->role : "invalid");
    if (int32_t r = forced(Op::Unlock); r != DD_OK) return r;
    return s != nullptr ? DD_OK : DDERR_GENERIC;
}

// The target surface is ignored, and an unknown handle fails the same test as the back buffer
// does.
int32_t HeadlessDisplay::flip(DisplaySurface* surface, DisplaySurface*, uint32_t flags) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::Flip, nullptr, s != nullptr ? s->role : "invalid", flags);
    if (int32_t r = forced(Op::Flip); r != DD_OK) return r;
    if (s != &chain.primary) return DDERR_GENERIC;
    chain.flip();
    ++flipCount;
    // Runs after the flip, so primary.buffer is the one now shown, and after the count, so the
    // first frame is number 1.
    if (capture.active()) capture.write(chain, chain.primary.buffer, flipCount);
    return DD_OK;
}

int32_t HeadlessDisplay::restore(DisplaySurface* surface) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::Restore, nullptr, s != nullptr ? s->role : "invalid");
    if (int32_t r = forced(Op::Restore); r != DD_OK) return r;
    if (s == nullptr) return DDERR_GENERIC;
    s->lost = false;
    return DD_OK;
}

// Releases take no forced result. One with an unknown handle is logged as release(invalid) and
// changes nothing.
void HeadlessDisplay::releaseSurface(DisplaySurface* surface) {
    Surface* s = chain.surfaceOf(surface);
    record(Op::Count, "release", s != nullptr ? s->role : "invalid");
    if (s == nullptr) return;
    // Each object goes with its own reference. The memory stays readable so
    // that the last frames can still be inspected.
    s->alive = false;
}

// Frees the slot for createDevice and leaves the flip chain alone. A good handle is logged without
// a target, a bad one as releaseDevice(invalid).
void HeadlessDisplay::releaseDevice(DisplayDevice* device) {
    Device* d = deviceOf(device);
    record(Op::Count, "releaseDevice", d != nullptr ? nullptr : "invalid");
    if (d != nullptr) d->alive = false;
}

// Built on the first call, which is when the capture folder is read from the environment. All
// callers share this instance, so a reset affects each of them.
HeadlessDisplay& headlessDisplay() {
    static HeadlessDisplay instance;
    return instance;
}

uint64_t headlessFramesShown() { return headlessDisplay().framesShown(); }

}  // namespace orvex::platform
