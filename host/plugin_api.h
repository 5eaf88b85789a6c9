/* The plug-in's exported C interface, as an emulator host sees it: each export
 * declared, and a pointer type for each (GPUinitProc for GPUinit, and so on)
 * for hosts that resolve them with dlsym/GetProcAddress. The list itself is
 * host/export_list.h. */
#pragma once

#include <stdint.h>

#include "host/export_list.h"

/* 32-bit Windows plug-ins use the __stdcall convention (with undecorated
 * names, from host/gpu.def); everywhere else the platform's C convention. */
#if defined(_WIN32) && !defined(_WIN64)
#  define ORX_CALL __stdcall
#else
#  define ORX_CALL
#endif

#if defined(_WIN32)
#  define ORX_EXPORT
#else
#  define ORX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_DECLARE_EXPORT(result, name, shortName, parameters, arguments, kind) \
    ORX_EXPORT result ORX_CALL name parameters;
#define ORVEX_DECLARE_PROC(result, name, shortName, parameters, arguments, kind) \
    typedef result(ORX_CALL* name##Proc) parameters;
ORVEX_EXPORTS(ORVEX_DECLARE_EXPORT)
ORVEX_EXPORTS(ORVEX_DECLARE_PROC)
#undef ORVEX_DECLARE_EXPORT
#undef ORVEX_DECLARE_PROC

#ifdef __cplusplus
}
#endif
