// The trace reader: lines are checked as text, split into a keyword and its
// fields, and each record's fields are read by the shape its keyword gives.
#include "tools/trace_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace orvex::trace {

std::string Error::describe() const {
    if (line == 0) return message;
    return "line " + std::to_string(line) + ": " + message;
}

namespace {

// Space and tab are the only separators, so a token may hold any other character that textFault
// lets through.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next blank-separated token; empty at the end of the line.
std::string_view nextToken(std::string_view& rest) {
    size_t i = 0;
    while (i < rest.size() && isBlank(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isBlank(rest[j])) ++j;
    // When only blanks are left, i and j both equal the size and the token is empty, which the
    // callers read as a missing field.
    std::string_view token = rest.substr(i, j - i);
    // The blank that ends the token stays in rest. The libname record relies on this: it drops
    // exactly one blank and takes everything after it as the name.
    rest.remove_prefix(j);
    return token;
}

// Takes digits of either case and no 0x prefix; value is written only on success.
bool parseHex(std::string_view token, uint32_t& value) {
    // Eight digits are 32 bits, so the shift below can never push a digit out. Leading zeros
    // count: "000000001" is refused.
    if (token.empty() || token.size() > 8) return false;
    uint32_t v = 0;
    for (char c : token) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        // "1F" gives 1, then 1 * 16 + 15 = 31.
        v = (v << 4) | digit;
    }
    value = v;
    return true;
}

// A decimal number in [low, high].
bool parseDecimal(std::string_view token, int64_t low, int64_t high, int64_t& value) {
    bool negative = false;
    if (!token.empty() && token[0] == '-') {
        negative = true;
        token.remove_prefix(1);
    }
    // Ten digits are enough for 4294967295, and the largest ten-digit number still fits int64_t,
    // so the loop cannot overflow. The sign is already removed and does not count; a lone "-" is
    // empty here and fails.
    if (token.empty() || token.size() > 10) return false;
    int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    // The range is checked after the sign is applied, so -2147483648 passes for a signed result
    // while -1 fails when low is 0.
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Quotes a piece of the trace for a message, cut to 40 characters so that a line of thousands
// cannot flood the error text.
std::string quoted(std::string_view token) {
    std::string s = "'";
    s.append(token.substr(0, 40));
    if (token.size() > 40) s += "...";
    s += "'";
    return s;
}

// The reason a line cannot be a record whatever it says; empty when it can.
std::string textFault(std::string_view text) {
    if (text.size() > kMaxLineLength) return "line longer than " + std::to_string(kMaxLineLength) + " characters";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // The test runs on the unsigned value, so bytes from 0x80 up, such as UTF-8 text in a
        // name, pass whether or not char is signed. Tab is allowed because it separates fields.
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "control character 0x%02x in the line", u);
            return buffer;
        }
    }
    return {};
}

// How the fields after a keyword read.
enum class Shape : uint8_t {
    Bare,        // nothing
    Result,      // a signed decimal result
    Unsigned,    // an unsigned decimal value
    Hex,         // one hexadecimal value, named by `what`
    Read,        // one read and its hexadecimal result
    Run,         // a count of reads and the hash of their results
    Words,       // hexadecimal words
    Memory,      // an address and hexadecimal words
    Dma,         // an address, a result and the optional flag nobase
    HostMemory,  // a hexadecimal size
    LibName,     // the rest of the line
};

// One row of the keyword table: op is what the sink sees, shape selects how the fields are read.
// Two keywords may share an op, as rd and rdn do, and differ only in shape.
struct RecordKind {
    std::string_view keyword;
    Op op;
    Shape shape;
    // Only Shape::Hex reads this, to name the missing or bad field. Every Hex row needs it, since
    // it is appended to a string; the other shapes leave it null.
    const char* what;
};

