// A small Windows host for the end-to-end tests under Wine: it loads gpu.dll
// with LoadLibrary as an emulator host does and drives it with its real
// backends (DirectDraw on a window of its own, the registry, the resource
// dialogs, MessageBox). Dialogs and message boxes are driven through their
// windows from a second thread: found by caption, their controls checked by id,
// text and state, then closed with BM_CLICK. Exits 0 when every check held.
//
//   win32_host demo OUT FRAMES         plays FRAMES demo frames, checkpoint 1,
//                                      closes, reopens, one more frame,
//                                      checkpoint 2, shuts down. At checkpoint k
//                                      it writes OUT/ready-k and waits for
//                                      OUT/shot-k (the screenshot taken); with
//                                      the headless display (ORVEX_PLATFORM=
//                                      headless, ORVEX_CAPTURE_DIR=OUT) it copies
//                                      the frame just shown to OUT/checkpoint-k.png.
//   win32_host configure ok|cancel H V GPUinit, then GPUconfigure: the boxes must
//                                      show H and V (0 or 1); presses OK or Cancel.
//   win32_host about                   GPUabout: checks the About dialog, presses OK.
//   win32_host bad-window              GPUopen without a window handle: "Direct
//                                      Draw init fail!" and -1, then GPUopen on a
//                                      real window succeeds.
//   win32_host compare SCREEN FRAME    SCREEN (an X screenshot) and FRAME (a
//                                      headless frame), both binary PPM: equal
//                                      pixel for pixel once each channel is taken
//                                      back to the five bits video memory holds.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "resources/dialogs.h"
#include "tools/demo_scene.h"
#include "tools/host_calls.h"
#include "tools/plugin_loader.h"

namespace fs = std::filesystem;
using namespace orvex;
using namespace orvex::tools;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "win32_host: FAILED: %s\n", what.c_str());
}

std::string windowText(HWND window) {
    char buffer[512] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

// Dispatches this thread's window messages, so that the windows stay responsive.
void pumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

HWND createHostWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OrvexTestHost";
    // No background brush: the window never paints over what DirectDraw shows.
    windowClass.hbrBackground = nullptr;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "OrvexTestHost", "Orvex test host", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    pumpMessages();
    return window;
}

// Runs inspect on the first top-level dialog window with that caption owned by
// this process, from a second thread, while the main thread runs the modal call.
class DialogWatcher {
public:
    DialogWatcher(const char* caption, std::function<void(HWND)> inspect)
        : caption_(caption), inspect_(std::move(inspect)), thread_([this] { run(); }) {}
    ~DialogWatcher() { thread_.join(); }
    bool found() const { return found_; }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            HWND dialog = FindWindowA("#32770", caption_.c_str());
            DWORD process = 0;
            if (dialog != nullptr && GetWindowThreadProcessId(dialog, &process) != 0 &&
                process == GetCurrentProcessId() && IsWindowVisible(dialog)) {
                found_ = true;
                inspect_(dialog);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "win32_host: no window \"%s\" appeared\n", caption_.c_str());
    }

    std::string caption_;
    std::function<void(HWND)> inspect_;
    std::atomic<bool> found_{false};
    std::thread thread_;
};

void click(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    check(button != nullptr, "button " + std::to_string(id) + " exists");
    if (button != nullptr) SendMessageA(button, BM_CLICK, 0, 0);
}

// Every control of the template is there with its id, text and enabled state.
void checkControls(HWND dialog, const DialogTemplate& t) {
    check(windowText(dialog) == t.caption, std::string("caption ") + t.caption);
    for (const DialogControl& c : t.controls) {
        if (c.id == kNoControlId) continue;
        HWND control = GetDlgItem(dialog, c.id);
        const std::string name = "control " + std::to_string(c.id);
        check(control != nullptr, name + " exists");
        if (control == nullptr) continue;
        check(windowText(control) == c.text, name + " reads \"" + c.text + "\", not \"" + windowText(control) + "\"");
        check((IsWindowEnabled(control) == FALSE) == c.disabled, name + (c.disabled ? " disabled" : " enabled"));
    }
}

bool loadPlugin(Plugin& plugin) {
    std::string error;
    const std::string path = executableFolder() + "\\gpu.dll";
    if (!plugin.load(path, error)) {
        std::fprintf(stderr, "win32_host: %s\n", error.c_str());
        return false;
    }
    return true;
}

