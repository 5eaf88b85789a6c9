#include "platform/file_settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace orvex::platform {

// An open key: the file that holds it and the values it held when opened, kept
// up to date by every successful setValue.
class SettingsKey {
public:
    std::filesystem::path file;
    std::vector<SettingsValue> values;
    bool writable = false;
};

namespace {

// Keys hold a handful of values; the cap keeps a hostile file from making
// the name lookups quadratic.
constexpr size_t kMaxSettingsValues = 256;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Registry value names compare without regard to case; so do ours (ASCII only).
bool sameName(const std::string& a, const char* b, size_t bLength) {
    if (a.size() != bLength) return false;
    for (size_t i = 0; i < bLength; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

SettingsValue* findValue(std::vector<SettingsValue>& values, const char* name, size_t length) {
    for (auto& v : values)
        if (sameName(v.name, name, length)) return &v;
    return nullptr;
}

// Stores a value, replacing one of the same name; false when the key is full.
bool putValue(std::vector<SettingsValue>& values, const char* name, size_t length, uint32_t value) {
    if (SettingsValue* existing = findValue(values, name, length)) {
        existing->value = value;
        return true;
    }
    if (values.size() >= kMaxSettingsValues) return false;
    values.push_back({std::string(name, length), value});
    return true;
}

// One line without its line end. Leading and trailing blanks around the line,
// the name and the value do not count; the value is decimal digits only and
// must fit in 32 bits.
bool parseLine(const char* line, size_t length, const char** name, size_t* nameLength, uint32_t* value) {
    size_t begin = 0;
    size_t end = length;
    while (begin < end && isBlank(line[begin])) ++begin;
    while (end > begin && isBlank(line[end - 1])) --end;
    if (begin == end || line[begin] == '#' || line[begin] == ';') return false;

    const void* equals = std::memchr(line + begin, '=', end - begin);
    if (equals == nullptr) return false;
    size_t equalsAt = static_cast<size_t>(static_cast<const char*>(equals) - line);

    size_t nameEnd = equalsAt;
    while (nameEnd > begin && isBlank(line[nameEnd - 1])) --nameEnd;
    size_t valueBegin = equalsAt + 1;
    while (valueBegin < end && isBlank(line[valueBegin])) ++valueBegin;
    if (nameEnd == begin || nameEnd - begin > kMaxSettingsName || valueBegin == end) return false;
    for (size_t i = begin; i < nameEnd; ++i)
        if (isControl(line[i])) return false;

    uint64_t number = 0;
    for (size_t i = valueBegin; i < end; ++i) {
        char c = line[i];
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > 0xFFFFFFFFull) return false;
    }
    *name = line + begin;
    *nameLength = nameEnd - begin;
    *value = static_cast<uint32_t>(number);
    return true;
}

std::filesystem::path configFolder() {
    // Relative values of XDG_CONFIG_HOME are to be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] != '\0' && std::filesystem::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config";
    return {};
}

enum class ReadResult { kNoFile, kUnreadable, kRead };

ReadResult readKeyFile(const std::filesystem::path& file, std::vector<SettingsValue>* values) {
    values->clear();
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (f == nullptr) return errno == ENOENT ? ReadResult::kNoFile : ReadResult::kUnreadable;
    // One byte more than the limit tells an oversized file from a full one.
    std::string text(kMaxSettingsFileBytes + 1, '\0');
    size_t got = std::fread(text.data(), 1, text.size(), f);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return ReadResult::kUnreadable;  // a folder, for one
    if (got <= kMaxSettingsFileBytes) *values = parseSettingsText(text.data(), got);
    return ReadResult::kRead;
}

unsigned long processId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Replaces the file with these values: the text goes to a temporary file in the
// same folder, which then takes the file's name in one rename, so a reader sees
// either the old file or the new one, never a part.
bool writeKeyFile(const std::filesystem::path& file, const std::vector<SettingsValue>& values) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return false;

    std::string text = formatSettingsText(values);
    std::filesystem::path temp = file;
    temp += ".tmp" + std::to_string(processId());

    std::FILE* f = std::fopen(temp.string().c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
#if !defined(_WIN32)
    ok = fsync(fileno(f)) == 0 && ok;
#endif
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        std::filesystem::rename(temp, file, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return false;
    }
#if !defined(_WIN32)
    // Make the rename itself durable.
    int folder = open(file.parent_path().string().c_str(), O_RDONLY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
#endif
    return true;
}

}  // namespace

std::vector<SettingsValue> parseSettingsText(const char* data, size_t size) {
    std::vector<SettingsValue> values;
    if (data == nullptr) return values;
    size_t pos = 0;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) pos = 3;  // UTF-8 byte-order mark
    while (pos < size) {
        const void* newline = std::memchr(data + pos, '\n', size - pos);
        size_t lineEnd = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - data) : size;
        size_t length = lineEnd - pos;
        if (length > 0 && data[pos + length - 1] == '\r') --length;
        const char* name = nullptr;
        size_t nameLength = 0;
        uint32_t value = 0;
        if (length <= kMaxSettingsLine && std::memchr(data + pos, '\0', length) == nullptr &&
            parseLine(data + pos, length, &name, &nameLength, &value))
            putValue(values, name, nameLength, value);
        pos = lineEnd + 1;
    }
    return values;
}

