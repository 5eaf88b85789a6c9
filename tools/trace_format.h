// The trace format: a line-oriented text record of every call a host makes
// into the plug-in, with the results it got back. docs/trace-format.md is the
// reference. This header holds what the reader (trace_reader.h), the writer
// (trace_writer.h) and the chain scan (chain_scan.h) share: the version, the
// bounds, the records as events and the hash of a run of reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvex::trace {

inline constexpr int kVersion = 1;
inline constexpr const char* kVersionLine = "orvex-trace 1";

// Bounds that keep a hostile trace from taking unbounded memory or time per line.
inline constexpr size_t kMaxLineLength = 4096;          // characters, without the line end
inline constexpr size_t kMaxWordsPerLine = 64;          // words of one w or mem record
inline constexpr uint32_t kMaxRunLength = 1u << 24;     // calls of one rdn or rsn record
inline constexpr uint32_t kDefaultHostMemory = 2u << 20;  // the plug-in's default chain bound
inline constexpr size_t kMaxNameLength = 256;           // libname text

enum class Op : uint8_t {
    LibName,      // text
    LibType,      // value
    LibVersion,   // value
    Init,         // result
    Shutdown,     // result
    Open,         // result
    Close,        // result
    WriteData,    // words, count
    WriteStatus,  // value
    ReadData,     // count calls; value is the result (count 1, !hashed) or the FNV-1a of the results
    ReadStatus,   // as ReadData
    SetMode,      // value
    GetMode,      // value: the result
    UpdateLace,   //
    HostMemory,   // value: bytes
    Memory,       // address, words, count: host memory a following chain reads
    DmaChain,     // address, result, noBase
    Snapshot,     // result
    Configure,    // result
    About,        //
    Test,         // result
};

struct Event {
    Op op{};
    size_t line = 0;           // line number in the trace, from 1
    uint32_t value = 0;        // argument, or the result of a call that returns one
    uint32_t address = 0;      // Memory, DmaChain
    uint32_t count = 0;        // words of WriteData/Memory, calls of ReadData/ReadStatus
    bool hashed = false;       // ReadData/ReadStatus: value is a hash over count results
    bool noBase = false;       // DmaChain: the host passed no memory
    const uint32_t* words = nullptr;  // WriteData, Memory; valid during the callback only
    std::string_view text;     // LibName; valid during the callback only
};

// FNV-1a (32-bit) over the little-endian bytes of a run of read results.
inline constexpr uint32_t kFnvOffset = 2166136261u;
inline constexpr uint32_t fnvStep(uint32_t hash, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (word >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace orvex::trace
