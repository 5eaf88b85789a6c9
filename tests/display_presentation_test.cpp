// Presentation: mode changes, the choice of converter, the row cuts near the
// bottom of video memory, runs past column 1023, pixel formats, lost surfaces,
// and the moments at which the control port presents.
#include <cstring>
#include <string>
#include <vector>

#include "display/converters.h"
#include "display/device.h"
#include "display/presentation.h"
#include "host/plugin_api.h"
#include "platform/headless/headless_display.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using platform::HeadlessDisplay;
using Strings = std::vector<std::string>;

// A test that compares with this whole list also fails on an extra, missing or reordered call. A
// mode change puts two colour fills in front of it, which makes five calls.
const Strings kPresentCalls{"lock(back,0x21)", "unlock(back)", "flip(primary,0x1)"};

// Takes bits 11 to 26 of a multiplicative hash, so index 0 gives 0 and index 1 gives 0xC6EF.
// Neighbouring columns and rows hold unrelated values, and a converter that is off by one pixel
// shows up at once.
uint16_t patternPixel(size_t i) { return static_cast<uint16_t>((i * 2654435761u) >> 11); }

// Fixture for the headless screen. A test usually opens a depth, fills video memory, sets the
// display start, then calls setMode, which presents a frame through applyDisplayMode, and checks
// it with expectFront. Tests that write activeMode themselves bypass the mode change, so no
// clearing or presentation happens until they ask for one.
class PresentationTest : public GpuTest {
protected:
    // One shared object, so its surfaces, call log and frame count outlive a single open; tests
    // that open in a loop call resetState before each round.
    HeadlessDisplay& screen = platform::headlessDisplay();

    // Opens on a 16-bit screen (both modes offered) or a 32-bit one (32 only).
    void open(uint32_t bits) {
        // The offer has to be in place before the probe, because openDisplay works from what the
        // probe found. With both modes offered the screen comes up at 16 bits, so 32 bits is
        // reached by withholding the 16-bit mode.
        screen.setOfferedModes(bits == 16 ? HeadlessDisplay::ModeSet::Both : HeadlessDisplay::ModeSet::Only32);
        // A failing ASSERT returns from this helper only; the calling test still runs on.
        ASSERT_EQ(probeDisplayModes(), 0);
        ASSERT_EQ(openDisplay(nullptr), 0);
        ASSERT_EQ(screen.bitsPerPixel(), bits);
        // Drops the calls made by the probe and the open, so a test's list starts with its own
        // first action.
        screen.clearCalls();
    }

    // Fills the whole storage, not just the 512 visible rows: a run that starts near the end of
    // row 511 reads on into the spare rows behind it.
    void fillPattern() {
        for (size_t i = 0; i < static_cast<size_t>(kVramStoragePixels); ++i) vram[i] = patternPixel(i);
    }

    // Goes through pendingMode as a real mode change does, so a mode equal to the active one
    // presents nothing. The frame is converted inside this call, which is why tests set
    // displayStartX and displayStartY beforehand.
    void setMode(int32_t width, int32_t height, int32_t trueColor = 0, int32_t interlace = 0) {
        pendingMode = {width, height, trueColor, interlace};
        applyDisplayMode();
    }

    static uint32_t expected(uint32_t bits, uint16_t p) { return bits == 16 ? toSurface16(p) : toSurface32(p); }

    // Checks the whole front surface: rows below written hold the display row
    // (each source row twice when doubled), everything else is black.
    void expectFront(uint32_t bits, int32_t width, int32_t written, bool doubled) {
        // Stops after five mismatches; a wrong frame could otherwise report up to 307,200 pixels.
        int mismatches = 0;
        for (int32_t s = 0; s < 480 && mismatches < 5; ++s) {
            // Doubled surface rows 476 and 477 both come from source row 238.
            const int32_t r = doubled ? s / 2 : s;
            for (int32_t c = 0; c < 640 && mismatches < 5; ++c) {
                uint32_t want = 0;
                // Video memory is indexed only for rows that should have been written, so a start
                // at row 1023 with no rows written reads nothing here.
                if (s < written && c < width) {
                    // The index is linear and does not wrap at column 1023. With start (900, 10),
                    // column 124 gives 10 * 1024 + 1024, which is column 0 of row 11.
                    size_t index = static_cast<size_t>(displayStartY + r) * 1024 + displayStartX + c;
                    want = expected(bits, vram[index]);
                }
                uint32_t got = screen.frontPixel(static_cast<uint32_t>(c), static_cast<uint32_t>(s));
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << "surface (" << c << ", " << s << "): got " << std::hex << got << " want " << want;
                }
            }
        }
    }
};

