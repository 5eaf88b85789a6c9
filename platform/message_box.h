// A modal message box with an OK button and no icon.
#pragma once

namespace orvex::platform {

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Shows text and returns once the user has dismissed it.
    virtual void show(const char* text) = 0;
};

// Shows text (null shows an empty box) on the backend of platform/backends.h.
void showMessageBox(const char* text);

}  // namespace orvex::platform