constexpr RecordKind kRecordKinds[] = {
    {"w", Op::WriteData, Shape::Words, nullptr},
    {"s", Op::WriteStatus, Shape::Hex, "word"},
    {"rd", Op::ReadData, Shape::Read, nullptr},
    {"rs", Op::ReadStatus, Shape::Read, nullptr},
    {"rdn", Op::ReadData, Shape::Run, nullptr},
    {"rsn", Op::ReadStatus, Shape::Run, nullptr},
    {"lace", Op::UpdateLace, Shape::Bare, nullptr},
    {"setmode", Op::SetMode, Shape::Hex, "mode"},
    {"getmode", Op::GetMode, Shape::Hex, "result"},
    {"mem", Op::Memory, Shape::Memory, nullptr},
    {"dma", Op::DmaChain, Shape::Dma, nullptr},
    {"hostmem", Op::HostMemory, Shape::HostMemory, nullptr},
    {"init", Op::Init, Shape::Result, nullptr},
    {"shutdown", Op::Shutdown, Shape::Result, nullptr},
    {"open", Op::Open, Shape::Result, nullptr},
    {"close", Op::Close, Shape::Result, nullptr},
    {"snapshot", Op::Snapshot, Shape::Result, nullptr},
    {"configure", Op::Configure, Shape::Result, nullptr},
    {"test", Op::Test, Shape::Result, nullptr},
    {"about", Op::About, Shape::Bare, nullptr},
    {"libtype", Op::LibType, Shape::Unsigned, nullptr},
    {"libversion", Op::LibVersion, Shape::Unsigned, nullptr},
    {"libname", Op::LibName, Shape::LibName, nullptr},
};

// Exact, case-sensitive match; null for an unknown keyword, which Parser::record turns into an
// error.
const RecordKind* findRecordKind(std::string_view keyword) {
    for (const RecordKind& kind : kRecordKinds)
        if (kind.keyword == keyword) return &kind;
    return nullptr;
}

// The fields of one record, read left to right. Each reader returns false with
// `message` set when the field is missing or malformed.
class Fields {
public:
    // Both are views into the caller's line, so a Fields object must not outlive that text.
    Fields(std::string_view keyword, std::string_view rest) : keyword(keyword), rest(rest) {}

    std::string message;

    std::string_view next() { return nextToken(rest); }
    std::string_view remainder() const { return rest; }

    bool fault(std::string text) {
        message = std::move(text);
        return false;
    }

    // Closes records with a fixed number of fields, so that a stray extra field is an error and
    // not silently ignored.
    bool noMore() {
        std::string_view extra = next();
        if (extra.empty()) return true;
        return fault("unexpected " + quoted(extra) + " after " + quoted(keyword));
    }

    bool hex(const char* what, uint32_t& value) {
        std::string_view token = next();
        if (token.empty()) return fault(std::string(keyword) + ": missing " + what);
        if (!parseHex(token, value))
            return fault(std::string(keyword) + ": " + what + " " + quoted(token) +
                         " is not a hexadecimal number of 1 to 8 digits");
        return true;
    }

    bool result(uint32_t& value) {
        std::string_view token = next();
        int64_t v = 0;
        if (token.empty()) return fault(std::string(keyword) + ": missing result");
        if (!parseDecimal(token, INT32_MIN, INT32_MAX, v))
            return fault(std::string(keyword) + ": result " + quoted(token) + " is not a 32-bit decimal number");
        // A negative result is stored as its two's complement bits: -1 becomes 0xFFFFFFFF. A sink
        // has to cast back to int32_t to get the sign.
        value = static_cast<uint32_t>(static_cast<int32_t>(v));
        return true;
    }

    bool unsignedValue(uint32_t& value) {
        std::string_view token = next();
        int64_t v = 0;
        if (token.empty()) return fault(std::string(keyword) + ": missing value");
        if (!parseDecimal(token, 0, UINT32_MAX, v))
            return fault(std::string(keyword) + ": value " + quoted(token) + " is not an unsigned decimal number");
        value = static_cast<uint32_t>(v);
        return true;
    }

    bool runCount(uint32_t& count) {
        std::string_view token = next();
        int64_t n = 0;
        if (token.empty()) return fault(std::string(keyword) + ": missing count");
        // A run of zero calls is refused, and the upper bound limits how many calls a single short
        // line can ask for.
        if (!parseDecimal(token, 1, kMaxRunLength, n))
            return fault(std::string(keyword) + ": count " + quoted(token) + " is not a number from 1 to " +
                         std::to_string(kMaxRunLength));
        count = static_cast<uint32_t>(n);
        return true;
    }

