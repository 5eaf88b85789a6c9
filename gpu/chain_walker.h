// The DMA chain walk, written once for the plug-in and for the trace recorder,
// which must record exactly the host-memory words the plug-in reads. Header-only
// so that the recorder uses it without the rest of the core; it is a template
// over how a word of host memory is read and what is done with each packet.
//
// A chain is a linked list of nodes in host memory. A node's header word holds
// the number of words that follow it in bits 24-31 and the next node's address
// in bits 0-23 (0 or FFFFFF ends the chain); the words after the header are
// packets, a packet longer than the words left in its node running on into the
// memory that follows. The walk stops at the first of these:
//   - a node that is not word aligned or whose header lies outside host memory;
//   - a node met again: host memory does not change during a walk, so the chain
//     would loop forever from there (every node of the loop is handled once);
//   - a word or a whole packet outside host memory;
//   - more words read than two passes over host memory: nodes may overlap
//     without looping, so that many nodes reach into the same packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "gpu/packet_lengths.h"

namespace orvex {

enum class ChainEnd : uint8_t {
    Finished,       // a node's next address was 0 or FFFFFF
    Unaligned,      // `at`: the node
    NodeOutside,    // `at`: the node
    Loop,           // `at`: the node met again
    WordBudget,     // more words than two passes over host memory
    WordOutside,    // `at`: the position of the word
    PacketOutside,  // `at`: the position of the packet's first word
};

struct ChainResult {
    ChainEnd end;
    uint64_t at;
};

// The nodes of the walk under way, one bit per 4-byte position. Next addresses
// have 24 bits, so only a first node above 16 MiB lacks a bit, and it can
// never be met again.
struct ChainVisits {
    static constexpr uint32_t kNodeAddressLimit = 1u << 24;
    uint64_t bits[kNodeAddressLimit / 4 / 64];

