// The headless message box: the text goes to standard error and into a list
// that tests read; it never waits for anyone.
#pragma once

namespace orvex::platform {

void headlessMessageBox(const char* text);

}  // namespace orvex::platform