// At checkpoint k: the headless display's frame just shown is kept as
// checkpoint-k.png; on a screen, the script is told to take its screenshot and
// this waits until it has.
void checkpoint(const fs::path& out, int k) {
    if (const char* capture = std::getenv("ORVEX_CAPTURE_DIR"); capture != nullptr && *capture != '\0') {
        fs::path latest;
        for (const auto& entry : fs::directory_iterator(capture)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("frame-", 0) == 0 && (latest.empty() || name > latest.filename().string()))
                latest = entry.path();
        }
        check(!latest.empty(), "a frame was captured");
        std::error_code ec;
        if (!latest.empty())
            fs::copy_file(latest, out / ("checkpoint-" + std::to_string(k) + ".png"),
                          fs::copy_options::overwrite_existing, ec);
        return;
    }
    std::ofstream(out / ("ready-" + std::to_string(k))) << "ready\n";
    const fs::path shot = out / ("shot-" + std::to_string(k));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(shot) && std::chrono::steady_clock::now() < deadline) {
        pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    check(fs::exists(shot), "screenshot " + std::to_string(k) + " was taken");
}

int demo(const fs::path& out, int frames) {
    Plugin plugin;
    if (!loadPlugin(plugin)) return 1;
    HostCalls gpu(plugin.exports(), nullptr);
    // The headless display needs no window (and Wine without X has none to give).
    const char* capture = std::getenv("ORVEX_CAPTURE_DIR");
    const bool headless = capture != nullptr && *capture != '\0';
    HWND window = headless ? nullptr : createHostWindow();
    check(headless || window != nullptr, "the host window exists");
    check(gpu.init() == 0, "GPUinit returns 0");
    check(gpu.open(window) == 0, "GPUopen returns 0");
    if (failures != 0) return 1;

    DemoScene scene(gpu, frames + 1);
    scene.setup();
    for (int n = 0; n < frames; ++n) {
        scene.frame(n);
        pumpMessages();
    }
    checkpoint(out, 1);

    check(gpu.close() == 0, "GPUclose returns 0");
    check(gpu.open(window) == 0, "GPUopen after GPUclose returns 0");
    scene.frame(frames);
    pumpMessages();
    checkpoint(out, 2);

    check(gpu.close() == 0, "the second GPUclose returns 0");
    check(gpu.shutdown() == 0, "GPUshutdown returns 0");
    plugin.unload();
    if (window != nullptr) DestroyWindow(window);
    return failures == 0 ? 0 : 1;
}

int configure(bool pressOk, int horizontal, int vertical) {
    Plugin plugin;
    if (!loadPlugin(plugin)) return 1;
    const PluginExports& fn = plugin.exports();
    check(fn.init() == 0, "GPUinit returns 0");
    int32_t result = -1;
    {
        DialogWatcher watcher(kConfigDialog.caption, [&](HWND dialog) {
            checkControls(dialog, kConfigDialog);
            const auto state = [&](int id) { return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0); };
            check(state(kIdHorizontalLines) == horizontal, "box 1000 shows " + std::to_string(horizontal));
            check(state(kIdVerticalLines) == vertical, "box 1001 shows " + std::to_string(vertical));
            check(state(kIdSnapshotAtClose) == BST_UNCHECKED, "box 1004 shows 0");
            click(dialog, pressOk ? IDOK : IDCANCEL);
        });
        result = fn.configure();
        check(watcher.found(), "the configuration dialog was shown");
    }
    check(result == 0, "GPUconfigure returns 0");
    fn.shutdown();
    return failures == 0 ? 0 : 1;
}

int about() {
    Plugin plugin;
    if (!loadPlugin(plugin)) return 1;
    {
        DialogWatcher watcher(kAboutDialog.caption, [&](HWND dialog) {
            checkControls(dialog, kAboutDialog);
            // The static texts, which have no id of their own, in template order.
            std::vector<std::string> texts;
            for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
                if (GetDlgCtrlID(child) != IDOK) texts.push_back(windowText(child));
            std::string want;
            for (const char* p = kAboutText; *p != '\0'; ++p) want += *p == '\n' ? "\r\n" : std::string(1, *p);
            check(texts.size() == 2, "two static controls");
            if (texts.size() == 2) {
                // Static controls may keep a bare line feed or the pair.
                check(texts[0] == kAboutText || texts[0] == want, "the About text, not \"" + texts[0] + "\"");
                check(texts[1] == "GPU Software Renderer", "the frame's title");
            }
            click(dialog, IDOK);
        });
        plugin.exports().about();
        check(watcher.found(), "the About dialog was shown");
    }
    return failures == 0 ? 0 : 1;
}

