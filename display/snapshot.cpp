#include "display/snapshot.h"

#include <bitset>
#include <cstdio>
#include <cstring>

#include "gpu/state.h"
#include "gpu/trace.h"
#include "platform/file_io.h"

namespace orvex {

namespace {

constexpr char kFolder[] = "SNAP";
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

// The number in a name of the form qzN.bmp, exactly as the name format writes
// it; 0 for any other name.
int snapshotNumber(const char* name) {
    if (name[0] != 'q' || name[1] != 'z' || name[2] < '1' || name[2] > '9') return 0;
    int n = 0;
    const char* p = name + 2;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > kMaxSnapshotNumber) return 0;
    }
    return std::strcmp(p, ".bmp") == 0 ? n : 0;
}

using TakenNumbers = std::bitset<kMaxSnapshotNumber + 1>;

void markTaken(void* context, const char* name) {
    if (const int n = snapshotNumber(name)) static_cast<TakenNumbers*>(context)->set(static_cast<size_t>(n));
}

}  // namespace

int32_t writeSnapshot() {
    uint8_t header[54];
    buildHeader(header);

    // One listing of the folder says which numbers are taken: an entry of any
    // kind (a file, a folder, a FIFO, a link) takes its number, and none is
    // opened, so nothing can stall the search or be written through. The file is
    // then created only if its name is still free; a name taken since the
    // listing, or not seen in it, moves the search on to the next free number.
    // A folder that cannot be listed leaves that check alone to decide.
    TakenNumbers taken;
    platform::listFolder(kFolder, markTaken, &taken);

    char name[64];
    std::snprintf(name, sizeof name, kNameFormat, kMaxSnapshotNumber);
    platform::NewFile file;
    bool created = false;
    for (int n = 1; n <= kMaxSnapshotNumber && !created; ++n) {
        if (taken[static_cast<size_t>(n)]) continue;
        std::snprintf(name, sizeof name, kNameFormat, n);
        const platform::NewFile::Created result = file.create(name, 0666);
        if (result == platform::NewFile::Created::kFailed) break;
        created = result == platform::NewFile::Created::kYes;
    }
    if (!created) {
        gpuTrace(99, "ORX: Cannot snapshot to: [%s]\n", name);
        return -1;
    }

    // A file that cannot be written whole (a full disk, a quota) is removed
    // rather than left short, and the call fails.
    bool written = file.write(header, sizeof header);
    uint8_t row[kVramWidth * 3];
    for (int y = kVramHeight - 1; y >= 0 && written; --y) {
        const VramPixel* src = vram + static_cast<size_t>(y) * kVramWidth;
        uint8_t* out = row;
        for (int x = 0; x < kVramWidth; ++x) {
            const uint16_t p = src[x];
            *out++ = static_cast<uint8_t>((p >> 7) & 0xF8);  // blue
            *out++ = static_cast<uint8_t>((p >> 2) & 0xF8);  // green
            *out++ = static_cast<uint8_t>((p << 3) & 0xF8);  // red
        }
        written = file.write(row, sizeof row);
    }
    static const uint8_t closing[2] = {0, 0};
    written = written && file.write(closing, sizeof closing);
    if (!file.finish(false) || !written) {
        file.discard();
        gpuTrace(99, "ORX: Cannot snapshot to: [%s]\n", name);
        return -1;
    }
    return 0;
}

}  // namespace orvex
