// Settings: the file-backed store, loading, and the configuration dialog's
// round trips through it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/dialogs.h"
#include "host/plugin_api.h"
#include "host/settings.h"
#include "platform/backends.h"
#include "platform/file_settings_store.h"
#if !defined(_WIN32)
#include "tests/support/file_faults.h"
#endif
#include "tests/support/gpu_test.h"
#include "tests/support/host_support.h"

namespace orvex::test {
namespace {

using platform::FileSettingsStore;
using platform::formatSettingsText;
using platform::isValidSettingsName;
using platform::parseSettingsText;
using platform::SettingsValue;
using Values = std::vector<std::pair<std::string, uint32_t>>;

// Turns parsed values into pairs, which compare with == and can be written as plain lists in the
// tests. Order is kept, so a comparison also checks the order of the names.
Values asPairs(const std::vector<SettingsValue>& values) {
    Values out;
    for (const auto& v : values) out.emplace_back(v.name, v.value);
    return out;
}

// Passes the length along with the text, so a NUL inside it reaches the parser instead of ending
// the input.
Values parse(const std::string& text) { return asPairs(parseSettingsText(text.data(), text.size())); }

// --- the file format ---

TEST(SettingsText, ParsesWellFormedLinesAndSkipsTheRest) {
    struct Case {
        const char* label;
        std::string text;
        Values expected;
    };
    const std::string longName(256, 'n');
    // 255 for the name, 1 for the equals sign, 767 zeros and the final 7 make 1024. The "line over
    // the limit" case has 9 + 1016 = 1025 and is dropped whole, including its valid start.
    const std::string fullLine = std::string(255, 'x') + "=" + std::string(767, '0') + "7";  // 1024 bytes
    // A bad line costs only itself; the lines around it still count. A value must be all decimal
    // digits and fit 32 bits, so 4294967295 is read while 4294967296 is dropped, not wrapped to 0.
    // A repeated name keeps its first place and spelling but takes the later value: h lines=1
    // followed by H LINES=2 gives h lines with 2.
    const std::vector<Case> cases = {
        {"plain", "H Lines=1\nV Lines=0\n", {{"H Lines", 1}, {"V Lines", 0}}},
        {"blanks and CRLF", "  H Lines \t=  1 \r\nV Lines=0", {{"H Lines", 1}, {"V Lines", 0}}},
        {"largest value", "H Lines=4294967295\n", {{"H Lines", 4294967295u}}},
        {"leading zeros", "H Lines=0000000000002\n", {{"H Lines", 2}}},
        {"byte-order mark", "\xEF\xBB\xBFH Lines=3\n", {{"H Lines", 3}}},
        {"comments, sections, junk",
         "# H Lines=1\n; V Lines=1\n[GPU]\nno equals\n=5\n\n   \n",
         {}},
        {"bad values",
         "a=\nb=abc\nc=-1\nd=+1\ne=4294967296\nf=99999999999999999999\ng=1 2\nh=0x10\ni=1.0\n",
         {}},
        {"control characters in the name", std::string("H\x01Lines=1\nV\tLines=1\n"), {}},
        {"NUL drops only its line", std::string("H Lines=1\0\nV Lines=1\n", 21), {{"V Lines", 1}}},
        {"name of 256 characters", longName + "=1\nV Lines=1\n", {{"V Lines", 1}}},
        {"line of exactly the limit", fullLine + "\n", {{std::string(255, 'x'), 7}}},
        {"line over the limit", "V Lines=1" + std::string(1016, ' ') + "\nH Lines=1\n", {{"H Lines", 1}}},
        {"names ignore case, later value wins", "h lines=1\nV Lines=5\nH LINES=2\n", {{"h lines", 2}, {"V Lines", 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.label;
}

TEST(SettingsText, SurvivesHostileInput) {
    // Every byte value, lines of every length up to well past the limit, and
    // far more names than a key keeps.
    std::string bytes;
    // 131 is odd, so any 256 steps in a row run through every byte value once; 4096 bytes repeat
    // that 16 times.
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    // The result is not looked at: these three calls pass if they return, also for a null pointer
    // with length 0.
    parseSettingsText(bytes.data(), bytes.size());
    parseSettingsText(nullptr, 0);
    parseSettingsText(bytes.data(), 0);

    std::string many;
    for (int i = 0; i < 1000; ++i) many += "name" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    auto values = parseSettingsText(many.data(), many.size());
    // The first 256 names are kept and the rest ignored, so the last one is name255. The ASSERT
    // keeps back() away from a list of the wrong size.
    ASSERT_EQ(values.size(), 256u);
    EXPECT_EQ(values.back().name, "name255");
    EXPECT_EQ(values.back().value, 255u);
}

TEST(SettingsText, FormatReadsBackTheSame) {
    std::vector<SettingsValue> values = {{"H Lines", 0}, {"V Lines", 1}, {"Other value", 4294967295u}, {"x", 12345}};
    std::string text = formatSettingsText(values);
    EXPECT_EQ(parse(text), asPairs(values));
    EXPECT_EQ(text.rfind("#", 0), 0u) << "starts with a comment line";
    EXPECT_NE(text.find("\nH Lines=0\nV Lines=1\n"), std::string::npos);
    // Names that could not be read back are left out.
    EXPECT_EQ(parse(formatSettingsText({{"a=b", 1}, {" lead", 2}, {std::string("nu\0l", 4), 3}, {"ok", 4}})),
              (Values{{"ok", 4}}));
}

TEST(SettingsText, ValidNames) {
    EXPECT_TRUE(isValidSettingsName("H Lines"));
    EXPECT_TRUE(isValidSettingsName(std::string(255, 'a').c_str()));
    // None of these would read back as written: " H" would lose its blank, "#H" would be taken for
    // a comment, and a line break would end the line early.
    for (const char* bad : {"", " H", "H ", "#H", ";H", "a=b", "a\nb", "a\rb", "a\tb"}) EXPECT_FALSE(isValidSettingsName(bad)) << bad;
    EXPECT_FALSE(isValidSettingsName(std::string(256, 'a').c_str()));
    EXPECT_FALSE(isValidSettingsName(nullptr));
}

// --- where keys live ---

TEST(SettingsFilePath, FollowsTheConfigurationFolder) {
    ScopedConfigHome home;
    EXPECT_EQ(platform::settingsFilePath(kSettingsKey), home.settingsFile());
    EXPECT_EQ(platform::settingsFilePath("Orvex"), home.folder() / "Orvex.ini");

    // Each key has a part that is empty, is a dot name or holds a slash. Refusing them keeps the
    // path inside the configuration folder, which ".." would climb out of.
    for (const char* bad : {"", "Software\\\\GPU", "Software\\..\\x", "Software\\.\\x", "a/b", "Software\\", "\\x"})
        EXPECT_TRUE(platform::settingsFilePath(bad).empty()) << bad;
    EXPECT_TRUE(platform::settingsFilePath(nullptr).empty());

    std::optional<std::string> savedHome;
    // Copied into a string, because the pointer from getenv may no longer be good once setEnv
    // changes the variable.
    if (const char* h = std::getenv("HOME")) savedHome = h;
    setEnv("HOME", "/home/someone");
    setEnv("XDG_CONFIG_HOME", "relative/folder");  // relative: ignored
    EXPECT_EQ(platform::settingsFilePath("A\\B"), std::filesystem::path("/home/someone/.config/A/B.ini"));
    unsetEnv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::settingsFilePath("A\\B"), std::filesystem::path("/home/someone/.config/A/B.ini"));
    unsetEnv("HOME");
    EXPECT_TRUE(platform::settingsFilePath("A\\B").empty());
    // HOME is put back only if it existed; the tests that follow share this environment.
    if (savedHome) setEnv("HOME", savedHome->c_str());
}

// --- the store ---

TEST(FileSettingsStore, CreatesWritesAndReadsBack) {
    ScopedConfigHome home;
    FileSettingsStore store;
    EXPECT_EQ(store.openKeyForReading(kSettingsKey), nullptr) << "no key yet";
    EXPECT_FALSE(std::filesystem::exists(home.folder() / "Tolvane")) << "reading creates nothing";

    platform::SettingsKey* key = store.createKey(kSettingsKey);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(home.settingsFile())) << "a created key exists";
    EXPECT_TRUE(store.setValue(key, "H Lines", 1));
    EXPECT_TRUE(store.setValue(key, "V Lines", 7));
    EXPECT_TRUE(store.setValue(key, "h lines", 300)) << "same value, other case";
    EXPECT_FALSE(store.setValue(key, "bad=name", 1));
    uint32_t value = 0;
    // The write to "h lines" hit the first value, since names ignore case: 1 became 300. The file
    // keeps the first spelling, as the comparison after reopening shows.
    EXPECT_TRUE(store.queryValue(key, "H Lines", &value));
    EXPECT_EQ(value, 300u);
    store.closeKey(key);

    key = store.openKeyForReading(kSettingsKey);
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(store.queryValue(key, "V LINES", &value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(store.queryValue(key, "Missing", &value));
    EXPECT_FALSE(store.setValue(key, "H Lines", 1)) << "opened for reading only";
    store.closeKey(key);
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 300}, {"V Lines", 7}}));

    // Only the key's file is left in its folder: no temporary files.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.settingsFile().parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // With a null key, reading and writing answer false and closing returns, so code whose open
    // failed gets an answer, not a crash.
    EXPECT_FALSE(store.queryValue(nullptr, "H Lines", &value));
    EXPECT_FALSE(store.setValue(nullptr, "H Lines", 1));
    store.closeKey(nullptr);
}

TEST(FileSettingsStore, ReplacesTheFileInsteadOfRewritingIt) {
    ScopedConfigHome home;
    writeFile(home.settingsFile(), "H Lines=1\nV Lines=1\nOther=5\n");
    // A second name for the old file: a write in place would show through it.
    std::filesystem::path oldName = home.folder() / "old.ini";
    std::filesystem::create_hard_link(home.settingsFile(), oldName);

    FileSettingsStore store;
    platform::SettingsKey* key = store.createKey(kSettingsKey);
    ASSERT_NE(key, nullptr);
    // Only H Lines is set; V Lines and Other must be carried over from the old file into the new
    // one.
    EXPECT_TRUE(store.setValue(key, "H Lines", 0));
    store.closeKey(key);

    EXPECT_EQ(*readFile(oldName), "H Lines=1\nV Lines=1\nOther=5\n");
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 0}, {"V Lines", 1}, {"Other", 5}}));
}