std::string formatSettingsText(const std::vector<SettingsValue>& values) {
    std::string text = "# Orvex settings: one value a line, name=value (decimal, 0 to 4294967295)\n";
    for (const auto& v : values) {
        if (!isValidSettingsName(v.name.c_str()) || v.name.size() != std::strlen(v.name.c_str())) continue;
        text += v.name;
        text += '=';
        text += std::to_string(v.value);
        text += '\n';
    }
    return text;
}

bool isValidSettingsName(const char* name) {
    if (name == nullptr) return false;
    size_t length = std::strlen(name);
    if (length == 0 || length > kMaxSettingsName) return false;
    if (isBlank(name[0]) || isBlank(name[length - 1]) || name[0] == '#' || name[0] == ';') return false;
    for (size_t i = 0; i < length; ++i)
        if (isControl(name[i]) || name[i] == '=') return false;
    return true;
}

std::filesystem::path settingsFilePath(const char* keyPath) {
    if (keyPath == nullptr) return {};
    std::vector<std::string> parts;
    const char* start = keyPath;
    for (const char* p = keyPath;; ++p) {
        if (*p == '\\' || *p == '\0') {
            std::string part(start, static_cast<size_t>(p - start));
            if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return {};
            for (char c : part)
                if (isControl(c)) return {};
            parts.push_back(std::move(part));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    // Every key of ours sits under "Software"; the configuration folder already
    // says that much.
    if (parts.size() > 1 && sameName(parts[0], "software", 8)) parts.erase(parts.begin());

    std::filesystem::path file = configFolder();
    if (file.empty()) return {};
    for (size_t i = 0; i + 1 < parts.size(); ++i) file /= parts[i];
    file /= parts.back() + ".ini";
    return file;
}

SettingsKey* FileSettingsStore::openKeyForReading(const char* keyPath) {
    std::filesystem::path file = settingsFilePath(keyPath);
    if (file.empty()) return nullptr;
    auto* key = new SettingsKey;
    key->file = file;
    if (readKeyFile(file, &key->values) != ReadResult::kRead) {
        delete key;
        return nullptr;
    }
    return key;
}

SettingsKey* FileSettingsStore::createKey(const char* keyPath) {
    std::filesystem::path file = settingsFilePath(keyPath);
    if (file.empty()) return nullptr;
    auto* key = new SettingsKey;
    key->file = file;
    key->writable = true;
    ReadResult read = readKeyFile(file, &key->values);
    // A created key exists from now on, with or without values.
    bool ok = read == ReadResult::kRead || (read == ReadResult::kNoFile && writeKeyFile(file, key->values));
    if (!ok) {
        delete key;
        return nullptr;
    }
    return key;
}

bool FileSettingsStore::queryValue(SettingsKey* key, const char* valueName, uint32_t* value) {
    if (key == nullptr || valueName == nullptr || value == nullptr) return false;
    const SettingsValue* found = findValue(key->values, valueName, std::strlen(valueName));
    if (found == nullptr) return false;
    *value = found->value;
    return true;
}

bool FileSettingsStore::setValue(SettingsKey* key, const char* valueName, uint32_t value) {
    if (key == nullptr || !key->writable || !isValidSettingsName(valueName)) return false;
    std::vector<SettingsValue> updated = key->values;
    if (!putValue(updated, valueName, std::strlen(valueName), value)) return false;
    if (!writeKeyFile(key->file, updated)) return false;
    key->values = std::move(updated);
    return true;
}

void FileSettingsStore::closeKey(SettingsKey* key) { delete key; }

}  // namespace orvex::platform
