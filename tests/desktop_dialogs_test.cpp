// The desktop dialogs: the helper's protocol, the layout of the templates in
// pixels, the fall-back to the headless dialogs with one line saying why, and
// on a display (xvfb-run) the real windows driven with xdotool: the
// configuration dialog from a loaded plug-in's GPUconfigure, the About dialog,
// and the message boxes of the display's failure paths. Screenshots are
// compared with a reference the test draws from the templates.
#if defined(ORVEX_HAVE_DIALOG_HELPER)

#  include <dlfcn.h>
#  include <unistd.h>

#  include <cctype>
#  include <chrono>
#  include <cstdio>
#  include <cstdlib>
#  include <future>
#  include <optional>
#  include <sstream>
#  include <string>
#  include <thread>
#  include <vector>

#  include "display/device.h"
#  include "host/plugin_api.h"
#  include "host/settings.h"
#  include "platform/dialog_layout.h"
#  include "platform/file_settings_store.h"
#  include "platform/fltk/dialog_protocol.h"
#  include "platform/fltk/helper_dialogs.h"
#  include "platform/headless/headless_display.h"
#  include "platform/headless/headless_message_box.h"
#  include "platform/message_box.h"
#  include "tests/support/gpu_test.h"
#  include "tests/support/host_support.h"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DialogAnswer;
using platform::PixelRect;