TEST_F(PresentationTest, ModeChangeClearsBothSurfacesCopiesAndPresents) {
    open(16);
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = 0x7FFF;
    setMode(640, 480);
    // Both fills must come before the lock: a fill of the back surface after the conversion would
    // wipe the new frame.
    EXPECT_EQ(screen.calls(), (Strings{"colorFill(primary,0)", "colorFill(back,0)", "lock(back,0x21)", "unlock(back)",
                                       "flip(primary,0x1)"}));
    EXPECT_EQ(activeMode.width, 640);
    EXPECT_EQ(activeMode.height, 480);
    // The last pixel of the surface is white only if both the full width and the full height were
    // converted.
    EXPECT_EQ(screen.frontPixel(639, 479), 0x7FFFu);
    // The flip exchanges the surfaces, so one present leaves the other still black. Without this
    // second frame, a mode change that forgot to clear one of them could go unnoticed below.
    presentFrame();  // both surfaces now hold white frames
    EXPECT_EQ(screen.frontPixel(639, 479), 0x7FFFu);

    // A smaller mode shows black where it does not reach, on whichever surface.
    setMode(320, 240);
    // 478 and not 480: the doubling converter shows at most 239 source rows, each twice.
    // Presenting again after this check brings the other surface to the front.
    expectFront(16, 320, 478, true);
    presentFrame();
    expectFront(16, 320, 478, true);
}

TEST_F(PresentationTest, RepeatedModeClearsAndPresentsNothing) {
    open(16);
    setMode(320, 240);
    screen.clearCalls();
    const uint64_t frames = screen.framesShown();
    setMode(320, 240);
    EXPECT_TRUE(screen.calls().empty());
    EXPECT_EQ(screen.framesShown(), frames);

    // Each field on its own is a change, the true-colour flag included.
    const DisplayMode changes[] = {{320, 240, 1, 0}, {320, 240, 1, 1}, {320, 480, 1, 1}, {640, 480, 1, 1}};
    // Starting from 320 x 240 with both flags clear, each entry differs from the one before in a
    // single field: true colour, interlace, height, then width.
    for (const DisplayMode& m : changes) {
        screen.clearCalls();
        setMode(m.width, m.height, m.trueColor, m.interlace);
        // Two fills, then lock, unlock and flip.
        EXPECT_EQ(screen.calls().size(), 5u);
        EXPECT_EQ(activeMode.trueColor, m.trueColor);
        EXPECT_EQ(activeMode.interlace, m.interlace);
    }
}

TEST_F(PresentationTest, WithoutDeviceModeIsCopiedButNothingIsCalled) {
    // There is no open() before this, so the mode must still reach activeMode while both the mode
    // change and presentFrame leave the driver alone.
    setMode(512, 480, 1, 1);
    EXPECT_EQ(activeMode.width, 512);
    EXPECT_EQ(activeMode.interlace, 1);
    presentFrame();
    EXPECT_TRUE(screen.calls().empty());
    EXPECT_EQ(screen.framesShown(), 0u);
}

// One start position and the rows expected from it. Height and depth together choose the
// converter: 240 lines are doubled at 16 bits, but written once each at 32 bits.
struct RowCase {
    int32_t height;
    uint32_t bits;
    int32_t startX;
    int32_t startY;
    int32_t writtenRows;    // surface rows written
    int32_t lastSourceRow;  // VRAM row shown in the last written surface row, -1 for none
};

