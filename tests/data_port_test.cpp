#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using DataPortTest = GpuTest;

TEST_F(DataPortTest, CommandTableMatchesPacketLengths) {
    struct Row {
        int first, last, length;
    };
    const Row rows[] = {{0x00, 0x01, 0}, {0x02, 0x02, 3}, {0x03, 0x1F, 0}, {0x20, 0x23, 4}, {0x24, 0x27, 7},
                        {0x28, 0x2B, 5}, {0x2C, 0x2F, 9}, {0x30, 0x33, 6}, {0x34, 0x37, 9}, {0x38, 0x3B, 8},
                        {0x3C, 0x3F, 12}, {0x40, 0x43, 3}, {0x44, 0x47, 0}, {0x48, 0x4B, 5}, {0x4C, 0x4F, 6},
                        {0x50, 0x53, 4}, {0x54, 0x57, 0}, {0x58, 0x5B, 7}, {0x5C, 0x5F, 9}, {0x60, 0x63, 3},
                        {0x64, 0x67, 4}, {0x68, 0x6B, 2}, {0x6C, 0x6F, 0}, {0x70, 0x73, 2}, {0x74, 0x77, 3},
                        {0x78, 0x7B, 2}, {0x7C, 0x7F, 3}, {0x80, 0x80, 4}, {0x81, 0x9F, 0}, {0xA0, 0xA0, 3},
                        {0xA1, 0xBF, 0}, {0xC0, 0xC0, 3}, {0xC1, 0xE0, 0}, {0xE1, 0xE6, 1}, {0xE7, 0xFF, 0}};
    int covered = 0;
    for (const Row& row : rows)
        for (int b = row.first; b <= row.last; ++b, ++covered) EXPECT_EQ(commandLength[b], row.length) << std::hex << b;
    EXPECT_EQ(covered, 256);
}

TEST_F(DataPortTest, HandlersAreWiredByCommandByte) {
    struct Row {
        int first, last;
        CommandHandler handler;
    };
    const Row rows[] = {{0x02, 0x02, cmdFillRectangle}, {0x20, 0x23, cmdFlatTriangle}, {0x24, 0x27, cmdTexturedTriangle},
                        {0x28, 0x2B, cmdFlatQuad}, {0x2C, 0x2F, cmdTexturedQuad}, {0x30, 0x33, cmdGouraudTriangle},
                        {0x34, 0x37, cmdGouraudTexturedTriangle}, {0x38, 0x3B, cmdGouraudQuad},
                        {0x3C, 0x3F, cmdGouraudTexturedQuad}, {0x40, 0x43, cmdLine}, {0x48, 0x5F, cmdUnimplemented},
                        {0x60, 0x60, cmdTile}, {0x61, 0x63, cmdUnimplemented}, {0x64, 0x67, cmdSprite},
                        {0x68, 0x73, cmdUnimplemented}, {0x74, 0x77, cmdSprite8}, {0x78, 0x7B, cmdUnimplemented},
                        {0x7C, 0x7F, cmdSprite16}, {0x80, 0x80, cmdCopyVram}, {0xA0, 0xA0, cmdUploadImage},
                        {0xC0, 0xC0, cmdDownloadImage}, {0xE1, 0xE1, cmdTexturePage}, {0xE2, 0xE2, cmdTextureWindow},
                        {0xE3, 0xE3, cmdDrawAreaStart}, {0xE4, 0xE4, cmdDrawAreaEnd}, {0xE5, 0xE5, cmdDrawOffset},
                        {0xE6, 0xE6, cmdMaskSetting}};
    for (const Row& row : rows)
        for (int b = row.first; b <= row.last; ++b)
            if (commandLength[b] != 0) {
                EXPECT_EQ(commandHandler[b], row.handler) << std::hex << b;
            }
}

TEST_F(DataPortTest, WordsThatStartNoPacketAreDropped) {
    TraceCapture traces;
    GPUwriteData(0);
    EXPECT_EQ(dataLatch, 0u);
    EXPECT_TRUE(traces.entries.empty());
    EXPECT_EQ(packetLength, 0);

    GPUwriteData(0x01000000);
    EXPECT_EQ(dataLatch, 0x01000000u);
    EXPECT_EQ(packetLength, 0);
    ASSERT_EQ(traces.entries.size(), 1u);
    EXPECT_EQ(traces.entries[0].level, 77);
    EXPECT_EQ(traces.entries[0].text, "!GPU! ERROR: COMMAND? 01, 1000000\n");
}

