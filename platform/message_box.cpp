/*
 * Passes text to the current backend's box, never as null.
 */
#include "platform/message_box.h"

#include "platform/backends.h"

namespace orvex::platform {

void showMessageBox(const char* text) { messageBox().show(text != nullptr ? text : ""); }

}  // namespace orvex::platform