TEST_F(PresentationTest, ConverterRowCountsDoublingAndCutsNearTheBottom) {
    // The 16-bit converters stop before row 511, the 32-bit one after it. For 480 lines at 16 bits
    // the count is min(480, 511 - startY), so start 100 gives 411. Doubled it is 2 * min(239, 511
    // - startY), so start 300 gives 422. At 32 bits it is min(height, 512 - startY), so start 100
    // gives 412.
    const RowCase cases[] = {
        {480, 16, 0, 0, 480, 479},     {480, 16, 0, 31, 480, 510},  {480, 16, 0, 32, 479, 510},
        {480, 16, 0, 100, 411, 510},   {480, 16, 0, 510, 1, 510},   {480, 16, 0, 511, 0, -1},
        {480, 16, 0, 1023, 0, -1},     {240, 16, 0, 0, 478, 238},   {240, 16, 0, 271, 478, 509},
        {240, 16, 0, 300, 422, 510},   {240, 16, 0, 510, 2, 510},   {240, 16, 0, 511, 0, -1},
        {240, 16, 320, 256, 478, 494}, {480, 32, 0, 0, 480, 479},   {480, 32, 0, 32, 480, 511},
        {480, 32, 0, 100, 412, 511},   {480, 32, 0, 511, 1, 511},   {480, 32, 0, 512, 0, -1},
        {480, 32, 0, 1023, 0, -1},     {240, 32, 0, 0, 240, 239},   {240, 32, 0, 300, 212, 511},
        {240, 32, 1023, 511, 1, 511},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " lines, " << c.bits << " bits, start (" << c.startX << ", "
                                        << c.startY << ")");
        // Each case needs a fresh state, or the mode, start and frame count of the previous one
        // would carry over into its checks.
        resetState();
        open(c.bits);
        fillPattern();
        const bool doubled = c.height == 240 && c.bits == 16;
        displayStartX = c.startX;
        displayStartY = c.startY;
        setMode(640, c.height);
        // The frame is flipped even when the start lies so low that no row is converted.
        EXPECT_EQ(screen.framesShown(), 1u);
        if (c.writtenRows > 0) {
            // Cross-checks the table against itself: 422 doubled rows from row 300 end at 300 +
            // 421 / 2 = 510. Cases without rows have no last row to check.
            const int32_t lastSource = c.startY + (doubled ? (c.writtenRows - 1) / 2 : c.writtenRows - 1);
            EXPECT_EQ(lastSource, c.lastSourceRow);
        }
        expectFront(c.bits, 640, c.writtenRows, doubled);
    }
}

TEST_F(PresentationTest, NarrowDisplayAt320x240LeavesTheRestBlack) {
    open(16);
    fillPattern();
    setMode(320, 240);
    expectFront(16, 320, 478, true);
    // Surface rows 476 and 477 are the last doubled pair, both showing source row 238.
    EXPECT_EQ(screen.frontPixel(0, 477), toSurface16(vram[238 * 1024]));
    EXPECT_EQ(screen.frontPixel(319, 476), toSurface16(vram[238 * 1024 + 319]));
}

TEST_F(PresentationTest, RowsPastColumn1023GoOnInTheNextRow) {
    for (uint32_t bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        resetState();
        open(bits);
        fillPattern();
        // From column 900, surface column 123 reads column 1023, the last of its row. Column 124
        // reads column 0 of the next row, and column 319 reads 900 + 319 - 1024 = 195.
        displayStartX = 900;
        displayStartY = 10;
        setMode(320, 480);
        for (uint32_t r : {0u, 1u, 200u}) {
            EXPECT_EQ(screen.frontPixel(0, r), expected(bits, vram[(10 + r) * 1024 + 900]));
            EXPECT_EQ(screen.frontPixel(123, r), expected(bits, vram[(10 + r) * 1024 + 1023]));
            EXPECT_EQ(screen.frontPixel(124, r), expected(bits, vram[(11 + r) * 1024 + 0]));
            EXPECT_EQ(screen.frontPixel(319, r), expected(bits, vram[(11 + r) * 1024 + 195]));
        }
    }
    // At the bottom the run goes on into the spare rows after row 511.
    resetState();
    // Only the 32-bit converter can show this, since the 16-bit ones never use row 511.
    open(32);
    fillPattern();
    displayStartX = 1023;
    displayStartY = 511;
    setMode(640, 480);
    EXPECT_EQ(screen.frontPixel(0, 0), toSurface32(vram[511 * 1024 + 1023]));
    // 1023 + 639 = 1662, which is column 638 of row 512, the first spare row.
    EXPECT_EQ(screen.frontPixel(639, 0), toSurface32(vram[512 * 1024 + 638]));
    // Row 511 was the only row left from this start, so the second surface row keeps the black of
    // the mode change.
    EXPECT_EQ(screen.frontPixel(0, 1), 0u);
}

