// The two user settings, where they are stored, and the store they go through.
#pragma once

#include <cstdint>

#include "platform/settings_store.h"

namespace orvex {

// Shown and stored by the configuration dialog; nothing in drawing or
// presentation reads them.
struct RendererSettings {
    uint8_t horizontalScanLines;
    uint8_t verticalScanLines;
};

extern RendererSettings settings;

inline constexpr char kSettingsKey[] = "Software\\Tolvane\\Orvex\\GPU\\Soft";
inline constexpr char kHorizontalLinesValue[] = "H Lines";
inline constexpr char kVerticalLinesValue[] = "V Lines";

// Reads both values into settings, each as the low byte of its 32-bit value.
// A missing key or value leaves the field as it was. Only reads.
void loadSettings();

}  // namespace orvex
