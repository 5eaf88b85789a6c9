/*
 * Prints each message and appends a copy to one list, which readers get by reference, so clearing
 * it also empties what they hold. Box and list are built on first use.
 */
#include "platform/headless/headless_message_box.h"

#include <cstdio>

namespace orvex::platform {

namespace {

std::vector<std::string>& shown() {
    static std::vector<std::string> texts;
    return texts;
}

class HeadlessMessageBox final : public MessageBox {
public:
    void show(const char* text) override {
        std::fprintf(stderr, "orvex message: %s\n", text);
        shown().emplace_back(text);
    }
};

}  // namespace

MessageBox& headlessMessageBox() {
    static HeadlessMessageBox box;
    return box;
}

const std::vector<std::string>& shownMessageBoxes() { return shown(); }
void clearShownMessageBoxes() { shown().clear(); }

}  // namespace orvex::platform