TEST_F(PresentationTest, PixelFormulasOnBothDepths) {
    // A video memory pixel and its expected value on an X1R5G5B5, a 32-bit and an R5G6B5 surface.
    struct Case {
        uint16_t vram;
        uint32_t s16, s32, s565;
    };
    // Video memory keeps red in the low five bits, so red and blue change places and bit 15 is
    // dropped: 0x801F becomes 0x7C00. At 32 bits the five bits sit at the top of each byte with
    // zeros below, so full red is 0xF8. In R5G6B5 the sixth green bit repeats the top one: green
    // 16 (0x0200) gives 0x0420, while green 1 in 0x0021 gives only 0x0040.
    const Case cases[] = {
        {0x801F, 0x7C00, 0x00F80000, 0xF800}, {0x7FFF, 0x7FFF, 0x00F8F8F8, 0xFFFF},
        {0x03E0, 0x03E0, 0x0000F800, 0x07E0}, {0x7C00, 0x001F, 0x000000F8, 0x001F},
        {0x8000, 0x0000, 0x00000000, 0x0000}, {0x0200, 0x0200, 0x00008000, 0x0420},
        {0x0021, 0x0420, 0x00080800, 0x0840},
    };
    for (int format = 0; format < 3; ++format) {
        SCOPED_TRACE(format);
        resetState();
        // Chosen before open(), so that the surfaces are created in this format.
        screen.setRgb565(format == 2);
        open(format == 1 ? 32 : 16);
        for (int i = 0; i < 7; ++i) vram[i] = cases[i].vram;
        setMode(640, 480);
        for (int i = 0; i < 7; ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(screen.frontPixel(static_cast<uint32_t>(i), 0), format == 0 ? c.s16 : format == 1 ? c.s32 : c.s565)
                << std::hex << c.vram;
        }
    }
}

TEST_F(PresentationTest, Rgb565SurfaceGetsTheSameColoursAtTheSameDepth) {
    screen.setRgb565(true);
    open(16);
    fillPattern();
    setMode(512, 240);
    // Rows 0 and 1 share source row 0, row 300 shows 150, and 477 shows 238, the last one. Columns
    // 7 and 8 lie on either side of an eight-pixel step.
    for (uint32_t s : {0u, 1u, 300u, 477u})
        for (uint32_t c : {0u, 7u, 8u, 511u}) {
            const uint16_t p = vram[(s / 2) * 1024 + c];
            EXPECT_EQ(screen.frontPixel(c, s), toSurface565(p));
            // Decoded to 8-bit channels, red and blue land where the pixel says.
            const uint32_t rgb = screen.frontRgb(c, s);
            // Only the top five bits of each channel are compared, so the way the low bits are
            // filled does not matter here.
            EXPECT_EQ((rgb >> 16) >> 3, p & 0x1Fu);
            EXPECT_EQ((rgb & 0xFF) >> 3, (p >> 10) & 0x1Fu);
            EXPECT_EQ(((rgb >> 8) & 0xFF) >> 3, (p >> 5) & 0x1Fu);
        }
}

TEST_F(PresentationTest, PitchPaddingIsSkippedNotWritten) {
    screen.setPitchPadding(96);
    open(16);
    fillPattern();
    setMode(640, 480);
    // 1280 bytes of pixels plus 96 of padding make 1376. A converter that advanced by 1280 would
    // shift every later row, which expectFront would report.
    EXPECT_EQ(screen.pitch(), 640 * 2 + 96);
    expectFront(16, 640, 480, false);
    const uint8_t* front = screen.frontBytes();
    // The padding was never cleared or converted: it holds the new surface's fill.
    EXPECT_EQ(front[1280], 0xA5);
    EXPECT_EQ(front[1280 + 95], 0xA5);
}

