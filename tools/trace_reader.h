// Reads traces: a line-by-line parser that checks each record completely
// before handing it to a sink, with clear errors (line number and reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/trace_format.h"

namespace orvex::trace {

// Receives the records of a trace in order. Returning false stops the parse
// (the parser reports it as stopped, not as malformed).
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool event(const Event& event) = 0;
};

struct Error {
    size_t line = 0;  // 0 when the error concerns no particular line (e.g. an unreadable file)
    std::string message;
    // "line N: message", or the message alone.
    std::string describe() const;
};

// Parses a trace line by line. Every record is checked completely before it is
// delivered, so the sink never sees a record from a malformed line or after it.
// The one fault found later than its records is a run of mem records with no
// dma record after it: those mem records have been delivered by then, but they
// only describe memory and make no call.
class Parser {
public:
    explicit Parser(Sink& sink);
    // One line without its line end (a trailing carriage return is allowed).
    bool line(std::string_view text, Error& error);
    // Ends the input; fails when it ends in the middle of something.
    bool finish(Error& error);
    size_t lineNumber() const { return lineNo; }
    bool stopped() const { return sinkStopped; }

private:
    bool versionLine(std::string_view text, Error& error);
    bool record(std::string_view text, Error& error);
    bool fail(Error& error, std::string message);
    bool deliver(Event& event);

    Sink& sink;
    size_t lineNo = 0;
    bool sawVersion = false;
    bool memoryPending = false;  // mem records seen, their dma not yet
    size_t memoryLine = 0;
    bool sinkStopped = false;
    uint32_t hostMemory = kDefaultHostMemory;
    uint32_t words[kMaxWordsPerLine];
};

// Splits a byte stream into lines for a Parser, bounding the line length.
class LineReader {
public:
    explicit LineReader(Parser& parser) : parser(parser) {}
    bool feed(const char* data, size_t size, Error& error);
    bool finish(Error& error);

private:
    Parser& parser;
    std::string pending;
    bool overlong = false;
};

// Parses a whole trace held in memory.
bool parse(const char* data, size_t size, Sink& sink, Error& error);

// Parses a trace file, plain or gzip-compressed (recognised by its content).
bool parseFile(const std::string& path, Sink& sink, Error& error);

}  // namespace orvex::trace
