/*
 * Feeds command packets word by word to the GPU and checks what uploads, downloads, copies, fills
 * and a tile leave in video memory. Results are read back through pixel() or vram, and through
 * globals such as transferMode, which reads 1 while an upload takes data, 2 once a download has
 * been requested and 0 after an upload ends. Some tests also match trace text, so their
 * TraceCapture has to exist before the packet is written. Cases within one test share this state,
 * so they use separate areas, restore a value by hand or call resetState between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using TransferTest = GpuTest;

// Packs y into the upper half and x into the lower. The uint16_t cast keeps a negative x from
// sign-extending over y: xy(-2, 3) is 0x0003FFFE. Sizes are packed the same way, as width and
// height.
uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) << 16) | static_cast<uint16_t>(x); }

// Sends the three-word header, then the image words. Each word carries two pixels, the lower half
// first, so words must hold w * h pixels rounded up to an even count.
void upload(int x, int y, int w, int h, std::initializer_list<uint32_t> words) {
    writeData({0xA0000000, xy(x, y), xy(w, h)});
    writeData(words);
}

TEST_F(TransferTest, UploadClipsPixelByPixel) {
    upload(0, 0, 3, 1, {0x00020001, 0x00040003});
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(2, 0), 3);
    EXPECT_EQ(pixel(0, 1), 0);  // the second word's upper pixel is dropped
    EXPECT_EQ(transferMode, 0u);

    // Pixels clipped at the right edge still use up data: columns 1020 to 1023 take 1 to 4, and 5
    // to 8 are read and discarded.
    upload(1020, 0, 8, 1, {0x00020001, 0x00040003, 0x00060005, 0x00080007});
    EXPECT_EQ(pixel(1020, 0), 1);
    EXPECT_EQ(pixel(1023, 0), 4);
    EXPECT_EQ(pixel(0, 1), 0);  // nothing wraps into the next row

    // The first two pixels fall in columns -2 and -1, so column 0 gets the third. Unclipped linear
    // addressing would have put them at the end of row 4, hence the check of column 1022 there.
    upload(-2, 5, 4, 1, {0x00020001, 0x00040003});
    EXPECT_EQ(pixel(0, 5), 3);
    EXPECT_EQ(pixel(1, 5), 4);
    EXPECT_EQ(pixel(1022, 4), 0);

    upload(0, 511, 1, 2, {0xEEEEABCD});  // row 512 is outside video memory
    EXPECT_EQ(pixel(0, 511), 0xABCD);
    EXPECT_EQ(pixel(0, 512), 0);
    EXPECT_EQ(transferMode, 0u);
}

TEST_F(TransferTest, UploadKeepsTheMaskBit) {
    upload(7, 7, 2, 1, {0x80008001});
    EXPECT_EQ(pixel(7, 7), 0x8001);
    EXPECT_EQ(pixel(8, 7), 0x8000);
}

TEST_F(TransferTest, EmptyUploadEndsOnTheNextWord) {
    // A negative width or height counts as empty, just like zero. The header still enters upload
    // mode, and the following word both ends it and runs as a command.
    for (uint32_t size : {xy(0, 4), xy(4, 0), xy(-1, 4), xy(4, -3)}) {
        writeData({0xA0000000, 0, size});
        EXPECT_EQ(transferMode, 1u);
        GPUwriteData(0xE3000006);  // taken as a command word
        EXPECT_EQ(transferMode, 0u);
        EXPECT_EQ(drawAreaLeft, 6);
        // Cleared so that the next size has to set it to 6 again.
        drawAreaLeft = 0;
    }
    EXPECT_EQ(pixel(0, 0), 0);
}

TEST_F(TransferTest, UploadTraceAndImageWordsThatLookLikeCommands) {
    TraceCapture traces;
    writeData({0xA0000000, xy(-2, 3), xy(4, 1)});
    EXPECT_TRUE(traces.contains(1, " CMD: MEM->VRAM -2,3 4,1\n"));
    // While the upload is under way, the download command's words are image data.
    writeData({0xC0000000, 0x56781234});
    EXPECT_EQ(transferMode, 0u);
    EXPECT_EQ(pixel(0, 3), 0x1234);  // the second word's pixels landed in columns 0 and 1
    EXPECT_EQ(pixel(1, 3), 0x5678);
    // With the upload finished, the same 0xC0000000 word now starts a download.
    writeData({0xC0000000, xy(0, 0), xy(2, 2)});
    EXPECT_TRUE(traces.contains(1, " CMD: VRAM->MEM 0,0 2,2\n"));
    EXPECT_EQ(transferMode, 2u);
}

TEST_F(TransferTest, CopyMovesPixelsInRowOrder) {
    // Column c holds c + 1, so a pixel's value tells which column it came from.
    for (int c = 0; c < 20; ++c) vram[c] = static_cast<uint16_t>(c + 1);
    TraceCapture traces;
    writeData({0x80000000, xy(0, 0), xy(1, 0), xy(16, 1)});
    EXPECT_TRUE(traces.contains(1, " CMD: VRAM->VRAM 0,0 -> 1,0 (16,1)\n"));
    // Source and destination overlap by one column: each pixel written is the next one read, so
    // the 1 from column 0 spreads through column 16. Column 17 lies past the copy and keeps 18.
    for (int c = 0; c <= 16; ++c) EXPECT_EQ(pixel(c, 0), 1) << c;  // the first pixel repeats
    EXPECT_EQ(pixel(17, 0), 18);

    // Destination left of the source: an ordinary move.
    for (int c = 0; c < 20; ++c) vram[kVramWidth + c] = static_cast<uint16_t>(c + 1);
    writeData({0x80000000, xy(2, 1), xy(0, 1), xy(4, 1)});
    EXPECT_EQ(pixel(0, 1), 3);
    EXPECT_EQ(pixel(3, 1), 6);
    EXPECT_EQ(pixel(4, 1), 5);
}

TEST_F(TransferTest, CopyDownwardRepeatsTheFirstRow) {
    for (int r = 0; r < 4; ++r) vram[(10 + r) * kVramWidth] = static_cast<uint16_t>(r + 1);
    // Row 11 is overwritten with row 10's value before it is read as the source for row 12, and so
    // on down.
    writeData({0x80000000, xy(0, 10), xy(0, 11), xy(1, 3)});
    EXPECT_EQ(pixel(0, 11), 1);
    EXPECT_EQ(pixel(0, 12), 1);
    EXPECT_EQ(pixel(0, 13), 1);
}

TEST_F(TransferTest, CopyIsLimitedToVideoMemory) {
    for (int r = 500; r < 512; ++r) vram[r * kVramWidth + 3] = static_cast<uint16_t>(r);
    writeData({0x80000000, xy(3, 500), xy(3, 0), xy(1, 20)});
    // Source rows end at 511, so only 12 of the 20 requested rows are copied.
    for (int r = 0; r < 12; ++r) EXPECT_EQ(pixel(3, r), 500 + r);
    EXPECT_EQ(pixel(3, 12), 0);
    // Source and destination fields are masked to ten and nine bits.
    vram[7] = 0x4321;
    // 0xFC07 masked to ten bits is column 7 and 0xFE00 masked to nine bits is row 0, the pixel set
    // just above.
    writeData({0x80000000, 0xFE00FC07, xy(1000, 300), xy(100, 1)});
    EXPECT_EQ(pixel(1000, 300), 0x4321);
    EXPECT_EQ(pixel(1023, 300), 0);  // 24 pixels: the width is cut at column 1023
    writeData({0x80000000, xy(0, 0), xy(5, 5), xy(0, 7)});  // zero width copies nothing
    EXPECT_EQ(pixel(5, 5), 0);
}

uint32_t fillPacketSize(int w, int h) { return xy(w, h); }

// Scans the spare storage rows as well, so a fill running past the visible rows would change the
// count.
int countRowsFilled(int column, uint16_t color) {
    int n = 0;
    for (int r = 0; r < kVramStorageRows; ++r) n += pixel(column, r) == color;
    return n;
}

TEST_F(TransferTest, FillNonInterlaced) {
    TraceCapture traces;
    // The 24-bit colour keeps the top five bits of each channel, with the low byte ending up in
    // the low bits: 0xFFFFFF becomes 0x7FFF, 0xF80000 becomes 0x7C00.
    writeData({0x02FFFFFF, xy(0, 0), fillPacketSize(640, 480)});
    EXPECT_TRUE(traces.contains(2, "BlkFill : 0000,0000 - 0280,01e0"));
    EXPECT_EQ(pixel(639, 479), 0x7FFF);
    EXPECT_EQ(pixel(640, 479), 0);
    EXPECT_EQ(pixel(639, 480), 0);
    EXPECT_EQ(countRowsFilled(0, 0x7FFF), 480);

    resetState();
    // Fills stop before row 510, so 300 rows from row 300 are cut to 210.
    writeData({0x02F80000, xy(0, 300), fillPacketSize(1, 300)});
    EXPECT_EQ(countRowsFilled(0, 0x7C00), 210);
    EXPECT_EQ(pixel(0, 509), 0x7C00);
    EXPECT_EQ(pixel(0, 510), 0);

    resetState();
    // A marker value shows that row 510 is left alone, not merely filled with zero.
    vram[510 * kVramWidth] = 0x1111;
    writeData({0x0200F800, xy(0, 0), fillPacketSize(1024, 512)});
    EXPECT_EQ(countRowsFilled(5, 0x03E0), 510);
    EXPECT_EQ(pixel(0, 510), 0x1111);
}

TEST_F(TransferTest, FillRowsRunOnInMemoryOrder) {
    // A fill starting in column 1023 draws nothing, while one starting at 1022 runs on into the
    // next row.
    writeData({0x020000F8, xy(1023, 5), fillPacketSize(4, 1)});
    EXPECT_EQ(pixel(1023, 5), 0);
    writeData({0x020000F8, xy(1022, 5), fillPacketSize(4, 1)});
    EXPECT_EQ(pixel(1022, 5), 0x1F);
    EXPECT_EQ(pixel(1023, 5), 0x1F);
    EXPECT_EQ(pixel(0, 6), 0x1F);
    EXPECT_EQ(pixel(1, 6), 0x1F);
    EXPECT_EQ(pixel(2, 6), 0);
    // Start rows from 510 on draw nothing.
    for (uint32_t bad : {xy(0, 510), xy(0, 511), xy(5, 600)}) {
        writeData({0x02FFFFFF, bad, fillPacketSize(8, 8)});
    }
    EXPECT_EQ(pixel(0, 510), 0);
    EXPECT_EQ(pixel(0, 511), 0);
}

TEST_F(TransferTest, WideFillStopsAtTheEndOfStorage) {
    // Rows of 65535 pixels from row 509 would run far past the spare rows.
    writeData({0x02FFFFFF, xy(1022, 509), fillPacketSize(0xFFFF, 0xFFFF)});
    EXPECT_EQ(vram[kVramStoragePixels - 1], 0x7FFF);
    EXPECT_EQ(pixel(1021, 509), 0);
}

// Runs at least as wide as the gap between rows are written as one block;
// that must equal writing every row in memory order, cut at the storage end.
TEST_F(TransferTest, WideFillsEqualRowByRowFills) {
    struct Case {
        int interlace, x, y, w, h;
    };
    // Widths sit on both sides of the row gap, 1023 and 1024 for a stride of 1024, 2047 and 2048
    // for the interlaced stride of 2048, to exercise both ways of writing.
    const Case cases[] = {{0, 5, 7, 1023, 9},  {0, 5, 7, 1024, 9},   {0, 1000, 500, 1500, 40}, {0, 3, 2, 65535, 3},
                          {1, 5, 7, 2047, 20}, {1, 5, 7, 2048, 20},  {1, 900, 480, 5000, 60},  {1, 0, 0, 65535, 900}};
    for (const Case& c : cases) {
        resetState();
        activeMode.interlace = c.interlace;
        // Interlaced fills are skipped while the field is 0, so the interlaced cases need 1.
        interlaceField = 1;
        std::vector<uint16_t> expected(vram, vram + kVramStoragePixels);
        const int stride = c.interlace ? 2 * kVramWidth : kVramWidth;
        // Interlaced fills lose four lines and then write every other row: height 20 gives (20 -
        // 4) / 2 = 8 rows. From row 480, height 60 is limited by 510 - 480 = 30, giving 15.
        const int rows = c.interlace ? std::min(c.h - 4, 510 - c.y) / 2 : std::min(c.h, 510 - c.y);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < c.w; ++i) {
                const long at = static_cast<long>(c.y) * kVramWidth + c.x + static_cast<long>(r) * stride + i;
                if (at < kVramStoragePixels) expected[static_cast<size_t>(at)] = 0x7FFF;
            }
        writeData({0x02FFFFFF, xy(c.x, c.y), fillPacketSize(c.w, c.h)});
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), vram)) << c.interlace << " " << c.w << "x" << c.h;
    }
}

TEST_F(TransferTest, FillInterlaced) {
    activeMode.interlace = 1;
    interlaceField = 0;
    writeData({0x02FFFFFF, xy(0, 0), fillPacketSize(320, 480)});
    EXPECT_EQ(countRowsFilled(0, 0x7FFF), 0);

    interlaceField = 1;
    writeData({0x02FFFFFF, xy(0, 0), fillPacketSize(320, 480)});
    // (480 - 4) / 2 = 238 rows, the even ones from 0 to 474.
    EXPECT_EQ(countRowsFilled(0, 0x7FFF), 238);
    EXPECT_EQ(pixel(0, 0), 0x7FFF);
    EXPECT_EQ(pixel(0, 1), 0);
    EXPECT_EQ(pixel(0, 474), 0x7FFF);
    EXPECT_EQ(pixel(0, 476), 0);

    // Video memory must be cleared here, or the 238 rows above would be included in the final
    // count.
    resetState();
    activeMode.interlace = 1;
    interlaceField = 1;
    writeData({0x02FFFFFF, xy(0, 0), fillPacketSize(320, 4)});
    writeData({0x02FFFFFF, xy(0, 0), fillPacketSize(320, 5)});  // span 1, no row
    writeData({0x02FFFFFF, xy(0, 507), fillPacketSize(4, 100)});  // span 3, one row
    EXPECT_EQ(countRowsFilled(0, 0x7FFF), 1);
    EXPECT_EQ(pixel(0, 507), 0x7FFF);
}

TEST_F(TransferTest, TileIsTracedAndConsumed) {
    TraceCapture traces;
    // The tile takes exactly three words and draws nothing; the fourth must run as its own
    // command, which drawAreaLeft confirms.
    writeData({0x60FFFFFF, xy(0, 0), xy(16, 16), 0xE3000002});
    EXPECT_TRUE(traces.contains(2, "Tile S *NI*"));
    EXPECT_EQ(pixel(0, 0), 0);
    EXPECT_EQ(drawAreaLeft, 2);
}

TEST_F(TransferTest, UploadThenDownloadRoundTrip) {
    std::vector<uint32_t> words;
    // Pixel i holds i + 1, and bit 15 is set in each upper half: the first word is 0x80020001.
    // With an odd width of 3, the second row begins in the middle of a word.
    for (uint32_t i = 0; i < 6; ++i) words.push_back((i * 2 + 1) | ((i * 2 + 2) << 16) | 0x80000000u);
    writeData({0xA0000000, xy(101, 40), xy(3, 4)});
    writeData(words);
    auto back = downloadRect(101, 40, 3, 4);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], i % 2 ? (0x8000 | (i + 1)) : i + 1) << i;
}

}  // namespace
}  // namespace orvex::test