TEST_F(PresentationTest, LostSurfaceIsRestoredAndTheFrameSkipped) {
    open(16);
    fillPattern();
    setMode(640, 480);
    screen.clearCalls();
    // Collects trace messages from here on, after the mode change, so the count below covers only
    // the lost frame.
    TraceCapture traces;
    screen.loseSurfaceOnce();
    presentFrame();
    // The restored surface is not locked again in the same frame, yet the unlock and the flip
    // still take place.
    EXPECT_EQ(screen.calls(), (Strings{"lock(back,0x21)", "restore(back)", "unlock(back)", "flip(primary,0x1)"}));
    EXPECT_EQ(traces.count(99, "Restoring Surface\n"), 1u);
    EXPECT_EQ(traces.entries.size(), 1u);
    expectFront(16, 640, 0, false);  // the surface cleared by the mode change, not converted
    // The mode change showed one frame and the skipped one counts as the second, because it was
    // flipped.
    EXPECT_EQ(screen.framesShown(), 2u);

    screen.clearCalls();
    presentFrame();
    EXPECT_EQ(screen.calls(), kPresentCalls);
    expectFront(16, 640, 480, false);
}

TEST_F(PresentationTest, OtherLockFailureSkipsTheFrameWithoutRestore) {
    open(16);
    fillPattern();
    TraceCapture traces;
    screen.setResult(HeadlessDisplay::Op::Lock, platform::DDERR_GENERIC);
    setMode(640, 480);
    // Only a lost surface leads to a restore and a trace. After this error the call list is the
    // same as for a successful frame, and just the picture stays black.
    EXPECT_EQ(screen.calls(), (Strings{"colorFill(primary,0)", "colorFill(back,0)", "lock(back,0x21)", "unlock(back)",
                                       "flip(primary,0x1)"}));
    EXPECT_TRUE(traces.entries.empty());
    expectFront(16, 640, 0, false);
}

TEST_F(PresentationTest, NoConversionWithoutModeFlagsOrForOtherHeights) {
    screen.setOfferedModes(HeadlessDisplay::ModeSet::Neither);
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(nullptr), 0);
    fillPattern();
    screen.clearCalls();
    setMode(640, 480);
    // Without a usable mode the clearing, lock, unlock and flip still happen; only the conversion
    // is left out.
    EXPECT_EQ(screen.calls().size(), 5u);
    expectFront(32, 640, 0, false);

    resetState();
    open(16);
    fillPattern();
    // Written directly, so that no mode change adds its own clearing and frame to the list. 256
    // lines matches neither the 240-line nor the 480-line converter.
    activeMode = {640, 256, 0, 0};
    presentFrame();
    EXPECT_EQ(screen.calls(), kPresentCalls);
    expectFront(16, 640, 0, false);
}

TEST_F(PresentationTest, SurfaceOfTheWrongDepthIsNotWritten) {
    // Only the 32-bit mode was found, but the screen runs at 16 bits: 32-bit
    // pixels would overrun the surface, so the frame is flipped unconverted.
    screen.setDesktopBits(16);
    screen.setOfferedModes(HeadlessDisplay::ModeSet::Only32);
    ASSERT_EQ(probeDisplayModes(), 0);
    ASSERT_EQ(openDisplay(nullptr), 0);
    ASSERT_EQ(screen.bitsPerPixel(), 16u);
    fillPattern();
    screen.clearCalls();
    // A row of 640 pixels takes 2560 bytes at 32 bits, but this surface has only 1280 bytes per
    // row.
    setMode(640, 480);
    EXPECT_EQ(screen.calls().size(), 5u);
    expectFront(16, 640, 0, false);
}

TEST_F(PresentationTest, WidthBeyondTheSurfaceIsNotConverted) {
    open(32);
    fillPattern();
    // 1000 pixels would take 4000 bytes of a 2560-byte row, so the frame must be left out whole,
    // not cut at the right edge.
    activeMode = {1000, 480, 0, 0};
    presentFrame();
    EXPECT_EQ(screen.calls(), kPresentCalls);
    expectFront(32, 640, 0, false);
}