TEST(FileSettingsStore, DamagedOrUnusableFiles) {
    ScopedConfigHome home;
    FileSettingsStore store;
    uint32_t value = 0;

    // Larger than a settings file can be: opens, holds nothing.
    writeFile(home.settingsFile(), "H Lines=1\n" + std::string(platform::kMaxSettingsFileBytes, '#'));
    // The leading H Lines=1 and its line break push the text ten bytes past kMaxSettingsFileBytes,
    // and the whole file is then ignored, even that valid first line.
    platform::SettingsKey* key = store.openKeyForReading(kSettingsKey);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(store.queryValue(key, "H Lines", &value));
    store.closeKey(key);

    // A folder where the file should be: neither readable nor writable.
    std::filesystem::remove(home.settingsFile());
    std::filesystem::create_directories(home.settingsFile());
    EXPECT_EQ(store.openKeyForReading(kSettingsKey), nullptr);
    EXPECT_EQ(store.createKey(kSettingsKey), nullptr);
    std::filesystem::remove(home.settingsFile());

    // A file where a folder should be: the key cannot be created.
    std::filesystem::remove_all(home.folder() / "Tolvane");
    writeFile(home.folder() / "Tolvane", "not a folder");
    // Tolvane is a parent folder of the settings file, so neither call can get past it.
    EXPECT_EQ(store.createKey(kSettingsKey), nullptr);
    EXPECT_EQ(store.openKeyForReading(kSettingsKey), nullptr);
}

