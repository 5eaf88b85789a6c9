// Reader, writer and chain scanner of the trace format (docs/trace-format.md).
#include "tools/trace_format.h"

#include "gpu/packet_lengths.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvex::trace {

std::string Error::describe() const {
    if (line == 0) return message;
    return "line " + std::to_string(line) + ": " + message;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next blank-separated token; empty at the end of the line.
std::string_view nextToken(std::string_view& rest) {
    size_t i = 0;
    while (i < rest.size() && isBlank(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isBlank(rest[j])) ++j;
    std::string_view token = rest.substr(i, j - i);
    // The blank after the token stays in rest. The libname record depends on this, as it removes
    // exactly one blank and keeps the others as part of the name.
    rest.remove_prefix(j);
    return token;
}

// Leaves value alone on failure. Eight digits fill 32 bits exactly, so the shift cannot lose any:
// "1F" goes from 1 to 1 * 16 + 15 = 31.
bool parseHex(std::string_view token, uint32_t& value) {
    if (token.empty() || token.size() > 8) return false;
    uint32_t v = 0;
    for (char c : token) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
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
    // Ten digits are enough for both -2147483648 and 4294967295, and keep v far below the 64-bit
    // limit, so the loop cannot overflow before the range is tested. A lone "-" is empty by now
    // and fails here.
    if (token.empty() || token.size() > 10) return false;
    int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Cuts the token at 40 characters so that a long line does not flood the error message.
std::string quoted(std::string_view token) {
    std::string s = "'";
    s.append(token.substr(0, 40));
    if (token.size() > 40) s += "...";
    s += "'";
    return s;
}

}  // namespace

Parser::Parser(Sink& sink) : sink(sink) {}

// Returns false so that a caller can report and leave in one statement.
bool Parser::fail(Error& error, std::string message) {
    error.line = lineNo;
    error.message = std::move(message);
    return false;
}

// Returns true even when the sink asks to stop, because stopping is not an error; sinkStopped then
// turns the following lines into no-ops. For word records the event points into a buffer that the
// next such line overwrites, so a sink must use or copy the words before it returns.
bool Parser::deliver(Event& event) {
    event.line = lineNo;
    if (!sink.event(event)) sinkStopped = true;
    return true;
}

// Takes one line without its newline. The checks run from the general to the special: length,
// characters, version line, comment, then the record itself. A record is handed on only after its
// whole line has been accepted, so the sink gets nothing from a malformed line.
bool Parser::line(std::string_view text, Error& error) {
    if (sinkStopped) return true;
    ++lineNo;
    // Accepts files with CR LF line ends. It runs before the length test, so the CR does not count
    // towards the limit.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > kMaxLineLength)
        return fail(error, "line longer than " + std::to_string(kMaxLineLength) + " characters");
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and look like control
        // characters; as unsigned they pass, so names and comments may hold non-ASCII text.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "control character 0x%02x in the line", u);
            return fail(error, buffer);
        }
    }
    if (!sawVersion) {
        // The match is exact and comes before the handling of blanks and comments, so neither may
        // stand above the version line.
        if (text == kVersionLine) {
            sawVersion = true;
            return true;
        }
        // 12 is the length of the prefix with its blank; what follows it is shown as the version
        // found.
        if (text.substr(0, 12) == "orvex-trace ")
            return fail(error, "unsupported trace version " + quoted(text.substr(12)) + " (this reader knows version " +
                                   std::to_string(kVersion) + ")");
        return fail(error, std::string("the first line must be \"") + kVersionLine + "\"");
    }

    std::string_view rest = text;
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    // A '#' starts a comment only as the first character that is not blank. Such lines return
    // before the memoryPending test and may therefore stand between mem records.
    if (rest.empty() || rest.front() == '#') return true;
    const std::string_view keyword = nextToken(rest);

    // Memory records describe what the next chain reads, so another call between them and the
    // chain would make it unclear which state they belong to.
    if (memoryPending && keyword != "mem" && keyword != "dma")
        return fail(error, quoted(keyword) + " follows mem records (line " + std::to_string(memoryLine) +
                               "); mem records must lead to a dma record");

    Event ev;
    // Ends a record: one more token on the line is an error. It comes before deliver, so the sink
    // has not yet acted when the error is found.
    auto noMore = [&]() -> bool {
        std::string_view extra = nextToken(rest);
        if (extra.empty()) return true;
        fail(error, "unexpected " + quoted(extra) + " after " + quoted(keyword));
        return false;
    };
    auto needHex = [&](const char* what, uint32_t& value) -> bool {
        std::string_view token = nextToken(rest);
        if (token.empty()) return fail(error, std::string(keyword) + ": missing " + what);
        if (!parseHex(token, value))
            return fail(error, std::string(keyword) + ": " + what + " " + quoted(token) +
                                   " is not a hexadecimal number of 1 to 8 digits");
        return true;
    };
    auto needResult = [&](uint32_t& value) -> bool {
        std::string_view token = nextToken(rest);
        int64_t v = 0;
        if (token.empty()) return fail(error, std::string(keyword) + ": missing result");
        if (!parseDecimal(token, INT32_MIN, INT32_MAX, v))
            return fail(error, std::string(keyword) + ": result " + quoted(token) + " is not a 32-bit decimal number");
        // Signed results travel as their 32-bit pattern: -1 becomes FFFFFFFF and the replayer
        // casts it back.
        value = static_cast<uint32_t>(static_cast<int32_t>(v));
        return true;
    };
    auto needUnsigned = [&](uint32_t& value) -> bool {
        std::string_view token = nextToken(rest);
        int64_t v = 0;
        if (token.empty()) return fail(error, std::string(keyword) + ": missing value");
        if (!parseDecimal(token, 0, UINT32_MAX, v))
            return fail(error, std::string(keyword) + ": value " + quoted(token) + " is not an unsigned decimal number");
        value = static_cast<uint32_t>(v);
        return true;
    };
    auto wordList = [&](size_t& count) -> bool {
        count = 0;
        for (;;) {
            std::string_view token = nextToken(rest);
            if (token.empty()) break;
            // Tested before the word is stored, so the index stays inside the buffer. A line with
            // exactly the limit passes, because its next token is empty and leaves the loop first.
            if (count == kMaxWordsPerLine)
                return fail(error, std::string(keyword) + ": more than " + std::to_string(kMaxWordsPerLine) +
                                       " words on one line");
            if (!parseHex(token, words[count]))
                return fail(error, std::string(keyword) + ": word " + quoted(token) +
                                       " is not a hexadecimal number of 1 to 8 digits");
            ++count;
        }
        if (count == 0) return fail(error, std::string(keyword) + ": no words");
        return true;
    };
    auto resultRecord = [&](Op op) -> bool {
        ev.op = op;
        if (!needResult(ev.value) || !noMore()) return false;
        return deliver(ev);
    };
    auto bareRecord = [&](Op op) -> bool {
        ev.op = op;
        if (!noMore()) return false;
        return deliver(ev);
    };
    auto hexValueRecord = [&](Op op, const char* what) -> bool {
        ev.op = op;
        if (!needHex(what, ev.value) || !noMore()) return false;
        return deliver(ev);
    };
    // Reads a run such as "rdn 3" and a hash. The value then holds the hash over all results and
    // not a result, which hashed tells the sink. A count of 0 is refused.
    auto runRecord = [&](Op op) -> bool {
        ev.op = op;
        std::string_view token = nextToken(rest);
        int64_t n = 0;
        if (token.empty()) return fail(error, std::string(keyword) + ": missing count");
        if (!parseDecimal(token, 1, kMaxRunLength, n))
            return fail(error, std::string(keyword) + ": count " + quoted(token) + " is not a number from 1 to " +
                                   std::to_string(kMaxRunLength));
        ev.count = static_cast<uint32_t>(n);
        ev.hashed = true;
        if (!needHex("hash", ev.value) || !noMore()) return false;
        return deliver(ev);
    };

    if (keyword == "w") {
        size_t count = 0;
        if (!wordList(count)) return false;
        ev.op = Op::WriteData;
        ev.words = words;
        ev.count = static_cast<uint32_t>(count);
        return deliver(ev);
    }
    if (keyword == "s") return hexValueRecord(Op::WriteStatus, "word");
    if (keyword == "rd" || keyword == "rs") {
        ev.op = keyword == "rd" ? Op::ReadData : Op::ReadStatus;
        // A single read leaves hashed false, so value is the result itself.
        ev.count = 1;
        if (!needHex("result", ev.value) || !noMore()) return false;
        return deliver(ev);
    }
    if (keyword == "rdn") return runRecord(Op::ReadData);
    if (keyword == "rsn") return runRecord(Op::ReadStatus);
    if (keyword == "lace") return bareRecord(Op::UpdateLace);
    if (keyword == "setmode") return hexValueRecord(Op::SetMode, "mode");
    if (keyword == "getmode") return hexValueRecord(Op::GetMode, "result");
    if (keyword == "mem") {
        uint32_t address = 0;
        if (!needHex("address", address)) return false;
        // The replayer divides the address by 4 to find the word, so any other address would land
        // on the wrong bytes.
        if ((address & 3u) != 0) return fail(error, "mem: address " + std::to_string(address) + " is not a multiple of 4");
        size_t count = 0;
        if (!wordList(count)) return false;
        // The sum is made in 64 bits. Two words at FFFFFFFC end at 100000004 and are refused,
        // where a 32-bit sum would wrap to 4 and pass.
        if (static_cast<uint64_t>(address) + 4u * count > hostMemory) {
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "mem: block %x..%llx lies outside the host memory of %x bytes", address,
                          static_cast<unsigned long long>(address + 4ull * count), hostMemory);
            return fail(error, buffer);
        }
        // Keeps the first line of a group, so an error about a missing chain points to where the
        // group starts.
        if (!memoryPending) memoryLine = lineNo;
        memoryPending = true;
        ev.op = Op::Memory;
        ev.address = address;
        ev.words = words;
        ev.count = static_cast<uint32_t>(count);
        return deliver(ev);
    }
    if (keyword == "dma") {
        ev.op = Op::DmaChain;
        if (!needHex("address", ev.address) || !needResult(ev.value)) return false;
        std::string_view flag = nextToken(rest);
        if (flag == "nobase") {
            ev.noBase = true;
            // Without a base the plug-in is given no host memory, so blocks described for it would
            // have no reader.
            if (memoryPending) return fail(error, "dma: a chain without host memory cannot follow mem records");
        } else if (!flag.empty()) {
            return fail(error, "dma: unexpected " + quoted(flag) + " (the only flag is 'nobase')");
        }
        if (!noMore()) return false;
        // The group ends only when the whole line is valid; the next mem record starts a new one.
        memoryPending = false;
        return deliver(ev);
    }
    if (keyword == "hostmem") {
        ev.op = Op::HostMemory;
        if (!needHex("size", ev.value) || !noMore()) return false;
        if (ev.value > kMaxHostMemory)
            return fail(error, "hostmem: size " + std::to_string(ev.value) + " exceeds the " +
                                   std::to_string(kMaxHostMemory >> 20) + " MiB a trace may declare");
        // Later blocks are tested against this size. A new size cannot come between mem records
        // and their chain, as the memoryPending test refuses it, so an accepted block still fits
        // when its chain runs.
        hostMemory = ev.value;
        return deliver(ev);
    }
    if (keyword == "init") return resultRecord(Op::Init);
    if (keyword == "shutdown") return resultRecord(Op::Shutdown);
    if (keyword == "open") return resultRecord(Op::Open);
    if (keyword == "close") return resultRecord(Op::Close);
    if (keyword == "snapshot") return resultRecord(Op::Snapshot);
    if (keyword == "configure") return resultRecord(Op::Configure);
    if (keyword == "test") return resultRecord(Op::Test);
    if (keyword == "about") return bareRecord(Op::About);
    if (keyword == "libtype" || keyword == "libversion") {
        ev.op = keyword == "libtype" ? Op::LibType : Op::LibVersion;
        if (!needUnsigned(ev.value) || !noMore()) return false;
        return deliver(ev);
    }
    if (keyword == "libname") {
        // The rest of the line after one blank is the name, as the plug-in gave it.
        if (!rest.empty()) rest.remove_prefix(1);
        // There is no noMore here because a name may contain blanks: "libname My  GPU" gives "My
        // GPU" with both blanks kept.
        if (rest.size() > kMaxNameLength)
            return fail(error, "libname: name longer than " + std::to_string(kMaxNameLength) + " characters");
        ev.op = Op::LibName;
        ev.text = rest;
        return deliver(ev);
    }
    return fail(error, "unknown record " + quoted(keyword));
}

