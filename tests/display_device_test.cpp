// Display device: the mode probe, opening with each step failing, closing, and
// reopening, all through the headless driver.
#include <string>
#include <vector>

#include "display/converters.h"
#include "display/device.h"
#include "display/presentation.h"
#include "platform/backends.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/headless_message_box.h"
#include "platform/message_box.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using platform::HeadlessDisplay;
using Strings = std::vector<std::string>;

// The box texts are compared whole with what the headless message box recorded, so they must match
// the display code's strings letter for letter, odd grammar included.
constexpr char kInitFail[] = "Direct Draw init fail!";
constexpr char kNoModes[] = "Your DirectX driver do not support 16 and 32 bits per pixel color modes";
// A made-up handle. Its value matters only because the driver's log prints it: the expected calls
// contain "setCooperativeLevel(0x1234,0x11)", so changing it means changing those strings too.
void* const kWindow = reinterpret_cast<void*>(0x1234);

class DisplayDeviceTest : public GpuTest {
protected:
    // Stays the built-in headless driver even while a test installs another one, so it can still
    // show what happened to objects made earlier.
    HeadlessDisplay& screen = platform::headlessDisplay();

    // Checks pitch times height bytes of both surfaces, so padding behind a row counts too. A
    // missing surface gives false, which means a true result also proves that both surfaces exist.
    bool surfacesBlack() const {
        const size_t bytes = static_cast<size_t>(screen.pitch()) * HeadlessDisplay::kHeight;
        for (const uint8_t* s : {screen.frontBytes(), screen.backBytes()}) {
            if (s == nullptr) return false;
            for (size_t i = 0; i < bytes; ++i)
                if (s[i] != 0) return false;
        }
        return true;
    }
};

// One set of offered modes with the flags, message box and surface depth it must lead to.
struct ProbeCase {
    HeadlessDisplay::ModeSet modes;
    int32_t mode16;
    int32_t mode32;
    bool noModesBox;
    uint32_t surfaceBits;  // after opening; the desktop runs at 32 bits
};

// Opening switches the mode only when the probe found 640x480 at 16 bits. With Only32, no mode is
// set and the surfaces take their 32 bits from the desktop; with Both, 16 bits wins.
TEST_F(DisplayDeviceTest, ProbeSetsFlagsFromOfferedModesAndOpenFollowsThem) {
    const ProbeCase cases[] = {
        {HeadlessDisplay::ModeSet::Both, 1, 1, false, 16},
        {HeadlessDisplay::ModeSet::Only16, 1, 0, false, 16},
        {HeadlessDisplay::ModeSet::Only32, 0, 1, false, 32},
        {HeadlessDisplay::ModeSet::Neither, 0, 0, true, 32},
        {HeadlessDisplay::ModeSet::OtherSizesOnly, 0, 0, true, 32},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.modes));
        // Flags, recorded calls and message boxes from the case before would otherwise spoil the
        // exact comparisons below.
        resetState();
        screen.setOfferedModes(c.modes);
        ASSERT_EQ(probeDisplayModes(), 0);
        EXPECT_EQ(mode16Available, c.mode16);
        EXPECT_EQ(mode32Available, c.mode32);
        // The device object is held only for the length of the probe.
        EXPECT_EQ(screen.calls(), (Strings{"createDevice", "enumDisplayModes(0)", "releaseDevice"}));
        EXPECT_EQ(screen.liveDevices(), 0);
        EXPECT_EQ(directDraw, nullptr);
        // Finding no usable mode is not a failed probe: it still returned 0 above, and only this
        // box reports it. Modes of other sizes count as none.
        EXPECT_EQ(platform::shownMessageBoxes(), c.noModesBox ? Strings{kNoModes} : Strings{});

        // Drops the three probe calls so that the log compared below holds the opening alone.
        screen.clearCalls();
        ASSERT_EQ(openDisplay(kWindow), 0);
        Strings expected{"createDevice", "setCooperativeLevel(0x1234,0x11)"};
        // The mode change belongs between the cooperative level and the surface creation, so the
        // expected list is built in that order.
        if (c.mode16 == 1) expected.push_back("setDisplayMode(640,480,16)");
        expected.insert(expected.end(), {"createSurface(size=108,flags=0x21,caps=0x218,backBuffers=1)",
                                         "getAttachedSurface(primary,0x4)", "colorFill(primary,0)",
                                         "colorFill(back,0)"});
        EXPECT_EQ(screen.calls(), expected);
        EXPECT_EQ(deviceOpen, 1);
        EXPECT_EQ(screen.bitsPerPixel(), c.surfaceBits);
        EXPECT_TRUE(surfacesBlack());
    }
}

