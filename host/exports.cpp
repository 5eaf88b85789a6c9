// Identification, lifecycle and dialog exports.
#include "host/plugin_api.h"

extern "C" {
ORX_EXPORT int32_t ORX_CALL GPUinit(void) { return 0; }
ORX_EXPORT int32_t ORX_CALL GPUshutdown(void) { return 0; }
ORX_EXPORT int32_t ORX_CALL GPUopen(void*) { return 0; }
ORX_EXPORT int32_t ORX_CALL GPUclose(void) { return 0; }
ORX_EXPORT int32_t ORX_CALL GPUconfigure(void) { return 0; }
ORX_EXPORT void ORX_CALL GPUabout(void) {}
ORX_EXPORT int32_t ORX_CALL GPUtest(void) { return 0; }
ORX_EXPORT const char* ORX_CALL ORXgetLibName(void) { return "Software Driver"; }
ORX_EXPORT uint32_t ORX_CALL ORXgetLibType(void) { return 2; }
ORX_EXPORT uint32_t ORX_CALL ORXgetLibVersion(void) { return 65798; }
ORX_EXPORT int32_t ORX_CALL GPUtakeSnapshot(void) { return -1; }
}
