// Packet length of each command byte: the words in the packet that starts with
// it, first word included; 0 where no packet starts with the byte. Header-only,
// so that tools which follow command streams (the trace recorder's chain scan)
// share the one table with the data port.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

constexpr std::array<uint8_t, 256> makePacketLengths() {
    std::array<uint8_t, 256> lengths{};
    auto set = [&lengths](int first, int last, uint8_t length) {
        for (int i = first; i <= last; ++i) lengths[i] = length;
    };
    set(0x02, 0x02, 3);
    set(0x20, 0x23, 4);
    set(0x24, 0x27, 7);
    set(0x28, 0x2B, 5);
    set(0x2C, 0x2F, 9);
    set(0x30, 0x33, 6);
    set(0x34, 0x37, 9);
    set(0x38, 0x3B, 8);
    set(0x3C, 0x3F, 12);
    set(0x40, 0x43, 3);
    set(0x48, 0x4B, 5);
    set(0x4C, 0x4F, 6);
    set(0x50, 0x53, 4);
    set(0x58, 0x5B, 7);
    set(0x5C, 0x5F, 9);
    set(0x60, 0x63, 3);
    set(0x64, 0x67, 4);
    set(0x68, 0x6B, 2);
    set(0x70, 0x73, 2);
    set(0x74, 0x77, 3);
    set(0x78, 0x7B, 2);
    set(0x7C, 0x7F, 3);
    set(0x80, 0x80, 4);
    set(0xA0, 0xA0, 3);
    set(0xC0, 0xC0, 3);
    set(0xE1, 0xE6, 1);
    return lengths;
}

inline constexpr std::array<uint8_t, 256> kPacketLengths = makePacketLengths();

}  // namespace orvex
