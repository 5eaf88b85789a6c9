// The backend of each kind that the plug-in uses: display driver, message box,
// settings store and dialog driver. platform/backends.cpp is the one file that
// names concrete backends and chooses among them. Each kind has the same
// override for tests and tools: set one in its place; null restores the choice.
#pragma once

namespace orvex::platform {

class DisplayDriver;
class MessageBox;
class SettingsStore;
class DialogDriver;

// Linux: headless, unless ORVEX_DISPLAY names another backend built in ("sdl",
// which falls back to headless without a display); read on every call.
DisplayDriver& displayDriver();
void setDisplayDriver(DisplayDriver* driver);

MessageBox& messageBox();
void setMessageBox(MessageBox* box);

SettingsStore& settingsStore();
void setSettingsStore(SettingsStore* store);

DialogDriver& dialogDriver();
void setDialogDriver(DialogDriver* driver);

}  // namespace orvex::platform