// --- loading and the configuration dialog ---

// Counts what the settings code asks of a store, and answers from a map.
class RecordingStore final : public platform::SettingsStore {
public:
    std::vector<std::string> calls;
    std::map<std::string, uint32_t> values;
    // Set to false, this makes openKeyForReading return null, as for a key that was not created;
    // canCreate does the same for createKey.
    bool keyExists = true;
    bool canCreate = true;
    // Its address serves as the key. The store never looks behind the pointer; it only has to be
    // non-null.
    int handle = 0;

    platform::SettingsKey* openKeyForReading(const char* path) override {
        calls.push_back(std::string("open ") + path);
        return keyExists ? reinterpret_cast<platform::SettingsKey*>(&handle) : nullptr;
    }
    platform::SettingsKey* createKey(const char* path) override {
        calls.push_back(std::string("create ") + path);
        return canCreate ? reinterpret_cast<platform::SettingsKey*>(&handle) : nullptr;
    }
    bool queryValue(platform::SettingsKey*, const char* name, uint32_t* value) override {
        calls.push_back(std::string("query ") + name);
        auto it = values.find(name);
        if (it == values.end()) return false;
        *value = it->second;
        return true;
    }
    bool setValue(platform::SettingsKey*, const char* name, uint32_t value) override {
        calls.push_back(std::string("set ") + name + "=" + std::to_string(value));
        values[name] = value;
        return true;
    }
    void closeKey(platform::SettingsKey*) override { calls.push_back("close"); }
};

class HostSettingsTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        platform::setDialogDriver(&driver);
    }
    // The driver is a member and dies with the fixture, so the global pointer to it is taken back
    // first.
    void TearDown() override { platform::setDialogDriver(nullptr); }

    ScopedConfigHome home;
    ScriptedDialogDriver driver;
};

TEST_F(HostSettingsTest, LoadReadsOnlyAndKeepsLowBytes) {
    RecordingStore store;
    // Only the low byte is kept: 0x1234501 ends in 01 and loads as 1, while 0xFF fits and stays
    // 255.
    store.values = {{"H Lines", 0x1234501}, {"V Lines", 0xFF}};
    platform::setSettingsStore(&store);
    loadSettings();
    EXPECT_EQ(settings.horizontalScanLines, 1);
    EXPECT_EQ(settings.verticalScanLines, 0xFF);
    // The exact list also proves that loading creates and sets nothing, and that the key is closed
    // after the last query.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"open Software\\Tolvane\\Orvex\\GPU\\Soft", "query H Lines", "query V Lines", "close"}));

    // Missing values and a missing key leave the fields alone.
    settings = {3, 4};
    store.values = {{"V Lines", 9}};
    loadSettings();
    EXPECT_EQ(settings.horizontalScanLines, 3);
    EXPECT_EQ(settings.verticalScanLines, 9);
    store.keyExists = false;
    store.calls.clear();
    loadSettings();
    // Without a key the loader stops after the open: no queries, and nothing to close.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"open Software\\Tolvane\\Orvex\\GPU\\Soft"}));
    EXPECT_EQ(settings.verticalScanLines, 9);
    // The store is about to go out of scope, so the global pointer to it has to be withdrawn.
    platform::setSettingsStore(nullptr);
}