// The control port presents on display start (05) only when not interlaced,
// and on field notifications only when interlaced.
TEST_F(PresentationTest, PresentationMoments) {
    open(16);
    fillPattern();
    GPUwriteStatus(0x08000001);  // 320 x 240, not interlaced
    EXPECT_EQ(screen.framesShown(), 1u);
    GPUwriteStatus(0x05000000);
    EXPECT_EQ(screen.framesShown(), 2u);
    GPUwriteStatus(0x05000000);  // the same start again still presents
    EXPECT_EQ(screen.framesShown(), 3u);
    // The column is in the low ten bits and the row in the ten above, so this start is column 8 of
    // row 20, as the pixel check below confirms.
    GPUwriteStatus(0x05000000 | (20u << 10) | 8u);
    EXPECT_EQ(screen.framesShown(), 4u);
    EXPECT_EQ(screen.frontPixel(0, 0), toSurface16(vram[20 * 1024 + 8]));
    // A field that presents nothing lets the driver look after its window.
    const uint64_t services = screen.windowServices();
    GPUupdateLace();
    EXPECT_EQ(screen.framesShown(), 4u);
    EXPECT_EQ(screen.windowServices(), services + 1);
    GPUwriteStatus(0x08000001);  // repeated mode
    EXPECT_EQ(screen.framesShown(), 4u);

    {
        TraceCapture traces;
        GPUwriteStatus(0x08000027);  // 640 x 480 interlaced
        EXPECT_EQ(screen.framesShown(), 5u);
        // While interlaced, this only moves the start back to (0, 0); the next field notification
        // shows it.
        GPUwriteStatus(0x05000000);
        EXPECT_EQ(screen.framesShown(), 5u);
        GPUupdateLace();
        GPUupdateLace();
        EXPECT_EQ(screen.framesShown(), 7u);
        EXPECT_EQ(screen.windowServices(), services + 1) << "a field that presents needs no other look";
        EXPECT_EQ(traces.count(0, "UPDATING LACE"), 2u);
    }
    expectFront(16, 640, 480, false);

    GPUwriteStatus(0x08000011);  // 320 x 240 true colour, not interlaced: cleared and presented
    EXPECT_EQ(screen.framesShown(), 8u);
    expectFront(16, 320, 478, true);
}

