// What the tests need of the operating system, the same on Linux and Windows:
// a fresh temporary folder, environment variables, and loading a library by
// path and resolving its exports.
#pragma once

#include <filesystem>
#include <string>

namespace orvex::test {

// A new empty folder below the system's temporary folder whose name starts with
// prefix; empty when none could be made.
std::filesystem::path makeTempFolder(const char* prefix);

// Sets (or, with null, removes) an environment variable of this process.
void setEnv(const char* name, const char* value);
inline void unsetEnv(const char* name) { setEnv(name, nullptr); }

// Sets a variable (null: removes it) for the life of the object, then puts the
// previous value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A loaded library (dlopen with local binding, or LoadLibrary); null and an
// error text when it cannot be loaded.
void* loadLibrary(const std::filesystem::path& file, std::string& error);
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

// The file name a shared library of that base name has here
// ("libNAME.so" or "NAME.dll").
std::string sharedLibraryName(const std::string& base);

}  // namespace orvex::test
