#include "platform/headless/headless_message_box.h"

#include <cstdio>

#include "platform/message_box.h"

namespace orvex::platform {

namespace {
std::vector<std::string>& shown() {
    static std::vector<std::string> texts;
    return texts;
}
}  // namespace

void headlessMessageBox(const char* text) {
    std::fprintf(stderr, "orvex message: %s\n", text);
    shown().emplace_back(text);
}

const std::vector<std::string>& shownMessageBoxes() { return shown(); }
void clearShownMessageBoxes() { shown().clear(); }

}  // namespace orvex::platform
