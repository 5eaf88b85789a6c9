// A store of small settings with registry semantics: named keys under the
// current user, each holding named 32-bit values. On Windows the backend is the
// registry; elsewhere a small file per key (platform/file_settings_store.h).
#pragma once

#include <cstdint>

namespace orvex::platform {

// An open key; what it holds is the backend's business.
class SettingsKey;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Opens an existing key for reading; null when the key does not exist or
    // cannot be read. Opening never creates or changes anything.
    virtual SettingsKey* openKeyForReading(const char* keyPath) = 0;

    // Opens a key for writing, creating it (and the keys above it) when it does
    // not exist; null when that is impossible.
    virtual SettingsKey* createKey(const char* keyPath) = 0;

    // Reads the 32-bit value of that name; false when it is missing or unreadable.
    virtual bool queryValue(SettingsKey* key, const char* valueName, uint32_t* value) = 0;

    // Stores a 32-bit value under that name in a key opened by createKey;
    // false when it could not be stored.
    virtual bool setValue(SettingsKey* key, const char* valueName, uint32_t value) = 0;

    // Closes a key returned by either open call; null is ignored.
    virtual void closeKey(SettingsKey* key) = 0;
};

}  // namespace orvex::platform