// Sets or unsets environment variables for the life of the object.
class ScopedEnv {
public:
    // Records the value the variable has now before changing it, since getenv's pointer may go
    // stale once setenv runs; that is why the old value is copied into a string. An unset variable
    // is kept as nullopt, distinct from one set to empty text. A null value unsets the variable,
    // and returning *this lets calls be chained.
    ScopedEnv& set(const char* name, const char* value) {
        if (saved_.size() < 16) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
        return *this;
    }
    ~ScopedEnv() {
        // Runs backwards so that a variable set twice ends with its oldest recorded value. If X
        // was a and was set to b and then c, the list holds a, b; undoing b first and a last
        // leaves a, while forward order would leave b.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// --- protocol ---

TEST(DialogProtocol, AnswersParseStrictly) {
    struct Case {
        // A view rather than a C string, because one case carries a NUL inside its text: "1
        // 1000=1" is eight characters, and the explicit length 9 keeps the NUL in. Without the
        // length the view would stop before it and the case would turn into a valid answer.
        std::string_view text;
        bool valid;
        int32_t pressed;
        size_t checks;
    };
    // The valid rows fix the format: the pressed button, then id=value pairs each after exactly
    // one space, with the final newline optional. The rest each break one rule: empty text,
    // doubled or trailing blanks, a missing id or value, a plus sign, trailing letters, a number
    // too big for 32 bits, a repeated id, a second line.
    const Case cases[] = {
        {"1 1000=1 1001=0 1004=0\n", true, 1, 3},
        {"2", true, 2, 0},
        {"1 1000=-1", true, 1, 1},
        {"", false, 0, 0},
        {"\n", false, 0, 0},
        {"ok", false, 0, 0},
        {"1  1000=1", false, 0, 0},
        {"1 1000=1 ", false, 0, 0},
        {"1 1000=", false, 0, 0},
        {"1 =1", false, 0, 0},
        {"1 1000=+1", false, 0, 0},
        {"1 1000=1x", false, 0, 0},
        {"1 1000=99999999999", false, 0, 0},
        {"1 1000=1 1000=0", false, 0, 0},
        {"1\n2\n", false, 0, 0},
        {std::string_view("1 1000=1\0", 9), false, 0, 0},
    };
    for (const Case& c : cases) {
        DialogAnswer answer;
        EXPECT_EQ(platform::parseAnswer(c.text, answer), c.valid) << '"' << std::string(c.text) << '"';
        // A rejected text promises nothing about the answer, so its fields are compared only for
        // the valid rows.
        if (c.valid) {
            EXPECT_EQ(answer.pressed, c.pressed) << c.text;
            EXPECT_EQ(answer.checkCount, c.checks) << c.text;
        }
    }
    std::string many = "1";
    // The <= makes one pair more than the limit. The ids all differ, so the rejection can only
    // come from the count and not from the rule against repeated ids.
    for (int i = 0; i <= static_cast<int>(platform::kMaxDialogChecks); ++i) {
        many += ' ';
        many += std::to_string(i);
        many += "=0";
    }
    DialogAnswer answer;
    EXPECT_FALSE(platform::parseAnswer(many, answer)) << "more check boxes than any template has";

    // A round trip: the exact text pins the wire format, and parsing it again shows that both
    // directions agree. Only the first checkCount entries of the array belong to the answer, so
    // the count has to be set along with them.
    DialogAnswer written;
    written.pressed = kIdCancel;
    written.checks[0] = {kIdHorizontalLines, platform::kChecked};
    written.checks[1] = {kIdSnapshotAtClose, platform::kUnchecked};
    written.checkCount = 2;
    ASSERT_EQ(platform::formatAnswer(written), "2 1000=1 1004=0\n");
    ASSERT_TRUE(platform::parseAnswer(platform::formatAnswer(written), answer));
    EXPECT_EQ(answer.checks[1].id, kIdSnapshotAtClose);
}

// --- layout ---

TEST(DialogLayout, DialogUnitsBecomePixelsOfAnEightPointFont) {
    // Edges round to the nearest pixel, halves away from zero.
    EXPECT_EQ(platform::dialogUnitsToPixelsX(205), 308);  // 307.5
    EXPECT_EQ(platform::dialogUnitsToPixelsY(165), 268);  // 268.125
    EXPECT_EQ(platform::dialogUnitsToPixelsY(4), 7);      // 6.5
    const PixelRect client = platform::clientRect(kConfigDialog);
    EXPECT_EQ(client.width, 476);
    EXPECT_EQ(client.height, 302);
    struct Case {
        const DialogControl& control;
        PixelRect pixels;
    };
    // The left and right edges are converted separately and the size is their difference. For the
    // control at 15,33 sized 111x16, x runs from 22.5 to 189, that is 23 to 189 and so 166 wide;
    // converting the width alone would give 166.5, rounded to 167.
    const Case cases[] = {
        {kConfigControls[0], {308, 268, 75, 23}},   // OK: 205,165 50x14
        {kConfigControls[1], {390, 268, 75, 23}},   // Cancel: 260,165
        {kConfigControls[2], {8, 0, 457, 260}},     // the group box: 5,0 305x160
        {kConfigControls[4], {23, 54, 166, 26}},    // 15,33 111x16: the edges round, not the size
        {kAboutControls[1], {35, 29, 337, 93}},     // the About text: 23,18 225x57
    };
    for (const Case& c : cases) {
        const PixelRect r = platform::controlRect(c.control);
        EXPECT_EQ(r.x, c.pixels.x) << c.control.text;
        EXPECT_EQ(r.y, c.pixels.y) << c.control.text;
        EXPECT_EQ(r.width, c.pixels.width) << c.control.text;
        EXPECT_EQ(r.height, c.pixels.height) << c.control.text;
    }
}

// The two settings as the store holds them (-1: missing).
std::pair<int64_t, int64_t> storedSettings() {
    platform::FileSettingsStore store;
    // The values read are 32-bit unsigned, so in a 64-bit signed pair -1 cannot be mistaken for
    // anything stored. Each half stays -1 when the key cannot be opened or its value is absent.
    std::pair<int64_t, int64_t> values{-1, -1};
    if (platform::SettingsKey* key = store.openKeyForReading(kSettingsKey)) {
        uint32_t value = 0;
        if (store.queryValue(key, kHorizontalLinesValue, &value)) values.first = value;
        if (store.queryValue(key, kVerticalLinesValue, &value)) values.second = value;
        store.closeKey(key);
    }
    return values;
}

// --- without a usable helper: the headless dialogs, and one line on why ---

std::string writeScript(const fs::path& file, const std::string& body) {
    // The shebang line and the execute permission are both needed for the file to be started
    // directly as a program. The path comes back so that a case table can create the script and
    // name it in one expression.
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
}

TEST(DesktopDialogFallback, HeadlessWithOneLineSayingWhy) {
    ScopedConfigHome home;
    const fs::path bin = home.folder() / "bin";
    struct Case {
        const char* label;
        const char* display;
        std::string helper;
        const char* why;
    };
    // The scripts are written while this table is built, so they exist before the first case runs;
    // "absent" is the one path that is never created. In the silent helper, exec makes sleep the
    // helper process itself instead of a child of the shell.
    const std::vector<Case> cases = {
        {"no display", nullptr, "/bin/true", "no display (DISPLAY is not set)"},
        {"no helper", ":99", (bin / "absent").string(), "is missing"},
        {"helper without a display", ":99", writeScript(bin / "nodisplay", "exit 3"), "cannot open the display"},
        {"helper that crashes", ":99", writeScript(bin / "crash", "kill -SEGV $$"), "signal 11"},
        {"helper talking nonsense", ":99", writeScript(bin / "nonsense", "echo yes; echo no"), "malformed"},
        {"helper pressing no button", ":99", writeScript(bin / "nobutton", "echo 7"), "malformed"},
        {"helper naming other controls", ":99", writeScript(bin / "other", "echo 1 1002=1"), "malformed"},
        {"helper that never answers", ":99", writeScript(bin / "silent", "exec sleep 30"), "not answered within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env;
        // A null display unsets DISPLAY, which is the first case. The timeout of one second
        // matters to the helper that never answers: it runs out once for each of the three dialogs
        // below.
        env.set("DISPLAY", c.display).set("ORVEX_DIALOG_HELPER", c.helper.c_str()).set("ORVEX_DIALOG_TIMEOUT", "1");
        env.set("ORVEX_DIALOGS", nullptr).set("ORVEX_HEADLESS_DIALOG", "ok");
        // Only the first setting is in the file, while the plug-in's settings hold 1 and 0.
        // Finding 0 for the second one afterwards, and not the -1 of a missing value, proves that
        // OK wrote both.
        writeFile(home.settingsFile(), "H Lines=1\n");
        settings = {1, 0};
        platform::clearShownMessageBoxes();

        testing::internal::CaptureStderr();
        platform::showMessageBox("first");
        platform::showMessageBox("second");
        EXPECT_EQ(GPUconfigure(), 0);
        const std::string errors = testing::internal::GetCapturedStderr();

        EXPECT_EQ(platform::shownMessageBoxes(), (std::vector<std::string>{"first", "second"}));
        // The headless dialog ran the dialog logic: OK stored both settings.
        EXPECT_EQ(storedSettings(), std::make_pair(int64_t{1}, int64_t{0}));
        // One line each time, saying why.
        size_t reasons = 0;
        // Each line containing the reason adds one. Two message boxes and one configuration dialog
        // make three, so a reason given only once, or repeated for one dialog, fails the count.
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);) reasons += line.find(c.why) != std::string::npos;
        EXPECT_EQ(reasons, 3u) << errors;
    }
}

// Asked for, the headless dialogs need no reason and give none.
TEST(DesktopDialogFallback, HeadlessOnRequestIsQuiet) {
    ScopedEnv env;
    // The display and the helper path are both set to values that would give a reason to complain
    // if the helper were tried. The exact comparison below therefore also shows that the request
    // is honoured before either is looked at.
    env.set("ORVEX_DIALOGS", "headless").set("DISPLAY", ":99").set("ORVEX_DIALOG_HELPER", "/nonexistent");
    platform::clearShownMessageBoxes();
    testing::internal::CaptureStderr();
    platform::showMessageBox("quiet");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "orvex message: quiet\n");
}

