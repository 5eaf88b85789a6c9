// A modal message box with an OK button and no icon. The headless one writes the
// text to standard error, records it and returns at once.
#pragma once

#include <string>
#include <vector>

namespace orvex::platform {

void showMessageBox(const char* text);

// Routes message boxes to a backend (a desktop one, or a test's); null goes back
// to the headless one.
using MessageBoxHandler = void (*)(const char* text);
void setMessageBoxHandler(MessageBoxHandler handler);

// The texts the headless message box has shown, oldest first (for tests).
const std::vector<std::string>& shownMessageBoxes();
void clearShownMessageBoxes();

}  // namespace orvex::platform
