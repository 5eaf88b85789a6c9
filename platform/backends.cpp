// The one file that names concrete backends. Windows decides them at build
// time; Linux builds the headless backends everywhere and picks the display at
// run time, so that every build can run without a screen.
#include "platform/backends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dialog_driver.h"
#include "platform/display_driver.h"
#include "platform/file_settings_store.h"
#include "platform/headless/headless_dialogs.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_message_box.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"
#if defined(ORVEX_HAVE_SDL2)
#  include "platform/sdl/sdl_display.h"
#endif
#if defined(ORVEX_HAVE_DIALOG_HELPER)
#  include "platform/fltk/helper_dialogs.h"
#endif
#if defined(_WIN32)
#  include "platform/win32/win32_backends.h"
#endif

namespace orvex::platform {

namespace {

DisplayDriver* displayOverride = nullptr;
MessageBox* messageBoxOverride = nullptr;
SettingsStore* settingsStoreOverride = nullptr;
DialogDriver* dialogDriverOverride = nullptr;

#if defined(ORVEX_HAVE_SDL2)
// The SDL driver where SDL has a display, else headless.
DisplayDriver& sdlOrHeadless() {
    if (sdlVideoAvailable()) return sdlDisplay();
    static bool warned = false;
    if (!warned) {
        warned = true;
        std::fprintf(stderr, "orvex: the SDL display backend has no display (%s); using headless\n",
                     sdlVideoProblem().c_str());
    }
    return headlessDisplay();
}
#endif

// The backend ORVEX_DISPLAY names; headless when it is unset, "headless" or unknown.
DisplayDriver& displayFromEnvironment() {
    const char* name = std::getenv("ORVEX_DISPLAY");
    if (name == nullptr || *name == '\0' || std::strcmp(name, "headless") == 0) return headlessDisplay();
#if defined(ORVEX_HAVE_SDL2)
    if (std::strcmp(name, "sdl") == 0) return sdlOrHeadless();
#endif
    static bool warned = false;
    if (!warned) {
        warned = true;
        std::fprintf(stderr, "orvex: unknown display backend \"%s\", using headless\n", name);
    }
    return headlessDisplay();
}

SettingsStore& fileSettingsStore() {
    static FileSettingsStore store;
    return store;
}

// The platform's own backends.
#if defined(_WIN32)
// Windows chooses at build time: DirectDraw, MessageBox, the registry and the
// resource dialogs. ORVEX_PLATFORM=headless (read on every call) puts the
// portable backends in their places, the display then chosen as on Linux.
bool headlessPlatform() {
    const char* choice = std::getenv("ORVEX_PLATFORM");
    return choice != nullptr && std::strcmp(choice, "headless") == 0;
}
DisplayDriver& platformDisplayDriver() { return headlessPlatform() ? displayFromEnvironment() : directDrawDisplay(); }
MessageBox& platformMessageBox() { return headlessPlatform() ? headlessMessageBox() : win32MessageBox(); }
SettingsStore& platformSettingsStore() { return headlessPlatform() ? fileSettingsStore() : registrySettingsStore(); }
DialogDriver& platformDialogDriver() { return headlessPlatform() ? headlessDialogDriver() : resourceDialogDriver(); }
#else
DisplayDriver& platformDisplayDriver() { return displayFromEnvironment(); }
#if defined(ORVEX_HAVE_DIALOG_HELPER)
// Where FLTK was found the dialogs and message boxes are the helper program's
// windows; they fall back to the headless ones by themselves where no display
// or no helper is there (or ORVEX_DIALOGS=headless asks for them).
MessageBox& platformMessageBox() { return helperMessageBox(headlessMessageBox()); }
DialogDriver& platformDialogDriver() { return helperDialogDriver(headlessDialogDriver()); }
#else
MessageBox& platformMessageBox() { return headlessMessageBox(); }
DialogDriver& platformDialogDriver() { return headlessDialogDriver(); }
#endif
SettingsStore& platformSettingsStore() { return fileSettingsStore(); }
#endif

}  // namespace

DisplayDriver& displayDriver() { return displayOverride != nullptr ? *displayOverride : platformDisplayDriver(); }
void setDisplayDriver(DisplayDriver* driver) { displayOverride = driver; }

MessageBox& messageBox() { return messageBoxOverride != nullptr ? *messageBoxOverride : platformMessageBox(); }
void setMessageBox(MessageBox* box) { messageBoxOverride = box; }

SettingsStore& settingsStore() {
    return settingsStoreOverride != nullptr ? *settingsStoreOverride : platformSettingsStore();
}
void setSettingsStore(SettingsStore* store) { settingsStoreOverride = store; }

DialogDriver& dialogDriver() {
    return dialogDriverOverride != nullptr ? *dialogDriverOverride : platformDialogDriver();
}
void setDialogDriver(DialogDriver* driver) { dialogDriverOverride = driver; }

}  // namespace orvex::platform
