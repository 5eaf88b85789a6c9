// The plug-in's side of the dialog helper (platform/fltk/dialog_helper.cpp):
// a dialog driver and a message box that start the helper, which ships beside
// the plug-in, and wait for its answer. The dialog logic runs here, in the
// plug-in, as with every driver: the helper only shows the template with the
// check states the dialog set and reports the button and the check states the
// user left.
//
// Where no display is reachable, the helper is missing, or it fails, the
// fallback driver and message box (the headless ones) take over, with one line
// on standard error saying why. ORVEX_DIALOGS=headless always picks them; ORVEX_DIALOG_HELPER
// names the helper program instead of the one beside the plug-in;
// ORVEX_DIALOG_TIMEOUT, in seconds, closes a dialog nobody answers (the
// default waits as long as the user takes).
#pragma once

#include <string>

#include "platform/dialog_driver.h"
#include "platform/message_box.h"

namespace orvex::platform {

DialogDriver& helperDialogDriver(DialogDriver& fallback);
MessageBox& helperMessageBox(MessageBox& fallback);

// The helper program this process would start: ORVEX_DIALOG_HELPER, else
// orvex-dialogs in the folder of the file this code was loaded from.
std::string dialogHelperPath();

}  // namespace orvex::platform