// Calls the enumeration callback directly with hand-made descriptions, so combinations that the
// headless driver's mode sets may not offer can be tried.
TEST_F(DisplayDeviceTest, ModeCallbackNeedsRgb640x480At16Or32Bits) {
    struct Mode {
        uint32_t width, height, flags, bits;
        int32_t expect16, expect32;
    };
    // The RGB flag is tested as a bit, not as the whole value: 0x60 contains 0x40 and passes, 0x20
    // does not. Size must match in both directions, so 480x640 is refused as well.
    const Mode modes[] = {
        {640, 480, 0x40, 16, 1, 0}, {640, 480, 0x40, 32, 0, 1}, {640, 480, 0x40, 24, 0, 0},
        {640, 480, 0x20, 16, 0, 0}, {640, 480, 0x60, 32, 0, 1},  // other flags beside RGB do not matter
        {640, 400, 0x40, 16, 0, 0}, {800, 480, 0x40, 32, 0, 0}, {480, 640, 0x40, 16, 0, 0},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(testing::Message() << m.width << "x" << m.height << " flags " << m.flags << " bits " << m.bits);
        // The callback only sets flags, so without this a match in one row would show up in the
        // rows after it.
        mode16Available = mode32Available = 0;
        platform::SurfaceDesc desc{};
        desc.width = m.width;
        desc.height = m.height;
        desc.pixelFlags = m.flags;
        desc.rgbBitCount = m.bits;
        desc.redMask = 0xF800;  // channel masks are not looked at
        // Refused modes return the same value as accepted ones, because any other answer could end
        // the enumeration before a usable mode is reached.
        EXPECT_EQ(displayModeCallback(desc, nullptr), platform::DDENUMRET_OK);
        EXPECT_EQ(mode16Available, m.expect16);
        EXPECT_EQ(mode32Available, m.expect32);
    }
    // The flags are only ever set, never cleared, by later modes.
    mode16Available = mode32Available = 1;
    // An all-zero description matches neither depth, so any change to the flags here would be a
    // clearing.
    displayModeCallback(platform::SurfaceDesc{}, nullptr);
    EXPECT_EQ(mode16Available, 1);
    EXPECT_EQ(mode32Available, 1);
}

TEST_F(DisplayDeviceTest, ProbeWithoutDeviceObjectFailsAfterTraceAndMessage) {
    TraceCapture traces;
    screen.setResult(HeadlessDisplay::Op::CreateDevice, platform::DDERR_SURFACELOST);
    EXPECT_EQ(probeDisplayModes(), -1);
    EXPECT_EQ(screen.calls(), Strings{"createDevice"});
    EXPECT_EQ(mode16Available, 0);
    EXPECT_EQ(mode32Available, 0);
    // The trace gives the low 16 bits of the result in decimal: DDERR_SURFACELOST is 0x887601C2,
    // and 0x1C2 is 450.
    EXPECT_EQ(traces.count(0, "DirectDraw Init FAILED: 450"), 1u);
    EXPECT_EQ(platform::shownMessageBoxes(), Strings{kInitFail});
}

// One opening step made to fail, with the result it returns, the trace line that must follow and
// the full driver log up to the last release.
struct OpenFailure {
    HeadlessDisplay::Op op;
    int32_t result;
    const char* trace;
    Strings calls;
};

