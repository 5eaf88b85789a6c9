// The settings-file reader: any bytes a user (or a damaged disk) leaves in a
// settings file, and any key path handed to the store.
//
// First byte, bits 0-2: 1 takes the rest as a key path for settingsFilePath; 2
// writes the rest into the key's file and reads it through the store (slow, so
// one value in eight); anything else parses the rest as a settings file's text. Checked: names are unique without regard to
// ASCII case; what formatSettingsText writes for the values parses back to
// exactly those values; a key's file never lies outside the configuration
// folder; the store reads a file as parseSettingsText reads its text, and an
// oversized file as holding no values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/file_settings_store.h"

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

void checkParse(const char* text, size_t size) {
    const std::vector<orvex::platform::SettingsValue> values = orvex::platform::parseSettingsText(text, size);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].name.empty() || values[i].name.size() > orvex::platform::kMaxSettingsName) std::abort();
        for (size_t j = 0; j < i; ++j)
            if (sameName(values[i].name, values[j].name)) std::abort();
    }
    std::vector<orvex::platform::SettingsValue> storable;
    for (const auto& v : values)
        if (orvex::platform::isValidSettingsName(v.name.c_str()) && v.name.find('\0') == std::string::npos) storable.push_back(v);
    const std::string written = orvex::platform::formatSettingsText(storable);
    const std::vector<orvex::platform::SettingsValue> again = orvex::platform::parseSettingsText(written.data(), written.size());
    if (again.size() != storable.size()) std::abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].name != storable[i].name || again[i].value != storable[i].value) std::abort();
}

void checkKeyPath(const char* text, size_t size) {
    const std::string keyPath(text, size);
    if (keyPath.find('\0') != std::string::npos) return;
    const std::filesystem::path file = orvex::platform::settingsFilePath(keyPath.c_str());
    if (file.empty()) return;
    // Whatever the key path, its file lies inside the configuration folder.
    const std::filesystem::path home = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path relative = file.lexically_relative(home);
    if (relative.empty()) std::abort();
    for (const auto& part : relative)
        if (part == ".." || part == "." || part.empty()) std::abort();
}

constexpr const char* kKeyPath = "Software\\Tolvane\\Orvex\\GPU\\Soft";
std::filesystem::path configHome;

void removeConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(configHome, ec);
}

void checkStoreRead(const char* text, size_t size) {
    const std::filesystem::path file = orvex::platform::settingsFilePath(kKeyPath);
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    if (f == nullptr) std::abort();
    if (std::fwrite(text, 1, size, f) != size) std::abort();
    std::fclose(f);

    std::vector<orvex::platform::SettingsValue> expected;
    if (size <= orvex::platform::kMaxSettingsFileBytes) expected = orvex::platform::parseSettingsText(text, size);
    orvex::platform::FileSettingsStore store;
    orvex::platform::SettingsKey* key = store.openKeyForReading(kKeyPath);
    if (key == nullptr) std::abort();
    for (const auto& v : expected) {
        uint32_t value = 0;
        if (v.name.find('\0') != std::string::npos) continue;
        if (!store.queryValue(key, v.name.c_str(), &value) || value != v.value) std::abort();
    }
    uint32_t value = 0;
    if (expected.empty() && store.queryValue(key, "H Lines", &value)) std::abort();
    store.closeKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::quietEnvironment();
    // A private configuration folder for the store reads, removed at exit.
    char folder[] = "/tmp/orvex-fuzz-settings.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    configHome = folder;
    setenv("XDG_CONFIG_HOME", folder, 1);
    std::atexit(removeConfigHome);
    std::filesystem::create_directories(orvex::platform::settingsFilePath(kKeyPath).parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    switch (data[0] & 7) {
        case 0: checkParse(text, size - 1); break;
        case 1: checkKeyPath(text, size - 1); break;
        case 2: checkStoreRead(text, size - 1); break;
        default: checkParse(text, size - 1); break;
    }
    return 0;
}
