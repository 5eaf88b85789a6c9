// The display driver on DirectDraw's first interfaces (IDirectDraw and
// IDirectDrawSurface as DirectDrawCreate hands them out). Each operation is one
// DirectDraw call with the arguments the display logic gives, and its result
// is passed back unchanged. The device and surface handles are the interface
// pointers themselves.
// The project's own headers come first: ddraw.h defines the names of
// DirectDraw's constants as macros, which then stand for the same values, and
// windows.h defines MessageBox.
#include "platform/win32/win32_backends.h"

#include <windows.h>
#include <ddraw.h>

#include <cstring>

namespace orvex::platform {

namespace {

static_assert(sizeof(DDSURFACEDESC) == 108, "DirectDraw's published surface description");
static_assert(sizeof(DDBLTFX) == 100, "DirectDraw's published blit effects record");

IDirectDraw* deviceOf(DisplayDevice* d) { return reinterpret_cast<IDirectDraw*>(d); }
IDirectDrawSurface* surfaceOf(DisplaySurface* s) { return reinterpret_cast<IDirectDrawSurface*>(s); }

// The fields of a DirectDraw description that the display logic reads.
void copyOut(const DDSURFACEDESC& from, SurfaceDesc& to) {
    to.size = from.dwSize;
    to.width = from.dwWidth;
    to.height = from.dwHeight;
    to.pitch = from.lPitch;
    to.surface = from.lpSurface;
    to.caps = from.ddsCaps.dwCaps;
    to.pixelFlags = from.ddpfPixelFormat.dwFlags;
    to.rgbBitCount = from.ddpfPixelFormat.dwRGBBitCount;
    to.redMask = from.ddpfPixelFormat.dwRBitMask;
    to.greenMask = from.ddpfPixelFormat.dwGBitMask;
    to.blueMask = from.ddpfPixelFormat.dwBBitMask;
}

class DirectDrawDisplay final : public DisplayDriver {
public:
    int32_t createDevice(DisplayDevice** device) override {
        IDirectDraw* object = nullptr;
        const HRESULT result = DirectDrawCreate(nullptr, &object, nullptr);
        *device = result == DD_OK ? reinterpret_cast<DisplayDevice*>(object) : nullptr;
        return static_cast<int32_t>(result);
    }

    int32_t enumDisplayModes(DisplayDevice* device, uint32_t flags, DisplayModeCallback callback,
                             void* context) override {
        // DirectDraw gets no context of ours: the callback and its context wait
        // here for the length of the enumeration (calls never overlap).
        modeCallback_ = callback;
        modeContext_ = context;
        const HRESULT result = deviceOf(device)->EnumDisplayModes(flags, nullptr, nullptr, &DirectDrawDisplay::onMode);
        modeCallback_ = nullptr;
        modeContext_ = nullptr;
        return static_cast<int32_t>(result);
    }

    int32_t setCooperativeLevel(DisplayDevice* device, void* window, uint32_t flags) override {
        return static_cast<int32_t>(deviceOf(device)->SetCooperativeLevel(static_cast<HWND>(window), flags));
    }

    int32_t setDisplayMode(DisplayDevice* device, uint32_t width, uint32_t height, uint32_t bitsPerPixel) override {
        return static_cast<int32_t>(deviceOf(device)->SetDisplayMode(width, height, bitsPerPixel));
    }

    int32_t createSurface(DisplayDevice* device, SurfaceDesc& desc, DisplaySurface** primary) override {
        // Only the fields the request's flags name are meaningful to DirectDraw.
        std::memset(&record_, 0, sizeof record_);
        record_.dwSize = desc.size;
        record_.dwFlags = desc.flags;
        record_.ddsCaps.dwCaps = desc.caps;
        record_.dwBackBufferCount = desc.backBufferCount;
        IDirectDrawSurface* surface = nullptr;
        const HRESULT result = deviceOf(device)->CreateSurface(&record_, &surface, nullptr);
        *primary = result == DD_OK ? reinterpret_cast<DisplaySurface*>(surface) : nullptr;
        return static_cast<int32_t>(result);
    }

    int32_t getAttachedSurface(DisplaySurface* primary, uint32_t caps, DisplaySurface** attached) override {
        DDSCAPS request{};
        request.dwCaps = caps;
        IDirectDrawSurface* surface = nullptr;
        const HRESULT result = surfaceOf(primary)->GetAttachedSurface(&request, &surface);
        *attached = result == DD_OK ? reinterpret_cast<DisplaySurface*>(surface) : nullptr;
        return static_cast<int32_t>(result);
    }

    int32_t colorFill(DisplaySurface* surface, uint32_t color) override {
        DDBLTFX effects;
        std::memset(&effects, 0, sizeof effects);
        effects.dwSize = sizeof effects;
        effects.dwFillColor = color;
        return static_cast<int32_t>(surfaceOf(surface)->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &effects));
    }

    int32_t lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t flags) override {
        // The lock reports the surface's real memory, pitch and pixel format,
        // so the converters write what the screen shows (R5G6B5 included).
        record_.dwSize = sizeof record_;
        const HRESULT result = surfaceOf(surface)->Lock(nullptr, &record_, flags, nullptr);
        if (result == DD_OK)
            copyOut(record_, desc);
        else
            desc.surface = nullptr;
        return static_cast<int32_t>(result);
    }

    int32_t unlock(DisplaySurface* surface, const SurfaceDesc*) override {
        // The first interface takes the address of the description the lock filled.
        return static_cast<int32_t>(surfaceOf(surface)->Unlock(&record_));
    }

    int32_t flip(DisplaySurface* primary, DisplaySurface* target, uint32_t flags) override {
        return static_cast<int32_t>(surfaceOf(primary)->Flip(surfaceOf(target), flags));
    }

    int32_t restore(DisplaySurface* surface) override { return static_cast<int32_t>(surfaceOf(surface)->Restore()); }

    void releaseSurface(DisplaySurface* surface) override {
        if (surface != nullptr) surfaceOf(surface)->Release();
    }

    void releaseDevice(DisplayDevice* device) override {
        if (device != nullptr) deviceOf(device)->Release();
    }

private:
    static HRESULT WINAPI onMode(LPDDSURFACEDESC mode, LPVOID) {
        if (mode == nullptr || instance().modeCallback_ == nullptr) return DDENUMRET_OK;
        SurfaceDesc desc{};
        copyOut(*mode, desc);
        return instance().modeCallback_(desc, instance().modeContext_);
    }

public:
    static DirectDrawDisplay& instance() {
        static DirectDrawDisplay driver;
        return driver;
    }

private:
    DisplayModeCallback modeCallback_ = nullptr;
    void* modeContext_ = nullptr;
    // The description shared by the creation of the chain and every lock.
    DDSURFACEDESC record_{};
};

}  // namespace

DisplayDriver& directDrawDisplay() { return DirectDrawDisplay::instance(); }

}  // namespace orvex::platform
