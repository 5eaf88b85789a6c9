// Temporary: processor entry points still being written.
#include "gpu/commands.h"
#include "gpu/state.h"
#include "host/plugin_api.h"

namespace orvex {
// An empty handler still uses up its packet: writeDataPort has collected all the words and reset
// the assembler before it calls.
void cmdFillRectangle(const uint32_t*) {}
void cmdTile(const uint32_t*) {}
void cmdCopyVram(const uint32_t*) {}
void cmdUploadImage(const uint32_t*) {}
void cmdDownloadImage(const uint32_t*) {}
void uploadWord(uint32_t) {}
void cmdTexturePage(const uint32_t*) {}
void cmdTextureWindow(const uint32_t*) {}
void cmdDrawAreaStart(const uint32_t*) {}
void cmdDrawAreaEnd(const uint32_t*) {}
void cmdDrawOffset(const uint32_t*) {}
void cmdMaskSetting(const uint32_t*) {}
}  // namespace orvex

extern "C" {
ORX_EXPORT void ORX_CALL GPUwriteStatus(uint32_t) {}
// Returns the latch as it stands, without the transferMode test of readDataPort.
ORX_EXPORT uint32_t ORX_CALL GPUreadData(void) { return orvex::dataLatch; }
// The stored word alone; bit 31 is not derived from interlaceField as in readStatusPort.
ORX_EXPORT uint32_t ORX_CALL GPUreadStatus(void) { return orvex::statusWord; }
ORX_EXPORT void ORX_CALL GPUsetMode(uint32_t) {}
ORX_EXPORT uint32_t ORX_CALL GPUgetMode(void) { return 0; }
ORX_EXPORT void ORX_CALL GPUupdateLace(void) {}
}