TEST_F(DataPortTest, OneWordCommandRunsAtOnce) {
    GPUwriteData(0xE30FFFFF);
    EXPECT_EQ(drawAreaLeft, 1023);
    EXPECT_EQ(drawAreaTop, 511);
    EXPECT_EQ(packetLength, 0);
    EXPECT_EQ(packetFill, 0);
}

TEST_F(DataPortTest, PacketCompletesOnItsLastWordWhateverItHolds) {
    // A fill: the second word is zero and is taken as part of the packet.
    GPUwriteData(0x02FFFFFF);
    EXPECT_EQ(packetLength, 3);
    EXPECT_EQ(packetFill, 1);
    GPUwriteData(0x00000000);
    EXPECT_EQ(packetFill, 2);
    EXPECT_EQ(pixel(0, 0), 0);
    GPUwriteData(0x00010002);  // 2 x 1; its top byte is not looked at
    EXPECT_EQ(packetLength, 0);
    EXPECT_EQ(pixel(0, 0), 0x7FFF);
    EXPECT_EQ(pixel(1, 0), 0x7FFF);
    EXPECT_EQ(pixel(2, 0), 0);
}

TEST_F(DataPortTest, UnimplementedPacketsAreConsumedWhole) {
    TraceCapture traces;
    writeData({0x48000000, 0xE3000000 | (5 << 10) | 5, 2, 3, 4});  // a command word inside the packet is data
    EXPECT_EQ(drawAreaLeft, 0);
    EXPECT_EQ(packetLength, 0);
    EXPECT_TRUE(traces.contains(255, "PRIM: *NI* 48"));
    GPUwriteData(0xE3000000 | (5 << 10) | 7);  // the sixth word starts a new packet
    EXPECT_EQ(drawAreaLeft, 7);
    EXPECT_EQ(drawAreaTop, 5);
}

TEST_F(DataPortTest, UploadWordsAreImageDataUntilTheRectangleIsFull) {
    writeData({0xA0000000, (20u << 16) | 10, (2u << 16) | 2});
    EXPECT_EQ(transferMode, 1u);
    writeData({0x22221111, 0x44443333});
    EXPECT_EQ(transferMode, 0u);
    GPUwriteData(0xE3000000 | 9);  // a command word again
    EXPECT_EQ(drawAreaLeft, 9);
    EXPECT_EQ(pixel(10, 20), 0x1111);
    EXPECT_EQ(pixel(11, 20), 0x2222);
    EXPECT_EQ(pixel(10, 21), 0x3333);
    EXPECT_EQ(pixel(11, 21), 0x4444);
}

// Host memory for chain tests, addressed in bytes from its base.
class DmaChainTest : public GpuTest {
protected:
    std::vector<uint32_t> memory = std::vector<uint32_t>(kDefaultHostMemorySize / 4, 0);
    void put(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            memory.at(address / 4) = w;
            address += 4;
        }
    }
    static uint32_t header(uint32_t count, uint32_t next) { return (count << 24) | next; }
    int32_t run(uint32_t address) { return GPUdmaChain(memory.data(), address); }
};

TEST_F(DmaChainTest, EndMarkerAloneOnlyTraces) {
    TraceCapture traces;
    put(0x100, {0x00FFFFFF});
    EXPECT_EQ(run(0x100), 0);
    ASSERT_EQ(traces.entries.size(), 1u);
    EXPECT_EQ(traces.entries[0].level, 0);
    EXPECT_EQ(traces.entries[0].text, "*DMA CHAIN*");
}

TEST_F(DmaChainTest, PacketsRunWhereTheyLieAndTheChainFollowsItsLinks) {
    // Node 1: a fill packet plus a stray word; node 2: a packet longer than its
    // count, which is still handled and ends the node; next 0 ends the chain.
    put(0x100, {header(4, 0x200), 0x020000FF, 0x00000000, 0x00010001, 0x01000000});
    put(0x200, {header(2, 0x000), 0x0200FF00, 0x00000001, 0x00010001});
    put(0x300, {header(3, 0xFFFFFF), 0x02FF0000, 0x00000002, 0x00010001});  // never reached
    TraceCapture traces;
    EXPECT_EQ(run(0x100), 0);
    EXPECT_EQ(pixel(0, 0), 0x001F);
    EXPECT_EQ(pixel(1, 0), 0x03E0);
    EXPECT_EQ(pixel(2, 0), 0);
    EXPECT_TRUE(traces.contains(255, "DMA_CMD *NI* 0110 1000000"));
}

