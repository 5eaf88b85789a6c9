// A store of small settings with registry semantics: named keys under the
// current user, each holding named 32-bit values. On Windows the backend is the
// registry; elsewhere a small file per key (platform/file_settings_store.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::platform {

// An open key; what it holds is the backend's business.
class SettingsKey;

// One value for setValues.
struct SettingsWrite {
    const char* name;
    uint32_t value;
};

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

    // Stores several values in a key opened by createKey as one change where the
    // backend can make it one: the file store replaces its file once, so a
    // reader sees all the new values or none. This default stores them one by
    // one, as the registry does. False when any of them could not be stored.
    virtual bool setValues(SettingsKey* key, const SettingsWrite* values, size_t count) {
        if (values == nullptr) return count == 0;
        bool ok = true;
        for (size_t i = 0; i < count; ++i) ok = setValue(key, values[i].name, values[i].value) && ok;
        return ok;
    }

    // Closes a key returned by either open call; null is ignored.
    virtual void closeKey(SettingsKey* key) = 0;
};

}  // namespace orvex::platform