// Every packed path writes the same bytes as the plain per-pixel path, and no
// converter writes outside the rows and columns it owns.
TEST_F(PresentationTest, PackedAndScalarConvertersWriteIdenticalBytes) {
    fillPattern();
    // Bytes the converters must skip after each row, as they would the padding of a surface's
    // pitch.
    constexpr int32_t kGap = 40;
    constexpr size_t kGuard = 64;
    struct Run {
        int32_t height, width, startX, startY;
    };
    // The runs mix widths that suit wide steps with 13 and 31, which leave a tail, and include
    // rows that run past column 1023 and starts at or below the last usable rows.
    const Run runs[] = {{480, 640, 0, 0},    {240, 320, 5, 3},      {480, 256, 1000, 40}, {240, 352, 777, 300},
                        {480, 384, 3, 510},  {240, 512, 1023, 509}, {480, 13, 1, 2},      {240, 640, 1023, 1023},
                        {480, 352, 1017, 0}, {240, 31, 0, 100}};
    const ConverterPath paths[] = {ConverterPath::Words64, ConverterPath::Sse2, ConverterPath::Avx2};
    int pathsRun = 0;
    for (ConverterPath path : paths) {
        // Paths this processor cannot run are passed over and not counted.
        if (!converterPathAvailable(path)) continue;
        ++pathsRun;
        for (const Run& run : runs) {
            for (int kind = 0; kind < 3; ++kind) {
                for (int format = 0; format < 2; ++format) {
                    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " kind " << kind << " format "
                                                    << format << " width " << run.width << " start (" << run.startX
                                                    << ", " << run.startY << ")");
                    // The doubling converter is the 240-line one.
                    activeMode = {run.width, kind == 0 ? 240 : run.height, 0, 0};
                    // The converters take the destination, gap and width as arguments, but read
                    // the display start and the number of lines from shared state, so these must
                    // be set before each call.
                    displayStartX = run.startX;
                    displayStartY = run.startY;
                    const int32_t bytesPerPixel = kind == 2 ? 4 : 2;
                    const size_t rowBytes = static_cast<size_t>(run.width) * bytesPerPixel + kGap;
                    std::vector<uint8_t> out[2];
                    // out[0] receives the path under test and out[1] the scalar reference.
                    for (int scalar = 0; scalar < 2; ++scalar) {
                        ASSERT_TRUE(setConverterPath(scalar == 1 ? ConverterPath::Scalar : path));
                        // Room for all 480 rows, whatever the run writes. The same fill in both
                        // buffers makes untouched bytes compare equal, and a stray write by only
                        // one path becomes a difference.
                        out[scalar].assign(kGuard + rowBytes * 480 + kGuard, 0xEE);
                        uint8_t* dst = out[scalar].data() + kGuard;
                        const auto f = format == 0 ? Surface16Format::X1R5G5B5 : Surface16Format::R5G6B5;
                        if (kind == 0) convertLinesDoubled16(dst, kGap, run.width, f);
                        if (kind == 1) convertLines16(dst, kGap, run.width, f);
                        if (kind == 2) convertLines32(dst, kGap, run.width);
                    }
                    // Compared without printing: a diff of two megabyte vectors takes minutes.
                    size_t firstDifference = 0;
                    while (firstDifference < out[0].size() && out[0][firstDifference] == out[1][firstDifference])
                        ++firstDifference;
                    EXPECT_EQ(firstDifference, out[0].size()) << "packed and scalar differ";
                    // Guards and gaps are checked on the scalar output alone; the comparison above
                    // extends the result to the packed one.
                    const std::vector<uint8_t>& o = out[1];
                    for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(o[i], 0xEE);
                    for (size_t i = o.size() - kGuard; i < o.size(); ++i) ASSERT_EQ(o[i], 0xEE);
                    // With width 13 at 16 bits a row is 26 + 40 = 66 bytes, and its gap is the
                    // last 40 of them.
                    for (size_t r = 0; r < 480; ++r)
                        for (size_t g = 0; g < static_cast<size_t>(kGap); ++g)
                            ASSERT_EQ(o[kGuard + r * rowBytes + rowBytes - kGap + g], 0xEE) << "gap of row " << r;
                    // The scalar reference itself: the first row's last pixel.
                    if (run.startY < 510) {
                        uint16_t p = vram[run.startY * 1024 + run.startX + run.width - 1];
                        uint32_t want = kind == 2 ? toSurface32(p) : format == 0 ? toSurface16(p) : toSurface565(p);
                        // Starts at zero because only two bytes are copied in for a 16-bit pixel;
                        // the upper half must not hold leftovers when compared.
                        uint32_t got = 0;
                        std::memcpy(&got, o.data() + kGuard + (run.width - 1) * bytesPerPixel, bytesPerPixel);
                        EXPECT_EQ(got, want);
                    }
                }
            }
        }
    }
    // If every path had been passed over, the loop would have compared nothing and still
    // succeeded.
    EXPECT_GE(pathsRun, 1);
}