TEST_F(HostSettingsTest, ConfigureRoundTripsThroughTheFile) {
    struct Case {
        const char* label;
        std::optional<std::string> fileBefore;
        int32_t shownH, shownV;
        std::map<int32_t, int32_t> userChecks;
        Values written;
        uint8_t settingH, settingV;
    };
    // 33 is the exact length of the first piece, given so that its three NULs do not cut it short.
    // No line gives a value: one has x for a number, one has NULs before V Lines, one is 5000
    // characters long and one exceeds 32 bits.
    const std::string damaged = std::string("\x01\x02garbage\nH Lines=x\n\0\0\0V Lines=1\n", 33) +
                                std::string(5000, 'H') + "\nV Lines=99999999999\n";
    // A box is checked only when the loaded byte is exactly 1: 257 is 0x101 and loads as 1, 256
    // loads as 0, and 2 shows unchecked. OK stores 1 for a checked box and 0 otherwise, so H
    // Lines=2 turns into 0 even if the user touches nothing. A name the file lacks is added at the
    // end, as H Lines is after Other and V Lines.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, 0, 0, {}, {{"H Lines", 0}, {"V Lines", 0}}, 0, 0},
        {"H 1, V 0", "H Lines=1\nV Lines=0\n", 1, 0, {}, {{"H Lines", 1}, {"V Lines", 0}}, 1, 0},
        {"H 2 shows unchecked", "H Lines=2\nV Lines=1\n", 0, 1, {}, {{"H Lines", 0}, {"V Lines", 1}}, 0, 1},
        {"low byte 1 shows checked", "H Lines=257\nV Lines=256\n", 1, 0, {}, {{"H Lines", 1}, {"V Lines", 0}}, 1, 0},
        {"OK reads the boxes, not the settings", "H Lines=0\nV Lines=1\n", 0, 1,
         {{kIdHorizontalLines, 1}, {kIdVerticalLines, 0}}, {{"H Lines", 1}, {"V Lines", 0}}, 1, 0},
        {"indeterminate reads as 0", "H Lines=1\nV Lines=1\n", 1, 1,
         {{kIdHorizontalLines, 2}}, {{"H Lines", 0}, {"V Lines", 1}}, 0, 1},
        {"other values survive", "Other=5\nV Lines=1\n", 0, 1, {}, {{"Other", 5}, {"V Lines", 1}, {"H Lines", 0}}, 0, 1},
        {"damaged file", damaged, 0, 0, {}, {{"H Lines", 0}, {"V Lines", 0}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // loadSettings leaves a field alone when its value is missing, so without this reset the
        // result of one case would carry over into the next.
        settings = {};
        std::filesystem::remove(home.settingsFile());
        if (c.fileBefore) writeFile(home.settingsFile(), *c.fileBefore);
        loadSettings();

        driver.press = kIdOk;
        driver.userChecks = c.userChecks;
        EXPECT_EQ(GPUconfigure(), 0);
        ASSERT_EQ(driver.shown, &kConfigDialog);
        EXPECT_TRUE(driver.initResult);
        EXPECT_EQ(driver.checksAfterInit.at(kIdHorizontalLines), c.shownH);
        EXPECT_EQ(driver.checksAfterInit.at(kIdVerticalLines), c.shownV);
        EXPECT_EQ(driver.checksAfterInit.at(kIdSnapshotAtClose), 0);
        EXPECT_EQ(settings.horizontalScanLines, c.settingH);
        EXPECT_EQ(settings.verticalScanLines, c.settingV);
        auto after = readFile(home.settingsFile());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(parse(*after), c.written);
    }
    // The snapshot box is never set nor read.
    for (auto [id, state] : driver.setCheckCalls) EXPECT_NE(id, kIdSnapshotAtClose);
    for (int32_t id : driver.getCheckCalls) EXPECT_NE(id, kIdSnapshotAtClose);
}

TEST_F(HostSettingsTest, CancelTouchesNothing) {
    // The mixed line ends, the comment and the garbage line would not survive a rewrite, so
    // finding the same bytes later shows that the file was not written.
    const std::string before = "# mine\r\nH Lines=1\nV Lines=7\n\ngarbage line\n";
    writeFile(home.settingsFile(), before);
    loadSettings();
    driver.press = kIdCancel;
    // Both boxes are flipped from what they show, so using them in spite of Cancel would give 0
    // and 1 instead of 1 and 7.
    driver.userChecks = {{kIdHorizontalLines, 0}, {kIdVerticalLines, 1}};
    EXPECT_EQ(GPUconfigure(), 0);
    EXPECT_EQ(driver.checksAfterInit.at(kIdHorizontalLines), 1);
    EXPECT_EQ(*readFile(home.settingsFile()), before);
    EXPECT_EQ(settings.horizontalScanLines, 1);
    EXPECT_EQ(settings.verticalScanLines, 7);

    // Without a file, Cancel creates neither file nor folder.
    std::filesystem::remove_all(home.folder() / "Tolvane");
    EXPECT_EQ(GPUconfigure(), 0);
    EXPECT_FALSE(std::filesystem::exists(home.folder() / "Tolvane"));
}

TEST_F(HostSettingsTest, OkWritesThroughTheStoreEvenWhenItFails) {
    RecordingStore store;
    platform::setSettingsStore(&store);
    settings = {1, 2};
    driver.press = kIdOk;
    EXPECT_EQ(GPUconfigure(), 0);
    // V Lines goes out as 0, because 2 showed as unchecked; the settings hold 1 and 0 from here
    // on.
    EXPECT_EQ(store.calls, (std::vector<std::string>{"create Software\\Tolvane\\Orvex\\GPU\\Soft", "set H Lines=1", "set V Lines=0", "close"}));

    // A key that cannot be created: the settings change all the same.
    store.calls.clear();
    store.canCreate = false;
    driver.userChecks = {{kIdVerticalLines, 1}};
    EXPECT_EQ(GPUconfigure(), 0);
    EXPECT_EQ(store.calls, (std::vector<std::string>{"create Software\\Tolvane\\Orvex\\GPU\\Soft"}));
    EXPECT_EQ(settings.horizontalScanLines, 1);
    EXPECT_EQ(settings.verticalScanLines, 1);
    platform::setSettingsStore(nullptr);
}

TEST_F(HostSettingsTest, AboutShowsItsTemplateAndStoresNothing) {
    RecordingStore store;
    platform::setSettingsStore(&store);
    GPUabout();
    EXPECT_EQ(driver.runs, 1);
    EXPECT_EQ(driver.shown, &kAboutDialog);
    EXPECT_TRUE(store.calls.empty());
    platform::setSettingsStore(nullptr);
}

// --- odd files where the key's file should be ---

#if !defined(_WIN32)  // FIFOs, links, inotify, child processes and POSIX permissions
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing but a regular file at the key's name is read, opening it never
// waits, and OK replaces only a regular file or none: a FIFO, a folder or a
// link stays as it was, and so does whatever a link points to.
TEST_F(HostSettingsTest, OddFilesAreNeitherWaitedOnNorWrittenThrough) {
    namespace fs = std::filesystem;
    const fs::path file = home.settingsFile();
    const fs::path victim = home.folder() / "victim.ini";
    // The plant step puts the odd file at the key's name after the folders have been cleared. The
    // loaded text is the tail of the report the child sends back, as in "init 0, H 1 V 1".
    struct Case {
        const char* label;
        std::function<void()> plant;
        const char* loaded;  // what GPUinit read
        fs::file_type kind;  // of the key's name itself, before and after OK
    };
    // The link to a settings file is the one case that loads values: reading follows a link to a
    // regular file, while OK refuses to replace the link. The lambdas capture file and victim by
    // reference and run while both are in scope.
    const std::vector<Case> cases = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "H 0 V 0", fs::file_type::fifo},
        {"link to a FIFO", [&] {
             ASSERT_EQ(mkfifo(victim.c_str(), 0600), 0);
             fs::create_symlink(victim, file);
         }, "H 0 V 0", fs::file_type::symlink},
        {"link to a settings file", [&] {
             writeFile(victim, "H Lines=1\nV Lines=1\n");
             fs::create_symlink(victim, file);
         }, "H 1 V 1", fs::file_type::symlink},
        {"dangling link", [&] { fs::create_symlink(victim, file); }, "H 0 V 0", fs::file_type::symlink},
        {"folder", [&] { fs::create_directories(file); }, "H 0 V 0", fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without the previous one's file and victim. The parent folder is made
        // again because mkfifo and create_symlink do not create folders.
        fs::remove_all(home.folder() / "Tolvane");
        fs::remove(victim);
        fs::create_directories(file.parent_path());
        c.plant();
        // symlink_status looks at the name itself without following it and reports a missing
        // victim as not_found, so a victim that OK created through the dangling link would be
        // noticed.
        const fs::file_type victimKind = fs::symlink_status(victim).type();
        std::optional<std::string> victimBefore;
        // Only a regular victim is read; opening a FIFO here would wait for a writer.
        if (victimKind == fs::file_type::regular) victimBefore = readFile(victim);

        // Runs in a child process, so an open that waits on the FIFO holds up just the child. Its
        // changes to settings stay in its own memory, so the results come back as text.
        const ChildResult run = runInChild([this] {
            settings = {};
            std::string report = "init " + std::to_string(GPUinit());
            report += ", H " + std::to_string(settings.horizontalScanLines) + " V " + std::to_string(settings.verticalScanLines);
            driver.press = kIdOk;
            // Both boxes are cleared, so writing through the link would turn the victim's 1 and 1
            // into 0 and 0.
            driver.userChecks = {{kIdHorizontalLines, 0}, {kIdVerticalLines, 0}};
            GPUconfigure();
            return report;
        });
        ASSERT_TRUE(run.finished) << "blocked";
        EXPECT_EQ(run.output, std::string("init 0, ") + c.loaded);
        EXPECT_EQ(fs::symlink_status(file).type(), c.kind);
        EXPECT_EQ(fs::symlink_status(victim).type(), victimKind);
        if (victimBefore) {
            EXPECT_EQ(readFile(victim), victimBefore);
        }
        EXPECT_EQ(entriesOf(file.parent_path()), (std::vector<std::string>{"Soft.ini"})) << "no temporary file left";
    }
}
#endif

