/*
 * Loads a plug-in library, looks up its exports by name and finds the folders of running modules.
 * Plugin::load() collects the function pointers in a local table and takes over handle and table
 * only when every required export was found, so a loaded Plugin has them all. The small wrappers
 * at the top hide the difference between the Windows and the POSIX loader. The folder functions
 * return an empty string when the system cannot tell.
 */
#include "tools/plugin_loader.h"

#include <sys/stat.h>

#include <string_view>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <limits.h>
#  include <unistd.h>
#endif

namespace orvex::tools {

namespace {

void* openLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // Local binding keeps the plug-in's exports out of the global scope, so a
    // pass-through plug-in that loads another with the same names stays separate.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears its message when read, so it is fetched once and kept.
        const char* message = dlerror();
        error = "cannot load " + path + ": " + (message ? message : "unknown error");
    }
    return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// Stores the symbol under the slot's own function pointer type. A name not found leaves the slot
// null and joins the list, giving text such as "a, b" for the error message.
template <typename T>
bool resolve(void* handle, const char* name, T& slot, std::string& missing) {
    slot = reinterpret_cast<T>(findSymbol(handle, name));
    if (slot != nullptr) return true;
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
}

// Accepts both kinds of slash: "/opt/x/a.so" gives "/opt/x". A bare file name gives an empty
// string.
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Plugin::~Plugin() { unload(); }

void Plugin::unload() {
    // The pointers in fn lead into the library, so they are cleared along with it. Copies that
    // callers took from exports() must not be called after this.
    if (handle != nullptr) closeLibrary(handle);
    handle = nullptr;
    fn = PluginExports{};
}

bool Plugin::load(const std::string& path, std::string& error) {
    // The previous plug-in goes first, so a failed load leaves none loaded.
    unload();
    void* h = openLibrary(path, error);
    if (h == nullptr) return false;
    std::string missing;
    PluginExports e;
    // Extensions may be missing: a host copes without them.
    std::string optional;
// Runs once for each entry of ORVEX_EXPORTS. The entry's kind, turned into text, picks the list a
// missing name goes to; only names in missing make the load fail.
#define ORVEX_RESOLVE(result, name, shortName, parameters, arguments, kind) \
    resolve(h, #name, e.shortName, std::string_view(#kind) == "extension" ? optional : missing);
    ORVEX_EXPORTS(ORVEX_RESOLVE)
#undef ORVEX_RESOLVE
    if (!missing.empty()) {
        error = path + " lacks the export(s) " + missing;
        closeLibrary(h);
        return false;
    }
    handle = h;
    fn = e;
    return true;
}

namespace {

// The base of the module that holds an address; null when none does.
const void* moduleBase(const void* address) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // there is nothing to release.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
#endif
}

}  // namespace

bool Plugin::isModuleOf(const void* anchor) const {
    // Any function of the plug-in identifies its module; init serves as the sample. Two addresses
    // belong to the same module when their bases match.
    if (handle == nullptr || fn.init == nullptr) return false;
    const void* mine = moduleBase(anchor);
    return mine != nullptr && mine == moduleBase(reinterpret_cast<const void*>(fn.init));
}

std::string executableFolder() {
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result that fills the buffer may be cut short, so it counts as unknown.
    if (n == 0 || n >= MAX_PATH) return {};
    return parentOf(std::string(buffer, n));
#else
    char buffer[PATH_MAX];
    // readlink() adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return parentOf(std::string(buffer, static_cast<size_t>(n)));
#endif
}

std::string moduleFolder(const void* anchor) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(anchor), &module))
        return {};
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return parentOf(std::string(buffer, n));
#else
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    char resolved[PATH_MAX];
    // The loader may report a relative path or a symbolic link; the resolved path gives the real
    // folder. If resolving fails, the reported path is used.
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
    return parentOf(path);
#endif
}

std::string firstExisting(const std::string* candidates, int count) {
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        // Empty candidates are skipped. stat() succeeds for folders too, so the test is for
        // existence, not for a regular file.
        if (!candidates[i].empty() && stat(candidates[i].c_str(), &st) == 0) return candidates[i];
    }
    return count > 0 ? candidates[0] : std::string();
}

}  // namespace orvex::tools