    bool marked(uint32_t address) const {
        return address < kNodeAddressLimit && (bits[address >> 8] >> ((address >> 2) & 63) & 1u) != 0;
    }
    // Marks the node; true when it was marked already.
    bool markAgain(uint32_t address) {
        if (address >= kNodeAddressLimit) return false;
        uint64_t& word = bits[address >> 8];
        const uint64_t bit = uint64_t{1} << ((address >> 2) & 63);
        if (word & bit) return true;
        word |= bit;
        return false;
    }
    void unmark(uint32_t address) {
        if (address < kNodeAddressLimit) bits[address >> 8] &= ~(uint64_t{1} << ((address >> 2) & 63));
    }
};

namespace chain_detail {

inline bool nodeInside(uint32_t address, uint32_t size) {
    return (address & 3u) == 0 && static_cast<uint64_t>(address) + 4 <= size;
}

// Clears the marks of the walk that just ended by following the same links:
// the walk marked exactly the nodes on that path up to its first repeat, each
// of whose headers it read.
template <typename ReadWord>
void forgetVisits(uint32_t address, uint32_t size, ChainVisits& visits, ReadWord& readWord) {
    while (nodeInside(address, size)) {
        if (address < ChainVisits::kNodeAddressLimit) {
            if (!visits.marked(address)) return;
            visits.unmark(address);
        }
        address = readWord(address) & 0xFFFFFFu;
        if (address == 0 || address == 0xFFFFFFu) return;
    }
}

// The longest packet, in words.
constexpr uint32_t kLongestPacket = [] {
    uint32_t longest = 0;
    for (uint8_t length : kPacketLengths) longest = length > longest ? length : longest;
    return longest;
}();

// The marked bits lie in words first .. last of ChainVisits::bits (none when
// first > last); `nodes` nodes were marked.
struct MarkedRange {
    uint32_t first = ~0u, last = 0, nodes = 0;
};

// Hands on the packets of one node: its `count` words from `position`, the
// last packet running on past them. kChecked tests each word and packet
// against host memory and charges the budget packet by packet, and returns
// the first stop; without it the caller has made sure that nothing can stop
// the walk in this node, and the budget is charged once at the end. A word
// that starts no packet is handed on alone (length 0) and counts as one word.
template <bool kChecked, typename ReadWord, typename HandlePacket>
std::optional<ChainResult> nodePackets(uint32_t count, uint64_t position, uint32_t size, uint64_t& wordBudget,
                                       ReadWord& readWord, HandlePacket& handle) {
    const uint64_t start = position;
    while (count != 0) {
        if (kChecked && position + 4 > size) return ChainResult{ChainEnd::WordOutside, position};
        const uint32_t word = readWord(static_cast<uint32_t>(position));
        const uint8_t length = kPacketLengths[word >> 24];
        const uint32_t words = length == 0 ? 1u : length;
        if constexpr (kChecked) {
            if (words > wordBudget) return ChainResult{ChainEnd::WordBudget, position};
            wordBudget -= words;
            if (position + 4u * words > size) return ChainResult{ChainEnd::PacketOutside, position};
        }
        handle(static_cast<uint32_t>(position), word, length);
        position += 4u * words;
        count = words > count ? 0 : count - words;
    }
    if constexpr (!kChecked) wordBudget -= (position - start) / 4;
    return std::nullopt;
}

// Marks the node; true when it was marked already.
inline bool markNode(uint32_t address, ChainVisits& visits, MarkedRange& marked) {
    if (visits.markAgain(address)) return true;
    if (address < ChainVisits::kNodeAddressLimit) {
        marked.first = address >> 8 < marked.first ? address >> 8 : marked.first;
        marked.last = address >> 8 > marked.last ? address >> 8 : marked.last;
        ++marked.nodes;
    }
    return false;
}

template <typename ReadWord, typename HandlePacket>
ChainResult walk(uint32_t address, uint32_t size, ChainVisits& visits, ReadWord& readWord, HandlePacket& handle,
                 MarkedRange& marked) {
    // A chain whose nodes lie apart reads each word of host memory once (twice
    // where a packet runs on past its node's count).
    uint64_t wordBudget = uint64_t{size / 4} * 2;
    // A node beyond every node met so far, above all or below all, cannot be
    // one of them, so the walk marks no node while each lies outside the
    // range lowest .. highest of those before it (chains laid out upwards or
    // downwards stay so throughout). At the first node inside that range, the
    // `unmarked` nodes met are marked along their path from the first (their
    // headers, read already, are read again), and the range becomes all
    // addresses, so that from then on each node is marked as it is met.
    const uint32_t first = address;
    uint32_t lowest = ~0u, highest = 0, unmarked = 0;
    for (;;) {
        if ((address & 3u) != 0) return {ChainEnd::Unaligned, address};
        if (!nodeInside(address, size)) return {ChainEnd::NodeOutside, address};
        if (address > highest) {
            highest = address;
            lowest = address < lowest ? address : lowest;
            ++unmarked;
        } else if (address < lowest) {
            lowest = address;
            ++unmarked;
        } else {
            if (unmarked != 0) {
                for (uint32_t node = first, i = 0; i < unmarked; ++i) {
                    markNode(node, visits, marked);
                    if (i + 1 < unmarked) node = readWord(node) & 0xFFFFFFu;
                }
                unmarked = 0;
                lowest = 0;
                highest = ~0u;
            }
            if (markNode(address, visits, marked)) return {ChainEnd::Loop, address};
        }
        if (wordBudget == 0) {
            // The header is not read: the node leaves the path that forgetVisits follows.
            visits.unmark(address);
            return {ChainEnd::WordBudget, address};
        }
        --wordBudget;
        const uint32_t header = readWord(address);
        uint32_t count = header >> 24;
        uint64_t position = static_cast<uint64_t>(address) + 4;
        // The usual node holds one packet, its words exactly the node's. Where
        // they lie inside host memory and the budget, nodePackets<true> would
        // read the same first word and hand on the same packet without a stop,
        // so the packet is handed on at once.
        if (count != 0 && position + 4 * uint64_t{count} <= size && count <= wordBudget) [[likely]] {
            const uint32_t word = readWord(static_cast<uint32_t>(position));
            const uint8_t length = kPacketLengths[word >> 24];
            if (length == count) [[likely]] {
                handle(static_cast<uint32_t>(position), word, length);
                wordBudget -= count;
                address = header & 0xFFFFFFu;
                if (address == 0 || address == 0xFFFFFFu) return {ChainEnd::Finished, 0};
                continue;
            }
        }
        // A packet starting in the node's last word ends at most kLongestPacket
        // - 1 words past it, and each word read costs one word of the budget.
        // Where all of that is inside host memory and the budget, no test can
        // stop the walk in this node, so the node goes without them.
        const uint64_t reach = uint64_t{count} + kLongestPacket - 1;
        if (position + 4 * reach <= size && reach <= wordBudget) [[likely]] {
            nodePackets<false>(count, position, size, wordBudget, readWord, handle);
        } else if (const auto stop = nodePackets<true>(count, position, size, wordBudget, readWord, handle)) {
            return *stop;
        }
        address = header & 0xFFFFFFu;
        if (address == 0 || address == 0xFFFFFFu) return {ChainEnd::Finished, 0};
    }
}

}  // namespace chain_detail

// Walks the chain from `address` in host memory of `size` bytes.
// readWord(uint32_t position) returns the host-memory word there (always inside
// host memory); handle(uint32_t position, uint32_t word, uint8_t length) gets
// each packet where it lies, of `length` words starting with `word` (all inside
// host memory), or with length 0 a word that starts no packet. `visits` is
// all clear before and after the walk.
template <typename ReadWord, typename HandlePacket>
ChainResult walkDmaChain(uint32_t address, uint32_t size, ChainVisits& visits, ReadWord&& readWord,
                         HandlePacket&& handle) {
    chain_detail::MarkedRange marked;
    const ChainResult result = chain_detail::walk(address, size, visits, readWord, handle, marked);
    // Every bit was clear before the walk, so clearing whole words of the
    // marked range forgets exactly this walk's marks. Where the nodes lie far
    // apart the range is much larger than the path, which is followed instead.
    if (marked.first > marked.last) return result;
    if (marked.last - marked.first < 16 * marked.nodes)
        std::fill(visits.bits + marked.first, visits.bits + marked.last + 1, uint64_t{0});
    else
        chain_detail::forgetVisits(address, size, visits, readWord);
    return result;
}

}  // namespace orvex
