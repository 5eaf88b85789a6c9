/*
 * Gives the tests one interface to temporary folders, environment variables and shared libraries
 * on Windows and POSIX systems. ScopedEnv builds on setEnv to change a variable and put it back on
 * destruction. A library handle passes as void* from loadLibrary to findSymbol and finally
 * closeLibrary.
 */
#include "tests/support/portable.h"

#include <cstdlib>
#include <random>
#include <system_error>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace orvex::test {

std::filesystem::path makeTempFolder(const char* prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::random_device seed;
    std::mt19937 random(seed());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // A name already taken, or a failed creation, leads to another random name; after 100 attempts
    // the caller gets an empty path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(prefix) + "-";
        // sizeof counts the closing NUL, so subtracting one leaves the 36 usable characters.
        for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        // create_directory is true only for a folder it made, so two tests never share one.
        if (std::filesystem::create_directory(base / name, ec)) return base / name;
    }
    return {};
}

void setEnv(const char* name, const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable from the C runtime's copy; the
    // process environment is kept in step for code that asks Windows directly.
    _putenv_s(name, value != nullptr ? value : "");
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setEnv(name, value);
}

// A variable that was unset before is removed again, which hadPrevious_ tells apart from one that
// was empty.
ScopedEnv::~ScopedEnv() { setEnv(name_.c_str(), hadPrevious_ ? previous_.c_str() : nullptr); }

void* loadLibrary(const std::filesystem::path& file, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(file.c_str());
    if (module == nullptr) error = "cannot load " + file.string() + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
    // library's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message once read, so it is called a single time and the result kept.
        const char* message = dlerror();
        error = message != nullptr ? message : "cannot load " + file.string();
    }
    return handle;
#endif
}

void* findSymbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void* library) {
    if (library == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

std::string sharedLibraryName(const std::string& base) {
#if defined(_WIN32)
    return base + ".dll";
#else
    return "lib" + base + ".so";
#endif
}

}  // namespace orvex::test
