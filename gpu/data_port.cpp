// The data port: the packet assembler, the command table and DMA chains (walked
// by gpu/chain_walker.h).
#include <array>
#include <cstring>

#include "gpu/chain_walker.h"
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
    // Filling every entry first means no byte is left with a null handler: 0x48-0x4B have a packet
    // length but no set() line below, so they end in cmdUnimplemented.
    for (auto& h : handler) h = cmdUnimplemented;
    // Both ends are included: 0x20 to 0x23 sets four entries.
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

ChainVisits chainVisits;

// The trace message that says why a walk stopped early.
void traceChainEnd(const ChainResult& result) {
    // Widened to match the %llx conversions below, whatever type the result holds.
    const auto at = static_cast<unsigned long long>(result.at);
    switch (result.end) {
        case ChainEnd::Finished: break;
        case ChainEnd::Unaligned:
            gpuTrace(0, "DMA chain ended: node %06llx is not word aligned", at);
            break;
        case ChainEnd::NodeOutside:
            gpuTrace(0, "DMA chain ended: node %06llx outside host memory", at);
            break;
        case ChainEnd::Loop:
            gpuTrace(0, "DMA chain ended: node %06llx visited again, the chain loops", at);
            break;
        case ChainEnd::WordBudget:
            gpuTrace(0, "DMA chain ended: more words than two passes over host memory");
            break;
        case ChainEnd::WordOutside:
            gpuTrace(0, "DMA chain ended: word %06llx outside host memory", at);
            break;
        case ChainEnd::PacketOutside:
            gpuTrace(0, "DMA chain ended: packet at %06llx runs past host memory", at);
            break;
    }
}

}  // namespace

// A built-in array cannot be initialised from a std::array, so the macros spell out all 256
// elements. constinit makes the compiler reject an initialiser that would have to run at load
// time.
constinit const uint8_t commandLength[256] = {
#define ORVEX_ROW(i) kPacketLengths[i]
#define ORVEX_ROW8(i) ORVEX_ROW(i), ORVEX_ROW(i + 1), ORVEX_ROW(i + 2), ORVEX_ROW(i + 3), ORVEX_ROW(i + 4), ORVEX_ROW(i + 5), ORVEX_ROW(i + 6), ORVEX_ROW(i + 7)
#define ORVEX_ROW64(i) ORVEX_ROW8(i), ORVEX_ROW8(i + 8), ORVEX_ROW8(i + 16), ORVEX_ROW8(i + 24), ORVEX_ROW8(i + 32), ORVEX_ROW8(i + 40), ORVEX_ROW8(i + 48), ORVEX_ROW8(i + 56)
    ORVEX_ROW64(0), ORVEX_ROW64(64), ORVEX_ROW64(128), ORVEX_ROW64(192)
#undef ORVEX_ROW
#define ORVEX_ROW(i) kHandlers[i]
};

// ORVEX_ROW64 looks up ORVEX_ROW when it is expanded, not when it is defined, so after the
// redefinition the same rows yield handlers instead of lengths.
constinit const CommandHandler commandHandler[256] = {ORVEX_ROW64(0), ORVEX_ROW64(64), ORVEX_ROW64(128), ORVEX_ROW64(192)};
#undef ORVEX_ROW
#undef ORVEX_ROW8
#undef ORVEX_ROW64

void cmdUnimplemented(const uint32_t* packet) {
    uint32_t command = packet[0] >> 24;
    if (command != 0) gpuTrace(255, "PRIM: *NI* %02x", command);
}

// Stored as given; runDmaChain reads it at the start of each walk, so a new size counts from the
// next chain on.
void setHostMemorySize(uint32_t bytes) { hostMemorySize = bytes; }
uint32_t getHostMemorySize() { return hostMemorySize; }

void writeDataPort(uint32_t word) {
    // Done before the word is interpreted, so outside a download readDataPort returns the last
    // word written here, be it pixels, a packet word or a rejected command, until something else
    // sets the latch.
    dataLatch = word;
    // Bit 0 is set in modes 1 (cmdUploadImage) and 3 (control command 04). The upload is tested
    // before the assembler because pixel data may have any top byte and would otherwise be taken
    // for commands.
    if (transferMode & 1u) {
        if (transfer.rowsLeft > 0 && transfer.columnsLeft > 0) {
            uploadWord(word);
            return;
        }
        // No rectangle is left to fill, so the mode ends and this same word goes on to the
        // assembler as command data; returning here would lose it.
        transferMode = 0;
    }
    if (packetLength == 0) {
        uint8_t command = static_cast<uint8_t>(word >> 24);
        uint8_t length = commandLength[command];
        // The assembler stays idle after such a word, so the next word is tried as a packet start.
        // A zero word passes without a message.
        if (length == 0) {
            if (word != 0) gpuTrace(77, "!GPU! ERROR: COMMAND? %02x, %06x\n", command, word);
            return;
        }
        packetLength = length;
        packetCommand = command;
        packetBuffer[0] = word;
        packetFill = 1;
    } else {
        // The longest packet in the length table has 12 words, well inside the buffer's 100; a
        // longer entry must still fit kPacketBufferWords.
        packetBuffer[packetFill] = word;
        ++packetFill;
    }
    // Tested after both branches so that one-word packets such as 0xE1 run at once. Command 0x20
    // has length 4: its first word sets packetFill to 1, and the third word after it makes it 4
    // and starts cmdFlatTriangle.
    if (packetFill == packetLength) {
        // The assembler is made idle before the call, so the handler sees no packet in progress;
        // the words stay in packetBuffer until the next packet overwrites them.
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
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    const auto readWord = [bytes](uint32_t position) {
        uint32_t word;
        // memcpy reads the word without needing an aligned address or breaking the aliasing rules.
        std::memcpy(&word, bytes + position, sizeof word);
        return word;
    };
    // Packets are read where they lie.
    const auto handle = [bytes](uint32_t position, uint32_t word, uint8_t length) {
        // Chain packets bypass packetBuffer and its counters, so a packet half collected by
        // writeDataPort is not disturbed.
        if (length != 0)
            commandHandler[word >> 24](reinterpret_cast<const uint32_t*>(bytes + position));
        else if (word != 0)
            gpuTrace(255, "DMA_CMD *NI* %04x %04x", position, word);
    };
    traceChainEnd(walkDmaChain(address, hostMemorySize, chainVisits, readWord, handle));
}

}  // namespace orvex
