// The data port: the packet assembler, the command table and the DMA chain walker.
#include <array>
#include <cstring>

#include "gpu/commands.h"
#include "gpu/packet_lengths.h"
#include "gpu/ports.h"
#include "gpu/state.h"
#include "gpu/trace.h"

namespace orvex {

namespace {

// Handlers by command byte; every byte without a handler of its own gets
// cmdUnimplemented, which the port only calls for bytes with a packet length.
constexpr std::array<CommandHandler, 256> buildHandlerTable() {
    std::array<CommandHandler, 256> handler{};
    for (auto& h : handler) h = cmdUnimplemented;
    auto set = [&handler](int first, int last, CommandHandler h) {
        for (int i = first; i <= last; ++i) handler[i] = h;
    };
    set(0x02, 0x02, cmdFillRectangle);
    set(0x20, 0x23, cmdFlatTriangle);
    set(0x24, 0x27, cmdTexturedTriangle);
    set(0x28, 0x2B, cmdFlatQuad);
    set(0x2C, 0x2F, cmdTexturedQuad);
    set(0x30, 0x33, cmdGouraudTriangle);
    set(0x34, 0x37, cmdGouraudTexturedTriangle);
    set(0x38, 0x3B, cmdGouraudQuad);
    set(0x3C, 0x3F, cmdGouraudTexturedQuad);
    set(0x40, 0x43, cmdLine);
    set(0x60, 0x60, cmdTile);
    set(0x64, 0x67, cmdSprite);
    set(0x74, 0x77, cmdSprite8);
    set(0x7C, 0x7F, cmdSprite16);
    set(0x80, 0x80, cmdCopyVram);
    set(0xA0, 0xA0, cmdUploadImage);
    set(0xC0, 0xC0, cmdDownloadImage);
    set(0xE1, 0xE1, cmdTexturePage);
    set(0xE2, 0xE2, cmdTextureWindow);
    set(0xE3, 0xE3, cmdDrawAreaStart);
    set(0xE4, 0xE4, cmdDrawAreaEnd);
    set(0xE5, 0xE5, cmdDrawOffset);
    set(0xE6, 0xE6, cmdMaskSetting);
    return handler;
}

constexpr std::array<CommandHandler, 256> kHandlers = buildHandlerTable();


// Host memory that chains may read, in bytes. The classic interface carries no
// size, so hosts with more (or less) memory say so through GPUsetHostMemorySize.
uint32_t hostMemorySize = kDefaultHostMemorySize;

uint32_t readHostWord(const uint32_t* base, uint32_t address) {
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(base) + address, sizeof word);
    return word;
}

// Nodes visited by the walk under way, one bit per 4-byte position. Host
// memory never changes during a walk (handlers only read it), so a node seen
// again means the chain loops forever from there: the walk stops at the first
// repeat, having handled every node of the loop once. Next addresses have 24
// bits, so only a first node above 16 MiB lacks a bit, and it can never repeat.
constexpr uint32_t kNodeAddressLimit = 1u << 24;
uint64_t visitedNodes[kNodeAddressLimit / 4 / 64];

// Marks the node; true when it was marked already.
bool visitAgain(uint32_t address) {
    if (address >= kNodeAddressLimit) return false;
    const uint32_t index = address >> 2;
    uint64_t& bits = visitedNodes[index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (bits & bit) return true;
    bits |= bit;
    return false;
}

bool nodeInHostMemory(uint32_t address, uint32_t size) {
    return (address & 3u) == 0 && static_cast<uint64_t>(address) + 4 <= size;
}

void walkChain(const uint32_t* base, uint32_t address) {
    const uint32_t size = hostMemorySize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    // Nodes may overlap without looping, so that many nodes reach into the
    // same packets. A chain whose nodes lie apart reads each word of host
    // memory once (twice where a packet runs on past its node's count); the
    // walk stops once it has read as many words as two passes over host memory.
    uint64_t wordBudget = uint64_t{size / 4} * 2;
    const auto spend = [&wordBudget](uint64_t words) {
        if (words > wordBudget) {
            gpuTrace(0, "DMA chain ended: more words than two passes over host memory");
            return false;
        }
        wordBudget -= words;
        return true;
    };
    for (;;) {
        if ((address & 3u) != 0) {
            gpuTrace(0, "DMA chain ended: node %06x is not word aligned", address);
            return;
        }
        if (!nodeInHostMemory(address, size)) {
            gpuTrace(0, "DMA chain ended: node %06x outside host memory", address);
            return;
        }
        if (visitAgain(address)) {
            gpuTrace(0, "DMA chain ended: node %06x visited again, the chain loops", address);
            return;
        }
        if (!spend(1)) return;
        const uint32_t header = readHostWord(base, address);
        uint32_t count = header >> 24;
        uint64_t position = static_cast<uint64_t>(address) + 4;
        while (count != 0) {
            if (position + 4 > size) {
                gpuTrace(0, "DMA chain ended: word %06llx outside host memory", static_cast<unsigned long long>(position));
                return;
            }
            const uint32_t word = readHostWord(base, static_cast<uint32_t>(position));
            const uint8_t length = commandLength[word >> 24];
            if (!spend(length == 0 ? 1 : length)) return;
            if (length == 0) {
                if (word != 0) gpuTrace(255, "DMA_CMD *NI* %04x %04x", static_cast<uint32_t>(position), word);
                position += 4;
                --count;
                continue;
            }
            if (position + 4u * length > size) {
                gpuTrace(0, "DMA chain ended: packet at %06llx runs past host memory",
                         static_cast<unsigned long long>(position));
                return;
            }
            // The packet is read where it lies.
            commandHandler[word >> 24](reinterpret_cast<const uint32_t*>(bytes + position));
            position += 4u * length;
            count = length > count ? 0 : count - length;
        }
        address = header & 0xFFFFFFu;
        if (address == 0 || address == 0xFFFFFFu) return;
    }
}

// Clears the marks of the walk that just ended by following the same links:
// the walk marked exactly the nodes on that path, up to its first repeat.
void forgetVisits(const uint32_t* base, uint32_t address) {
    const uint32_t size = hostMemorySize;
    while (nodeInHostMemory(address, size)) {
        if (address < kNodeAddressLimit) {
            const uint32_t index = address >> 2;
            uint64_t& bits = visitedNodes[index >> 6];
            const uint64_t bit = uint64_t{1} << (index & 63);
            if (!(bits & bit)) return;
            bits &= ~bit;
        }
        address = readHostWord(base, address) & 0xFFFFFFu;
        if (address == 0 || address == 0xFFFFFFu) return;
    }
}

}  // namespace

constinit const uint8_t commandLength[256] = {
#define ORVEX_ROW(i) kPacketLengths[i]
#define ORVEX_ROW8(i) ORVEX_ROW(i), ORVEX_ROW(i + 1), ORVEX_ROW(i + 2), ORVEX_ROW(i + 3), ORVEX_ROW(i + 4), ORVEX_ROW(i + 5), ORVEX_ROW(i + 6), ORVEX_ROW(i + 7)
#define ORVEX_ROW64(i) ORVEX_ROW8(i), ORVEX_ROW8(i + 8), ORVEX_ROW8(i + 16), ORVEX_ROW8(i + 24), ORVEX_ROW8(i + 32), ORVEX_ROW8(i + 40), ORVEX_ROW8(i + 48), ORVEX_ROW8(i + 56)
    ORVEX_ROW64(0), ORVEX_ROW64(64), ORVEX_ROW64(128), ORVEX_ROW64(192)
#undef ORVEX_ROW
#define ORVEX_ROW(i) kHandlers[i]
};

constinit const CommandHandler commandHandler[256] = {ORVEX_ROW64(0), ORVEX_ROW64(64), ORVEX_ROW64(128), ORVEX_ROW64(192)};
#undef ORVEX_ROW
#undef ORVEX_ROW8
#undef ORVEX_ROW64

void cmdUnimplemented(const uint32_t* packet) {
    uint32_t command = packet[0] >> 24;
    if (command != 0) gpuTrace(255, "PRIM: *NI* %02x", command);
}

void setHostMemorySize(uint32_t bytes) { hostMemorySize = bytes; }
uint32_t getHostMemorySize() { return hostMemorySize; }

void writeDataPort(uint32_t word) {
    dataLatch = word;
    if (transferMode & 1u) {
        if (transfer.rowsLeft > 0 && transfer.columnsLeft > 0) {
            uploadWord(word);
            return;
        }
        transferMode = 0;
    }
    if (packetLength == 0) {
        uint8_t command = static_cast<uint8_t>(word >> 24);
        uint8_t length = commandLength[command];
        if (length == 0) {
            if (word != 0) gpuTrace(77, "!GPU! ERROR: COMMAND? %02x, %06x\n", command, word);
            return;
        }
        packetLength = length;
        packetCommand = command;
        packetBuffer[0] = word;
        packetFill = 1;
    } else {
        packetBuffer[packetFill] = word;
        ++packetFill;
    }
    if (packetFill == packetLength) {
        packetFill = 0;
        packetLength = 0;
        commandHandler[packetCommand](packetBuffer);
    }
}

void runDmaChain(const uint32_t* base, uint32_t address) {
    gpuTrace(0, "*DMA CHAIN*");
    if (base == nullptr) {
        gpuTrace(0, "DMA chain ended: no host memory");
        return;
    }
    walkChain(base, address);
    forgetVisits(base, address);
}

}  // namespace orvex
