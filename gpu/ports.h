// The processor's ports as plain entry points, which host/ exports: the data
// port (a word at a time, or a DMA chain in host memory), the control port,
// the per-field notification and the two reads. None of them touches the
// screen: the control port and the field notification return what the display
// must do, and their caller does it.
#pragma once

#include <cstdint>

#include "gpu/state.h"

namespace orvex {

enum class DisplayAction : uint8_t {
    None,
    Present,    // show the display area (presentFrame)
    ApplyMode,  // take pendingMode into use and show it (applyDisplayMode)
};

// One word written to the data port: image data of an upload under way, or
// the next word of a command packet, whose handler runs once it is complete.
void writeDataPort(uint32_t word);

// Walks the linked list of command packets in host memory from `address`;
// base is the host memory's first byte, null when the host has none.
void runDmaChain(const uint32_t* base, uint32_t address);

// One word written to the control port.
DisplayAction writeControlPort(uint32_t word);

// The host's once-per-field notification: flips the interlace field in
// interlaced modes.
DisplayAction advanceField();

// The status word with the field bit.
uint32_t readStatusPort();

// The data latch, or the next pixel pair of a download under way.
uint32_t readDataPort();

// Size in bytes of the host memory DMA chains may read (hostMemorySize).
void setHostMemorySize(uint32_t bytes);
uint32_t getHostMemorySize();

}  // namespace orvex
