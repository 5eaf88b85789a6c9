/*
 * Runs dialogs and message boxes in a separate helper process while the dialog's handlers run in
 * this one. runModal lets onInitDialog set check states, passes them as arguments, parses the line
 * read back through a pipe, stores the user's states and then calls onOk or onCancel. When the
 * helper cannot be started or gives no valid answer, the fallback shows the dialog or text
 * instead. The driver's state covers a single dialog at a time.
 */
#include "platform/fltk/helper_dialogs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fltk/dialog_protocol.h"

extern char** environ;

namespace orvex::platform {

namespace {

// More than any answer; a helper that says more is not answering.
constexpr size_t kMaxAnswerBytes = 4096;

bool headlessRequested() {
    const char* mode = std::getenv("ORVEX_DIALOGS");
    return mode != nullptr && std::strcmp(mode, "headless") == 0;
}

// One line each time a dialog or message box falls back.
void explainFallback(const std::string& why) {
    std::fprintf(stderr, "orvex: %s; dialogs and message boxes go to standard error instead\n", why.c_str());
}

// Empty when the helper can be started, else why not.
std::string unavailableReason(std::string& helper) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return "no display (DISPLAY is not set)";
    helper = dialogHelperPath();
    if (helper.empty()) return "the dialog helper cannot be located";
    if (::access(helper.c_str(), X_OK) != 0) return "the dialog helper " + helper + " is missing";
    return {};
}

// Seconds to wait for an answer; 0 waits for as long as the user takes.
int answerTimeoutMs() {
    const char* value = std::getenv("ORVEX_DIALOG_TIMEOUT");
    int32_t seconds = 0;
    // Text that is not a number, zero and negative values all mean no limit. The result is in
    // milliseconds, and the cap of one day keeps the product within int: 86400 * 1000 is
    // 86,400,000.
    if (value == nullptr || !parseInt32(value, seconds) || seconds <= 0) return 0;
    return seconds > 86400 ? 86400 * 1000 : seconds * 1000;
}

long long nowMs() {
    // The monotonic clock keeps a change of the system time from moving the deadline.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Starts the helper with args, collects what it writes on standard output and
// waits for it to end. True when it ended with status 0; otherwise why says
// what went wrong.
bool runHelper(const std::string& helper, const std::vector<std::string>& args, std::string& output, std::string& why) {
    int pipeEnds[2];
    // Close-on-exec keeps stray copies of the pipe out of the programs this process starts; an
    // extra write end held open elsewhere would delay the end of output. The dup2 below gives the
    // helper a standard output without that flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        why = std::string("the dialog helper cannot be started (") + std::strerror(errno) + ")";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // argv points into helper and args, which must stay unchanged until posix_spawn returns.
    argv.push_back(const_cast<char*>(helper.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below uses spawned and not
    // errno.
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed before reading, or read would never report end of
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        why = "the dialog helper " + helper + " cannot be started (" + std::strerror(spawned) + ")";
        return false;
    }

    const int timeoutMs = answerTimeoutMs();
    // One deadline covers the whole exchange: each round waits for what is left of it, so output
    // arriving in pieces does not extend it. It has no effect when timeoutMs is 0.
    const long long deadline = nowMs() + timeoutMs;
    bool timedOut = false, overflow = false;
    std::array<char, 512> buffer;
    while (true) {
        int waitMs = -1;
        if (timeoutMs > 0) {
            const long long left = deadline - nowMs();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            waitMs = static_cast<int>(left);
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;  // the deadline is checked above
        const ssize_t got = ::read(pipeEnds[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of output: the helper is ending
        // Past the limit the loop keeps reading and drops the data, so the helper does not block
        // on a full pipe and can still end.
        if (output.size() + static_cast<size_t>(got) > kMaxAnswerBytes)
            overflow = true;
        else
            output.append(buffer.data(), static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    // The kill comes before waitpid, which would otherwise block for as long as the window stays
    // open.
    if (timedOut) ::kill(pid, SIGKILL);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Tested before the exit status, which after the kill would read as a failure by signal.
    if (timedOut) {
        why = "the dialog was not answered within " + std::to_string(timeoutMs / 1000) + " s";
        return false;
    }
    if (overflow) {
        why = "the dialog helper's answer is too long";
        return false;
    }
    // A host that reaps its children itself leaves nothing to wait for; the
    // answer then speaks for the helper.
    if (waited < 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperNoDisplay)
        why = "the dialog helper cannot open the display";
    else if (WIFEXITED(status))
        why = "the dialog helper failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    else
        why = "the dialog helper failed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ")";
    return false;
}

bool validCheckState(int32_t state) { return state == kUnchecked || state == kChecked; }

class HelperDialogDriver final : public DialogDriver {
public:
    DialogDriver* fallback = nullptr;

    int32_t runModal(ModalDialog& dialog) override;
    void setCheck(int32_t controlId, int32_t state) override;
    int32_t getCheck(int32_t controlId) override;
    void endDialog(int32_t result) override;

private:
    // Set from before onInitDialog until the handlers have returned; null while the fallback runs.
    const DialogTemplate* running_ = nullptr;
    // Indexed by the control's position in the template, not by its id: a check box at controls[3]
    // keeps its state in checks_[3].
    std::array<int32_t, kMaxDialogChecks> checks_{};
    bool ended_ = false;
    int32_t result_ = kIdCancel;
    // While the fallback runs a dialog in the helper's place.
    DialogDriver* stand_in_ = nullptr;

    int findCheckBox(int32_t controlId) const;
    int32_t runFallback(ModalDialog& dialog, const std::string& why);
    bool ask(const std::string& helper, std::string& why, DialogAnswer& answer) const;
};

int HelperDialogDriver::findCheckBox(int32_t controlId) const {
    if (running_ == nullptr || controlId == kNoControlId) return -1;
    for (size_t i = 0; i < running_->controls.size() && i < kMaxDialogChecks; ++i)
        if (running_->controls[i].id == controlId && running_->controls[i].kind == ControlKind::kAutoCheckBox)
            return static_cast<int>(i);
    return -1;
}

void HelperDialogDriver::setCheck(int32_t controlId, int32_t state) {
    // While the fallback runs the dialog, the check states are its own, so the call is passed on.
    if (stand_in_ != nullptr) return stand_in_->setCheck(controlId, state);
    const int i = findCheckBox(controlId);
    if (i >= 0) checks_[static_cast<size_t>(i)] = state;
}

int32_t HelperDialogDriver::getCheck(int32_t controlId) {
    if (stand_in_ != nullptr) return stand_in_->getCheck(controlId);
    const int i = findCheckBox(controlId);
    return i >= 0 ? checks_[static_cast<size_t>(i)] : kUnchecked;
}

void HelperDialogDriver::endDialog(int32_t result) {
    if (stand_in_ != nullptr) return stand_in_->endDialog(result);
    // The first result stands; later calls for the same dialog are ignored.
    if (running_ == nullptr || ended_) return;
    ended_ = true;
    result_ = result;
}

int32_t HelperDialogDriver::runFallback(ModalDialog& dialog, const std::string& why) {
    if (!why.empty()) explainFallback(why);
    // Set before the fallback runs, so that calls the handlers make on this driver reach it and a
    // nested runModal is refused.
    stand_in_ = fallback;
    const int32_t result = stand_in_->runModal(dialog);
    stand_in_ = nullptr;
    return result;
}

// Shows the running template with the current check states; true with the
// helper's answer, false with the reason it gave none.
bool HelperDialogDriver::ask(const std::string& helper, std::string& why, DialogAnswer& answer) const {
    std::vector<std::string> args = {"dialog", std::to_string(running_->id)};
    for (size_t i = 0; i < running_->controls.size() && i < kMaxDialogChecks; ++i)
        if (running_->controls[i].kind == ControlKind::kAutoCheckBox)
            args.push_back(formatCheckArgument({running_->controls[i].id, checks_[i]}));
    std::string output;
    if (!runHelper(helper, args, output, why)) return false;
    bool valid = parseAnswer(output, answer) && (answer.pressed == kIdOk || answer.pressed == kIdCancel);
    // Every id must belong to a check box of the running template; runModal relies on this when it
    // indexes checks_ without testing for -1.
    for (size_t i = 0; valid && i < answer.checkCount; ++i)
        valid = findCheckBox(answer.checks[i].id) >= 0 && validCheckState(answer.checks[i].state);
    if (!valid) why = "the dialog helper's answer is malformed";
    return valid;
}

int32_t HelperDialogDriver::runModal(ModalDialog& dialog) {
    if (running_ != nullptr || stand_in_ != nullptr) return kIdCancel;  // one modal dialog at a time
    if (headlessRequested()) return runFallback(dialog, {});
    std::string helper;
    std::string why = unavailableReason(helper);
    if (!why.empty()) return runFallback(dialog, why);

    running_ = &dialog.dialogTemplate();
    // The driver is reused, so the last dialog's states and result are cleared before onInitDialog
    // sets new ones.
    checks_.fill(kUnchecked);
    ended_ = false;
    result_ = kIdCancel;
    dialog.onInitDialog();
    DialogAnswer answer;
    if (!ask(helper, why, answer)) {
        // The fallback starts the same dialog object afresh, although onInitDialog has already run
        // on it here.
        running_ = nullptr;
        return runFallback(dialog, why);
    }
    // Stored before the handlers run, so getCheck gives them what the user left. A check box the
    // answer omits keeps the state it was sent with.
    for (size_t i = 0; i < answer.checkCount; ++i)
        checks_[static_cast<size_t>(findCheckBox(answer.checks[i].id))] = answer.checks[i].state;
    if (answer.pressed == kIdOk)
        dialog.onOk();
    else
        dialog.onCancel();
    // A handler that did not end the dialog: the window is gone all the same.
    if (!ended_) endDialog(answer.pressed);
    running_ = nullptr;
    return result_;
}

class HelperMessageBox final : public MessageBox {
public:
    MessageBox* fallback = nullptr;
    void show(const char* text) override;
};

void HelperMessageBox::show(const char* text) {
    if (headlessRequested()) return fallback->show(text);
    std::string helper;
    std::string why = unavailableReason(helper);
    if (why.empty()) {
        std::string output;
        DialogAnswer answer;
        if (runHelper(helper, {"message", text}, output, why)) {
            // A message box has no check boxes and can only answer OK, so any other answer counts
            // as malformed and the fallback shows the text.
            if (parseAnswer(output, answer) && answer.pressed == kIdOk && answer.checkCount == 0) return;
            why = "the dialog helper's answer is malformed";
        }
    }
    explainFallback(why);
    fallback->show(text);
}

}  // namespace

DialogDriver& helperDialogDriver(DialogDriver& fallback) {
    // One driver serves the whole process: a later call replaces the fallback for earlier callers
    // too. The fallback is not owned and must outlive its use here.
    static HelperDialogDriver driver;
    driver.fallback = &fallback;
    return driver;
}

MessageBox& helperMessageBox(MessageBox& fallback) {
    static HelperMessageBox box;
    box.fallback = &fallback;
    return box;
}

std::string dialogHelperPath() {
    const char* configured = std::getenv("ORVEX_DIALOG_HELPER");
    if (configured != nullptr && *configured != '\0') return configured;
    Dl_info info{};
    // Looking up this function's own address gives the file that contains this code, which for a
    // shared library is the library and not the host program.
    if (::dladdr(reinterpret_cast<void*>(&dialogHelperPath), &info) == 0 || info.dli_fname == nullptr ||
        *info.dli_fname == '\0')
        return {};
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    // "/opt/a/plugin.so" gives the folder "/opt/a"; a name without a slash gives the current
    // directory.
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    return folder + "/" + kDialogHelperName;
}

}  // namespace orvex::platform
