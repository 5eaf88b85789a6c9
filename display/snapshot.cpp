#include "display/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gpu/state.h"
#include "gpu/trace.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace orvex {

namespace {

#if defined(_WIN32)
constexpr char kNameFormat[] = "SNAP\\qz%d.bmp";
#else
constexpr char kNameFormat[] = "SNAP/qz%d.bmp";
#endif

// The number search stops here rather than run on over a folder full of files.
constexpr int kMaxSnapshotNumber = 100000;

constexpr uint32_t kFileBytes = 54 + kVramWidth * kVramHeight * 3 + 2;
static_assert(kFileBytes == 1572920);

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

void buildHeader(uint8_t (&header)[54]) {
    std::memset(header, 0, sizeof header);
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, kFileBytes);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, kVramWidth);
    put32(header + 22, kVramHeight);
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 38, 2834);
    put32(header + 42, 2834);
}

// Creates the file only if no file of that name exists (errno EEXIST if one
// does). The older Windows runtimes do not know fopen's "x" flag.
std::FILE* createExclusive(const char* name) {
#if defined(_WIN32)
    const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
#else
    return std::fopen(name, "wbx");
#endif
}

bool fileOpensForReading(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace

int32_t writeSnapshot() {
    uint8_t header[54];
    buildHeader(header);

    char name[64];
    std::FILE* file = nullptr;
    for (int n = 1; n <= kMaxSnapshotNumber; ++n) {
        std::snprintf(name, sizeof name, kNameFormat, n);
        if (fileOpensForReading(name)) continue;
        // Created exclusively: a file that appeared since the search, or one
        // that exists but cannot be read, is never overwritten; the next number
        // is tried instead.
        errno = 0;
        file = createExclusive(name);
        if (file != nullptr || errno != EEXIST) break;
    }
    if (file == nullptr) {
        gpuTrace(99, "ORX: Cannot snapshot to: [%s]\n", name);
        return -1;
    }

    std::fwrite(header, 1, sizeof header, file);
    uint8_t row[kVramWidth * 3];
    for (int y = kVramHeight - 1; y >= 0; --y) {
        const VramPixel* src = vram + static_cast<size_t>(y) * kVramWidth;
        uint8_t* out = row;
        for (int x = 0; x < kVramWidth; ++x) {
            const uint16_t p = src[x];
            *out++ = static_cast<uint8_t>((p >> 7) & 0xF8);  // blue
            *out++ = static_cast<uint8_t>((p >> 2) & 0xF8);  // green
            *out++ = static_cast<uint8_t>((p << 3) & 0xF8);  // red
        }
        std::fwrite(row, 1, sizeof row, file);
    }
    static const uint8_t closing[2] = {0, 0};
    std::fwrite(closing, 1, sizeof closing, file);
    std::fclose(file);
    return 0;
}

}  // namespace orvex