// --- on a display ---

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    // Pixels lie row by row from the top left. There is no range check, so x and y must be inside
    // the image; Reference::compare makes sure the sizes agree before it reads any pixel.
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Returns what the command wrote to standard output, binary data included. The exit status is
// dropped and a command that cannot be started yields an empty string, so callers judge success by
// the text alone.
std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// The shell's "command -v" exits with 0 only when it finds the name, and system() passes that on
// as 0.
bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The window's pixels, through xwd and ImageMagick's convert as binary PPM.
bool grab(const std::string& window, Image& image) {
    const std::string ppm = runCommand("xwd -silent -id " + window + " 2>/dev/null | convert xwd:- ppm:- 2>/dev/null");
    // The header: magic, width, height, largest value, with # comments
    // (xwd names the window in one).
    size_t at = 0;
    // Skips blanks and whole # comments, then returns the next run of non-blank characters and
    // leaves the position just behind it. At the end of the data it returns an empty string, so a
    // failed pipeline shows up as a wrong magic value below.
    auto token = [&]() {
        while (at < ppm.size()) {
            if (ppm[at] == '#')
                while (at < ppm.size() && ppm[at] != '\n') ++at;
            else if (std::isspace(static_cast<unsigned char>(ppm[at])))
                ++at;
            else
                break;
        }
        const size_t start = at;
        while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        return ppm.substr(start, at - start);
    };
    // Declarators in one declaration are initialised from left to right, so the four calls read
    // the header fields in file order. As arguments of one function call their order would not be
    // fixed.
    const std::string magic = token(), width = token(), height = token(), maxValue = token();
    // Exactly one character is skipped, not a run of blanks: the pixel bytes start right after it,
    // and a first byte of 0x20 or 0x0A is colour, not spacing.
    ++at;  // the one blank after the header
    if (magic != "P6" || maxValue != "255") return false;
    image.width = std::atoi(width.c_str());
    image.height = std::atoi(height.c_str());
    if (image.width <= 0 || image.height <= 0) return false;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    const size_t start = at;
    // Catches an image cut short before the loop reads it. A configuration dialog of 476x302 needs
    // 143752 pixels, or 431256 bytes after the header.
    if (ppm.size() < start + pixels * 3) return false;
    image.rgb.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        // Read as unsigned bytes because char may be signed, and a channel of 0x80 or more would
        // then spill its sign into the higher ones. The bytes FF 80 00 become 0xFF8000.
        const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + start + i * 3);
        image.rgb[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    return true;
}

