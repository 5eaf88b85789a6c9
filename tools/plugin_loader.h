// Loads a graphics plug-in the way an emulator host does and resolves its
// exports by name.
#pragma once

#include <string>

#include "host/plugin_api.h"

namespace orvex::tools {

struct PluginExports {
    const char*(ORX_CALL* getLibName)(void) = nullptr;
    uint32_t(ORX_CALL* getLibType)(void) = nullptr;
    uint32_t(ORX_CALL* getLibVersion)(void) = nullptr;
    int32_t(ORX_CALL* init)(void) = nullptr;
    int32_t(ORX_CALL* shutdown)(void) = nullptr;
    int32_t(ORX_CALL* open)(void*) = nullptr;
    int32_t(ORX_CALL* close)(void) = nullptr;
    void(ORX_CALL* writeData)(uint32_t) = nullptr;
    void(ORX_CALL* writeStatus)(uint32_t) = nullptr;
    uint32_t(ORX_CALL* readData)(void) = nullptr;
    uint32_t(ORX_CALL* readStatus)(void) = nullptr;
    int32_t(ORX_CALL* dmaChain)(uint32_t*, uint32_t) = nullptr;
    void(ORX_CALL* setMode)(uint32_t) = nullptr;
    uint32_t(ORX_CALL* getMode)(void) = nullptr;
    void(ORX_CALL* updateLace)(void) = nullptr;
    int32_t(ORX_CALL* configure)(void) = nullptr;
    void(ORX_CALL* about)(void) = nullptr;
    int32_t(ORX_CALL* test)(void) = nullptr;
    // Extensions: may be missing from other plug-ins.
    void(ORX_CALL* setHostMemorySize)(uint32_t) = nullptr;
    int32_t(ORX_CALL* takeSnapshot)(void) = nullptr;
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
