/*
 * Drives the GPU's status port and data port with raw 32-bit words and checks the results through
 * read calls, shared state variables and captured trace text. On the status port, the top byte of
 * a word selects the command and the lower bits are its argument. A download starts with three
 * data words (command, position, size), after which GPUreadData drains it until the mode returns
 * to 0. Outside a download, GPUreadData returns a latched word, so what a test wrote or read
 * earlier decides what it sees next.
 */
#include <gtest/gtest.h>

#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using ControlPortTest = GpuTest;

// Bit 31 is the inverse of interlaceField and is merged in at read time: field 0 gives 0xF4000000,
// field 1 gives 0x74000000. The stored statusWord must stay unchanged.
TEST_F(ControlPortTest, StatusReadAddsTheFieldBit) {
    statusWord = kStatusPowerOn;
    EXPECT_EQ(GPUreadStatus(), 0xF4000000u);
    interlaceField = 1;
    EXPECT_EQ(GPUreadStatus(), 0x74000000u);
    EXPECT_EQ(statusWord, kStatusPowerOn);
}

TEST_F(ControlPortTest, DisplayModeWords) {
    struct Case {
        uint32_t word;
        DisplayMode mode;
    };
    // Bits 0-1 choose 256, 320, 512 or 640 pixels, bit 2 chooses 480 lines, bit 4 true colour and
    // bit 5 interlace. Bit 6 alters only the two narrow widths: 256 becomes 352 and 320 becomes
    // 384, while 512 and 640 stay.
    const Case cases[] = {
        {0x08000024, {256, 480, 0, 1}}, {0x08000041, {384, 240, 0, 0}}, {0x08000040, {352, 240, 0, 0}},
        {0x08000042, {512, 240, 0, 0}}, {0x08000043, {640, 240, 0, 0}}, {0x08000001, {320, 240, 0, 0}},
        {0x08000013, {640, 240, 1, 0}}, {0x08FFFF88, {256, 240, 0, 0}},  // bit 3 and bits 7-23 ignored
    };
    // The state is not reset between cases, so each word must replace the whole mode; the second
    // case, for instance, has to clear the 480 lines and interlace set by the first.
    for (const Case& c : cases) {
        GPUwriteStatus(c.word);
        EXPECT_EQ(pendingMode.width, c.mode.width) << std::hex << c.word;
        EXPECT_EQ(pendingMode.height, c.mode.height) << std::hex << c.word;
        EXPECT_EQ(pendingMode.trueColor, c.mode.trueColor) << std::hex << c.word;
        EXPECT_EQ(pendingMode.interlace, c.mode.interlace) << std::hex << c.word;
        // Without a device the mode is still taken into use.
        EXPECT_EQ(activeMode.width, c.mode.width);
        EXPECT_EQ(activeMode.interlace, c.mode.interlace);
    }
}

TEST_F(ControlPortTest, DisplayModeTraceReportsWidthBeforeTheBit6Change) {
    TraceCapture traces;
    GPUwriteStatus(0x08000041);
    EXPECT_TRUE(traces.contains(77, "!GPU! DISPLAY SET: W=384 Wo=320 H=240 TRUE=0 LACE=0\n"));
}

TEST_F(ControlPortTest, DisplayStartTakesTenBitsEach) {
    TraceCapture traces;
    GPUwriteStatus(0x050FFFFF);
    EXPECT_EQ(displayStartX, 1023);
    EXPECT_EQ(displayStartY, 1023);
    // X sits in bits 0-9 and Y in bits 10-19. The F in bits 20-23 must not leak into Y.
    GPUwriteStatus(0x05F00000 | (256 << 10) | 320);
    EXPECT_EQ(displayStartX, 320);
    EXPECT_EQ(displayStartY, 256);
    EXPECT_TRUE(traces.contains(77, " GPU_S: DISPLAY SET: X=320 Y=256\n"));
}

TEST_F(ControlPortTest, TransferDirectionCommand) {
    TraceCapture traces;
    // A value that none of the commands below produces, so direction 1 is shown to leave the mode
    // alone, although it is still traced.
    transferMode = 7;
    GPUwriteStatus(0x04000001);
    EXPECT_EQ(transferMode, 7u);
    EXPECT_TRUE(traces.contains(77, " GPU_S: TR_MODE: 1\n"));
    GPUwriteStatus(0x04000002);
    EXPECT_EQ(transferMode, 3u);
    GPUwriteStatus(0x04000000);
    EXPECT_EQ(transferMode, 0u);
}

TEST_F(ControlPortTest, CommandsWithoutEffectAreTracedAndIgnored) {
    const uint32_t words[] = {0x00000000, 0x03123456, 0x06000001, 0x07FFFFFF, 0x09000000, 0x0F000000, 0x11000000, 0xFF000001};
    for (uint32_t w : words) {
        // A fresh capture for each word keeps a match from coming from an earlier iteration.
        TraceCapture traces;
        GPUwriteStatus(w);
        char text[32];
        std::snprintf(text, sizeof text, "STATUS=%08x\n", w);
        EXPECT_TRUE(traces.contains(77, text)) << text;
        EXPECT_EQ(dataLatch, 0u);
        EXPECT_EQ(transferMode, 0u);
    }
}

