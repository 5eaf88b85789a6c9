// The trace writer: records are formatted into a buffer and written out in
// large pieces, through zlib so that a ".gz" name gets a compressed file.
#include "tools/trace_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvex::trace {

namespace {

// Writes exactly eight digits, highest nibble first, without a terminating NUL, and returns the
// position after them; callers size their buffers for that.
char* putHex(char* p, uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = digits[(value >> shift) & 0xF];
    return p;
}

}  // namespace

// Destroying an open writer finishes and renames the trace just as an explicit close() would, but
// the result is lost.
Writer::~Writer() { close(); }

// Keeps only the first failure, since later ones usually follow from it. The text comes from zlib
// unless there is no handle or zlib itself points to errno.
void Writer::fail(const char* what) {
    if (failed) return;
    failed = true;
    int code = 0;
    const char* message = file != nullptr ? gzerror(static_cast<gzFile>(file), &code) : nullptr;
    const bool fromSystem = file == nullptr || code == Z_ERRNO || message == nullptr || *message == '\0';
    reason = std::string(what) + " " + temporary + ": " + (fromSystem ? std::strerror(errno) : message);
}

bool Writer::open(const std::string& path) {
    close();
    failed = false;
    reason.clear();
    target = path;
    temporary = path + ".part";
    bool compress = path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    errno = 0;
    // The "T" mode makes zlib write the bytes through unchanged, so plain and compressed traces
    // share the same calls.
    gzFile f = gzopen(temporary.c_str(), compress ? "wb6" : "wbT");
    if (f == nullptr) {
        fail("cannot create");
        return false;
    }
    // zlib accepts a buffer size only before the first write.
    gzbuffer(f, 1 << 17);
    file = f;
    // Twice the threshold in put(), so a record of up to 64 KiB added to an undrained buffer needs
    // no reallocation.
    out.reserve(1 << 17);
    put(kVersionLine);
    put("\n");
    return true;
}

void Writer::put(std::string_view text) {
    if (file == nullptr) return;
    out.append(text);
    if (out.size() >= (1u << 16)) drain();
}

// Pending runs are ended first, so a flush can split one: ten equal-kind reads with a flush after
// the fourth become runs of 4 and 6.
void Writer::flush() {
    if (file == nullptr) return;
    endRuns();
    drain();
    if (!failed && gzflush(static_cast<gzFile>(file), Z_SYNC_FLUSH) != Z_OK) fail("cannot write");
}

void Writer::drain() {
    if (file == nullptr) return;
    if (!out.empty() && !failed) {
        int n = gzwrite(static_cast<gzFile>(file), out.data(), static_cast<unsigned>(out.size()));
        if (n != static_cast<int>(out.size())) fail("cannot write");
    }
    // Emptied even after a failure, so a failed writer doesn't keep gathering text.
    out.clear();
}

bool Writer::close() {
    if (file == nullptr) return !failed;
    endRuns();
    drain();
    errno = 0;
    // gzclose writes what zlib still holds and closes the file; either can fail.
    if (gzclose(static_cast<gzFile>(file)) != Z_OK && !failed) {
        // gzclose has released the handle, so fail() must not pass it to gzerror; with null it
        // uses errno, cleared above.
        file = nullptr;
        fail("cannot write");
    }
    file = nullptr;
    std::error_code error;
    if (!failed) {
        std::filesystem::rename(temporary, target, error);
        if (error) {
            failed = true;
            reason = "cannot rename " + temporary + " to " + target + ": " + error.message();
        }
    }
    if (failed) std::filesystem::remove(temporary, error);
    return !failed;
}

// Writes out whichever run is pending. Data words and reads are never pending together, because
// writeData() and readRun() each end the other's run. Every other record calls this first, which
// keeps the records in call order.
void Writer::endRuns() {
    if (dataCount > 0) {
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
        // A lone read keeps its actual value; a longer run keeps only its count and hash.
        int n = runCount == 1 ? std::snprintf(buffer, sizeof buffer, "%s %08X\n", one, runFirst)
                              : std::snprintf(buffer, sizeof buffer, "%s %u %08X\n", many, runCount, runHash);
        runKind = RunKind::None;
        put(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

void Writer::comment(std::string_view text) {
    endRuns();
    std::string line = "# ";
    // The two characters left off make room for "# "; line breaks become spaces so the comment
    // stays one record.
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
        line += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    line += '\n';
    put(line);
}

void Writer::simple(const char* name, uint32_t value, bool isSigned) {
    endRuns();
    char buffer[64];
    // The cast restores the sign the callers cast away: 0xFFFFFFFF prints as -1.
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

void Writer::writeData(uint32_t word) {
    if (runKind != RunKind::None) endRuns();
    dataWords[dataCount++] = word;
    if (dataCount == 16) endRuns();
}

void Writer::readRun(RunKind kind, uint32_t result) {
    // A run ends when the kind changes or the count reaches its limit; the result then starts a
    // new one.
    if (dataCount > 0 || (runKind != kind && runKind != RunKind::None) || runCount == kMaxRunLength) endRuns();
    if (runKind == RunKind::None) {
        runKind = kind;
        runCount = 0;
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

// Splits the block into records of at most 32 words, each with its own address: 40 words at 0x1000
// give 32 at 0x1000 and 8 at 0x1080. A zero count writes no mem record.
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

// The parser expects a dma record after mem records, so memory() calls describing the chain come
// before this one.
void Writer::dmaChain(uint32_t address, int32_t result, bool noBase) {
    endRuns();
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "dma %08X %d%s\n", address, result, noBase ? " nobase" : "");
    put(std::string_view(buffer, static_cast<size_t>(n)));
}

}  // namespace orvex::trace
