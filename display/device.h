// The display device: probe, open, close and the common failure path.
#pragma once

#include <cstdint>

#include "platform/display_driver.h"

namespace orvex {

extern int32_t deviceOpen;       // 1 from a successful open to the next close
extern int32_t mode16Available;  // the probe found 640 x 480 RGB at 16 bits
extern int32_t mode32Available;  // the probe found 640 x 480 RGB at 32 bits

// The device objects, held from a successful open to the close (the device
// object alone also for the length of the probe), and the driver they came from.
extern platform::DisplayDevice* directDraw;
extern platform::DisplaySurface* primarySurface;
extern platform::DisplaySurface* backSurface;
extern platform::DisplayDriver* displayDriverInUse;

// Shared by the creation of the flip chain and by every lock of the back buffer.
extern platform::SurfaceDesc surfaceDesc;

// The result of the latest creation step or colour fill.
extern int32_t lastResult;

}  // namespace orvex

namespace orvex {

// The display work of the lifecycle exports. probeDisplayModes is GPUinit's
// first step; openDisplay and closeDisplay are the bodies of GPUopen and GPUclose.
int32_t probeDisplayModes();      // 0, or -1 when no device object can be created
int32_t openDisplay(void* window);  // 0, or -1 after the failure path
int32_t closeDisplay();           // always 0

// Notes which 640 x 480 RGB modes the driver offers; handed to the enumeration.
int32_t displayModeCallback(const platform::SurfaceDesc& mode, void* context);

// The failure path of the probe and of opening: releases what is held, traces
// the low 16 bits of the result and shows "Direct Draw init fail!".
void reportDisplayFailure(int32_t result);

// Releases back buffer, primary surface and device object, each if held.
void releaseDisplay();

}  // namespace orvex
