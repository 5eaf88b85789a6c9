// Puts the processor's state (video memory, drawing environment, display,
// port and transfer state, packet assembler) back to its load values. Only
// tests and fuzz harnesses do this; the library itself never resets state.
#pragma once

namespace orvex::test {

void resetProcessorState();

}  // namespace orvex::test
