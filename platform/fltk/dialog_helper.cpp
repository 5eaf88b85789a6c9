// orvex-dialogs: the plug-in's dialogs and message boxes on a Linux desktop.
// The plug-in starts it and waits for its answer, so that no toolkit runs in
// the host's process; see platform/fltk/dialog_protocol.h for what it is told
// and what it answers.
#include <FL/Fl.H>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fltk/dialog_protocol.h"
#include "platform/fltk/fltk_dialogs.h"

using namespace orvex;
using namespace orvex::platform;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: %s dialog TEMPLATE-ID [CONTROL-ID=CHECK-STATE]...\n"
                 "       %s message TEXT\n",
                 kDialogHelperName, kDialogHelperName);
    return kHelperUsage;
}

// FLTK's fatal errors (above all "Can't open display") end the helper with a
// status the plug-in recognises.
void fatal(const char* format, ...) {
    std::fprintf(stderr, "%s: ", kDialogHelperName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(kHelperNoDisplay);
}

bool answer(const DialogAnswer& a) {
    const std::string line = formatAnswer(a);
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A dialog outlives no host: when the process that started it ends, so
    // does the helper (also if that happened before this line).
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;
    Fl::fatal = fatal;
    if (argc < 3) return usage();
    if (std::strcmp(argv[1], "message") == 0) {
        if (argc != 3) return usage();
        showMessageWindow(argv[2]);
        DialogAnswer a;
        a.pressed = kIdOk;
        return answer(a) ? 0 : 1;
    }
    if (std::strcmp(argv[1], "dialog") != 0) return usage();
    int32_t id = 0;
    const DialogTemplate* dialog = parseInt32(argv[2], id) ? findDialogTemplate(id) : nullptr;
    if (dialog == nullptr) {
        std::fprintf(stderr, "%s: no dialog template \"%s\"\n", kDialogHelperName, argv[2]);
        return kHelperUsage;
    }
    DialogAnswer a;
    for (int i = 3; i < argc; ++i) {
        if (a.checkCount == kMaxDialogChecks || !parseCheckArgument(argv[i], a.checks[a.checkCount])) {
            std::fprintf(stderr, "%s: bad check state \"%s\"\n", kDialogHelperName, argv[i]);
            return kHelperUsage;
        }
        ++a.checkCount;
    }
    showTemplateDialog(*dialog, a);
    return answer(a) ? 0 : 1;
}