// One control as the helper describes it, from a line of nine tab-separated fields: id, kind, x,
// y, width, height, active, check state and text. The defaults also serve as the blank control
// that control() hands out for an unknown id.
struct ShownControl {
    int32_t id = 0;
    std::string kind;
    PixelRect rect{};
    bool active = false;
    int32_t check = 0;
    std::string text;
};

struct ShownWindow {
    std::string caption;
    int width = 0;
    int height = 0;
    std::vector<ShownControl> controls;
    // Gives the first control with the id, or null. The pointer leads into the controls vector and
    // is valid only while that is left unchanged.
    const ShownControl* find(int32_t id) const {
        for (const ShownControl& c : controls)
            if (c.id == id) return &c;
        return nullptr;
    }
};

std::string unescape(const std::string& text) {
    std::string out;
    // Captions and texts arrive escaped because a raw tab or newline would split a field or a
    // line. Backslash n and backslash t become the real characters, any other escaped character
    // stands for itself, so a doubled backslash gives one, and a lone backslash at the very end is
    // kept.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Keeps empty fields, so a line with n tabs always gives n + 1 entries: "a", tab, tab, "b"
    // gives three. The field counts in parseShown rely on this, since a control with no text must
    // still give nine.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Expects a header line of "window", caption, width and height, then one line per control, and
// refuses a wrong number of fields. Controls are appended, so shown must be empty on entry;
// waitForWindow clears it first.
bool parseShown(const std::string& text, ShownWindow& shown) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return false;
    auto head = splitTabs(line);
    if (head.size() != 4 || head[0] != "window") return false;
    shown.caption = unescape(head[1]);
    shown.width = std::stoi(head[2]);
    shown.height = std::stoi(head[3]);
    while (std::getline(in, line)) {
        auto f = splitTabs(line);
        if (f.size() != 9) return false;
        ShownControl c;
        c.id = std::stoi(f[0]);
        c.kind = f[1];
        c.rect = {std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5])};
        c.active = f[6] == "1";
        c.check = std::stoi(f[7]);
        c.text = unescape(f[8]);
        shown.controls.push_back(c);
    }
    return true;
}