TEST_F(ControlPortTest, Command10LatchesTwoUntilTheNextDataWord) {
    // Leaves a value other than 2 in the latch, so the 2 read below can only come from command
    // 0x10. Reading does not consume the latch.
    GPUwriteData(0xE3000001);
    GPUwriteStatus(0x10ABCDEF);
    EXPECT_EQ(GPUreadData(), 2u);
    EXPECT_EQ(GPUreadData(), 2u);
    GPUwriteData(0x12345678);
    EXPECT_EQ(GPUreadData(), 0x12345678u);
    EXPECT_EQ(GPUreadData(), 0x12345678u);
}

TEST_F(ControlPortTest, DownloadDeliversAlignedPixelPairs) {
    for (int i = 0; i < 8; ++i) {
        vram[i] = static_cast<uint16_t>(0x100 + i);
        vram[kVramWidth + i] = static_cast<uint16_t>(0x200 + i);
    }
    statusWord = kStatusPowerOn;
    // The size word holds height above width: 2 rows of 4 pixels, hence four words. In each word
    // the left pixel is the low half, so 0x100 and 0x101 read as 0x01010100.
    writeData({0xC0000000, 0, (2u << 16) | 4});
    EXPECT_EQ(GPUreadStatus() & kStatusDownloadReady, kStatusDownloadReady);
    EXPECT_EQ(GPUgetMode(), 2u);
    EXPECT_EQ(GPUreadData(), 0x01010100u);
    EXPECT_EQ(GPUreadData(), 0x01030102u);
    EXPECT_EQ(GPUreadData(), 0x02010200u);
    EXPECT_EQ(GPUreadData(), 0x02030202u);
    EXPECT_EQ(GPUreadStatus() & kStatusDownloadReady, 0u);
    EXPECT_EQ(GPUgetMode(), 0u);
    EXPECT_EQ(GPUreadData(), 0x02030202u);  // the last word again

    // 2 x 1 at column 1: one word with columns 0 and 1.
    writeData({0xC0000000, 1, (1u << 16) | 2});
    EXPECT_EQ(GPUreadData(), 0x01010100u);
    EXPECT_EQ(GPUgetMode(), 0u);
}

TEST_F(ControlPortTest, DownloadCountsAndEdges) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) vram[r * kVramWidth + c] = static_cast<uint16_t>(r * 16 + c + 1);
    // 3 x 3: four words, the last of which is row 1's second pair; row 2 is never read.
    writeData({0xC0000000, 0, (3u << 16) | 3});
    // 3 x 3 is 9 pixels, halved and rounded down to 4 words. Each row still takes two words,
    // because its odd width is padded with column 3, so the count runs out after row 1.
    EXPECT_EQ(transfer.wordsLeft, 4);
    const uint32_t expected[] = {0x00020001, 0x00040003, 0x00120011, 0x00140013};
    for (uint32_t e : expected) EXPECT_EQ(GPUreadData(), e);
    EXPECT_EQ(GPUgetMode(), 0u);

    // A zero-sized download still delivers one word.
    writeData({0xC0000000, 0, 0});
    EXPECT_EQ(GPUreadData(), 0x00020001u);
    EXPECT_EQ(GPUgetMode(), 0u);

    // Reads below video memory repeat the previous word but still count.
    writeData({0xC0000000, (511u << 16), (3u << 16) | 2});
    EXPECT_EQ(transfer.wordsLeft, 3);
    // Written after the download was set up, yet still delivered: pixels are fetched when
    // GPUreadData is called, not copied when the command arrives.
    vram[511 * kVramWidth] = 0x7777;
    EXPECT_EQ(GPUreadData(), 0x00007777u);
    EXPECT_EQ(GPUreadData(), 0x00007777u);
    EXPECT_EQ(GPUreadData(), 0x00007777u);
    EXPECT_EQ(GPUgetMode(), 0u);
}

TEST_F(ControlPortTest, DownloadPositionIsMasked) {
    vram[5 * kVramWidth + 2] = 0x1234;
    writeData({0xC0000000, 0xFE05FC02, (1u << 16) | 2});  // x 0x3FC02 & 0x3FF = 2, y 0xFE05 & 0x1FF = 5
    EXPECT_EQ(transfer.originX, 2);
    EXPECT_EQ(transfer.originY, 5);
    EXPECT_EQ(GPUreadData(), 0x00001234u);
}

TEST_F(ControlPortTest, SetModeStoresAnyValue) {
    GPUsetMode(5);
    EXPECT_EQ(GPUgetMode(), 5u);
    GPUwriteData(0xE3000004);
    EXPECT_EQ(GPUreadData(), 0xE3000004u);
    // Bit 0 is set but no upload is under way: the word is a command word and
    // the mode drops to 0.
    EXPECT_EQ(GPUgetMode(), 0u);
    EXPECT_EQ(drawAreaLeft, 4);
}

TEST_F(ControlPortTest, FieldNotification) {
    GPUwriteStatus(0x08000001);  // not interlaced
    GPUupdateLace();
    EXPECT_EQ(interlaceField, 0);
    EXPECT_EQ(GPUreadStatus() >> 31, 1u);

    // The capture starts after the non-interlaced call, so the count of 2 belongs to the two calls
    // below. Only in an interlaced mode does GPUupdateLace flip the field, and status bit 31 with
    // it.
    TraceCapture traces;
    GPUwriteStatus(0x08000025);  // 320 x 480 interlaced
    GPUupdateLace();
    EXPECT_EQ(interlaceField, 1);
    EXPECT_EQ(GPUreadStatus() >> 31, 0u);
    GPUupdateLace();
    EXPECT_EQ(interlaceField, 0);
    EXPECT_EQ(traces.count(0, "UPDATING LACE"), 2u);
}

}  // namespace
}  // namespace orvex::test
