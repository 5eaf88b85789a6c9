// The two dialog templates: the one description every dialog backend builds its
// dialogs from. Positions and sizes are in dialog units. The Windows build
// compiles the same templates as resources (gpu.rc, checked against these
// records by the Windows tests); the About text is shared with it as a macro.
#pragma once

#define ORVEX_ABOUT_TEXT                                \
    "\n"                                                \
    "GPU Software Renderer (using DirectX Surface)\n"   \
    "Orvex GPU Software Renderer 1.0.0.1\n"             \
    "Written by the Orvex developers at Tolvane"

#ifndef RC_INVOKED
#include <cstdint>
#include <span>

namespace orvex {

enum class ControlKind : uint8_t {
    kDefaultPushButton,
    kPushButton,
    kGroupBox,
    kAutoCheckBox,
    kCenteredText,  // centred static text
};

// Control ids.
inline constexpr int32_t kNoControlId = -1;  // static controls nothing refers to
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdHorizontalLines = 1000;
inline constexpr int32_t kIdVerticalLines = 1001;
inline constexpr int32_t kIdSnapshotAtClose = 1004;

// Template ids.
inline constexpr int32_t kConfigDialogId = 129;
inline constexpr int32_t kAboutDialogId = 133;

struct DialogControl {
    int32_t id;
    ControlKind kind;
    const char* text;
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
    bool disabled;
    bool sunkenEdge;  // client edge
};

struct DialogTemplate {
    int32_t id;
    const char* caption;
    int16_t width;
    int16_t height;
    const char* fontName;
    int16_t fontPoints;
    bool modalFrame;
    bool systemMenu;  // both templates have a caption bar
    std::span<const DialogControl> controls;
};

inline constexpr const char* kDialogFont = "MS Sans Serif";

// The About text: an empty line, the title line, then the credits.
inline constexpr const char* kAboutText = ORVEX_ABOUT_TEXT;

inline constexpr DialogControl kConfigControls[] = {
    {kIdOk, ControlKind::kDefaultPushButton, "OK", 205, 165, 50, 14, false, false},
    {kIdCancel, ControlKind::kPushButton, "Cancel", 260, 165, 50, 14, false, false},
    {kNoControlId, ControlKind::kGroupBox, "Software Renderer", 5, 0, 305, 160, false, false},
    {kIdHorizontalLines, ControlKind::kAutoCheckBox, "Horizontal Scan Lines", 15, 18, 105, 15, true, false},
    {kIdVerticalLines, ControlKind::kAutoCheckBox, "Vertical Scan Lines", 15, 33, 111, 16, true, false},
    {kIdSnapshotAtClose, ControlKind::kAutoCheckBox, "Create Snapshot at close", 15, 117, 114, 12, true, false},
};

inline constexpr DialogControl kAboutControls[] = {
    {kIdOk, ControlKind::kDefaultPushButton, "OK", 110, 99, 50, 14, false, false},
    {kNoControlId, ControlKind::kCenteredText, kAboutText, 23, 18, 225, 57, false, true},
    {kNoControlId, ControlKind::kGroupBox, "GPU Software Renderer", 3, 6, 264, 84, false, false},
};

inline constexpr DialogTemplate kConfigDialog{kConfigDialogId, "Dialog", 317, 186, kDialogFont, 8, true, true, kConfigControls};
inline constexpr DialogTemplate kAboutDialog{kAboutDialogId, "About", 271, 119, kDialogFont, 8, true, true, kAboutControls};

// The template with that id, or null.
constexpr const DialogTemplate* findDialogTemplate(int32_t id) {
    if (id == kConfigDialogId) return &kConfigDialog;
    if (id == kAboutDialogId) return &kAboutDialog;
    return nullptr;
}

}  // namespace orvex
#endif  // RC_INVOKED