TEST_F(DmaChainTest, ChainLeavesAHalfCollectedPacketAlone) {
    GPUwriteData(0x02FFFFFF);
    GPUwriteData(0x00000000);
    put(0x40, {header(1, 0xFFFFFF), 0xE3000000 | 3});
    run(0x40);
    EXPECT_EQ(drawAreaLeft, 3);
    EXPECT_EQ(packetLength, 3);
    EXPECT_EQ(packetFill, 2);
    GPUwriteData(0x00010001);
    EXPECT_EQ(pixel(0, 0), 0x7FFF);
}

TEST_F(DmaChainTest, UploadStartedInAChainTakesLaterDataPortWords) {
    put(0x80, {header(4, 0xFFFFFF), 0xA0000000, 0x00000005, 0x00010002, 0xE3000000 | 8});
    run(0x80);
    EXPECT_EQ(drawAreaLeft, 8);  // the word after the A0 packet is a command word
    EXPECT_EQ(transferMode, 1u);
    GPUwriteData(0xBBBBAAAA);
    EXPECT_EQ(pixel(5, 0), 0xAAAA);
    EXPECT_EQ(pixel(6, 0), 0xBBBB);
    EXPECT_EQ(transferMode, 0u);
}

TEST_F(DmaChainTest, LoopingChainIsCutOff) {
    put(0x10, {header(1, 0x20), 0xE3000000 | 1});
    put(0x20, {header(1, 0x10), 0xE3000000 | 2});
    TraceCapture traces;
    EXPECT_EQ(run(0x10), 0);
    // Each node of the loop is handled once, then the walk stops at the repeat.
    EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 1,0 e3000001"), 1u);
    EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 2,0 e3000002"), 1u);
    EXPECT_TRUE(traces.contains(0, "DMA chain ended: node 000010 visited again, the chain loops"));
    EXPECT_EQ(drawAreaLeft, 2);

    // The marks are gone after the walk: the same chain runs again in full,
    // and so does a chain that shares its nodes.
    traces.entries.clear();
    put(0x30, {header(1, 0x10), 0xE3000000 | 3});
    EXPECT_EQ(run(0x30), 0);
    EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 3,0 e3000003"), 1u);
    EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 1,0 e3000001"), 1u);
    EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 2,0 e3000002"), 1u);
    EXPECT_TRUE(traces.contains(0, "DMA chain ended: node 000010 visited again, the chain loops"));
}

TEST_F(DmaChainTest, LoopIsCutOffAtTheFirstNodeMetAgainWhateverTheLayout) {
    // Chains laid out upwards, downwards and back and forth before they loop:
    // every node before the repeat runs once, and the walk stops at the node
    // met again, whichever earlier node that is.
    struct Case {
        std::vector<uint32_t> path;  // the nodes in walk order; the last one links to `repeat`
        uint32_t repeat;
    };
    const Case cases[] = {
        {{0x10, 0x20, 0x30, 0x40}, 0x40},        // upwards, onto itself
        {{0x10, 0x20, 0x30, 0x40}, 0x10},        // upwards, back to the first
        {{0x10, 0x20, 0x30, 0x40}, 0x30},        // upwards, back to the one before
        {{0x40, 0x30, 0x20, 0x10}, 0x20},        // downwards
        {{0x40, 0x30, 0x20, 0x10}, 0x40},
        {{0x20, 0x40, 0x10, 0x50}, 0x40},        // outward both ways
        {{0x10, 0x40, 0x20, 0x30}, 0x40},        // inward: the third node lies between the first two
        {{0x10, 0x40, 0x20, 0x30, 0x50}, 0x20},  // inward, then beyond again
        {{0x10, 0x40, 0x30, 0x20}, 0x30},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.path.size(); ++i) {
            const uint32_t next = i + 1 < c.path.size() ? c.path[i + 1] : c.repeat;
            put(c.path[i], {header(1, next), 0xE3000000 | c.path[i]});
        }
        TraceCapture traces;
        EXPECT_EQ(run(c.path[0]), 0);
        for (uint32_t node : c.path) {
            char text[64];
            std::snprintf(text, sizeof text, " CMD: DrawArea Start %u,0 e3%06x", node, node);
            EXPECT_EQ(traces.count(77, text), 1u) << "repeat " << c.repeat << ", node " << node;
        }
        char end[80];
        std::snprintf(end, sizeof end, "DMA chain ended: node %06x visited again, the chain loops", c.repeat);
        EXPECT_TRUE(traces.contains(0, end)) << "repeat " << c.repeat;
        for (uint32_t node : c.path) put(node, {0, 0});
    }
}

