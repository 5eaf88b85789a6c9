// Random traffic into every port: nothing may crash, hang or touch memory
// outside its buffers (the sanitizer build checks the last), and no port call
// allocates memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvex::test {
namespace {

using PortRobustnessTest = GpuTest;

// Words biased towards real command bytes and small coordinates, so that random
// streams reach deep into every handler.
uint32_t randomWord(std::mt19937& rng) {
    static const uint8_t commands[] = {0x02, 0x20, 0x24, 0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40, 0x48, 0x60,
                                       0x64, 0x74, 0x7C, 0x80, 0xA0, 0xC0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
    switch (rng() % 4) {
        case 0: return (static_cast<uint32_t>(commands[rng() % sizeof commands]) << 24) | (rng() & 0xFFFFFF);
        case 1: return ((rng() % 600) << 16) | (rng() % 1100);
        case 2: return (rng() & 0x00FF00FF);
        default: return rng();
    }
}

void randomTraffic(std::mt19937& rng, std::vector<uint32_t>& memory, int calls) {
    for (int i = 0; i < calls; ++i) {
        switch (rng() % 16) {
            case 0: GPUwriteStatus(((rng() % 0x12) << 24) | (rng() & 0xFFFFFF)); break;
            case 1: GPUreadData(); break;
            case 2: GPUreadStatus(); break;
            case 3: GPUsetMode(rng() % 4); break;
            case 4: GPUgetMode(); break;
            case 5: GPUupdateLace(); break;
            case 6: {
                for (auto& w : memory) w = randomWord(rng);
                // Headers that point back into the block, some looping.
                for (size_t n = 0; n < memory.size(); n += 1 + rng() % 24)
                    memory[n] = ((rng() % 24) << 24) | ((rng() % memory.size()) * 4 + (rng() % 8 == 0 ? 2 : 0));
                GPUdmaChain(memory.data(), (rng() % memory.size()) * 4);
                break;
            }
            default: GPUwriteData(randomWord(rng)); break;
        }
    }
}

TEST_F(PortRobustnessTest, RandomTrafficStaysInBounds) {
    std::vector<uint32_t> memory(1024);
    GPUsetHostMemorySize(static_cast<uint32_t>(memory.size() * 4));
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) randomTraffic(rng, memory, 2000);
    // The packet assembler never exceeds the longest packet.
    EXPECT_LE(packetFill, 12);
    EXPECT_GE(packetFill, 0);
}

TEST_F(PortRobustnessTest, PortCallsDoNotAllocate) {
    std::vector<uint32_t> memory(1024);
    GPUsetHostMemorySize(static_cast<uint32_t>(memory.size() * 4));
    std::mt19937 rng(777);
    allocations = 0;
    countAllocations = true;
    randomTraffic(rng, memory, 20000);
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// Texture pages at rows 512 and 768 lie below video memory; sprites read from
// them draw nothing and never address memory outside the storage (the
// sanitizer build checks the addressing).
TEST_F(PortRobustnessTest, SpritesFromPagesBelowVideoMemoryDrawNothing) {
    writeData({0xE3000000, 0xE4000000 | (511 << 10) | 1023});
    for (uint32_t mode : {0u, 1u, 2u}) {
        GPUwriteData(0xE1000000 | (mode << 7) | (1 << 11) | (1 << 4));  // page at row 768
        writeData({0x7C000000, (10u << 16) | 10, 0x0000FF00});        // 16 x 16, v = 255
        writeData({0x64000000, (10u << 16) | 10, 0x0000FFFF, (200u << 16) | 300});
    }
    EXPECT_EQ(downloadRect(0, 0, 512, 300), std::vector<uint16_t>(512 * 300, 0));
}

}  // namespace
}  // namespace orvex::test
