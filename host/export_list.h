/* Every export of the plug-in, once. Each row is
 *   X(result type, exported name, short name, (parameters), (arguments), kind)
 * where the short name is what host-side code calls the function, and kind is
 * classic (every graphics plug-in has it) or extension (this plug-in's own; a
 * host must cope without it). host/plugin_api.h declares the exports and their
 * pointer types from this list; the recorder's forwarding, the host tool's
 * loader, the version script and the Windows .def follow it (a test checks the
 * two files). Adding an export is one row here and its definition in host/. */
#pragma once

#define ORVEX_EXPORTS(X)                                                                  \
    /* Identification; valid at any time after loading. */                                \
    X(const char*, ORXgetLibName, libName, (void), (), classic)                           \
    X(uint32_t, ORXgetLibType, libType, (void), (), classic)                              \
    X(uint32_t, ORXgetLibVersion, libVersion, (void), (), classic)                        \
    /* Lifecycle. */                                                                      \
    X(int32_t, GPUinit, init, (void), (), classic)                                        \
    X(int32_t, GPUshutdown, shutdown, (void), (), classic)                                \
    X(int32_t, GPUopen, open, (void* window), (window), classic)                          \
    X(int32_t, GPUclose, close, (void), (), classic)                                      \
    /* Ports. */                                                                          \
    X(void, GPUwriteData, writeData, (uint32_t word), (word), classic)                    \
    X(void, GPUwriteStatus, writeStatus, (uint32_t word), (word), classic)                \
    X(uint32_t, GPUreadData, readData, (void), (), classic)                               \
    X(uint32_t, GPUreadStatus, readStatus, (void), (), classic)                           \
    X(int32_t, GPUdmaChain, dmaChain, (uint32_t* baseAddress, uint32_t address),          \
      (baseAddress, address), classic)                                                    \
    X(void, GPUsetMode, setMode, (uint32_t mode), (mode), classic)                        \
    X(uint32_t, GPUgetMode, getMode, (void), (), classic)                                 \
    X(void, GPUupdateLace, updateLace, (void), (), classic)                               \
    /* Dialogs and self-test. */                                                          \
    X(int32_t, GPUconfigure, configure, (void), (), classic)                              \
    X(void, GPUabout, about, (void), (), classic)                                         \
    X(int32_t, GPUtest, test, (void), (), classic)                                        \
    /* Size in bytes of the host memory GPUdmaChain may read (default 2 MiB). */          \
    X(void, GPUsetHostMemorySize, setHostMemorySize, (uint32_t bytes), (bytes), extension) \
    /* Writes video memory as the next free numbered bitmap in the snapshot folder;    */ \
    /* 0 on success, -1 when the file could not be written.                            */ \
    X(int32_t, GPUtakeSnapshot, takeSnapshot, (void), (), extension)                      \
    /* Read-only view of the 1024 x 512 video memory, row by row, for tools that     */ \
    /* inspect it between calls; valid for the life of the library.                  */ \
    X(const uint16_t*, GPUvideoMemory, videoMemory, (void), (), extension)                \
    /* Frames shown so far (presentations with the display open).                    */ \
    X(uint32_t, GPUframesShown, framesShown, (void), (), extension)                      \
    /* Shown frames the frame capture (ORVEX_CAPTURE_DIR) could not write.           */ \
    X(uint32_t, GPUcaptureFailures, captureFailures, (void), (), extension)
