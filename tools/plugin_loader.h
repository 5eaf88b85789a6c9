// Loads a graphics plug-in the way an emulator host does and resolves its
// exports by name.
#pragma once

#include <string>

#include "host/plugin_api.h"

namespace orvex::tools {

// The plug-in's exports by their short names (fn.init is GPUinit); an
// extension the plug-in lacks stays null.
struct PluginExports {
#define ORVEX_EXPORT_SLOT(result, name, shortName, parameters, arguments, kind) name##Proc shortName = nullptr;
    ORVEX_EXPORTS(ORVEX_EXPORT_SLOT)
#undef ORVEX_EXPORT_SLOT
};

class Plugin {
public:
    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the library and resolves every export. On failure, error says what
    // is missing and nothing stays loaded.
    bool load(const std::string& path, std::string& error);
    void unload();
    bool loaded() const { return handle != nullptr; }
    // True when the loaded library is the module that holds anchor: the
    // loader hands back a library already in the process when a path names
    // it, whatever the file is called, so a path alone cannot tell.
    bool isModuleOf(const void* anchor) const;
    const PluginExports& exports() const { return fn; }

private:
    void* handle = nullptr;
    PluginExports fn;
};

// The folder holding the running executable (or the module containing
// anchor, when given), without a trailing separator; empty when unknown.
std::string executableFolder();
std::string moduleFolder(const void* anchor);

// The first of the candidate paths that names an existing file, or the first
// candidate when none exists.
std::string firstExisting(const std::string* candidates, int count);

}  // namespace orvex::tools
