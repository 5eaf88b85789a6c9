#include "platform/file_settings_store.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/file_io.h"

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

// Only a regular file (or a link to one) is read; see readRegularFile.
ReadResult readKeyFile(const std::filesystem::path& file, std::vector<SettingsValue>* values) {
    values->clear();
    // The read stops one byte past the limit, which tells an oversized file
    // from a full one.
    std::string text;
    const ReadResult read = readRegularFile(file.string().c_str(), kMaxSettingsFileBytes, &text);
    if (read == ReadResult::kRead && text.size() <= kMaxSettingsFileBytes)
        *values = parseSettingsText(text.data(), text.size());
    return read;
}

// What stands at the file's own name, links not followed: only a regular file
// or nothing may be replaced by a rewrite.
enum class Entry { kNone, kRegularFile, kOther };

Entry entryAt(const std::filesystem::path& file, std::filesystem::perms* perms) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) return Entry::kNone;
    if (ec || status.type() != std::filesystem::file_type::regular) return Entry::kOther;
    *perms = status.permissions();
    return Entry::kRegularFile;
}

// A name beside the file that no other writer, thread or process, is using:
// the file is created exclusively under it, and a name found taken (by another
// writer, or by anything planted there) is given up for a new one. The names
// need not be secret, only new: the clock and a counter make them so.
bool createTemporary(const std::filesystem::path& file, unsigned mode, NewFile* temp, std::filesystem::path* name) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const uint32_t mixed = static_cast<uint32_t>(ticks ^ (ticks >> 32)) * 2654435761u;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", static_cast<unsigned>(mixed),
                      static_cast<unsigned>(counter.fetch_add(1) & 0xFFFFu));
        *name = file;
        *name += suffix;
        switch (temp->create(name->string().c_str(), mode)) {
            case NewFile::Created::kYes: return true;
            case NewFile::Created::kNameTaken: continue;
            case NewFile::Created::kFailed: return false;
        }
    }
    return false;
}

// Replaces the file with these values: the text goes to a temporary file in the
// same folder, which then takes the file's name in one rename, so a reader sees
// either the old file or the new one, never a part. Only a regular file or no
// file at all is replaced; a link, a FIFO or a folder at the name stays as it is.
bool writeKeyFile(const std::filesystem::path& file, const std::vector<SettingsValue>& values) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return false;
    std::filesystem::perms perms = std::filesystem::perms::none;
    const Entry entry = entryAt(file, &perms);
    if (entry == Entry::kOther) return false;

    // A new file gets the permissions the umask gives it, which the temporary
    // file has from the start. A replaced file keeps its own; until it is
    // written whole, the temporary file is the owner's alone.
    const bool replacing = entry == Entry::kRegularFile;
    NewFile temp;
    std::filesystem::path tempName;
    if (!createTemporary(file, replacing ? 0600 : 0666, &temp, &tempName)) return false;
    const std::string text = formatSettingsText(values);
    bool ok = temp.write(text.data(), text.size());
    if (replacing) ok = temp.setMode(static_cast<unsigned>(perms & std::filesystem::perms::all)) && ok;
    ok = temp.finish(true) && ok;
    if (ok) {
        std::filesystem::rename(tempName, file, ec);
        ok = !ec;
    }
    if (!ok) {
        temp.discard();
        return false;
    }
    // Makes the rename itself durable.
    syncFolder(file.parent_path().string().c_str());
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
    // A key whose file could not be replaced cannot be written.
    std::filesystem::perms perms;
    if (entryAt(file, &perms) == Entry::kOther) return nullptr;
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
    const SettingsWrite write{valueName, value};
    return setValues(key, &write, 1);
}

bool FileSettingsStore::setValues(SettingsKey* key, const SettingsWrite* values, size_t count) {
    if (key == nullptr || !key->writable || (values == nullptr && count > 0)) return false;
    std::vector<SettingsValue> updated = key->values;
    for (size_t i = 0; i < count; ++i) {
        const char* name = values[i].name;
        if (!isValidSettingsName(name) || !putValue(updated, name, std::strlen(name), values[i].value)) return false;
    }
    if (!writeKeyFile(key->file, updated)) return false;
    key->values = std::move(updated);
    return true;
}

void FileSettingsStore::closeKey(SettingsKey* key) { delete key; }

}  // namespace orvex::platform
