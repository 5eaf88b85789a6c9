// The plug-in as a host sees it: loaded by file name, identified, driven through
// its whole lifecycle. Each test loads its own copy of the library file, so each
// starts from the load state. The failed-probe path and the headless dialogs
// are checked inside the test binary, where the headless drivers can be set up.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/device.h"
#include "host/plugin_api.h"
#include "host/settings.h"
#include "platform/backends.h"
#include "platform/display_driver.h"
#include "platform/file_settings_store.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_message_box.h"
#include "tests/support/gpu_test.h"
#include "tests/support/host_support.h"
#include "tools/plugin_loader.h"

namespace orvex::test {
namespace {

// The exported functions, resolved by name as a host resolves them.
using tools::PluginExports;

// Owns one loaded copy of the plug-in. The constructor fills x with the function pointers it finds
// and the destructor unloads the library, so neither x nor constant text returned by the plug-in
// may be used after the object is gone.
class LoadedPlugin {
public:
    // Copies the built plug-in under a new name into folder and loads the copy.
    explicit LoadedPlugin(const std::filesystem::path& folder) {
        std::filesystem::path copy = folder / sharedLibraryName("gpu-under-test");
        std::filesystem::copy_file(ORVEX_PLUGIN_PATH, copy, std::filesystem::copy_options::overwrite_existing);
        handle_ = loadLibrary(copy, error_);
        if (handle_ == nullptr) return;
        // Until here missing_ reads " not loaded", so problem() has something to say when the load
        // fails; from here it collects just the names that could not be found.
        missing_.clear();
// Each entry of the export list becomes one resolve call, which pairs the field x.shortName with
// the exported name as text, so a newly listed export is looked up here without further edits.
#define ORVEX_RESOLVE(result, name, shortName, parameters, arguments, kind) resolve(x.shortName, #name);
        ORVEX_EXPORTS(ORVEX_RESOLVE)
#undef ORVEX_RESOLVE
    }
    ~LoadedPlugin() {
        closeLibrary(handle_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // True only when every listed export was found as well; calling through x without this check
    // could go through a null pointer.
    bool loaded() const { return handle_ != nullptr && missing_.empty(); }
    std::string problem() const { return error_ + missing_; }
    void* symbol(const char* name) const { return findSymbol(handle_, name); }

    PluginExports x{};

private:
    // F is deduced from the field, so the untyped symbol address takes on the field's own function
    // pointer type. A missing name is added to missing_ and the rest are still tried, which lets
    // problem() report them all at once.
    template <typename F>
    void resolve(F& function, const char* name) {
        function = reinterpret_cast<F>(findSymbol(handle_, name));
        if (function == nullptr) missing_ += std::string(" missing ") + name;
    }

    void* handle_ = nullptr;
    std::string error_;
    std::string missing_ = " not loaded";
};

// Uploads a width x height rectangle with command A0, two pixels a word.
void upload(const PluginExports& x, int left, int top, int width, int height, const std::vector<uint16_t>& pixels) {
    x.writeData(0xA0000000u);
    x.writeData(static_cast<uint32_t>(left) | static_cast<uint32_t>(top) << 16);
    x.writeData(static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16);
    // The first pixel of a pair goes into the low half: 0x0001 and 0x8002 travel as 0x80020001. An
    // unpaired last pixel is not sent, so callers pass an even count that equals width * height.
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) x.writeData(pixels[i] | static_cast<uint32_t>(pixels[i + 1]) << 16);
}

// Reads an even-aligned rectangle back with command C0 and data reads.
std::vector<uint16_t> download(const PluginExports& x, int left, int top, int width, int height) {
    x.writeData(0xC0000000u);
    x.writeData(static_cast<uint32_t>(left) | static_cast<uint32_t>(top) << 16);
    x.writeData(static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16);
    std::vector<uint16_t> pixels;
    // One word carries two pixels, low half first, so 4 x 2 pixels take four reads. With an odd
    // product the last pixel would be left out.
    for (int i = 0; i < width * height / 2; ++i) {
        uint32_t word = x.readData();
        pixels.push_back(static_cast<uint16_t>(word));
        pixels.push_back(static_cast<uint16_t>(word >> 16));
    }
    return pixels;
}

class PluginLifecycleTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so leaving it set would change how dialogs close
    // in later tests.
    void TearDown() override { unsetEnv("ORVEX_HEADLESS_DIALOG"); }
    ScopedConfigHome home;
};

TEST_F(PluginLifecycleTest, WholeLifecycleAsAHostDrivesIt) {
    writeFile(home.settingsFile(), "H Lines=1\nV Lines=5\n");
    const std::string settingsBefore = *readFile(home.settingsFile());

    LoadedPlugin plugin(home.folder());
    ASSERT_TRUE(plugin.loaded()) << plugin.problem();
    const PluginExports& x = plugin.x;
    // Only the exports are visible.
    EXPECT_EQ(plugin.symbol("_ZN5orvex12loadSettingsEv"), nullptr);

    // Identification and the dialogs need no initialisation.
    EXPECT_STREQ(x.libName(), "Software Driver");
    EXPECT_EQ(x.libType(), 2u);
    // 65798 is 0x00010106, the value IdentificationIsConstant checks in hexadecimal.
    EXPECT_EQ(x.libVersion(), 65798u);
    EXPECT_EQ(x.test(), 0);
    EXPECT_EQ(x.configure(), 0);  // headless: closed with Cancel
    x.about();
    EXPECT_EQ(*readFile(home.settingsFile()), settingsBefore);
    EXPECT_EQ(x.readStatus(), 0x80000000u) << "status word still zero";
    EXPECT_EQ(x.close(), 0) << "close without open";

    EXPECT_EQ(x.init(), 0);
    EXPECT_EQ(x.readStatus(), 0xF4000000u);

    // GPUinit read the settings: the configuration dialog shows "H Lines" 1 as
    // checked and "V Lines" 5 as unchecked, and OK writes them back as 1 and 0.
    setEnv("ORVEX_HEADLESS_DIALOG", "ok");
    EXPECT_EQ(x.configure(), 0);
    unsetEnv("ORVEX_HEADLESS_DIALOG");
    auto written = readFile(home.settingsFile());
    ASSERT_TRUE(written.has_value());
    auto values = platform::parseSettingsText(written->data(), written->size());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "H Lines");
    EXPECT_EQ(values[0].value, 1u);
    EXPECT_EQ(values[1].name, "V Lines");
    EXPECT_EQ(values[1].value, 0u);