// The right and bottom edges are outside: a rectangle at x 308 with width 75 covers columns 308 to
// 382.
bool inside(const PixelRect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// The reference rendering of a template: its background, and per control the
// rectangle it owns and the lines its frame must draw. A screenshot matches it
// when it has the template's size, ink (pixels other than the background) only
// inside the controls' rectangles, ink in every control, and nearly every
// pixel of each frame line inked. Texts are placed by the toolkit; what they
// say is checked from the widgets (ShownWindow).
struct Reference {
    int width = 0;
    int height = 0;
    std::vector<PixelRect> owned;
    // Runs parallel to owned: entry i of both belongs to control i of the template. The text is a
    // pointer to the template's own string, used in reports, so the template must outlive the
    // Reference.
    std::vector<std::pair<const char*, std::vector<std::pair<int, int>>>> frames;  // text, pixels

    explicit Reference(const DialogTemplate& t) {
        const PixelRect client = platform::clientRect(t);
        width = client.width;
        height = client.height;
        for (const DialogControl& c : t.controls) {
            const PixelRect r = platform::controlRect(c);
            owned.push_back(r);
            std::vector<std::pair<int, int>> line;
            const bool framed = c.kind == ControlKind::kDefaultPushButton || c.kind == ControlKind::kPushButton ||
                                (c.kind == ControlKind::kCenteredText && c.sunkenEdge);
            if (framed) {
                // Corners enter the list from both loops and count twice, both in the total and in
                // what is found drawn. A 75x23 button gives 2 * 75 + 2 * 23 = 196 points.
                for (int x = r.x; x < r.x + r.width; ++x) line.insert(line.end(), {{x, r.y}, {x, r.y + r.height - 1}});
                for (int y = r.y; y < r.y + r.height; ++y) line.insert(line.end(), {{r.x, y}, {r.x + r.width - 1, y}});
            } else if (c.kind == ControlKind::kGroupBox) {
                // Below the caption: both sides and the bottom.
                for (int x = r.x; x < r.x + r.width; ++x) line.push_back({x, r.y + r.height - 1});
                // The sides start one font height down and the top edge is left out, because the
                // caption takes up part of that strip.
                for (int y = r.y + platform::kDialogFontPixels; y < r.y + r.height; ++y)
                    line.insert(line.end(), {{r.x, y}, {r.x + r.width - 1, y}});
            }
            // Added for every control, with an empty list for kinds without a frame, to stay in
            // step with owned. An empty list passes the frame check, as 0 < 0 is false.
            frames.push_back({c.text, line});
        }
    }

    // Empty when the screenshot matches; otherwise what differs.
    std::string compare(const Image& shot) const {
        if (shot.width != width || shot.height != height)
            return "screenshot is " + std::to_string(shot.width) + "x" + std::to_string(shot.height) + ", not " +
                   std::to_string(width) + "x" + std::to_string(height);
        // The bottom right pixel supplies the background colour, so no control of a template may
        // cover it. Taking it from the screenshot avoids fixing a colour that depends on the
        // toolkit.
        const uint32_t background = shot.at(width - 1, height - 1);
        std::string report;
        int stray = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                bool owned_ = false;
                for (const PixelRect& r : owned) owned_ = owned_ || inside(r, x, y);
                // Only the first three stray pixels are written out, to keep the report short; one
                // is enough to make it non-empty and so a mismatch.
                if (!owned_ && shot.at(x, y) != background && ++stray <= 3)
                    report += "ink outside every control at " + std::to_string(x) + "," + std::to_string(y) + "; ";
            }
        for (size_t i = 0; i < owned.size(); ++i) {
            const PixelRect& r = owned[i];
            // Counts everything inside the rectangle, including controls that lie within a group
            // box. Ink alone thus does not prove that the group box itself was drawn; its frame
            // lines are checked for that.
            int ink = 0;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) ink += shot.at(x, y) != background;
            if (ink == 0) report += std::string("nothing drawn for \"") + frames[i].first + "\"; ";
            const auto& line = frames[i].second;
            size_t drawn = 0;
            for (auto [x, y] : line) drawn += shot.at(x, y) != background;
            // Whole-number form of "less than 90 percent". Of the 196 points of a 75x23 button 177
            // suffice (1770 against 1764) and 176 do not, which leaves room for rounded corners or
            // a gap.
            if (drawn * 10 < line.size() * 9)
                report += std::string("frame of \"") + frames[i].first + "\" drawn at " + std::to_string(drawn) + " of " +
                          std::to_string(line.size()) + " pixels; ";
        }
        return report;
    }
};

// The pixels where a check box draws its box: a square of about the font's
// size at the left, centred from top to bottom. Two disabled boxes in the same
// state look the same there.
std::vector<uint32_t> checkBoxPixels(const Image& shot, const PixelRect& r) {
    const int side = platform::kDialogFontPixels + 2, top = r.y + (r.height - side) / 2;
    std::vector<uint32_t> pixels;
    // Always the same order and the same square size, so the results for two check boxes can be
    // compared directly as vectors.
    for (int y = top; y < top + side; ++y)
        for (int x = r.x; x < r.x + side; ++x) pixels.push_back(shot.at(x, y));
    return pixels;
}

class DesktopDialogTest : public GpuTest {
protected:
    ScopedConfigHome home;
    // Declared after home and therefore destroyed before it: the variables set through env are put
    // back while the folder that describeFile lies in still has its owner.
    ScopedEnv env;
    fs::path describeFile;

    void SetUp() override {
        GpuTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        // A skip in SetUp keeps the test body from running, so the bodies can count on a display
        // and on the tools.
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display (run under xvfb-run)";
        if (!haveTool("xdotool") || !haveTool("xwd") || !haveTool("convert"))
            GTEST_SKIP() << "needs xdotool, xwd and ImageMagick";
        describeFile = home.folder() / "shown.txt";
        // Every wait is bounded: a dialog nobody answers closes after 20 s.
        env.set("ORVEX_DIALOGS", nullptr).set("ORVEX_DIALOG_TIMEOUT", "20");
        env.set("ORVEX_DIALOG_DESCRIBE", describeFile.c_str()).set("ORVEX_DISPLAY", nullptr);
        ASSERT_TRUE(windowsGone()) << "a helper window is left over";
    }

