// The configuration dialog and the About dialog.
#pragma once

#include "host/settings.h"
#include "platform/dialog_driver.h"

namespace orvex {

// Shows the two settings as check boxes 1000 and 1001 (checked exactly when the
// setting is 1); OK reads the boxes back into the settings (1 when checked,
// else 0) and stores both values. Cancel changes nothing.
class ConfigDialog final : public platform::ModalDialog {
public:
    explicit ConfigDialog(RendererSettings* rendererSettings);
    bool onInitDialog() override;
    void onOk() override;

private:
    RendererSettings* rendererSettings_;
};

class AboutDialog final : public platform::ModalDialog {
public:
    AboutDialog();
};

}  // namespace orvex
