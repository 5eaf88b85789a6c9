#include "host/dialogs.h"

#include "platform/backends.h"
#include "platform/dialog_driver.h"

namespace orvex {

using platform::kChecked;
using platform::kUnchecked;
using platform::ModalDialog;

ConfigDialog::ConfigDialog(RendererSettings* rendererSettings)
    : ModalDialog(kConfigDialog), rendererSettings_(rendererSettings) {}

bool ConfigDialog::onInitDialog() {
    ModalDialog::onInitDialog();
    // Any stored value other than 1 shows unchecked.
    setCheck(kIdHorizontalLines, rendererSettings_->horizontalScanLines == 1 ? kChecked : kUnchecked);
    setCheck(kIdVerticalLines, rendererSettings_->verticalScanLines == 1 ? kChecked : kUnchecked);
    return true;
}

void ConfigDialog::onOk() {
    rendererSettings_->horizontalScanLines = getCheck(kIdHorizontalLines) == kChecked ? 1 : 0;
    rendererSettings_->verticalScanLines = getCheck(kIdVerticalLines) == kChecked ? 1 : 0;

    // Both values in one change, where the store can make it one. A store that
    // cannot be written is not reported: the settings in memory have changed
    // all the same.
    platform::SettingsStore& store = platform::settingsStore();
    if (platform::SettingsKey* key = store.createKey(kSettingsKey)) {
        const platform::SettingsWrite values[] = {
            {kHorizontalLinesValue, rendererSettings_->horizontalScanLines},
            {kVerticalLinesValue, rendererSettings_->verticalScanLines},
        };
        store.setValues(key, values, 2);
        store.closeKey(key);
    }
    ModalDialog::onOk();
}

AboutDialog::AboutDialog() : ModalDialog(kAboutDialog) {}

}  // namespace orvex
