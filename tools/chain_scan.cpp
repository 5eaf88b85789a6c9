/*
 * Walks a DMA chain in host memory and turns what the walk reads into trace memory records. The
 * scan gives walkDmaChain two callbacks that log byte ranges, one for single word reads and one
 * for the rest of a packet, then sorts and merges the log. Recording copies the merged ranges out
 * in blocks. The scanner owns the result and rebuilds it on each scan, so a returned reference
 * shows only the latest one.
 */
#include "tools/chain_scan.h"

#include <algorithm>
#include <cstring>

namespace orvex::trace {

ChainScanner::ChainScanner() : visits(std::make_unique<ChainVisits>()) {}
ChainScanner::~ChainScanner() = default;

const std::vector<std::pair<uint32_t, uint32_t>>& ChainScanner::scan(const uint32_t* base, uint32_t address,
                                                                     uint32_t hostMemorySize) {
    ranges.clear();
    packetAt.clear();
    if (base == nullptr) return ranges;
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    // Consecutive reads extend the last range; the rest are merged below.
    const auto note = [this](uint32_t first, uint64_t end) {
        if (!ranges.empty() && ranges.back().second == first)
            ranges.back().second = static_cast<uint32_t>(end);
        else
            ranges.emplace_back(first, static_cast<uint32_t>(end));
    };
    const auto readWord = [bytes, &note](uint32_t position) {
        note(position, uint64_t{position} + 4);
        uint32_t word;
        std::memcpy(&word, bytes + position, sizeof word);
        return word;
    };
    const auto handle = [this, &note](uint32_t position, uint32_t, uint8_t length) {
        if (length > 0) packetAt.push_back(position);
        // The packet's first word is left out: length 3 at 0x100 notes 0x104 up to 0x10C.
        if (length > 1) note(position + 4, uint64_t{position} + 4u * length);
    };
    walkDmaChain(address, hostMemorySize, *visits, readWord, handle);
    std::sort(ranges.begin(), ranges.end());
    size_t out = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Touching ranges merge too, so [0, 8) and [8, 12) become [0, 12). This relies on the sort
        // above.
        if (out > 0 && ranges[i].first <= ranges[out - 1].second) {
            ranges[out - 1].second = std::max(ranges[out - 1].second, ranges[i].second);
        } else {
            ranges[out++] = ranges[i];
        }
    }
    ranges.resize(out);
    return ranges;
}

void recordChainMemory(Writer& writer, ChainScanner& scanner, const uint32_t* base, uint32_t address,
                       uint32_t hostMemorySize) {
    const auto& ranges = scanner.scan(base, address, hostMemorySize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    uint32_t words[256];
    for (const auto& range : ranges) {
        uint32_t at = range.first;
        while (at < range.second) {
            // A range of 300 words goes out as 256 and then 44.
            size_t n = std::min<size_t>((range.second - at) / 4, 256);
            std::memcpy(words, bytes + at, n * 4);
            writer.memory(at, words, n);
            at += static_cast<uint32_t>(n * 4);
        }
    }
}

}  // namespace orvex::trace
