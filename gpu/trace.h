// Trace points. Every handler and port function reports through gpuTrace with a
// level and a printf-style message. By default nothing is emitted; setting the
// environment variable ORVEX_TRACE to a level sends every message at or below
// that level to standard error (each message with its level and frame), and
// tests can install their own sink.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace orvex {

// Messages with a level above this are discarded without being formatted.
// -1 (the default) discards everything.
extern int traceMaxLevel;

// Frames shown so far; presentation counts them. Messages on standard error
// name the frame being drawn (this + 1), the number of the captured frame
// file that shows the message's result.
extern uint64_t framesShown;

using TraceSink = void (*)(int level, const char* message);

// Installs a sink for messages at or below maxLevel; a null sink restores the
// default (standard error when ORVEX_TRACE is set, otherwise nothing).
void setTraceSink(TraceSink sink, int maxLevel);

void emitTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orvex

// A macro so that the level test costs one comparison and the format is checked
// against its arguments at every call site.
#define gpuTrace(level, ...) \
    ((level) <= ::orvex::traceMaxLevel ? ::orvex::emitTrace((level), __VA_ARGS__) : (void)0)