    // The X server removes a helper's windows a moment after the helper has
    // ended; the next dialog must not be mistaken for the last one.
    static bool windowsGone() {
        // Searches without --onlyvisible, unlike waitForWindow, so a window that is hidden but not
        // yet destroyed still counts as present. Polls every 20 ms for up to five seconds.
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms))
            if (runCommand("xdotool search --class orvex-dialogs 2>/dev/null").empty()) return true;
        return false;
    }

    // Waits for the helper's window and what it shows.
    bool waitForWindow(std::string& window, ShownWindow& shown) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms)) {
            const std::string found = runCommand("xdotool search --onlyvisible --class orvex-dialogs 2>/dev/null");
            const std::optional<std::string> text = readFile(describeFile);
            // Both signs are needed: a visible window to click on and the description to check it
            // against. A description left from an earlier dialog would satisfy the second at once,
            // so tests that open several dialogs delete the file before each.
            if (found.empty() || !text) continue;
            // xdotool prints one window id per line; the first is used.
            window = found.substr(0, found.find('\n'));
            shown = {};
            return parseShown(*text, shown);
        }
        return false;
    }

    // The screenshot, once it matches the reference (drawing may lag the
    // window's appearance), or the last one taken with what still differs.
    std::string screenshotDifference(const std::string& window, const DialogTemplate& t, Image& shot) {
        const Reference reference(t);
        std::string difference = "no screenshot";
        // Up to 40 tries with 50 ms between them, so about two seconds of waiting before the
        // difference is accepted as real. A grab that fails leaves the previous text in place, and
        // an empty result means a match.
        for (int attempt = 0; attempt < 40 && !difference.empty(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(50ms);
            if (grab(window, shot)) difference = reference.compare(shot);
        }
        return difference;
    }

    static void click(const std::string& window, const PixelRect& r) {
        // Presses the middle of the rectangle in the window's own coordinates, so it does not
        // matter where the window was placed. For the OK button at 308,268 sized 75x23 that is
        // 345,279.
        runCommand("xdotool mousemove --window " + window + " " + std::to_string(r.x + r.width / 2) + " " +
                   std::to_string(r.y + r.height / 2) + " click 1 2>/dev/null");
    }

    // The widgets match the template control by control: id, kind, pixels,
    // enabled state and text.
    static void expectTemplateShown(const ShownWindow& shown, const DialogTemplate& t) {
        const PixelRect client = platform::clientRect(t);
        EXPECT_EQ(shown.caption, t.caption);
        EXPECT_EQ(shown.width, client.width);
        EXPECT_EQ(shown.height, client.height);
        // The loop indexes both lists together, so a differing count has to stop it. ASSERT_EQ
        // leaves only this function; the calling test goes on with the failure recorded.
        ASSERT_EQ(shown.controls.size(), t.controls.size());
        for (size_t i = 0; i < t.controls.size(); ++i) {
            const DialogControl& want = t.controls[i];
            const ShownControl& got = shown.controls[i];
            const PixelRect r = platform::controlRect(want);
            SCOPED_TRACE(want.text);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.kind, platform::controlKindName(want.kind));
            EXPECT_EQ(got.rect.x, r.x);
            EXPECT_EQ(got.rect.y, r.y);
            EXPECT_EQ(got.rect.width, r.width);
            EXPECT_EQ(got.rect.height, r.height);
            EXPECT_EQ(got.active, !want.disabled);
            EXPECT_EQ(got.text, want.text);
        }
    }
};

// The plug-in as a host loads it: from the build folder, so that it finds the
// helper beside itself.
class BuiltPlugin {
public:
    BuiltPlugin() {
        handle_ = dlopen(ORVEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        // When loading fails the three pointers stay null, which loaded() reports; tests must
        // check it before calling through them.
        if (handle_ == nullptr) return;
        init = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "GPUinit"));
        configure = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "GPUconfigure"));
        about = reinterpret_cast<void (*)()>(dlsym(handle_, "GPUabout"));
    }
    ~BuiltPlugin() {
        // The function pointers lead into the library and are dead after this. A call still
        // running on another thread must end first, which is why tests declare the plug-in before
        // the future.
        if (handle_ != nullptr) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    BuiltPlugin(const BuiltPlugin&) = delete;
    BuiltPlugin& operator=(const BuiltPlugin&) = delete;
    bool loaded() const { return init != nullptr && configure != nullptr && about != nullptr; }

    int32_t (*init)() = nullptr;
    int32_t (*configure)() = nullptr;
    void (*about)() = nullptr;

private:
    void* handle_ = nullptr;
};

