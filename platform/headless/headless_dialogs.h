// The dialog driver for machines without a screen.
#pragma once

#include "platform/dialog_driver.h"

namespace orvex::platform {

DialogDriver& headlessDialogDriver();

}  // namespace orvex::platform
