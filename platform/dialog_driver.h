// Modal dialogs built from the templates in resources/dialogs.h. The dialog
// logic (what a dialog shows when it opens, what OK and Cancel do) is written
// once as a ModalDialog; a DialogDriver is what shows it: a toolkit backend, the
// headless one, or a scripted one in tests.
#pragma once

#include <cstdint>

#include "resources/dialogs.h"

namespace orvex::platform {

// Check-box states, as the set-check and get-check messages carry them
// (BM_SETCHECK 0xF1 and BM_GETCHECK 0xF0 on Windows).
inline constexpr int32_t kUnchecked = 0;
inline constexpr int32_t kChecked = 1;

class DialogDriver;

class ModalDialog {
public:
    explicit ModalDialog(const DialogTemplate& dialogTemplate) : dialogTemplate_(dialogTemplate) {}
    virtual ~ModalDialog() = default;
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    // Shows the dialog on the active driver and returns when it has ended, with
    // the result it ended with (kIdOk or kIdCancel).
    int32_t doModal();

    const DialogTemplate& dialogTemplate() const { return dialogTemplate_; }

    // Called by the driver once the controls exist. True lets the driver give
    // the focus to the first control.
    virtual bool onInitDialog() { return true; }
    // The OK and Cancel buttons; the standard handling ends the dialog.
    virtual void onOk() { endDialog(kIdOk); }
    virtual void onCancel() { endDialog(kIdCancel); }

protected:
    // Only while the dialog runs; outside that they do nothing (getCheck: unchecked).
    void setCheck(int32_t controlId, int32_t state);
    int32_t getCheck(int32_t controlId) const;
    void endDialog(int32_t result);

private:
    const DialogTemplate& dialogTemplate_;
    DialogDriver* driver_ = nullptr;  // set while running
};

class DialogDriver {
public:
    virtual ~DialogDriver() = default;
    // Builds the dialog's controls from its template (every check box
    // unchecked), calls onInitDialog, then onOk or onCancel for each press of
    // those buttons until one of them calls endDialog; returns endDialog's result.
    virtual int32_t runModal(ModalDialog& dialog) = 0;
    virtual void setCheck(int32_t controlId, int32_t state) = 0;
    virtual int32_t getCheck(int32_t controlId) = 0;
    virtual void endDialog(int32_t result) = 0;
};

}  // namespace orvex::platform
