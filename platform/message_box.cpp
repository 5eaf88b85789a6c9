#include "platform/message_box.h"

#include "platform/headless/headless_message_box.h"

namespace orvex::platform {

namespace {
MessageBoxHandler installedHandler = nullptr;
}

void showMessageBox(const char* text) {
    if (text == nullptr) text = "";
    if (installedHandler != nullptr)
        installedHandler(text);
    else
        headlessMessageBox(text);
}

void setMessageBoxHandler(MessageBoxHandler handler) { installedHandler = handler; }

}  // namespace orvex::platform
