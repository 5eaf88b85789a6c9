// Host memory bound for DMA chains.
#pragma once

#include <cstdint>

namespace orvex {

inline constexpr uint32_t kDefaultHostMemorySize = 2u * 1024u * 1024u;

void setHostMemorySize(uint32_t bytes);
uint32_t getHostMemorySize();

}  // namespace orvex
