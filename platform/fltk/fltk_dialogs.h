// The dialog helper's windows, drawn with FLTK from the templates in
// resources/dialogs.h: every control where its template puts it (see
// platform/dialog_layout.h), with its text, id and disabled state.
#pragma once

#include "platform/fltk/dialog_protocol.h"
#include "resources/dialogs.h"

namespace orvex::platform {

// Shows the template with the check states in answer.checks and returns when
// a button or the window closes it; answer then holds the pressed button and
// every check box's state.
void showTemplateDialog(const DialogTemplate& dialog, DialogAnswer& answer);

// A message box with an OK button; returns when it closes.
void showMessageWindow(const char* text);

}  // namespace orvex::platform
