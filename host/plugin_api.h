// The plug-in's exported C interface, as an emulator host sees it.
// The plug-in defines these; the host tool resolves them with dlsym/GetProcAddress,
// and the recorder defines them again to forward each call.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#  define ORX_CALL __stdcall
#  define ORX_EXPORT
#else
#  define ORX_CALL
#  define ORX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Identification; valid at any time after loading.
ORX_EXPORT const char* ORX_CALL ORXgetLibName(void);
ORX_EXPORT uint32_t ORX_CALL ORXgetLibType(void);
ORX_EXPORT uint32_t ORX_CALL ORXgetLibVersion(void);

// Lifecycle.
ORX_EXPORT int32_t ORX_CALL GPUinit(void);
ORX_EXPORT int32_t ORX_CALL GPUshutdown(void);
ORX_EXPORT int32_t ORX_CALL GPUopen(void* window);
ORX_EXPORT int32_t ORX_CALL GPUclose(void);

// Ports.
ORX_EXPORT void ORX_CALL GPUwriteData(uint32_t word);
ORX_EXPORT void ORX_CALL GPUwriteStatus(uint32_t word);
ORX_EXPORT uint32_t ORX_CALL GPUreadData(void);
ORX_EXPORT uint32_t ORX_CALL GPUreadStatus(void);
ORX_EXPORT int32_t ORX_CALL GPUdmaChain(uint32_t* baseAddress, uint32_t address);
ORX_EXPORT void ORX_CALL GPUsetMode(uint32_t mode);
ORX_EXPORT uint32_t ORX_CALL GPUgetMode(void);
ORX_EXPORT void ORX_CALL GPUupdateLace(void);

// Dialogs and self-test.
ORX_EXPORT int32_t ORX_CALL GPUconfigure(void);
ORX_EXPORT void ORX_CALL GPUabout(void);
ORX_EXPORT int32_t ORX_CALL GPUtest(void);

// Extensions beyond the classic interface.
// Size in bytes of the host memory that GPUdmaChain may read (default 2 MiB).
ORX_EXPORT void ORX_CALL GPUsetHostMemorySize(uint32_t bytes);
// Writes video memory as the next free numbered bitmap in the snapshot folder;
// 0 on success, -1 when the file could not be written.
ORX_EXPORT int32_t ORX_CALL GPUtakeSnapshot(void);

#ifdef __cplusplus
}
#endif