// Called once after the last line to find what no single line can show: a trace without a version
// line, or memory records with no chain behind them.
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

// Cuts a byte stream into lines wherever the chunks happen to break. The chunks "w 1" and "2\n"
// reach the parser as the one line "w 12", because the start waits in pending.
bool LineReader::feed(const char* data, size_t size, Error& error) {
    size_t start = 0;
    while (start < size && !parser.stopped()) {
        const void* found = std::memchr(data + start, '\n', size - start);
        size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) : size;
        size_t piece = end - start;
        if (!overlong) {
            // The one extra character leaves room for a CR, which the parser strips before its own
            // length test. The limit also bounds pending for input that has no newline at all.
            if (pending.size() + piece > kMaxLineLength + 1) {
                // Keep nothing more of an overlong line; report it at its end.
                overlong = true;
                pending.clear();
            } else {
                pending.append(data + start, piece);
            }
        }
        // The line is not complete yet; the next feed or finish goes on with it.
        if (!found) return true;
        if (overlong) {
            // Let the parser count the line and report it.
            std::string marker(kMaxLineLength + 1, 'x');
            // The marker is one character over the limit, so the parser itself fails with its
            // usual message and the right line number.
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

// Hands over a last line that has no newline. When the data ends with a newline, pending is empty
// and no extra line is made up.
bool LineReader::finish(Error& error) {
    if (!parser.stopped() && (overlong || !pending.empty())) {
        std::string last = overlong ? std::string(kMaxLineLength + 1, 'x') : pending;
        if (!overlong && std::memchr(last.data(), '\0', last.size()) != nullptr) {
            error.line = parser.lineNumber() + 1;
            error.message = "NUL character in the line";
            return false;
        }
        // Emptied before the parser runs, so that a repeated call does not deliver the same line
        // twice.
        pending.clear();
        overlong = false;
        if (!parser.line(last, error)) return false;
    }
    return parser.finish(error);
}

// For a whole trace in memory: a single feed followed by the finish that deals with the last line.
bool parse(const char* data, size_t size, Sink& sink, Error& error) {
    Parser parser(sink);
    LineReader reader(parser);
    if (!reader.feed(data, size, error)) return false;
    return reader.finish(error);
}

bool parseFile(const std::string& path, Sink& sink, Error& error) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        error.line = 0;
        error.message = "cannot open " + path;
        return false;
    }
    // Has to come before the first read, since zlib sets up its buffers there and refuses a later
    // change.
    gzbuffer(file, 1 << 17);
    Parser parser(sink);
    LineReader reader(parser);
    std::vector<char> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            int code = 0;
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
        // Once the sink has had enough the rest is not read, so a limited replay does not go
        // through the whole file.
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
            // Reported only when the sink wanted more; after a wanted stop the missing end does
            // not matter.
            error.line = 0;
            error.message = "cannot read " + path + ": the compressed data ends early (after line " +
                            std::to_string(parser.lineNumber()) + ")";
            ok = false;
        }
    }
    // Skipped after a read error, so a line cut off by the damage does not replace the real cause
    // with a syntax error.
    if (ok) ok = reader.finish(error);
    gzclose(file);
    return ok;
}

