// Dialogs without a screen: nothing is shown and nothing waits for a user. The
// dialog runs its opening logic as usual, its content is printed on standard
// error, and it is closed at once with Cancel when it has a Cancel button (so
// nothing is stored), otherwise with OK. ORVEX_HEADLESS_DIALOG=ok or =cancel
// picks the button instead.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/headless/headless_dialogs.h"

namespace orvex::platform {

namespace {

class HeadlessDialogDriver final : public DialogDriver {
public:
    int32_t runModal(ModalDialog& dialog) override;
    void setCheck(int32_t controlId, int32_t state) override;
    int32_t getCheck(int32_t controlId) override;
    void endDialog(int32_t result) override;

private:
    static constexpr size_t kMaxControls = 16;
    const DialogTemplate* running_ = nullptr;
    std::array<int32_t, kMaxControls> checks_{};
    bool ended_ = false;
    int32_t result_ = kIdCancel;

    int findControl(int32_t controlId) const;
    void print() const;
};

int HeadlessDialogDriver::findControl(int32_t controlId) const {
    if (running_ == nullptr || controlId == kNoControlId) return -1;
    for (size_t i = 0; i < running_->controls.size() && i < kMaxControls; ++i)
        if (running_->controls[i].id == controlId) return static_cast<int>(i);
    return -1;
}

void HeadlessDialogDriver::setCheck(int32_t controlId, int32_t state) {
    int i = findControl(controlId);
    if (i >= 0 && running_->controls[static_cast<size_t>(i)].kind == ControlKind::kAutoCheckBox)
        checks_[static_cast<size_t>(i)] = state;
}

int32_t HeadlessDialogDriver::getCheck(int32_t controlId) {
    int i = findControl(controlId);
    return i >= 0 ? checks_[static_cast<size_t>(i)] : kUnchecked;
}

void HeadlessDialogDriver::endDialog(int32_t result) {
    if (running_ == nullptr || ended_) return;
    ended_ = true;
    result_ = result;
}

void HeadlessDialogDriver::print() const {
    std::fprintf(stderr, "orvex: dialog \"%s\" (no screen, not shown)\n", running_->caption);
    for (size_t i = 0; i < running_->controls.size() && i < kMaxControls; ++i) {
        const DialogControl& c = running_->controls[i];
        const char* disabled = c.disabled ? " (disabled)" : "";
        switch (c.kind) {
            case ControlKind::kGroupBox:
                std::fprintf(stderr, "orvex:   -- %s --\n", c.text);
                break;
            case ControlKind::kAutoCheckBox: {
                const char* box = checks_[i] == kChecked ? "[x]" : checks_[i] == kUnchecked ? "[ ]" : "[-]";
                std::fprintf(stderr, "orvex:   %s %s%s\n", box, c.text, disabled);
                break;
            }
            case ControlKind::kCenteredText:
                for (const char* line = c.text;;) {
                    const char* end = std::strchr(line, '\n');
                    int length = end != nullptr ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
                    std::fprintf(stderr, "orvex:   |%s%.*s\n", length > 0 ? " " : "", length, line);
                    if (end == nullptr) break;
                    line = end + 1;
                }
                break;
            case ControlKind::kDefaultPushButton:
            case ControlKind::kPushButton:
                std::fprintf(stderr, "orvex:   <%s>%s\n", c.text, disabled);
                break;
        }
    }
}

int32_t HeadlessDialogDriver::runModal(ModalDialog& dialog) {
    if (running_ != nullptr) return kIdCancel;  // one modal dialog at a time
    running_ = &dialog.dialogTemplate();
    checks_.fill(kUnchecked);
    ended_ = false;
    result_ = kIdCancel;

    dialog.onInitDialog();
    print();

    bool hasCancel = findControl(kIdCancel) >= 0;
    bool pressOk = !hasCancel;
    if (const char* answer = std::getenv("ORVEX_HEADLESS_DIALOG")) {
        // Cancel is what a dialog with a Cancel button gets anyway.
        if (std::strcmp(answer, "ok") == 0) pressOk = true;
        else if (std::strcmp(answer, "cancel") != 0 && *answer != '\0')
            std::fprintf(stderr, "orvex: ORVEX_HEADLESS_DIALOG=\"%s\" is neither ok nor cancel, ignored\n", answer);
    }
    std::fprintf(stderr, "orvex:   closed with %s\n", pressOk ? "OK" : "Cancel");
    if (pressOk)
        dialog.onOk();
    else
        dialog.onCancel();
    // A dialog whose handler did not end it is ended here: nothing may wait.
    if (!ended_) endDialog(pressOk ? kIdOk : kIdCancel);

    running_ = nullptr;
    return result_;
}

}  // namespace

DialogDriver& headlessDialogDriver() {
    static HeadlessDialogDriver driver;
    return driver;
}

}  // namespace orvex::platform
