// Dialogs run modally from the plug-in's own resource templates (resources/gpu.rc)
// with DialogBoxParam on the module that holds this code, without a parent
// window. The dialog logic answers WM_INITDIALOG and the OK and Cancel
// commands; check boxes are set and read with BM_SETCHECK and BM_GETCHECK.
#include "platform/win32/win32_backends.h"

#include <windows.h>

namespace orvex::platform {

namespace {

class ResourceDialogDriver final : public DialogDriver {
public:
    int32_t runModal(ModalDialog& dialog) override {
        if (running_ != nullptr) return kIdCancel;  // one modal dialog at a time
        running_ = &dialog;
        window_ = nullptr;
        const INT_PTR result = DialogBoxParamA(ownModule(), MAKEINTRESOURCEA(dialog.dialogTemplate().id), nullptr,
                                               &ResourceDialogDriver::procedure, reinterpret_cast<LPARAM>(this));
        running_ = nullptr;
        window_ = nullptr;
        // The template missing or the dialog not created: nothing was pressed.
        return result == kIdOk || result == kIdCancel ? static_cast<int32_t>(result) : kIdCancel;
    }

    void setCheck(int32_t controlId, int32_t state) override {
        if (window_ != nullptr) SendDlgItemMessageA(window_, controlId, BM_SETCHECK, static_cast<WPARAM>(state), 0);
    }

    int32_t getCheck(int32_t controlId) override {
        if (window_ == nullptr) return kUnchecked;
        return static_cast<int32_t>(SendDlgItemMessageA(window_, controlId, BM_GETCHECK, 0, 0));
    }

    void endDialog(int32_t result) override {
        if (window_ != nullptr) EndDialog(window_, result);
    }

private:
    static HMODULE ownModule() {
        HMODULE module = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ResourceDialogDriver::procedure), &module);
        return module;
    }

    static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<ResourceDialogDriver*>(lParam);
            SetWindowLongPtrA(window, DWLP_USER, lParam);
            self->window_ = window;
            return self->running_->onInitDialog() ? TRUE : FALSE;
        }
        auto* self = reinterpret_cast<ResourceDialogDriver*>(GetWindowLongPtrA(window, DWLP_USER));
        if (self == nullptr || self->running_ == nullptr) return FALSE;
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == IDOK) {
                self->running_->onOk();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                self->running_->onCancel();
                return TRUE;
            }
        }
        return FALSE;
    }

    ModalDialog* running_ = nullptr;
    HWND window_ = nullptr;
};

}  // namespace

DialogDriver& resourceDialogDriver() {
    static ResourceDialogDriver driver;
    return driver;
}

}  // namespace orvex::platform
