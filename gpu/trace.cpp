/*
 * Formats trace messages and passes them to a single sink, picked at load from ORVEX_TRACE and
 * replaceable through setTraceSink. Levels are compared in the gpuTrace macro; emitTrace itself
 * checks only that a sink exists. The sink and traceMaxLevel are therefore always set as a pair.
 */
#include "gpu/trace.h"

#include <cstdio>
#include <cstdlib>

namespace orvex {

namespace {

void stderrSink(int level, const char* message) {
    // Many messages carry their own line end; add one only where missing.
    const char* end = message;
    while (*end != '\0') ++end;
    // The first test keeps end[-1] from reading before an empty message.
    bool hasNewline = end != message && end[-1] == '\n';
    std::fprintf(stderr, "[gpu %3d frame %llu] %s%s", level, static_cast<unsigned long long>(framesShown + 1), message,
                 hasNewline ? "" : "\n");
}

int environmentLevel() {
    const char* value = std::getenv("ORVEX_TRACE");
    if (value == nullptr || *value == '\0') return -1;
    char* end = nullptr;
    long level = std::strtol(value, &end, 10);
    // The whole value must be a number: "12x" is refused, while "300" becomes 255.
    if (end == value || *end != '\0' || level < 0) {
        std::fprintf(stderr, "orvex: ORVEX_TRACE=\"%s\" is not a level from 0 to 255, tracing stays off\n", value);
        return -1;
    }
    return level > 255 ? 255 : static_cast<int>(level);
}

// Must stay above activeSink and traceMaxLevel, which are initialised from it in order of
// definition.
const int defaultLevel = environmentLevel();
TraceSink activeSink = defaultLevel >= 0 ? stderrSink : nullptr;

}  // namespace

int traceMaxLevel = defaultLevel;
uint64_t framesShown = 0;

void setTraceSink(TraceSink sink, int maxLevel) {
    if (sink == nullptr) {
        activeSink = defaultLevel >= 0 ? stderrSink : nullptr;
        traceMaxLevel = defaultLevel;
    } else {
        activeSink = sink;
        traceMaxLevel = maxLevel;
    }
}

void emitTrace(int level, const char* format, ...) {
    if (activeSink == nullptr) return;
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    activeSink(level, message);
}

}  // namespace orvex
