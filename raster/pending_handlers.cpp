// Temporary: handlers whose rasteriser is still being written. Each definition
// moves out of this file as its real one lands; the file then goes away.
#include "gpu/commands.h"

namespace orvex {

void cmdSprite(const uint32_t*) {}
void cmdSprite8(const uint32_t*) {}
void cmdSprite16(const uint32_t*) {}
void cmdLine(const uint32_t*) {}

}  // namespace orvex
