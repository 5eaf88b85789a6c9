// Finds and records the host memory a DMA chain reads, so that a trace holds
// every word the plug-in's walk of the chain will read.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tools/trace_writer.h"

namespace orvex::trace {

// Words in the packet that a command byte starts (0: none), as the data port
// collects them.
uint32_t packetWords(uint8_t command);

// Finds the host memory a DMA chain reads: for every node the walk visits, the
// header and the node's packets, including the words a packet on the node's
// last words runs on into. The walk follows the plug-in's own bounds (4-byte-
// aligned nodes inside host memory, at most size / 4 + 1 visits, words and
// packets inside host memory) and stops at the first node it has seen before,
// since the walk repeats from there. It reads nothing the plug-in would not.
// The result is a sorted list of disjoint byte ranges [first, second).
class ChainScanner {
public:
    const std::vector<std::pair<uint32_t, uint32_t>>& scan(const uint32_t* base, uint32_t address,
                                                           uint32_t hostMemorySize);

private:
    std::vector<uint64_t> visited;
    std::unordered_set<uint32_t> visitedSet;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Records the memory a chain reads as mem records; the caller then records the
// dma record itself (after the call, with its result).
void recordChainMemory(Writer& writer, ChainScanner& scanner, const uint32_t* base, uint32_t address,
                       uint32_t hostMemorySize);

}  // namespace orvex::trace
