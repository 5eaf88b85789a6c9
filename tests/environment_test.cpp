/*
 * Checks how the texture page, drawing area and drawing offset commands unpack one word into
 * global state, and what they trace. The tests write words with GPUwriteData, then compare the
 * globals and look up the text a TraceCapture collected at level 77. Two more tests cover the
 * state before any command and two commands that leave these fields alone.
 */
#include <gtest/gtest.h>

#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using EnvironmentTest = GpuTest;

TEST_F(EnvironmentTest, LoadState) {
    EXPECT_EQ(drawAreaLeft | drawAreaTop | drawAreaRight | drawAreaBottom, 0);
    EXPECT_EQ(drawOffsetX | drawOffsetY | texPageX | texPageY | texColorMode, 0);
    EXPECT_EQ(activeMode.width | activeMode.height | pendingMode.width | pendingMode.height, 0);
}

TEST_F(EnvironmentTest, TexturePage) {
    struct Case {
        uint32_t word;
        int x, y, mode, semi;
        const char* trace;
    };
    // In 0xE1FFF91F the low four bits times 64 give x 960, bits 4 and 11 add 256 and 512 to y, and
    // REST is the low 24 bits shifted right by 9.
    const Case cases[] = {
        {0xE100001F, 960, 256, 0, 0, " CMD: TPage: 960,256 TP=0 ABR=0 REST=0\n"},
        {0xE1000980, 0, 512, 3, 0, " CMD: TPage: 0,512 TP=3 ABR=0 REST=4\n"},
        {0xE1000065, 320, 0, 0, 3, " CMD: TPage: 320,0 TP=0 ABR=3 REST=0\n"},
        {0xE1FFF91F, 960, 768, 2, 0, " CMD: TPage: 960,768 TP=2 ABR=0 REST=7ffc\n"},
    };
    for (const Case& c : cases) {
        TraceCapture traces;
        // No case expects 1 in either field, so a field the command failed to write shows up even
        // where 0 is expected.
        texColorMode = semiTransMode = 1;
        GPUwriteData(c.word);
        EXPECT_EQ(texPageX, c.x);
        EXPECT_EQ(texPageY, c.y);
        EXPECT_EQ(texColorMode, c.mode);
        EXPECT_EQ(semiTransMode, c.semi);
        EXPECT_TRUE(traces.contains(77, c.trace)) << c.trace;
    }
}

TEST_F(EnvironmentTest, DrawingAreaAndOffset) {
    TraceCapture traces;
    // Ten bits of x, then only nine of y: 0xFFFFF gives 1023 and 511, with bit 19 dropped.
    GPUwriteData(0xE30FFFFF);
    EXPECT_EQ(drawAreaLeft, 1023);
    EXPECT_EQ(drawAreaTop, 511);
    EXPECT_TRUE(traces.contains(77, " CMD: DrawArea Start 1023,511 e30fffff"));
    GPUwriteData(0xE403BD3F);
    EXPECT_EQ(drawAreaRight, 319);
    EXPECT_EQ(drawAreaBottom, 239);
    EXPECT_TRUE(traces.contains(77, " CMD: DrawArea End 319,239"));
    // Left greater than right is stored as it comes.
    EXPECT_GT(drawAreaLeft, drawAreaRight);

    const struct {
        uint32_t word;
        int x, y;
    } offsets[] = {{0xE50FFFFF, 1023, 511}, {0xE5000400, 0, 0}, {0xE5000FFF, 1023, 1}};
    // Here y starts at bit 11, so bit 10 belongs to neither field: 0x400 gives 0,0 and 0xFFF gives
    // 1023,1.
    for (const auto& o : offsets) {
        GPUwriteData(o.word);
        EXPECT_EQ(drawOffsetX, o.x);
        EXPECT_EQ(drawOffsetY, o.y);
    }
    EXPECT_TRUE(traces.contains(77, " CMD: Draw Offset 1023,1"));
}

TEST_F(EnvironmentTest, WindowAndMaskChangeNothing) {
    TraceCapture traces;
    GPUwriteData(0xE2FFFFFF);
    GPUwriteData(0xE6000003);
    EXPECT_EQ(texPageX | texPageY | texColorMode | drawAreaLeft | drawOffsetX, 0);
    EXPECT_TRUE(traces.contains(77, "CDM: TWin: ffffff *NI*"));
    EXPECT_TRUE(traces.contains(77, " CMD: STP: 3"));
}

}  // namespace
}  // namespace orvex::test