    int window = 0;
    ASSERT_EQ(x.open(&window), 0);
    // Includes 0x0000, 0xFFFF and values with and without bit 15, so a transfer that lost or
    // changed the top bit would show.
    const std::vector<uint16_t> image = {0x0001, 0x8002, 0x7FFF, 0x1234, 0x4321, 0x0000, 0xFFFF, 0x03E0};
    upload(x, 16, 32, 4, 2, image);
    EXPECT_EQ(download(x, 16, 32, 4, 2), image);

    // A chain with one fill node: red across 16 pixels of row 100.
    uint32_t hostMemory[64] = {};
    // Node header: the count of three words in the top byte, and in the low 24 bits 0xFFFFFF,
    // which ends the chain.
    hostMemory[0] = 3u << 24 | 0xFFFFFFu;
    // Fill command 02 with red 0xFF. Video memory keeps five bits per colour, so 0xFF becomes 0x1F
    // and the pixels read back as 0x001F.
    hostMemory[1] = 0x020000FFu;
    // Position and size hold x or width in the low half and y or height in the high half: (0,
    // 100), then 16 x 1.
    hostMemory[2] = 0u | 100u << 16;
    hostMemory[3] = 16u | 1u << 16;
    // Given in bytes, 256 here, and set before the chain call because the walk through host memory
    // is bounded by it.
    x.setHostMemorySize(sizeof hostMemory);
    EXPECT_EQ(x.dmaChain(hostMemory, 0), 0);
    EXPECT_EQ(download(x, 0, 100, 16, 1), std::vector<uint16_t>(16, 0x001F));

    EXPECT_EQ(x.close(), 0);
    EXPECT_EQ(x.close(), 0) << "second close does nothing";

    // Video memory and processor state survive closing and reopening.
    ASSERT_EQ(x.open(&window), 0);
    EXPECT_EQ(download(x, 16, 32, 4, 2), image);
    EXPECT_EQ(x.readStatus(), 0xF4000000u);
    x.setMode(5);
    EXPECT_EQ(x.getMode(), 5u);
    x.setMode(0);
    x.updateLace();
    x.writeStatus(0x05000000u);
    EXPECT_EQ(x.close(), 0);
    EXPECT_EQ(x.shutdown(), 0);
}

TEST_F(PluginLifecycleTest, SnapshotExportWritesIntoTheSnapshotFolder) {
    LoadedPlugin plugin(home.folder());
    ASSERT_TRUE(plugin.loaded()) << plugin.problem();
    // The plug-in looks for SNAP in the current folder, which is shared by the whole process. The
    // checks up to the restore are EXPECTs, so a failed one still reaches it.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(home.folder());
    EXPECT_EQ(plugin.x.takeSnapshot(), -1) << "no snapshot folder";
    std::filesystem::create_directory("SNAP");
    EXPECT_EQ(plugin.x.takeSnapshot(), 0);
    EXPECT_EQ(plugin.x.takeSnapshot(), 0);
    std::filesystem::current_path(previous);
    // The refused call used up no number: the first successful snapshot is qz1.bmp, and the second
    // goes beside it as qz2.bmp.
    EXPECT_EQ(std::filesystem::file_size(home.folder() / "SNAP" / "qz1.bmp"), 1572920u);
    EXPECT_TRUE(std::filesystem::exists(home.folder() / "SNAP" / "qz2.bmp"));
}

TEST_F(PluginLifecycleTest, IdentificationIsConstant) {
    LoadedPlugin plugin(home.folder());
    ASSERT_TRUE(plugin.loaded()) << plugin.problem();
    const char* name = plugin.x.libName();
    // Compares the pointers, not the characters, so two equal copies of the text would fail.
    EXPECT_EQ(name, plugin.x.libName()) << "the same constant text every time";
    EXPECT_EQ(plugin.x.init(), 0);
    EXPECT_STREQ(plugin.x.libName(), "Software Driver");
    EXPECT_EQ(plugin.x.libVersion(), 0x00010106u);
    EXPECT_EQ(plugin.x.shutdown(), 0);
}

// --- inside the test binary ---

class HostLifecycleTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The headless display is shared by the tests in this binary, so results forced by an
        // earlier one are cleared before this one runs.
        platform::headlessDisplay().reset();
        platform::setDisplayDriver(nullptr);
        platform::clearShownMessageBoxes();
    }
    void TearDown() override {
        // Closes first, so that a device left open by a test is released before the display is
        // reset.
        GPUclose();
        platform::headlessDisplay().reset();
    }
    ScopedConfigHome home;
};