    // One or more words, at most kMaxWordsPerLine.
    bool words(uint32_t* out, uint32_t& count) {
        count = 0;
        for (;;) {
            std::string_view token = next();
            if (token.empty()) break;
            // Checked before the word is parsed, so out is never written past index
            // kMaxWordsPerLine - 1; the caller must provide that much room. 64 words pass and a
            // 65th token fails.
            if (count == kMaxWordsPerLine)
                return fault(std::string(keyword) + ": more than " + std::to_string(kMaxWordsPerLine) +
                             " words on one line");
            if (!parseHex(token, out[count]))
                return fault(std::string(keyword) + ": word " + quoted(token) +
                             " is not a hexadecimal number of 1 to 8 digits");
            ++count;
        }
        if (count == 0) return fault(std::string(keyword) + ": no words");
        return true;
    }

private:
    std::string_view keyword;
    std::string_view rest;
};

// What the reader knows of the trace so far that a record's fields are checked against.
struct ReaderState {
    bool memoryPending;   // mem records seen, their dma not yet
    uint32_t hostMemory;  // the host memory declared by the last hostmem record
};

bool readMemory(Fields& f, Event& ev, uint32_t* words, const ReaderState& state) {
    if (!f.hex("address", ev.address)) return false;
    if ((ev.address & 3u) != 0)
        return f.fault("mem: address " + std::to_string(ev.address) + " is not a multiple of 4");
    if (!f.words(words, ev.count)) return false;
    // The sum is made in 64 bits because it can pass 32: address fffffffc with 4 words ends at
    // 10000000c, which would wrap to c and look valid. A block may end exactly at the limit: with
    // host memory 200000, address 1ffff8 takes 2 words but not 3.
    if (static_cast<uint64_t>(ev.address) + 4u * ev.count > state.hostMemory) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "mem: block %x..%llx lies outside the host memory of %x bytes",
                      ev.address, static_cast<unsigned long long>(ev.address + 4ull * ev.count), state.hostMemory);
        return f.fault(buffer);
    }
    ev.words = words;
    return true;
}

bool readDma(Fields& f, Event& ev, const ReaderState& state) {
    if (!f.hex("address", ev.address) || !f.result(ev.value)) return false;
    std::string_view flag = f.next();
    if (flag == "nobase") {
        ev.noBase = true;
        // Such a chain has no memory for the blocks to be read from, so mem records before it
        // would contradict the flag.
        if (state.memoryPending) return f.fault("dma: a chain without host memory cannot follow mem records");
    } else if (!flag.empty()) {
        return f.fault("dma: unexpected " + quoted(flag) + " (the only flag is 'nobase')");
    }
    return f.noMore();
}

// Any size a host can declare: the replayer's image only backs the pages that
// mem records write.
bool readHostMemory(Fields& f, Event& ev) { return f.hex("size", ev.value) && f.noMore(); }

// Reads the fields of a record of the given kind into ev; `words` receives the
// words of w and mem records.
bool readFields(const RecordKind& kind, Fields& f, Event& ev, uint32_t* words, const ReaderState& state) {
    ev.op = kind.op;
    // In each case && reads the fields left to right and stops at the first failure, so the
    // message is about the leftmost bad field.
    switch (kind.shape) {
        case Shape::Bare: return f.noMore();
        case Shape::Result: return f.result(ev.value) && f.noMore();
        case Shape::Unsigned: return f.unsignedValue(ev.value) && f.noMore();
        case Shape::Hex: return f.hex(kind.what, ev.value) && f.noMore();
        case Shape::Read:
            ev.count = 1;
            return f.hex("result", ev.value) && f.noMore();
        case Shape::Run:
            ev.hashed = true;
            return f.runCount(ev.count) && f.hex("hash", ev.value) && f.noMore();
        case Shape::Words:
            // Points into the caller's buffer, which the next w or mem record overwrites; a sink
            // that needs the words later has to copy them.
            ev.words = words;
            return f.words(words, ev.count);
        case Shape::Memory: return readMemory(f, ev, words, state);
        case Shape::Dma: return readDma(f, ev, state);
        case Shape::HostMemory: return readHostMemory(f, ev);
        case Shape::LibName: {
            // The rest of the line after one blank is the name, as the plug-in gave it.
            std::string_view rest = f.remainder();
            // Only the one separating blank goes, so further leading or trailing blanks belong to
            // the name. A bare "libname" yields an empty name and is accepted.
            if (!rest.empty()) rest.remove_prefix(1);
            if (rest.size() > kMaxNameLength)
                return f.fault("libname: name longer than " + std::to_string(kMaxNameLength) + " characters");
            ev.text = rest;
            return true;
        }
    }
    return false;
}

}  // namespace

