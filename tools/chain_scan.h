// Finds and records the host memory a DMA chain reads, so that a trace holds
// every word the plug-in's walk of the chain will read.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gpu/chain_walker.h"
#include "tools/trace_writer.h"

namespace orvex::trace {

// Finds the host memory a DMA chain reads, by walking it with the plug-in's
// own walker (gpu/chain_walker.h) and noting every word that walk reads: the
// headers, the words that start no packet and the packets, so that it reads
// nothing the plug-in would not and leaves out nothing the plug-in reads.
// The result is a sorted list of disjoint byte ranges [first, second).
class ChainScanner {
public:
    ChainScanner();
    ~ChainScanner();
    const std::vector<std::pair<uint32_t, uint32_t>>& scan(const uint32_t* base, uint32_t address,
                                                           uint32_t hostMemorySize);
    // The byte address of every packet the last scan found, in walk order.
    const std::vector<uint32_t>& packets() const { return packetAt; }

private:
    std::unique_ptr<ChainVisits> visits;
    std::vector<uint32_t> packetAt;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Records the memory a chain reads as mem records; the caller then records the
// dma record itself (after the call, with its result).
void recordChainMemory(Writer& writer, ChainScanner& scanner, const uint32_t* base, uint32_t address,
                       uint32_t hostMemorySize);

}  // namespace orvex::trace
