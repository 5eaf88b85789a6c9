// Showing the display area of video memory on the screen.
#pragma once

namespace orvex {

// Takes a changed pendingMode into use: clears both flip surfaces (when a device
// is open), copies pendingMode into activeMode and presents. Does nothing when
// the two modes are equal.
void applyDisplayMode();

// Converts the display area into the back buffer and flips; nothing without an
// open device.
void presentFrame();

// Between frames: lets the driver draw the frame it shows again where its
// window was resized or uncovered; nothing without an open device. Changes
// no state of the processor and no surface.
void serviceWindow();

}  // namespace orvex