// ---- Writer ----

namespace {

// Writes exactly eight digits without a terminating zero and returns the place after them: 0x1F
// becomes 0000001F. Callers size their buffers for this fixed width.
char* putHex(char* p, uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = digits[(value >> shift) & 0xF];
    return p;
}

}  // namespace

// The result of close is lost here, so a caller that must know whether the trace was written calls
// close itself first.
Writer::~Writer() { close(); }

// Finishes a trace that is still open before starting the next one, and forgets its failure. On
// failure file stays null, which makes put, flush and drain do nothing.
bool Writer::open(const std::string& path) {
    close();
    failed = false;
    bool compress = path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    // The T asks zlib to write the bytes as they are, without a gzip wrapper, so both kinds of
    // file use the same write calls.
    gzFile f = gzopen(path.c_str(), compress ? "wb6" : "wbT");
    if (f == nullptr) {
        failed = true;
        return false;
    }
    gzbuffer(f, 1 << 17);
    file = f;
    out.reserve(1 << 17);
    put(kVersionLine);
    put("\n");
    return true;
}

// Text collects in memory and goes to zlib once 65536 bytes are there. The reserve in open is
// twice that, so the usual short record does not make the buffer grow.
void Writer::put(std::string_view text) {
    if (file == nullptr) return;
    out.append(text);
    if (out.size() >= (1u << 16)) drain();
}

