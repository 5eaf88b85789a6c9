// The settings store for systems without a registry: one small text file per key
// under the user's configuration folder ($XDG_CONFIG_HOME, default ~/.config).
//
// The key "Software\Tolvane\Orvex\GPU\Soft" lives in <config>/Tolvane/Orvex/GPU/Soft.ini
// (a leading "Software" component is dropped). The file holds one value a line,
// `name=value`, the value a decimal 32-bit unsigned number; see docs/settings.md.
// Writes replace the whole file atomically (a temporary file created exclusively
// in the same folder, then a rename), and only a regular file or none: a link, a
// FIFO or a folder at the file's name is never replaced or written through. A
// file that is missing, too large or damaged never fails a read: the lines that
// do not hold a valid value simply are not there; anything but a regular file
// (or a link to one) reads as no key, and reading it never waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace orvex::platform {

struct SettingsValue {
    std::string name;
    uint32_t value;
};

// Longest line, value name and file that the parser accepts. A longer line is
// skipped; a longer file is read as holding no values.
inline constexpr size_t kMaxSettingsLine = 1024;
inline constexpr size_t kMaxSettingsName = 255;
inline constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

// Parses the text of a settings file: every well-formed `name=value` line, in
// file order; a name that appears again (compared without regard to ASCII case)
// takes the later value in the earlier place. Malformed lines are skipped.
// Accepts any bytes, including NUL.
std::vector<SettingsValue> parseSettingsText(const char* data, size_t size);

// The file text for these values; parseSettingsText gives them back.
std::string formatSettingsText(const std::vector<SettingsValue>& values);

// Whether a value name can be stored in a settings file (and be read back the same).
bool isValidSettingsName(const char* name);

// The file that holds a key, or an empty path when the key path is malformed or
// no configuration folder is known.
std::filesystem::path settingsFilePath(const char* keyPath);

class FileSettingsStore final : public SettingsStore {
public:
    SettingsKey* openKeyForReading(const char* keyPath) override;
    SettingsKey* createKey(const char* keyPath) override;
    bool queryValue(SettingsKey* key, const char* valueName, uint32_t* value) override;
    bool setValue(SettingsKey* key, const char* valueName, uint32_t value) override;
    // All the values in one replacement of the file, or none of them.
    bool setValues(SettingsKey* key, const SettingsWrite* values, size_t count) override;
    void closeKey(SettingsKey* key) override;
};

}  // namespace orvex::platform