// Only what already exists is released: nothing when the device object itself fails, the device
// alone for the next three steps, and the primary surface before the device when the back buffer
// cannot be fetched.
TEST_F(DisplayDeviceTest, EachFailingOpenStepReleasesWhatWasCreatedInOrder) {
    const Strings head{"createDevice", "setCooperativeLevel(0x1234,0x11)", "setDisplayMode(640,480,16)",
                       "createSurface(size=108,flags=0x21,caps=0x218,backBuffers=1)",
                       "getAttachedSurface(primary,0x4)"};
    // Takes the first n opening calls, then the releases. The failing call is logged too, so n
    // includes it: upTo(2, {"releaseDevice"}) expects createDevice, setCooperativeLevel,
    // releaseDevice.
    auto upTo = [&](size_t n, Strings releases) {
        Strings s(head.begin(), head.begin() + static_cast<ptrdiff_t>(n));
        s.insert(s.end(), releases.begin(), releases.end());
        return s;
    };
    // The traced numbers are again the low 16 bits: 0x80004005 gives 0x4005, which is 16389, and
    // 0x8876023E gives 0x23E, which is 574.
    const OpenFailure cases[] = {
        {HeadlessDisplay::Op::CreateDevice, static_cast<int32_t>(0x88760005u), "DirectDraw Init FAILED: 5", upTo(1, {})},
        {HeadlessDisplay::Op::SetCooperativeLevel, static_cast<int32_t>(0x8876023Eu), "DirectDraw Init FAILED: 574",
         upTo(2, {"releaseDevice"})},
        {HeadlessDisplay::Op::SetDisplayMode, static_cast<int32_t>(0x80004005u), "DirectDraw Init FAILED: 16389",
         upTo(3, {"releaseDevice"})},
        {HeadlessDisplay::Op::CreateSurface, static_cast<int32_t>(0x887600EAu), "DirectDraw Init FAILED: 234",
         upTo(4, {"releaseDevice"})},
        {HeadlessDisplay::Op::GetAttachedSurface, static_cast<int32_t>(0x887601C2u), "DirectDraw Init FAILED: 450",
         upTo(5, {"release(primary)", "releaseDevice"})},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.trace);
        resetState();
        // The probe must run before the failure is set up. It creates a device object itself, so a
        // failing CreateDevice would stop it, and without its 16-bit flag the opening would never
        // reach setDisplayMode.
        ASSERT_EQ(probeDisplayModes(), 0);
        screen.clearCalls();
        screen.setResult(c.op, c.result);
        TraceCapture traces;
        EXPECT_EQ(openDisplay(kWindow), -1);
        EXPECT_EQ(screen.calls(), c.calls);
        EXPECT_EQ(deviceOpen, 0);
        // The whole result is kept here, while the trace shows only its lower half.
        EXPECT_EQ(lastResult, c.result);
        EXPECT_EQ(traces.count(0, c.trace), 1u);
        EXPECT_EQ(platform::shownMessageBoxes(), Strings{kInitFail});
        EXPECT_EQ(screen.liveDevices(), 0);
        EXPECT_FALSE(screen.flipChainHeld());
        EXPECT_EQ(directDraw, nullptr);
        EXPECT_EQ(primarySurface, nullptr);
        EXPECT_EQ(backSurface, nullptr);

        // Closing the failed device does nothing; a later open may succeed.
        screen.clearCalls();
        EXPECT_EQ(closeDisplay(), 0);
        EXPECT_TRUE(screen.calls().empty());
        screen.setResult(c.op, platform::DD_OK);
        EXPECT_EQ(openDisplay(kWindow), 0);
        EXPECT_EQ(deviceOpen, 1);
    }
}

// Clearing the surfaces is the one opening step whose result does not decide success: there is no
// message box and the device counts as open.
TEST_F(DisplayDeviceTest, FailingColourFillsDoNotFailTheOpen) {
    ASSERT_EQ(probeDisplayModes(), 0);
    screen.setResult(HeadlessDisplay::Op::ColorFill, static_cast<int32_t>(0x88760096u));
    EXPECT_EQ(openDisplay(kWindow), 0);
    EXPECT_EQ(deviceOpen, 1);
    // The fill's error still lands in lastResult, so after an opening that value alone does not
    // tell whether it worked; the return value and deviceOpen do.
    EXPECT_EQ(lastResult, static_cast<int32_t>(0x88760096u));
    EXPECT_TRUE(platform::shownMessageBoxes().empty());
}

// Objects go in the reverse order of their creation. The second close must find nothing left,
// since releasing an object twice would show up as extra calls.
TEST_F(DisplayDeviceTest, CloseReleasesBackPrimaryDeviceOnceAndOnlyOnce) {
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    screen.clearCalls();
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_EQ(screen.calls(), (Strings{"release(back)", "release(primary)", "releaseDevice"}));
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_EQ(screen.liveDevices(), 0);
    EXPECT_FALSE(screen.flipChainHeld());
    screen.clearCalls();
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_TRUE(screen.calls().empty());
}

TEST_F(DisplayDeviceTest, CloseWithoutOpenReleasesNothing) {
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_TRUE(screen.calls().empty());
    // The release routine must also cope with having no objects, not just closeDisplay, which
    // could return early.
    releaseDisplay();
    EXPECT_TRUE(screen.calls().empty());
}

// A second open without a close must not leak the first device: all three old objects are released
// before the new device is created, leaving one alive.
TEST_F(DisplayDeviceTest, OpenWhileOpenGivesUpTheEarlierFlipChainFirst) {
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    screen.clearCalls();
    ASSERT_EQ(openDisplay(kWindow), 0);
    Strings calls = screen.calls();
    // Guards the begin() + 4 below, which would run past the end of a shorter log.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Strings(calls.begin(), calls.begin() + 4),
              (Strings{"release(back)", "release(primary)", "releaseDevice", "createDevice"}));
    EXPECT_EQ(screen.liveDevices(), 1);
    EXPECT_EQ(deviceOpen, 1);
    EXPECT_TRUE(platform::shownMessageBoxes().empty());
}