void Writer::flush() {
    if (file == nullptr) return;
    // The order matters: the open run becomes text, the text goes to zlib, and zlib pushes it out
    // to the file. A run that continues after this is written as a second record with its own
    // count and hash, which replays the same reads.
    endRuns();
    drain();
    if (!failed && gzflush(static_cast<gzFile>(file), Z_SYNC_FLUSH) != Z_OK) failed = true;
}

void Writer::drain() {
    if (file == nullptr) return;
    if (!out.empty() && !failed) {
        int n = gzwrite(static_cast<gzFile>(file), out.data(), static_cast<unsigned>(out.size()));
        if (n != static_cast<int>(out.size())) failed = true;
    }
    // Emptied even after a failed write, so a long session on a full disk does not pile up text in
    // memory.
    out.clear();
}

// Closing again is harmless and returns the same verdict. zlib writes its last data in gzclose, so
// that call can fail after all earlier writes went well and has to count too.
bool Writer::close() {
    if (file == nullptr) return !failed;
    endRuns();
    drain();
    if (gzclose(static_cast<gzFile>(file)) != Z_OK) failed = true;
    file = nullptr;
    return !failed;
}

// Writes the run being collected, if there is one. At most one kind is open, because writeData
// ends a read run and readRun ends a data run, so the order of the two blocks does not change the
// trace. Every other record calls this first; without it a record would appear ahead of calls made
// before it.
void Writer::endRuns() {
    if (dataCount > 0) {
        // A full line takes 1 + 16 * 9 + 1 = 146 characters, which fits in the 148 here.
        char buffer[2 + 16 * 9 + 2];
        char* p = buffer;
        *p++ = 'w';
        for (size_t i = 0; i < dataCount; ++i) {
            *p++ = ' ';
            p = putHex(p, dataWords[i]);
        }
        *p++ = '\n';
        dataCount = 0;
        put(std::string_view(buffer, static_cast<size_t>(p - buffer)));
    }
    if (runKind != RunKind::None) {
        char buffer[64];
        const char* one = runKind == RunKind::Data ? "rd" : "rs";
        const char* many = runKind == RunKind::Data ? "rdn" : "rsn";
        // A single read keeps its value, so a mismatch can show it; a longer run keeps just its
        // count and hash, so three reads make one short rdn line.
        int n = runCount == 1 ? std::snprintf(buffer, sizeof buffer, "%s %08X\n", one, runFirst)
                              : std::snprintf(buffer, sizeof buffer, "%s %u %08X\n", many, runCount, runHash);
        runKind = RunKind::None;
        put(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

void Writer::comment(std::string_view text) {
    endRuns();
    std::string line = "# ";
    // A line break would end the comment and make the rest look like a record, so it becomes a
    // blank. The cut leaves room for the two characters already in the line.
    for (char c : text.substr(0, kMaxLineLength - 2)) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    put(line);
}

void Writer::libName(const char* name) {
    endRuns();
    std::string line = "libname ";
    std::string_view text = name ? name : "";
    for (char c : text.substr(0, kMaxNameLength)) {
        unsigned char u = static_cast<unsigned char>(c);
        // The parser refuses control characters, so they are replaced here to keep the trace
        // readable. The cut above matches the parser's limit on names.
        line += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    line += '\n';
    put(line);
}

// Signed printing suits results, where FFFFFFFF must read as -1; unsigned printing suits the form
// the parser expects for libtype and libversion.
void Writer::simple(const char* name, uint32_t value, bool isSigned) {
    endRuns();
    char buffer[64];
    int n = isSigned ? std::snprintf(buffer, sizeof buffer, "%s %d\n", name, static_cast<int32_t>(value))
                     : std::snprintf(buffer, sizeof buffer, "%s %u\n", name, value);
    put(std::string_view(buffer, static_cast<size_t>(n)));
}

void Writer::hexRecord(const char* name, uint32_t value) {
    endRuns();
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%s %08X\n", name, value);
    put(std::string_view(buffer, static_cast<size_t>(n)));
}

// Collects words into lines of 16. Of 20 words, 16 are written at once and 4 wait for the next
// record, flush or close.
void Writer::writeData(uint32_t word) {
    if (runKind != RunKind::None) endRuns();
    dataWords[dataCount++] = word;
    if (dataCount == 16) endRuns();
}

void Writer::readRun(RunKind kind, uint32_t result) {
    // A run ends when the other kind of read starts, when data words wait to be written, or at the
    // longest count the parser accepts.
    if (dataCount > 0 || (runKind != kind && runKind != RunKind::None) || runCount == kMaxRunLength) endRuns();
    if (runKind == RunKind::None) {
        runKind = kind;
        runCount = 0;
        // Kept beside the hash because a run that stays at one read is written with this value.
        runFirst = result;
        runHash = kFnvOffset;
    }
    ++runCount;
    runHash = fnvStep(runHash, result);
}

void Writer::updateLace() {
    endRuns();
    put("lace\n");
}

void Writer::about() {
    endRuns();
    put("about\n");
}

// Splits a block into lines of 32 words, each with its own address: 70 words at 0 become lines at
// 0, 80 and 100 (hexadecimal) with 32, 32 and 6 words. The parser takes them as one group. A count
// of 0 writes no line.
void Writer::memory(uint32_t address, const uint32_t* words, size_t count) {
    endRuns();
    constexpr size_t kPerLine = 32;
    char buffer[4 + 9 + kPerLine * 9 + 2];
    while (count > 0) {
        size_t n = std::min(count, kPerLine);
        char* p = buffer;
        std::memcpy(p, "mem ", 4);
        p += 4;
        p = putHex(p, address);
        for (size_t i = 0; i < n; ++i) {
            *p++ = ' ';
            p = putHex(p, words[i]);
        }
        *p++ = '\n';
        put(std::string_view(buffer, static_cast<size_t>(p - buffer)));
        words += n;
        count -= n;
        address += static_cast<uint32_t>(4 * n);
    }
}

// The parser requires this record after the memory of its chain, so the memory calls must be made
// first.
void Writer::dmaChain(uint32_t address, int32_t result, bool noBase) {
    endRuns();
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "dma %08X %d%s\n", address, result, noBase ? " nobase" : "");
    put(std::string_view(buffer, static_cast<size_t>(n)));
}

// ---- Chain scanner ----

uint32_t packetWords(uint8_t command) { return kPacketLengths[command]; }

// Walks a linked chain without running it and returns the byte ranges it reads, each as start and
// end with the end left out, sorted and without overlap. The result refers to the scanner's own
// list, which the next scan overwrites.
const std::vector<std::pair<uint32_t, uint32_t>>& ChainScanner::scan(const uint32_t* base, uint32_t address,
                                                                     uint32_t hostMemorySize) {
    ranges.clear();
    if (base == nullptr) return ranges;
    const uint32_t size = hostMemorySize;
    // A bitmap of visited nodes for the sizes a trace can declare; a set beyond.
    const bool useBitmap = size <= kMaxHostMemory;
    // One bit stands for each word of memory, rounded up with at least one spare bit. For 200000
    // (hexadecimal) bytes that is 524288 bits in 8193 elements.
    const size_t bitmapWords = useBitmap ? (static_cast<size_t>(size / 4) + 64) / 64 : 0;
    // Filled only when the size changes. Otherwise the bitmap is reused as it is, which relies on
    // the clearing at the end of the previous scan.
    if (visited.size() != bitmapWords) visited.assign(bitmapWords, 0);
    visitedSet.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    auto wordAt = [bytes](uint64_t at) {
        uint32_t word;
        // Copying the bytes works for any alignment of base, where reading through a word pointer
        // would not.
        std::memcpy(&word, bytes + at, sizeof word);
        return word;
    };
    const uint64_t maxVisits = size / 4 + 1;
    uint64_t visits = 0;
    bool stop = false;
    while (!stop) {
        if ((address & 3u) != 0) break;
        // Widened first, because near the top of the 32-bit range the addition would wrap and pass
        // the test.
        if (static_cast<uint64_t>(address) + 4 > size) break;
        if (++visits > maxVisits) break;
        // A node seen before: the walk repeats from here.
        const uint32_t index = address / 4;
        if (useBitmap) {
            uint64_t& bits = visited[index / 64];
            const uint64_t bit = uint64_t{1} << (index % 64);
            if (bits & bit) break;
            bits |= bit;
        } else if (!visitedSet.insert(index).second) {
            break;
        }
        // The top byte is the number of words in the node and the low 24 bits are the next
        // address: 05001000 means five words, then on to 001000.
        const uint32_t header = wordAt(address);
        uint32_t count = header >> 24;
        uint64_t position = static_cast<uint64_t>(address) + 4;
        // The node's packets, as the plug-in reads them: a packet longer than
        // the words left in the node runs on into the memory that follows.
        while (count != 0) {
            if (position + 4 > size) {
                stop = true;
                break;
            }
            const uint32_t length = packetWords(static_cast<uint8_t>(wordAt(position) >> 24));
            // A command without a packet length takes up one word, so the walk steps over it and
            // cannot stand still.
            if (length == 0) {
                position += 4;
                --count;
                continue;
            }
            if (position + 4ull * length > size) {
                position += 4;  // the plug-in reads the command word, then stops
                stop = true;
                break;
            }
            position += 4ull * length;
            // A packet may be longer than the node. With 2 words left and a length of 4, position
            // moves on 16 bytes and count becomes 0, so the range takes in the two words after the
            // node; plain subtraction would wrap around.
            count = length > count ? 0 : count - length;
        }
        // Also reached when the node was cut off at the end of memory, so the part that was read
        // is still recorded.
        ranges.emplace_back(address, static_cast<uint32_t>(position));
        address = header & 0xFFFFFFu;
        // Tested on links only: a chain may start at address 0, but a link to 0 or FFFFFF ends it.
        if (address == 0 || address == 0xFFFFFFu) break;
    }
    // Clear exactly the bitmap words this walk touched, so the next scan starts clean.
    if (useBitmap)
        for (const auto& range : ranges) visited[(range.first / 4) / 64] = 0;
    std::sort(ranges.begin(), ranges.end());
    size_t out = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Ranges that overlap or just touch are joined: 100..110 and 110..120 become 100..120.
        // Shared words are then written to the trace once.
        if (out > 0 && ranges[i].first <= ranges[out - 1].second) {
            ranges[out - 1].second = std::max(ranges[out - 1].second, ranges[i].second);
        } else {
            ranges[out++] = ranges[i];
        }
    }
    ranges.resize(out);
    return ranges;
}

// Writes the memory a chain reads as mem records and must run before the dma record is written.
// With a null base the scanner returns no ranges, so nothing is read or written.
void recordChainMemory(Writer& writer, ChainScanner& scanner, const uint32_t* base, uint32_t address,
                       uint32_t hostMemorySize) {
    const auto& ranges = scanner.scan(base, address, hostMemorySize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(base);
    uint32_t words[256];
    for (const auto& range : ranges) {
        uint32_t at = range.first;
        while (at < range.second) {
            // Works in pieces of up to 256 words, which Writer::memory splits into lines. Starts
            // and ends are multiples of 4, so n is at least 1 and the loop ends exactly at the end
            // of the range.
            size_t n = std::min<size_t>((range.second - at) / 4, 256);
            std::memcpy(words, bytes + at, n * 4);
            writer.memory(at, words, n);
            at += static_cast<uint32_t>(n * 4);
        }
    }
}

}  // namespace orvex::trace
