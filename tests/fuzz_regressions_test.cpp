// Inputs that the fuzz harnesses (fuzz/) found to break the plug-in, kept as
// readable port traffic. Each test states the sound outcome; under the
// sanitizers (./build.sh sanitize, and the fuzz build) it also shows the fault
// itself if it comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/ports.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

class FuzzRegressionTest : public GpuTest {
protected:
    // Every pixel of video memory storage gets a distinct non-zero value, so a
    // texel read from anywhere in storage would draw something.
    void fillPattern() {
        for (int i = 0; i < kVramStoragePixels; ++i) {
            const uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
            vram[i] = static_cast<VramPixel>((v >> 16) | 1u);
        }
        before.assign(vram, vram + kVramStoragePixels);
    }

    // Counts the pixels outside the rectangle [left, right] x [top, bottom]
    // that differ from the pattern.
    int changedOutside(int left, int top, int right, int bottom) const {
        int changed = 0;
        for (int i = 0; i < kVramStoragePixels; ++i) {
            const int x = i % kVramWidth, y = i / kVramWidth;
            const bool inside = x >= left && x <= right && y >= top && y <= bottom;
            if (!inside && vram[i] != before[static_cast<size_t>(i)]) ++changed;
        }
        return changed;
    }

    std::vector<VramPixel> before;
};

// fuzz_ports, raster/sprites.cpp drawDirect: a direct-colour sprite on a
// texture page at row 768 (bit 11 of the page field) formed its source pointer
// vram + (768 + v) * 1024 + ... far past the storage before checking that the
// rows lie inside it (undefined behaviour, reported by UBSan as an index out of
// bounds for VramPixel[532480]). The sprite may draw only inside its own
// rectangle, whatever it reads for texels outside the storage.
TEST_F(FuzzRegressionTest, DirectSpriteOnPagesPastStorageDrawsOnlyItsRectangle) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        int left, top, right, bottom;  // where the sprite may draw
    };
    const Case cases[] = {
        // Page (0, 768), direct texels; a 16 x 16 sprite at (100, 100).
        {"sprite16 page row 768", {0xE3000000, 0xE407FFFF, 0xE5000000, 0xE1000910, 0x7C000000, 0x00640064, 0x00000000},
         100, 100, 115, 115},
        // Page (960, 512), direct texels; an 8 x 8 sprite reading from v = 255.
        {"sprite8 page row 512", {0xE3000000, 0xE407FFFF, 0xE5000000, 0xE100090F, 0x74000000, 0x00C80190, 0x0000FF10},
         400, 200, 407, 207},
        // Page (0, 256), direct texels; a free-size sprite of 300 rows from
        // v = 255: texel rows 511 to 810, only the first nine inside storage.
        {"free-size runs past storage",
         {0xE3000000, 0xE407FFFF, 0xE5000000, 0xE1000110, 0x64000000, 0x00000020, 0x0000FF00, 0x012C0040}, 32, 0, 95,
         299},
        // The fuzzer's input, as it reached the data port after GPUinit: a
        // textured quad sets page (960, 768) in direct mode, then a 16 x 16
        // sprite at (520, 10); the drawing area is (0, 0)-(767, 395).
        {"fuzz_ports reproducer",
         {0xE3000000, 0xE42E2EFF, 0xE5000000, 0x087C8080, 0x8A000F02, 0x2C00C800, 0x000F0001, 0x2C012C00, 0x012C0001,
          0x0F0F012C, 0x087C8080, 0x07000A02, 0x00000F80, 0x1032008A, 0x7C808080, 0x000A0208, 0x000080F0},
         0, 0, 767, 395},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetState();
        ASSERT_EQ(GPUinit(), 0);
        fillPattern();
        writeData(c.words);
        EXPECT_EQ(changedOutside(c.left, c.top, c.right, c.bottom), 0);
        EXPECT_EQ(packetLength, 0);
    }
}

// DMA chains of fills. A fill of 65535 x 65535 writes 510 rows of 65535
// pixels (about 1.7 ms), a node may hold 85 of them, and a chain may make a
// node handle its words again: fuzz/regressions/ports/chain_loop_of_full_fills,
// one node looping to itself, kept one GPUdmaChain call busy for about 40
// minutes in 64 KiB of host memory before loops were cut at the first node
// met again. These tests count fills through their trace instead of timing them.
class ChainWorkTest : public FuzzRegressionTest {
protected:
    // Runs a chain at `address` through `memory` and counts the fills it made.
    size_t fillsOf(std::vector<uint32_t>& memory, uint32_t address) {
        setHostMemorySize(static_cast<uint32_t>(memory.size() * 4));
        TraceCapture traces;
        GPUdmaChain(memory.data(), address);
        size_t fills = 0;
        for (const auto& e : traces.entries)
            if (e.level == 2 && e.text.rfind("BlkFill", 0) == 0) ++fills;
        return fills;
    }

    static void putFills(std::vector<uint32_t>& memory, size_t at, int count) {
        for (int i = 0; i < count; ++i) {
            memory[at + 3 * i] = 0x02FFFFFF;
            memory[at + 3 * i + 1] = 0;           // at (0, 0)
            memory[at + 3 * i + 2] = 0x00010001;  // 1 x 1
        }
    }
};

// A chain without a loop is walked to its end, however much of host memory
// it fills: 64 nodes of 255 words, 85 fills each, cover all 64 KiB.
TEST_F(ChainWorkTest, LoopFreeChainFillingHostMemoryIsWalkedWhole) {
    std::vector<uint32_t> memory(16384, 0);
    for (uint32_t node = 0; node < 64; ++node) {
        const uint32_t next = node == 63 ? 0xFFFFFFu : (node + 1) * 1024;
        memory[node * 256] = 0xFF000000u | next;
        putFills(memory, node * 256 + 1, 85);
    }
    EXPECT_EQ(fillsOf(memory, 0), 64u * 85u);
}

// A node that loops to itself is handled once (it was handled size / 4 + 1
// times: 16385 fills from one packet in 64 KiB).
TEST_F(ChainWorkTest, LoopingChainIsHandledOnce) {
    std::vector<uint32_t> memory(16384, 0);
    memory[256] = 0x03000400u;  // at 0x400: three words, then itself again
    putFills(memory, 257, 1);
    EXPECT_EQ(fillsOf(memory, 0x400), 1u);
}

// Nodes that overlap without looping: 170 headers in a row, each of count 255
// and linked to the next word, all reach into the same 85 fills after them.
// Every node is visited once, yet one call handled 9660 fills from 1.7 KB of
// host memory (19 s with full-size fills,
// fuzz/regressions/ports/chain_overlapping_nodes_of_full_fills). The walk now
// stops after reading as many words as two passes over host memory.
TEST_F(ChainWorkTest, OverlappingNodesReadNoMoreThanTwoPassesOverHostMemory) {
    std::vector<uint32_t> memory(4096, 0);
    const uint32_t headers = 170;
    for (uint32_t i = 0; i < headers; ++i) memory[i] = i + 1 < headers ? (0xFF000000u | (4 * (i + 1))) : 0xFFFFFFFFu;
    putFills(memory, headers, 85);
    const size_t fills = fillsOf(memory, 0);
    EXPECT_GE(fills, 85u);
    EXPECT_LE(fills * 3, 2 * memory.size());
    // Every word read is charged, header and stray words included, so the
    // walk stops at one exact packet: in the 32nd node, with 1082 fills made.
    EXPECT_EQ(fills, 1082u);
}

}  // namespace
}  // namespace orvex::test