#if !defined(_WIN32)  // FIFOs, links, inotify, child processes and POSIX permissions
// The rewrite's temporary file is created new, never opened through a link
// someone planted at a name it might use, such as the name earlier versions
// used (the file's name, ".tmp" and the process id).
TEST_F(HostSettingsTest, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
    namespace fs = std::filesystem;
    writeFile(home.settingsFile(), "H Lines=0\nV Lines=0\n");
    const fs::path victim = home.folder() / "victim";
    writeFile(victim, "precious");
    fs::path planted = home.settingsFile();
    // Gives Soft.ini.tmp followed by this process's id. GPUconfigure runs in the same process
    // here, so the name matches what such a scheme would pick.
    planted += ".tmp" + std::to_string(getpid());
    fs::create_symlink(victim, planted);

    loadSettings();
    driver.press = kIdOk;
    driver.userChecks = {{kIdHorizontalLines, 1}, {kIdVerticalLines, 1}};
    EXPECT_EQ(GPUconfigure(), 0);
    EXPECT_EQ(*readFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(fs::symlink_status(home.settingsFile()).type(), fs::file_type::regular);
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 1}, {"V Lines", 1}}));
}
#endif

#if !defined(_WIN32)  // FIFOs, links, inotify, child processes and POSIX permissions
// One OK is one replacement of the file: no reader ever sees the new "H Lines"
// beside the old "V Lines".
TEST_F(HostSettingsTest, OkRewritesTheFileOnce) {
    writeFile(home.settingsFile(), "H Lines=0\nV Lines=0\n");
    loadSettings();
    // Starts after the file has been written and loaded, so the rename it sees comes from OK.
    FolderWatch watch(home.settingsFile().parent_path());
    ASSERT_TRUE(watch.ok());
    driver.press = kIdOk;
    driver.userChecks = {{kIdHorizontalLines, 1}, {kIdVerticalLines, 1}};
    EXPECT_EQ(GPUconfigure(), 0);
    watch.collect();
    // Two separate value writes would each swap the file and list Soft.ini twice.
    EXPECT_EQ(watch.renamedInto, (std::vector<std::string>{"Soft.ini"}));
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 1}, {"V Lines", 1}}));
}
#endif