TEST_F(HostLifecycleTest, FailedProbeLeavesEverythingUntouched) {
    writeFile(home.settingsFile(), "H Lines=1\nV Lines=1\n");
    platform::headlessDisplay().setResult(platform::HeadlessDisplay::Op::CreateDevice, platform::DDERR_GENERIC);
    EXPECT_EQ(GPUinit(), -1);
    // Status and settings still hold their zero start values, so GPUinit probes the device before
    // it touches either.
    EXPECT_EQ(statusWord, 0u);
    EXPECT_EQ(settings.horizontalScanLines, 0) << "settings are not read";
    EXPECT_EQ(settings.verticalScanLines, 0);
    const auto& boxes = platform::shownMessageBoxes();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Direct Draw init fail!"), boxes.end());

    // Once the device can be created, GPUinit goes all the way.
    platform::headlessDisplay().setResult(platform::HeadlessDisplay::Op::CreateDevice, platform::DD_OK);
    EXPECT_EQ(GPUinit(), 0);
    EXPECT_EQ(statusWord, kStatusPowerOn);
    EXPECT_EQ(settings.horizontalScanLines, 1);
    EXPECT_EQ(settings.verticalScanLines, 1);
}

TEST_F(HostLifecycleTest, InitLeavesVideoMemoryAndRereadsNothingElse) {
    vram[5] = 0x1234;
    statusWord = 0x12345678u;
    EXPECT_EQ(GPUinit(), 0);
    EXPECT_EQ(vram[5], 0x1234) << "video memory is not cleared";
    EXPECT_EQ(statusWord, kStatusPowerOn);
    EXPECT_EQ(settings.horizontalScanLines, 0) << "no settings file: settings stay 0";
    EXPECT_FALSE(std::filesystem::exists(home.folder() / "Tolvane")) << "loading writes nothing";
}

TEST_F(HostLifecycleTest, OpenAndCloseGoThroughTheDevice) {
    // Closing with nothing open succeeds and leaves no device behind.
    EXPECT_EQ(GPUclose(), 0);
    EXPECT_EQ(platform::headlessDisplay().liveDevices(), 0);
    ASSERT_EQ(GPUinit(), 0);
    int window = 0;
    EXPECT_EQ(GPUopen(&window), 0);
    EXPECT_EQ(deviceOpen, 1);
    EXPECT_TRUE(platform::headlessDisplay().flipChainHeld());
    EXPECT_EQ(GPUclose(), 0);
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_FALSE(platform::headlessDisplay().flipChainHeld());
    EXPECT_EQ(platform::headlessDisplay().liveDevices(), 0);

    // The cooperative level is set on a device that already exists, so this makes GPUopen fail
    // after creation; it must report -1 and leave deviceOpen at 0.
    platform::headlessDisplay().setResult(platform::HeadlessDisplay::Op::SetCooperativeLevel, platform::DDERR_GENERIC);
    EXPECT_EQ(GPUopen(&window), -1);
    EXPECT_EQ(deviceOpen, 0);
}

TEST_F(HostLifecycleTest, HeadlessDialogsPrintWhatTheyWouldShow) {
    writeFile(home.settingsFile(), "H Lines=1\nV Lines=0\n");
    const std::string before = *readFile(home.settingsFile());
    // Loads the file, which is why the dialog below shows the first box checked and the second
    // clear.
    ASSERT_EQ(GPUinit(), 0);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GPUconfigure(), 0);
    std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("\"Dialog\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("[x] Horizontal Scan Lines (disabled)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[ ] Vertical Scan Lines (disabled)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[ ] Create Snapshot at close (disabled)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("closed with Cancel"), std::string::npos) << shown;
    EXPECT_EQ(*readFile(home.settingsFile()), before);

    ::testing::internal::CaptureStderr();
    GPUabout();
    shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("\"About\""), std::string::npos) << shown;
    // The about text begins with a line break, so its first printed line is the frame's bar and
    // nothing else.
    EXPECT_NE(shown.find("|\n"), std::string::npos) << "the empty first line: " << shown;
    EXPECT_NE(shown.find("| GPU Software Renderer (using DirectX Surface)\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("closed with OK"), std::string::npos) << shown;
}

}  // namespace
}  // namespace orvex::test
