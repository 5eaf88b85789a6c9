// Where a dialog template's controls land in pixels. Templates measure in
// dialog units: a quarter of the font's average character width across and an
// eighth of its height down. For the templates' 8-point font on a 96-dpi
// screen those base units are 6 by 13 pixels, so one unit is 1.5 pixels across
// and 1.625 down. Edges are converted, not sizes, rounding to the nearest pixel
// as the Windows dialog manager does, so that controls that touch in units
// touch in pixels.
#pragma once

#include <cstdint>

#include "resources/dialogs.h"

namespace orvex::platform {

inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
// The templates' font size in pixels at 96 dpi (8 points).
inline constexpr int kDialogFontPixels = 11;

struct PixelRect {
    int x;
    int y;
    int width;
    int height;
};

// One coordinate in dialog units to pixels (non-negative units).
constexpr int dialogUnitsToPixelsX(int units) { return (units * kDialogBaseUnitX + 2) / 4; }
constexpr int dialogUnitsToPixelsY(int units) { return (units * kDialogBaseUnitY + 4) / 8; }

// A control kind's name where a layout is written out as text.
constexpr const char* controlKindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::kDefaultPushButton: return "default-button";
        case ControlKind::kPushButton: return "button";
        case ControlKind::kGroupBox: return "group";
        case ControlKind::kAutoCheckBox: return "check";
        case ControlKind::kCenteredText: return "text";
    }
    return "?";
}

// The control's rectangle in the dialog's client area.
constexpr PixelRect controlRect(const DialogControl& c) {
    const int left = dialogUnitsToPixelsX(c.x), top = dialogUnitsToPixelsY(c.y);
    return {left, top, dialogUnitsToPixelsX(c.x + c.width) - left, dialogUnitsToPixelsY(c.y + c.height) - top};
}

// The size of the dialog's client area.
constexpr PixelRect clientRect(const DialogTemplate& t) {
    return {0, 0, dialogUnitsToPixelsX(t.width), dialogUnitsToPixelsY(t.height)};
}

}  // namespace orvex::platform