TEST(FileSettingsStore, SeveralValuesAreStoredTogetherOrNotAtAll) {
    ScopedConfigHome home;
    writeFile(home.settingsFile(), "H Lines=0\n");
    FileSettingsStore store;
    platform::SettingsKey* key = store.createKey(kSettingsKey);
    ASSERT_NE(key, nullptr);
    // The good write comes first, so storing the values one by one would have changed H Lines
    // before the bad name was found.
    const platform::SettingsWrite bad[] = {{"H Lines", 1}, {"bad=name", 2}};
    EXPECT_FALSE(store.setValues(key, bad, 2));
    EXPECT_EQ(*readFile(home.settingsFile()), "H Lines=0\n");
    uint32_t value = 9;
    EXPECT_TRUE(store.queryValue(key, "H Lines", &value));
    EXPECT_EQ(value, 0u) << "the key holds what the file holds";

    const platform::SettingsWrite good[] = {{"H Lines", 1}, {"V Lines", 2}};
    EXPECT_TRUE(store.setValues(key, good, 2));
    store.closeKey(key);
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 1}, {"V Lines", 2}}));
}

#if !defined(_WIN32)  // FIFOs, links, inotify, child processes and POSIX permissions
// A replaced file keeps its permissions; a new one gets what the umask gives.
TEST(FileSettingsStore, RewriteKeepsThePermissions) {
    namespace fs = std::filesystem;
    ScopedConfigHome home;
    FileSettingsStore store;
    // 0027 takes write access from the group and all access from others, which turns 0666 into the
    // 0640 expected below. The mask applies to the whole process, so the previous one is kept and
    // put back.
    const mode_t umaskNow = umask(0027);
    platform::SettingsKey* key = store.createKey(kSettingsKey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(fs::status(home.settingsFile()).permissions(), static_cast<fs::perms>(0640));
    // A mode the umask would not give: 0604 under 0027 would be 0600. Seeing 0604 again means it
    // was carried over to the new file.
    fs::permissions(home.settingsFile(), static_cast<fs::perms>(0604));
    EXPECT_TRUE(store.setValue(key, "H Lines", 1));
    store.closeKey(key);
    umask(umaskNow);
    EXPECT_EQ(fs::status(home.settingsFile()).permissions(), static_cast<fs::perms>(0604));
}
#endif

#if !defined(_WIN32)  // Windows refuses a rename onto a file another rename is replacing at that moment
// Threads of one process share its id: their rewrites must still not share a
// temporary file.
TEST(FileSettingsStore, ConcurrentWritersInOneProcess) {
    ScopedConfigHome home;
    FileSettingsStore store;
    // One slot for each thread, so they count without a lock; the main thread reads them after
    // both joins.
    int failures[2] = {0, 0};
    std::thread writers[2];
    for (int t = 0; t < 2; ++t) {
        writers[t] = std::thread([&store, &failures, t] {
            platform::SettingsKey* key = store.createKey(kSettingsKey);
            if (key == nullptr) {
                failures[t] = -1;
                return;
            }
            for (uint32_t i = 0; i < 200; ++i) {
                // Each rewrite carries both names with the same number, and each thread ends on
                // 199, so the final file holds 199 and 199 whichever thread comes last.
                const platform::SettingsWrite both[] = {{"H Lines", i}, {"V Lines", i}};
                if (!store.setValues(key, both, 2)) ++failures[t];
            }
            store.closeKey(key);
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    EXPECT_EQ(parse(*readFile(home.settingsFile())), (Values{{"H Lines", 199}, {"V Lines", 199}}));
    EXPECT_EQ(entriesOf(home.settingsFile().parent_path()), (std::vector<std::string>{"Soft.ini"}));
}
#endif

}  // namespace
}  // namespace orvex::test
