#include "tools/chain_scan.h"

#include <algorithm>
#include <cstring>

#include "gpu/packet_lengths.h"

namespace orvex::trace {

uint32_t packetWords(uint8_t command) { return kPacketLengths[command]; }

const std::vector<std::pair<uint32_t, uint32_t>>& ChainScanner::scan(const uint32_t* base, uint32_t address,
                                                                     uint32_t hostMemorySize) {
    ranges.clear();
    if (base == nullptr) return ranges;
    const uint32_t size = hostMemorySize;
    // A bitmap of visited nodes up to 64 MiB of host memory; a set beyond.
    const bool useBitmap = size <= (64u << 20);
    const size_t bitmapWords = useBitmap ? (static_cast<size_t>(size / 4) + 64) / 64 : 0;
    if (visited.size() != bitmapWords) visited.assign(bitmapWords, 0);
    visitedSet.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    auto wordAt = [bytes](uint64_t at) {
        uint32_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        return word;
    };
    const uint64_t maxVisits = size / 4 + 1;
    uint64_t visits = 0;
    bool stop = false;
    while (!stop) {
        if ((address & 3u) != 0) break;
        if (static_cast<uint64_t>(address) + 4 > size) break;
        if (++visits > maxVisits) break;
        // A node seen before: the walk repeats from here.
        const uint32_t index = address / 4;
        if (useBitmap) {
            uint64_t& bits = visited[index / 64];
            const uint64_t bit = uint64_t{1} << (index % 64);
            if (bits & bit) break;
            bits |= bit;
        } else if (!visitedSet.insert(index).second) {
            break;
        }
        const uint32_t header = wordAt(address);
        uint32_t count = header >> 24;
        uint64_t position = static_cast<uint64_t>(address) + 4;
        // The node's packets, as the plug-in reads them: a packet longer than
        // the words left in the node runs on into the memory that follows.
        while (count != 0) {
            if (position + 4 > size) {
                stop = true;
                break;
            }
            const uint32_t length = packetWords(static_cast<uint8_t>(wordAt(position) >> 24));
            if (length == 0) {
                position += 4;
                --count;
                continue;
            }
            if (position + 4ull * length > size) {
                position += 4;  // the plug-in reads the command word, then stops
                stop = true;
                break;
            }
            position += 4ull * length;
            count = length > count ? 0 : count - length;
        }
        ranges.emplace_back(address, static_cast<uint32_t>(position));
        address = header & 0xFFFFFFu;
        if (address == 0 || address == 0xFFFFFFu) break;
    }
    // Clear exactly the bitmap words this walk touched, so the next scan starts clean.
    if (useBitmap)
        for (const auto& range : ranges) visited[(range.first / 4) / 64] = 0;
    std::sort(ranges.begin(), ranges.end());
    size_t out = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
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
            size_t n = std::min<size_t>((range.second - at) / 4, 256);
            std::memcpy(words, bytes + at, n * 4);
            writer.memory(at, words, n);
            at += static_cast<uint32_t>(n * 4);
        }
    }
}

}  // namespace orvex::trace
