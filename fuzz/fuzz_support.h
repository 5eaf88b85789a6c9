// Shared pieces of the fuzz harnesses: a reader over the input bytes and the
// reset that starts every input from the plug-in's load state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::fuzz {

// Reads the input front to back; past its end every read gives zeros.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t word() {
        uint32_t w = byte();
        w |= static_cast<uint32_t>(byte()) << 8;
        w |= static_cast<uint32_t>(byte()) << 16;
        w |= static_cast<uint32_t>(byte()) << 24;
        return w;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Keeps the harness away from the user's files and terminal: settings are read
// from an empty place, traces go nowhere, frames are not written out.
void quietEnvironment();

// Releases the display device and puts the processor's state back to its load
// values; the trace sink is switched off.
void resetToLoadState();

// Checks the processor state against the ranges its fields can take; prints
// the broken one and aborts (a finding) when one is out of range.
void checkStateInvariants();

// A trace sink that discards messages after reading them to their end.
void discardTrace(int level, const char* message);

}  // namespace orvex::fuzz