Parser::Parser(Sink& sink) : sink(sink) {}

// Stamps the error with the current line and returns false, so that callers can return its result
// directly.
bool Parser::fail(Error& error, std::string message) {
    error.line = lineNo;
    error.message = std::move(message);
    return false;
}

// Returns true even when the sink asks to stop: that is a normal end, not an error. The flag then
// makes line() and finish() succeed without parsing more.
bool Parser::deliver(Event& event) {
    event.line = lineNo;
    if (!sink.event(event)) sinkStopped = true;
    return true;
}

bool Parser::line(std::string_view text, Error& error) {
    // Lines after a stop are not counted either, so the line number stays at the record where the
    // sink stopped.
    if (sinkStopped) return true;
    ++lineNo;
    // Accepts CRLF line ends. Just one is removed; any other carriage return is reported by
    // textFault as a control character.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (std::string fault = textFault(text); !fault.empty()) return fail(error, std::move(fault));
    // The version must be the very first line: blank and comment lines are skipped only in
    // record(), which is not reached before it.
    if (!sawVersion) return versionLine(text, error);
    return record(text, error);
}

bool Parser::versionLine(std::string_view text, Error& error) {
    if (text == kVersionLine) {
        sawVersion = true;
        return true;
    }
    // substr clamps its length, so a shorter line simply fails to match; after a match there are
    // at least 12 characters and substr(12) cannot throw.
    if (text.substr(0, 12) == "orvex-trace ")
        return fail(error, "unsupported trace version " + quoted(text.substr(12)) + " (this reader knows version " +
                               std::to_string(kVersion) + ")");
    return fail(error, std::string("the first line must be \"") + kVersionLine + "\"");
}

bool Parser::record(std::string_view text, Error& error) {
    std::string_view rest = text;
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // Skipped before the check on mem records, so blank lines and comments may stand between mem
    // and dma. A '#' opens a comment only as the first non-blank character.
    if (rest.empty() || rest.front() == '#') return true;
    const std::string_view keyword = nextToken(rest);

    // Runs before the keyword lookup. It also keeps hostmem out of a mem group, so the limit the
    // blocks were checked against still holds when their dma arrives.
    if (memoryPending && keyword != "mem" && keyword != "dma")
        return fail(error, quoted(keyword) + " follows mem records (line " + std::to_string(memoryLine) +
                               "); mem records must lead to a dma record");
    const RecordKind* kind = findRecordKind(keyword);
    if (kind == nullptr) return fail(error, "unknown record " + quoted(keyword));

    Fields fields(keyword, rest);
    Event ev;
    if (!readFields(*kind, fields, ev, words, ReaderState{memoryPending, hostMemory}))
        return fail(error, std::move(fields.message));
    // State changes only after the fields were read without error, and before the sink sees the
    // event.
    if (kind->shape == Shape::Memory) {
        // Keeps the first line of the group, which is where the error messages point.
        if (!memoryPending) memoryLine = lineNo;
        memoryPending = true;
    } else if (kind->shape == Shape::Dma) {
        memoryPending = false;
    } else if (kind->shape == Shape::HostMemory) {
        hostMemory = ev.value;
    }
    return deliver(ev);
}

// To be called once after the last line; it catches what only the end can show. A trace the sink
// stopped early counts as good, whatever was still pending.
bool Parser::finish(Error& error) {
    if (sinkStopped) return true;
    if (!sawVersion) {
        error.line = 1;
        error.message = "empty trace: no \"" + std::string(kVersionLine) + "\" line";
        return false;
    }
    if (memoryPending) {
        error.line = memoryLine;
        error.message = "mem records at the end of the trace are not followed by a dma record";
        return false;
    }
    return true;
}

