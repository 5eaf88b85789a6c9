// Settings in the registry under the current user's hive. Keys are handed out
// as the registry's own key handles.
#include "platform/win32/win32_backends.h"

#include <windows.h>

namespace orvex::platform {

namespace {

HKEY handleOf(SettingsKey* key) { return reinterpret_cast<HKEY>(key); }

class RegistrySettingsStore final : public SettingsStore {
public:
    SettingsKey* openKeyForReading(const char* keyPath) override {
        // Reading needs no more than read access, and read access also works
        // where the user may not write the key.
        HKEY key = nullptr;
        if (keyPath == nullptr || RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return nullptr;
        return reinterpret_cast<SettingsKey*>(key);
    }

    SettingsKey* createKey(const char* keyPath) override {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (keyPath == nullptr || RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                  KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
            return nullptr;
        return reinterpret_cast<SettingsKey*>(key);
    }

    bool queryValue(SettingsKey* key, const char* valueName, uint32_t* value) override {
        // Four bytes at most; a longer value does not fit and counts as missing.
        DWORD buffer = 0;
        DWORD size = sizeof buffer;
        if (key == nullptr ||
            RegQueryValueExA(handleOf(key), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&buffer), &size) !=
                ERROR_SUCCESS)
            return false;
        *value = buffer;
        return true;
    }

    bool setValue(SettingsKey* key, const char* valueName, uint32_t value) override {
        const DWORD data = value;
        return key != nullptr && RegSetValueExA(handleOf(key), valueName, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
    }

    void closeKey(SettingsKey* key) override {
        if (key != nullptr) RegCloseKey(handleOf(key));
    }
};

}  // namespace

SettingsStore& registrySettingsStore() {
    static RegistrySettingsStore store;
    return store;
}

}  // namespace orvex::platform
