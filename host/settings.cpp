#include "host/settings.h"

#include "platform/file_settings_store.h"

namespace orvex {

RendererSettings settings;

namespace {
platform::SettingsStore* storeOverride = nullptr;
}

platform::SettingsStore& settingsStore() {
    static platform::FileSettingsStore fileStore;
    return storeOverride != nullptr ? *storeOverride : fileStore;
}

void setSettingsStore(platform::SettingsStore* store) { storeOverride = store; }

void loadSettings() {
    platform::SettingsStore& store = settingsStore();
    platform::SettingsKey* key = store.openKeyForReading(kSettingsKey);
    if (key == nullptr) return;
    uint32_t value = 0;
    if (store.queryValue(key, kHorizontalLinesValue, &value)) settings.horizontalScanLines = static_cast<uint8_t>(value);
    if (store.queryValue(key, kVerticalLinesValue, &value)) settings.verticalScanLines = static_cast<uint8_t>(value);
    store.closeKey(key);
}

}  // namespace orvex