// Takes chunks cut at any point: an unfinished line waits in pending until a later chunk brings
// its line end.
bool LineReader::feed(const char* data, size_t size, Error& error) {
    size_t start = 0;
    while (start < size && !parser.stopped()) {
        const void* found = std::memchr(data + start, '\n', size - start);
        size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
        size_t piece = end - start;
        if (!overlong) {
            // The extra character leaves room for a '\r' before the line end: 4096 characters plus
            // '\r' are kept. 4097 without one also pass here and are refused by textFault.
            if (pending.size() + piece > kMaxLineLength + 1) {
                // Keep nothing more of an overlong line; report it at its end.
                overlong = true;
                pending.clear();
            } else {
                pending.append(data + start, piece);
            }
        }
        if (!found) return true;
        if (overlong) {
            // Let the parser count the line and report it.
            std::string marker(kMaxLineLength + 1, 'x');
            // The marker is one character over the limit. The parser checks length before anything
            // else, so it reports the overlong line even where the version line was due.
            if (!parser.line(marker, error)) return false;
            overlong = false;
        } else {
            if (std::memchr(pending.data(), '\0', pending.size()) != nullptr) {
                // The parser has not counted this line yet, hence the + 1.
                error.line = parser.lineNumber() + 1;
                error.message = "NUL character in the line";
                return false;
            }
            if (!parser.line(pending, error)) return false;
        }
        pending.clear();
        start = end + 1;
    }
    return true;
}

bool LineReader::finish(Error& error) {
    if (!parser.stopped() && overlong) {
        overlong = false;
        if (!parser.line(std::string(kMaxLineLength + 1, 'x'), error)) return false;
    }
    if (!parser.stopped() && !pending.empty()) {
        // Every line ends in a line end: a last line without one is what a file
        // cut short leaves, and its last word may have lost digits.
        error.line = parser.lineNumber() + 1;
        error.message = "the last line has no line end (the trace is cut short)";
        pending.clear();
        return false;
    }
    return parser.finish(error);
}

// Whole trace in memory. finish() must follow the last feed(), or a cut last line and unfinished
// mem records would go unnoticed.
bool parse(const char* data, size_t size, Sink& sink, Error& error) {
    Parser parser(sink);
    LineReader reader(parser);
    if (!reader.feed(data, size, error)) return false;
    return reader.finish(error);
}

bool parseFile(const std::string& path, Sink& sink, Error& error) {
    // zlib passes data without a gzip header through unchanged, so plain and compressed traces
    // both open here.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        error.line = 0;
        error.message = "cannot open " + path;
        return false;
    }
    // Has to come before the first read; zlib refuses to change the buffer size later.
    gzbuffer(file, 1 << 17);
    Parser parser(sink);
    LineReader reader(parser);
    std::vector<char> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            int code = 0;
            // The text belongs to the gzFile, so it is copied into error.message before gzclose.
            const char* message = gzerror(file, &code);
            error.line = 0;
            error.message = "cannot read " + path + ": " + (message ? message : "read error") + " (after line " +
                            std::to_string(parser.lineNumber()) + ")";
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!reader.feed(chunk.data(), static_cast<size_t>(n), error)) {
            ok = false;
            break;
        }
        // The rest of the file is left unread once the sink has stopped, which is why the
        // early-end check below excludes that case.
        if (parser.stopped()) break;
    }
    if (ok) {
        // A gzip stream cut short reads as a clean end with an error code.
        int code = 0;
        gzerror(file, &code);
        if (code != Z_OK && code != Z_BUF_ERROR) {
            error.line = 0;
            error.message = "cannot read " + path + ": damaged compressed data";
            ok = false;
        } else if (code == Z_BUF_ERROR && !parser.stopped()) {
            error.line = 0;
            error.message = "cannot read " + path + ": the compressed data ends early (after line " +
                            std::to_string(parser.lineNumber()) + ")";
            ok = false;
        }
    }
    // Comes after the stream checks, so a truncated gzip file is reported as such and not as a
    // last line without its end.
    if (ok) ok = reader.finish(error);
    gzclose(file);
    return ok;
}

}  // namespace orvex::trace
