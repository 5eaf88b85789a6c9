// Test support for the host side: a private configuration folder, file helpers,
// and a dialog driver that plays a script instead of waiting for a user.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_driver.h"
#include "tests/support/portable.h"

namespace orvex::test {

// Points XDG_CONFIG_HOME at a new empty folder for the life of the object.
class ScopedConfigHome {
public:
    ScopedConfigHome() {
        folder_ = makeTempFolder("orvex-host");
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        setEnv("XDG_CONFIG_HOME", folder_.string().c_str());
    }
    ~ScopedConfigHome() {
        setEnv("XDG_CONFIG_HOME", previous_ ? previous_->c_str() : nullptr);
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Where the plug-in's settings key lives under this folder.
    std::filesystem::path settingsFile() const { return folder_ / "Tolvane" / "Orvex" / "GPU" / "Soft.ini"; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a dialog without a screen: after the dialog's opening it records the
// check boxes, applies the check states a user would have clicked, then presses
// the scripted button.
class ScriptedDialogDriver final : public platform::DialogDriver {
public:
    // The script.
    int32_t press = kIdOk;
    std::map<int32_t, int32_t> userChecks;

    // What happened.
    const DialogTemplate* shown = nullptr;
    int runs = 0;
    bool initResult = false;
    std::map<int32_t, int32_t> checksAfterInit;
    std::vector<std::pair<int32_t, int32_t>> setCheckCalls;
    std::vector<int32_t> getCheckCalls;

    int32_t runModal(platform::ModalDialog& dialog) override {
        ++runs;
        shown = &dialog.dialogTemplate();
        checks_.clear();
        for (const DialogControl& c : shown->controls)
            if (c.kind == ControlKind::kAutoCheckBox) checks_[c.id] = platform::kUnchecked;
        ended_ = false;
        result_ = -1;
        running_ = true;
        initResult = dialog.onInitDialog();
        checksAfterInit = checks_;
        for (auto [id, state] : userChecks) checks_[id] = state;
        if (press == kIdOk)
            dialog.onOk();
        else
            dialog.onCancel();
        running_ = false;
        return ended_ ? result_ : -1;
    }
    void setCheck(int32_t controlId, int32_t state) override {
        setCheckCalls.emplace_back(controlId, state);
        if (running_) checks_[controlId] = state;
    }
    int32_t getCheck(int32_t controlId) override {
        getCheckCalls.push_back(controlId);
        auto it = checks_.find(controlId);
        return it != checks_.end() ? it->second : platform::kUnchecked;
    }
    void endDialog(int32_t result) override {
        if (!ended_) result_ = result;
        ended_ = true;
    }

private:
    std::map<int32_t, int32_t> checks_;
    bool running_ = false;
    bool ended_ = false;
    int32_t result_ = -1;
};

}  // namespace orvex::test
