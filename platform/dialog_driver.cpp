/*
 * Runs a dialog on the active driver and relays its control calls to that same driver.
 */
#include "platform/dialog_driver.h"

#include "platform/backends.h"

namespace orvex::platform {

int32_t ModalDialog::doModal() {
    DialogDriver& driver = dialogDriver();
    // Must be set before runModal, because onInitDialog runs inside it and its setCheck calls need
    // the driver.
    driver_ = &driver;
    int32_t result = driver.runModal(*this);
    driver_ = nullptr;
    return result;
}

void ModalDialog::setCheck(int32_t controlId, int32_t state) {
    if (driver_ != nullptr) driver_->setCheck(controlId, state);
}

int32_t ModalDialog::getCheck(int32_t controlId) const {
    return driver_ != nullptr ? driver_->getCheck(controlId) : kUnchecked;
}

void ModalDialog::endDialog(int32_t result) {
    if (driver_ != nullptr) driver_->endDialog(result);
}

}  // namespace orvex::platform
