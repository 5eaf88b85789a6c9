// Message boxes with MessageBox: OK only, no icon, no owner window; the call
// returns when the user has closed the box.
#include "platform/win32/win32_backends.h"

#include <windows.h>
#undef MessageBox  // windows.h's name for MessageBoxA; here it is the project's interface

namespace orvex::platform {

namespace {

class Win32MessageBox final : public MessageBox {
public:
    void show(const char* text) override { MessageBoxA(nullptr, text, "Orvex GPU", MB_OK); }
};

}  // namespace

MessageBox& win32MessageBox() {
    static Win32MessageBox box;
    return box;
}

}  // namespace orvex::platform
