#include "platform/display_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/headless/headless_display.h"

namespace orvex::platform {

namespace {

struct Backend {
    const char* name;
    DisplayDriverFactory factory;
};

constexpr int kMaxBackends = 8;
Backend backends[kMaxBackends];
int backendCount = 0;

DisplayDriver* installedDriver = nullptr;

// The backend ORVEX_DISPLAY names, or headless when it is unset, "headless" or
// unknown. Looked up on every call without an installed driver, so a backend
// registered after start-up is still found; the lookup is a few string compares.
DisplayDriver& environmentDriver() {
    const char* name = std::getenv("ORVEX_DISPLAY");
    if (name != nullptr && *name != '\0' && std::strcmp(name, "headless") != 0) {
        for (int i = 0; i < backendCount; ++i)
            if (std::strcmp(backends[i].name, name) == 0) return backends[i].factory();
        static bool warned = false;
        if (!warned) {
            warned = true;
            std::fprintf(stderr, "orvex: unknown display backend \"%s\", using headless\n", name);
        }
    }
    return headlessDisplay();
}

}  // namespace

DisplayDriver& displayDriver() { return installedDriver != nullptr ? *installedDriver : environmentDriver(); }

void setDisplayDriver(DisplayDriver* driver) { installedDriver = driver; }

bool registerDisplayBackend(const char* name, DisplayDriverFactory factory) {
    if (name == nullptr || factory == nullptr || backendCount == kMaxBackends) return false;
    backends[backendCount++] = {name, factory};
    return true;
}

}  // namespace orvex::platform