TEST_F(DisplayDeviceTest, ReopenKeepsVideoMemoryAndModeWithBlackSurfaces) {
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    // Fills video memory with a pattern cut to 16 bits, so misplaced pixels are likely to show:
    // word 5 holds 36, and word 479 * 1024 + 639 holds 30074.
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>(i * 7 + 1);
    pendingMode = {640, 480, 0, 0};
    applyDisplayMode();
    EXPECT_FALSE(surfacesBlack());  // the frame reached the screen
    const uint64_t hash = vramHash();
    const uint64_t frames = screen.framesShown();

    ASSERT_EQ(closeDisplay(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    EXPECT_EQ(vramHash(), hash);
    EXPECT_EQ(activeMode.width, 640);
    EXPECT_EQ(activeMode.height, 480);
    // Reopening presents nothing by itself, so the screen stays black until the next presentFrame
    // even though video memory still holds the picture.
    EXPECT_EQ(screen.framesShown(), frames);
    EXPECT_TRUE(surfacesBlack());

    // The next presentation converts in the surviving mode.
    presentFrame();
    EXPECT_EQ(screen.frontPixel(5, 0), toSurface16(vram[5]));
    // Video memory rows are 1024 words apart whatever the picture width, so the bottom right pixel
    // of a 640x480 picture is at 479 * 1024 + 639.
    EXPECT_EQ(screen.frontPixel(639, 479), toSurface16(vram[479 * 1024 + 639]));
}

// With neither depth flag set, presentation has no conversion to choose. The frame is still
// flipped and counted, but the white pixel in video memory never reaches the surfaces.
TEST_F(DisplayDeviceTest, OpenWithoutProbeSetsNoModeAndConvertsNothing) {
    ASSERT_EQ(openDisplay(kWindow), 0);
    for (const std::string& call : screen.calls()) EXPECT_EQ(call.find("setDisplayMode"), std::string::npos);
    vram[0] = 0x7FFF;
    pendingMode = {640, 480, 0, 0};
    applyDisplayMode();
    EXPECT_EQ(screen.framesShown(), 1u);
    EXPECT_TRUE(surfacesBlack());
}

TEST_F(DisplayDeviceTest, ObjectsAreReleasedThroughTheDriverThatMadeThem) {
    HeadlessDisplay other;
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    // Swaps the driver while a device is open. From here the mode change, the presentation and the
    // close must all keep to the driver that created the objects.
    platform::setDisplayDriver(&other);
    screen.clearCalls();
    pendingMode = {320, 240, 0, 0};
    applyDisplayMode();
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_TRUE(other.calls().empty());
    EXPECT_EQ(screen.liveDevices(), 0);
    Strings calls = screen.calls();
    // The mode change may log calls of its own before the three releases, so only a minimum count
    // and the last call are checked.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "releaseDevice");

    // The next open uses the installed driver.
    ASSERT_EQ(openDisplay(kWindow), 0);
    EXPECT_EQ(other.liveDevices(), 1);
    EXPECT_EQ(closeDisplay(), 0);
    EXPECT_EQ(other.liveDevices(), 0);
    // The other driver is a local object, so it must be uninstalled before it goes out of scope.
    platform::setDisplayDriver(nullptr);
}

// A probe leaves the display closed, so a caller that had it open must open it again afterwards.
TEST_F(DisplayDeviceTest, ProbeWhileOpenClosesTheOpenDeviceFirst) {
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(kWindow), 0);
    screen.clearCalls();
    EXPECT_EQ(probeDisplayModes(), 0);
    EXPECT_EQ(screen.calls(), (Strings{"release(back)", "release(primary)", "releaseDevice", "createDevice",
                                       "enumDisplayModes(0)", "releaseDevice"}));
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_EQ(screen.liveDevices(), 0);
    presentFrame();  // nothing open: no call reaches the driver
    // Three releases and three probe calls make six; a seventh would mean that presentFrame
    // touched a closed device.
    EXPECT_EQ(screen.calls().size(), 6u);
}

TEST_F(DisplayDeviceTest, HeadlessMessageBoxRecordsAndReturns) {
    platform::showMessageBox("first");
    platform::showMessageBox(nullptr);
    // A null text is recorded as an empty string instead of being dropped, so the number of boxes
    // still matches the number of calls.
    EXPECT_EQ(platform::shownMessageBoxes(), (Strings{"first", ""}));
    struct Routed final : platform::MessageBox {
        std::string text;
        void show(const char* shown) override { text = shown; }
    } routed;
    platform::setMessageBox(&routed);
    platform::showMessageBox("elsewhere");
    EXPECT_EQ(routed.text, "elsewhere");
    // An installed message box replaces the recorder, so the count stays at two.
    EXPECT_EQ(platform::shownMessageBoxes().size(), 2u);
    // The routed box lives on this test's stack and must not stay installed after it ends.
    platform::setMessageBox(nullptr);
}

}  // namespace
}  // namespace orvex::test