// The widening to X8R8G8B8: the reference against literal pixels, then every
// path against it for all 65,536 inputs and for counts that end in each tail
// length, nothing written past the count.
TEST_F(PresentationTest, WideningTo32BitsMatchesTheReferenceOnEveryPath) {
    struct Case {
        uint16_t in;
        uint32_t out;
    };
    // Here red is in the high bits, and the top three bits of each channel are repeated below it,
    // so full intensity becomes 0xFF and not 0xF8. For 0x0010, blue is 16: (16 << 3) | (16 >> 2) =
    // 0x84. For 0x2D6B each channel is 11, which gives 0x5A.
    const Case cases[] = {{0x0000, 0x00000000}, {0x8000, 0x00000000}, {0x7FFF, 0x00FFFFFF}, {0xFFFF, 0x00FFFFFF},
                          {0x7C00, 0x00FF0000}, {0x03E0, 0x0000FF00}, {0x001F, 0x000000FF}, {0x0421, 0x00080808},
                          {0x0010, 0x00000084}, {0x4200, 0x00848400}, {0x2D6B, 0x005A5A5A}};
    ASSERT_TRUE(setConverterPath(ConverterPath::Scalar));
    for (const Case& c : cases) {
        uint32_t out = 0xEEEEEEEE;
        widenX1R5G5B5(&c.in, &out, 1);
        EXPECT_EQ(out, c.out) << std::hex << "input 0x" << c.in;
    }

    std::vector<uint16_t> every(65536);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint16_t>(i);
    std::vector<uint32_t> reference(every.size());
    // Still on the scalar path selected above, which the literal pixels have just checked;
    // selecting another path first would make the reference worthless.
    widenX1R5G5B5(every.data(), reference.data(), static_cast<int32_t>(every.size()));

    const ConverterPath paths[] = {ConverterPath::Words64, ConverterPath::Sse2, ConverterPath::Avx2};
    int pathsRun = 0;
    for (ConverterPath path : paths) {
        // Returns false for a path this processor lacks, and the loop moves on.
        if (!setConverterPath(path)) continue;
        ++pathsRun;
        SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path));
        std::vector<uint32_t> out(every.size(), 0xEEEEEEEE);
        widenX1R5G5B5(every.data(), out.data(), static_cast<int32_t>(every.size()));
        for (size_t i = 0; i < every.size(); ++i) ASSERT_EQ(out[i], reference[i]) << "input " << i;
        // Odd counts from odd starts: every tail after the 8- and 16-pixel steps.
        for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 23, 31, 33, 639, 640}) {
            // The largest start plus the largest count, 40001 + 640, stays inside the 65,536
            // inputs. Odd starts also place the source off the alignment that wide loads prefer.
            for (size_t start : {size_t{0}, size_t{1}, size_t{40001}}) {
                // Eight extra pixels catch a packed step that stores a full group where only a
                // tail was left. Count 0 must leave all eight untouched.
                std::vector<uint32_t> part(static_cast<size_t>(count) + 8, 0xEEEEEEEE);
                widenX1R5G5B5(every.data() + start, part.data(), count);
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_EQ(part[i], reference[start + i]) << "count " << count << " start " << start << " pixel " << i;
                for (size_t i = static_cast<size_t>(count); i < part.size(); ++i)
                    ASSERT_EQ(part[i], 0xEEEEEEEEu) << "written past count " << count;
            }
        }
    }
    setScalarConverters(false);
    EXPECT_GE(pathsRun, 1);
}

TEST_F(PresentationTest, ScalarSwitchSelectsTheReferencePath) {
    // The switch and the path are two views of one setting: turning it on selects Scalar, and
    // turning it off must move away from it.
    setScalarConverters(true);
    EXPECT_TRUE(scalarConverters());
    EXPECT_EQ(converterPath(), ConverterPath::Scalar);
    setScalarConverters(false);
    EXPECT_FALSE(scalarConverters());
    // Words64 is expected on every machine, which is what lets the comparison tests demand at
    // least one path run.
    EXPECT_TRUE(converterPathAvailable(ConverterPath::Words64));
    EXPECT_TRUE(setConverterPath(ConverterPath::Words64));
    EXPECT_EQ(converterPath(), ConverterPath::Words64);
}

TEST_F(PresentationTest, ConvertersIgnoreNegativeWidthAndMaskTheStart) {
    fillPattern();
    activeMode = {640, 480, 0, 0};
    // Sized for the larger, 32-bit output, so it also holds whatever the 16-bit converter could
    // write.
    std::vector<uint8_t> out(640 * 4 * 480, 0xEE);
    convertLines16(out.data(), 0, -8);
    convertLines32(out.data(), 0, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(640 * 4 * 480, 0xEE));

    // A start outside the ten-bit fields reads as the ten-bit value.
    displayStartX = 0x400 + 5;
    // -514 has the low ten bits 510, and 0x405 has 5, so the first pixel comes from row 510,
    // column 5. Used unmasked, the negative row would index in front of video memory.
    displayStartY = -1024 + 510;  // low ten bits: 510
    convertLines32(out.data(), 0, 640);
    uint32_t first;
    std::memcpy(&first, out.data(), 4);
    EXPECT_EQ(first, toSurface32(vram[510 * 1024 + 5]));
}

}  // namespace
}  // namespace orvex::test