TEST_F(DmaChainTest, MarksOfNodesFarApartAreGoneAfterTheWalk) {
    // Nodes a megabyte apart: the walk's marks are cleared along its path
    // rather than over the range between them.
    put(0x10, {header(1, 0x100010), 0xE3000000 | 1});
    put(0x100010, {header(1, 0x10), 0xE3000000 | 2});
    for (int run = 0; run < 2; ++run) {
        TraceCapture traces;
        EXPECT_EQ(this->run(0x100010), 0);
        EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 1,0 e3000001"), 1u) << run;
        EXPECT_EQ(traces.count(77, " CMD: DrawArea Start 2,0 e3000002"), 1u) << run;
        EXPECT_TRUE(traces.contains(0, "DMA chain ended: node 100010 visited again, the chain loops")) << run;
    }
}

TEST_F(DmaChainTest, NothingOutsideHostMemoryIsRead) {
    // A chain in a small host memory: every read beyond it would be caught by
    // the sanitizers, and the walk ends with a trace instead.
    std::vector<uint32_t> small(16, 0);
    GPUsetHostMemorySize(64);
    small[0] = header(1, 60);          // next node at the last word
    small[1] = 0xE3000000 | 4;
    small[15] = header(2, 0xFFFFFF);   // its words would lie past the end
    TraceCapture traces;
    EXPECT_EQ(GPUdmaChain(small.data(), 0), 0);
    EXPECT_EQ(drawAreaLeft, 4);
    EXPECT_EQ(GPUdmaChain(small.data(), 64), 0);     // a first node past the end
    small[15] = header(3, 0xFFFFFF);
    small[14] = 0;
    small[1] = 0x02FFFFFF;                            // a packet running past the end
    small[0] = header(3, 0xFFFFFF);
    GPUsetHostMemorySize(12);
    EXPECT_EQ(GPUdmaChain(small.data(), 0), 0);
    EXPECT_EQ(pixel(0, 0), 0);
    small[0] = header(1, 0xFFFFFF);                   // the node's one word fits, its packet does not
    small[2] = 0;                                     // (a 1 x 1 fill at (0, 0) if it were handled)
    small[3] = 0x00010001;
    EXPECT_EQ(GPUdmaChain(small.data(), 0), 0);
    EXPECT_EQ(pixel(0, 0), 0);
    size_t ends = 0;
    for (const auto& e : traces.entries) ends += e.text.find("outside host memory") != std::string::npos ||
                                                 e.text.find("runs past host memory") != std::string::npos;
    EXPECT_EQ(ends, 4u);
}

TEST_F(DmaChainTest, OverlappingNodesOfOnePacketEachStopAtTheWordBudget) {
    // Nodes two words apart, each holding exactly one flat triangle (four
    // words) whose vertex words are the next nodes' headers: every node reads
    // five words, so 64 words of host memory (a budget of 128) take 25 nodes
    // and stop in the 26th, before its packet, well before the last node
    // whose packet fits (the 30th).
    std::vector<uint32_t> small(64, 0);
    for (uint32_t i = 0; i < 32; ++i) {
        small[2 * i] = header(4, 4 * (2 * i + 2));
        small[2 * i + 1] = 0x20000000;
    }
    GPUsetHostMemorySize(64 * 4);
    TraceCapture traces;
    EXPECT_EQ(GPUdmaChain(small.data(), 0), 0);
    size_t triangles = 0;
    for (const auto& e : traces.entries) triangles += e.level == 77 && e.text.rfind("!GPU! P3 F", 0) == 0;
    EXPECT_EQ(triangles, 25u);
    EXPECT_TRUE(traces.contains(0, "DMA chain ended: more words than two passes over host memory"));
}

TEST_F(DmaChainTest, MisalignedNodeOrNullMemoryEndsTheWalk) {
    TraceCapture traces;
    EXPECT_EQ(run(0x102), 0);
    EXPECT_EQ(GPUdmaChain(nullptr, 0), 0);
    EXPECT_EQ(traces.entries.size(), 4u);
}

}  // namespace
}  // namespace orvex::test
