/*
 * Holds the shared settings, which start at zero as a global, and overwrites them from whichever
 * store is active.
 */
#include "host/settings.h"

#include "platform/backends.h"

namespace orvex {

RendererSettings settings;

void loadSettings() {
    platform::SettingsStore& store = platform::settingsStore();
    platform::SettingsKey* key = store.openKeyForReading(kSettingsKey);
    if (key == nullptr) return;
    uint32_t value = 0;
    // The cast drops the upper bits: a stored 257 becomes 1.
    if (store.queryValue(key, kHorizontalLinesValue, &value)) settings.horizontalScanLines = static_cast<uint8_t>(value);
    if (store.queryValue(key, kVerticalLinesValue, &value)) settings.verticalScanLines = static_cast<uint8_t>(value);
    store.closeKey(key);
}

}  // namespace orvex
