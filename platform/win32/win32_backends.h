// The Windows backends: DirectDraw for the display, the registry for settings,
// dialogs from the plug-in's own resource templates, and MessageBox. The
// Windows build uses them unless ORVEX_PLATFORM=headless (platform/backends.cpp).
#pragma once

#include "platform/dialog_driver.h"
#include "platform/display_driver.h"
#include "platform/message_box.h"
#include "platform/settings_store.h"

namespace orvex::platform {

DisplayDriver& directDrawDisplay();
SettingsStore& registrySettingsStore();
DialogDriver& resourceDialogDriver();
MessageBox& win32MessageBox();

}  // namespace orvex::platform