const ShownControl& control(const ShownWindow& shown, int32_t id) {
    // A blank control in place of null lets a test compare fields directly. An id that is not
    // shown reads as id 0, check 0 and empty text, and turns into a failed comparison wherever
    // something else is expected.
    static const ShownControl none{};
    const ShownControl* c = shown.find(id);
    return c != nullptr ? *c : none;
}

TEST_F(DesktopDialogTest, ConfigureShowsTheStoredSettingsAndOkStoresThem) {
    // Unset, so that the plug-in has to find the helper by itself, beside its own file.
    env.set("ORVEX_DIALOG_HELPER", nullptr);
    BuiltPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    struct Case {
        const char* label;
        std::optional<std::string> stored;
        // Only a stored 1 shows as checked. The last case stores 2, which appears unchecked, and
        // OK then writes what the box showed: 0.
        int32_t horizontal, vertical;  // the boxes as shown
        std::pair<int64_t, int64_t> written;  // the store after OK
    };
    // A value missing from the store leaves the plug-in's setting as it was, so
    // after the first case both values are always stored.
    const Case cases[] = {
        {"no file", std::nullopt, 0, 0, {0, 0}},
        {"H Lines 1", "H Lines=1\nV Lines=0\n", 1, 0, {1, 0}},
        {"V Lines 1", "V Lines=1\nH Lines=0\n", 0, 1, {0, 1}},
        {"H Lines 2", "H Lines=2\nV Lines=1\n", 0, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ec;
        fs::remove(home.settingsFile(), ec);
        // Without this the description from the previous case would still be there, and
        // waitForWindow could take it for the new dialog's.
        fs::remove(describeFile, ec);
        if (c.stored) writeFile(home.settingsFile(), *c.stored);
        // Has to follow the writing of the file: init is what takes the stored values into the
        // plug-in before the dialog shows them.
        ASSERT_EQ(plugin.init(), 0);
        // configure returns only once the dialog is closed, so it runs on its own thread while
        // this one plays the user. Should an assertion leave the test early, the future's
        // destructor waits for the call, and the dialog timeout set in SetUp bounds that wait.
        auto result = std::async(std::launch::async, plugin.configure);

        std::string window;
        ShownWindow shown;
        ASSERT_TRUE(waitForWindow(window, shown));
        expectTemplateShown(shown, kConfigDialog);
        EXPECT_EQ(control(shown, kIdHorizontalLines).check, c.horizontal);
        EXPECT_EQ(control(shown, kIdVerticalLines).check, c.vertical);
        EXPECT_EQ(control(shown, kIdSnapshotAtClose).check, 0);
        Image shot;
        EXPECT_EQ(screenshotDifference(window, kConfigDialog, shot), "");
        // A checked box draws its mark: it looks unlike the snapshot box, which
        // is never checked.
        const auto unchecked = checkBoxPixels(shot, platform::controlRect(kConfigControls[5]));
        EXPECT_EQ(checkBoxPixels(shot, platform::controlRect(kConfigControls[3])) != unchecked, c.horizontal == 1);
        EXPECT_EQ(checkBoxPixels(shot, platform::controlRect(kConfigControls[4])) != unchecked, c.vertical == 1);

        click(window, platform::controlRect(kConfigControls[0]));
        // Longer than the 20 second dialog timeout, so even a click that missed ends in a returned
        // call and a failed comparison instead of a hang.
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(storedSettings(), c.written);
        ASSERT_TRUE(windowsGone());
    }
}

TEST_F(DesktopDialogTest, CancelLeavesTheStoreByteForByte) {
    env.set("ORVEX_DIALOG_HELPER", nullptr);
    BuiltPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    // Holds things a rewrite would hardly reproduce: a comment, one CR LF line ending among plain
    // ones, the two values in reverse order and a 7 where the dialog knows only 0 and 1.
    const std::string stored = "# kept as it is\r\nV Lines=1\nH Lines=7\n";
    writeFile(home.settingsFile(), stored);
    ASSERT_EQ(plugin.init(), 0);
    for (const char* how : {"button", "Escape key"}) {
        SCOPED_TRACE(how);
        std::error_code ec;
        fs::remove(describeFile, ec);
        auto result = std::async(std::launch::async, plugin.configure);
        std::string window;
        ShownWindow shown;
        ASSERT_TRUE(waitForWindow(window, shown));
        // Shows that the dialog did load the file, so that the untouched store below is the result
        // of cancelling and not of a dialog that never read it.
        EXPECT_EQ(control(shown, kIdVerticalLines).check, 1);
        if (std::string(how) == "button")
            click(window, platform::controlRect(kConfigControls[1]));
        else
            runCommand("xdotool key --window " + window + " Escape 2>/dev/null");
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        // readFile gives an optional, so a file that has been deleted compares unequal as well.
        EXPECT_EQ(readFile(home.settingsFile()), stored);
        ASSERT_TRUE(windowsGone());
    }
}

TEST_F(DesktopDialogTest, AboutOpensAndCloses) {
    env.set("ORVEX_DIALOG_HELPER", nullptr);
    BuiltPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    // about returns nothing, so the test can only check that the call ends after the click and
    // that the window goes away.
    auto result = std::async(std::launch::async, plugin.about);
    std::string window;
    ShownWindow shown;
    ASSERT_TRUE(waitForWindow(window, shown));
    expectTemplateShown(shown, kAboutDialog);
    Image shot;
    EXPECT_EQ(screenshotDifference(window, kAboutDialog, shot), "");
    click(window, platform::controlRect(kAboutControls[0]));
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(windowsGone());
}

// The display's two message boxes, from the plug-in's own probe and open with
// the headless driver's failures: the text exactly, one OK button; the call
// returns when OK is pressed.
TEST_F(DesktopDialogTest, DisplayFailuresShowTheirMessageBoxes) {
    // These calls run in the test program itself, not in a loaded plug-in, so the helper's path is
    // given outright.
    env.set("ORVEX_DIALOG_HELPER", ORVEX_DIALOG_HELPER_PATH);
    platform::HeadlessDisplay& screen = platform::headlessDisplay();
    struct Case {
        const char* text;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // they fetch the headless display anew instead of using screen.
        int32_t (*run)();
        int32_t result;
    };
    const Case cases[] = {
        {"Your DirectX driver do not support 16 and 32 bits per pixel color modes",
         [] {
             platform::headlessDisplay().setOfferedModes(platform::HeadlessDisplay::ModeSet::Neither);
             return probeDisplayModes();
         },
         0},
        {"Direct Draw init fail!",
         [] {
             platform::headlessDisplay().setResult(platform::HeadlessDisplay::Op::SetCooperativeLevel,
                                                   platform::DDERR_GENERIC);
             return GPUopen(nullptr);
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clears the failure set up by the previous case, so each message box comes from its own
        // cause. It must precede the async call, whose function sets the next failure on the other
        // thread.
        screen.reset();
        std::error_code ec;
        fs::remove(describeFile, ec);
        platform::clearShownMessageBoxes();
        auto result = std::async(std::launch::async, c.run);
        std::string window;
        ShownWindow shown;
        ASSERT_TRUE(waitForWindow(window, shown));
        ASSERT_EQ(shown.controls.size(), 2u);
        EXPECT_EQ(shown.controls[0].kind, "message");
        EXPECT_EQ(shown.controls[0].text, c.text);
        const ShownControl& ok = control(shown, kIdOk);
        EXPECT_EQ(ok.text, "OK");
        // The size of a 50x14 button in dialog units: 50 * 1.5 = 75 and 14 * 1.625 = 22.75,
        // rounded to 23.
        EXPECT_EQ(ok.rect.width, 75);
        EXPECT_EQ(ok.rect.height, 23);
        // The text and the button lie inside the window.
        for (const ShownControl& s : shown.controls) {
            EXPECT_GE(s.rect.x, 0);
            EXPECT_LE(s.rect.x + s.rect.width, shown.width);
            EXPECT_LE(s.rect.y + s.rect.height, shown.height);
        }
        // The call must still be blocked after 200 ms with the box open; this has to be checked
        // before the click that releases it.
        EXPECT_NE(result.wait_for(200ms), std::future_status::ready) << "the message box is modal";
        click(window, ok.rect);
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(result.get(), c.result);
        EXPECT_TRUE(platform::shownMessageBoxes().empty()) << "shown on the screen, not on standard error";
        ASSERT_TRUE(windowsGone());
    }
    // The headless display is shared with other tests in the program, so the failure set by the
    // last case must not outlive this one.
    screen.reset();
    closeDisplay();
}

}  // namespace
}  // namespace orvex::test

#endif  // ORVEX_HAVE_DIALOG_HELPER