int badWindow() {
    Plugin plugin;
    if (!loadPlugin(plugin)) return 1;
    HostCalls gpu(plugin.exports(), nullptr);
    check(gpu.init() == 0, "GPUinit returns 0");
    int boxes = 0;
    int32_t result = 0;
    {
        DialogWatcher watcher("Orvex GPU", [&](HWND box) {
            ++boxes;
            std::string text;
            HWND ok = nullptr;
            for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                char name[64] = {};
                GetClassNameA(child, name, sizeof name);
                if (_stricmp(name, "Static") == 0 && !windowText(child).empty()) text = windowText(child);
                if (_stricmp(name, "Button") == 0 && IsWindowVisible(child)) ok = child;
            }
            check(text == "Direct Draw init fail!", "the message box reads \"Direct Draw init fail!\", not \"" + text + "\"");
            check(ok != nullptr && windowText(ok) == "OK", "the message box has an OK button");
            if (ok != nullptr) SendMessageA(ok, BM_CLICK, 0, 0);
        });
        // No window at all: exclusive full-screen cooperation needs one.
        result = gpu.open(nullptr);
        check(watcher.found(), "the message box was shown");
    }
    check(result == -1, "GPUopen without a window returns -1, not " + std::to_string(result));
    check(boxes == 1, "one message box");

    HWND window = createHostWindow();
    check(gpu.open(window) == 0, "a later GPUopen on a real window returns 0");
    check(gpu.close() == 0, "GPUclose returns 0");
    check(gpu.shutdown() == 0, "GPUshutdown returns 0");
    plugin.unload();
    DestroyWindow(window);
    return failures == 0 ? 0 : 1;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The next header field of a PPM, past white space and # comments.
std::string ppmField(std::istream& in) {
    std::string field;
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == '#' && field.empty()) {
            while (c != EOF && c != '\n') c = in.get();
        } else if (std::isspace(c)) {
            if (!field.empty()) break;
        } else {
            field += static_cast<char>(c);
        }
    }
    return field;
}

// A binary PPM with a maximum of 255.
bool readPpm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    const std::string magic = ppmField(in);
    image.width = std::atoi(ppmField(in).c_str());
    image.height = std::atoi(ppmField(in).c_str());
    const int maximum = std::atoi(ppmField(in).c_str());
    if (!in || magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0) return false;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    return static_cast<size_t>(in.gcount()) == image.rgb.size();
}

// Video memory holds five bits per channel. The headless frame widens them to
// eight by repeating the top bits; the screen shows the DirectDraw surface
// (R5G6B5 on a 16-bit display, X8R8G8B8 on a 32-bit one) widened however the X
// server's visual does it. Both must give back the same five bits everywhere,
// and the screen must widen each five-bit value one way only.
int compare(const std::string& screenPath, const std::string& framePath) {
    Image screen, frame;
    if (!readPpm(screenPath, screen) || !readPpm(framePath, frame)) {
        std::fprintf(stderr, "win32_host: cannot read %s or %s as PPM\n", screenPath.c_str(), framePath.c_str());
        return 1;
    }
    if (screen.width < frame.width || screen.height < frame.height) {
        std::fprintf(stderr, "win32_host: the screen is smaller than the frame\n");
        return 1;
    }
    int widened[3][32];
    std::memset(widened, -1, sizeof widened);
    long differ = 0, inconsistent = 0, lit = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const uint8_t* f = &frame.rgb[(static_cast<size_t>(y) * frame.width + x) * 3];
            const uint8_t* s = &screen.rgb[(static_cast<size_t>(y) * screen.width + x) * 3];
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                const int five = f[c] >> 3;
                if ((s[c] >> 3) != five) same = false;
                if (widened[c][five] < 0) widened[c][five] = s[c];
                else if (widened[c][five] != s[c]) ++inconsistent;
            }
            if (f[0] | f[1] | f[2]) ++lit;
            if (!same && differ++ < 5)
                std::fprintf(stderr, "win32_host: (%d, %d) screen %02X%02X%02X, frame %02X%02X%02X\n", x, y, s[0], s[1],
                             s[2], f[0], f[1], f[2]);
        }
    }
    std::printf("compare  %ld of %d pixels differ, %ld widened inconsistently, %ld lit\n", differ,
                frame.width * frame.height, inconsistent, lit);
    check(differ == 0, "the screen shows the headless frame");
    check(inconsistent == 0, "each channel value is widened one way");
    check(lit > frame.width * frame.height / 20, "the frame shows something");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "demo" && argc == 4) return demo(argv[2], std::atoi(argv[3]));
    if (command == "configure" && argc == 5)
        return configure(std::strcmp(argv[2], "ok") == 0, std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "about" && argc == 2) return about();
    if (command == "bad-window" && argc == 2) return badWindow();
    if (command == "compare" && argc == 4) return compare(argv[2], argv[3]);
    std::fprintf(stderr, "usage: win32_host demo OUT FRAMES | configure ok|cancel H V | about | bad-window | compare SCREEN FRAME\n");
    return 2;
}
