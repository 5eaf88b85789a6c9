// The headless message box: the text goes to standard error and into a list
// that tests read; it never waits for anyone.
#pragma once

#include <string>
#include <vector>

#include "platform/message_box.h"

namespace orvex::platform {

MessageBox& headlessMessageBox();

// The texts the headless message box has shown, oldest first (for tests).
const std::vector<std::string>& shownMessageBoxes();
void clearShownMessageBoxes();

}  // namespace orvex::platform
