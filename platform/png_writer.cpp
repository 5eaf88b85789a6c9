#include "platform/png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <zlib.h>

namespace orvex::platform {

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

bool writeChunk(std::FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put32(head, length);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (length > 0) crc = crc32(crc, data, length);
    uint8_t tail[4];
    put32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head, 1, 8, file) == 8 && (length == 0 || std::fwrite(data, 1, length, file) == length) &&
           std::fwrite(tail, 1, 4, file) == 4;
}

// The whole image as one zlib stream at level 1 with zlib's default strategy,
// each row behind its filter byte, in four chunks: signature, IHDR, one IDAT,
// IEND. Capture writes every shown frame, so this is chosen for speed. On the
// demo's frames (640 x 480, the picture in the left part with rows doubled,
// the rest black), per frame on one core: libpng at level 1 unfiltered took
// 4.9 ms for 58 KB; its NONE|UP heuristic 6.9 ms for 53 KB; Z_RLE and
// Z_HUFFMAN_ONLY were slower and four to six times larger; libdeflate at
// level 1 took as long as zlib (3.7 ms, 44 KB), so it is not used. Here a row
// equal to the one above goes out "up"-filtered (all zeros), which deflate
// covers with a few long matches: 3.6 ms for 54 KB. libpng cannot be handed
// rows already filtered, and choosing its filter row by row with
// png_set_filter did not change its output, so the stream is made here.
// Storing alone costs 0.2 ms and 922 KB. Nearly all of deflate's time goes
// to the rows that are not repeats: without the repeats it still takes 3.1 ms.
bool encode(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, PngRowFilters filters,
            std::vector<uint8_t>& scratch) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t rawBytes = (rowBytes + 1) * height;  // a filter byte before each row
    const uLong packedBound = compressBound(static_cast<uLong>(rawBytes));
    if (scratch.size() < rawBytes + packedBound) scratch.resize(rawBytes + packedBound);

    uint8_t* raw = scratch.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgb + y * rowBytes;
        uint8_t* out = raw + y * (rowBytes + 1);
        if (filters == PngRowFilters::UpForRepeats && y > 0 && std::memcmp(row, row - rowBytes, rowBytes) == 0) {
            out[0] = 2;  // up: each byte minus the one above, here all zero
            std::memset(out + 1, 0, rowBytes);
        } else {
            out[0] = 0;  // none
            std::memcpy(out + 1, row, rowBytes);
        }
    }
    uint8_t* packed = raw + rawBytes;
    uLongf packedBytes = packedBound;
    if (compress2(packed, &packedBytes, raw, static_cast<uLong>(rawBytes), 1) != Z_OK) return false;

    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t header[13];
    put32(header, width);
    put32(header + 4, height);
    header[8] = 8;   // bits per channel
    header[9] = 2;   // colour type: RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering (a filter byte per row)
    header[12] = 0;  // not interlaced
    bool ok = std::fwrite(signature, 1, 8, file) == 8 && writeChunk(file, "IHDR", header, 13) &&
              writeChunk(file, "IDAT", packed, static_cast<uint32_t>(packedBytes)) &&
              writeChunk(file, "IEND", nullptr, 0);
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngRowFilters filters) {
    if (path == nullptr || rgb == nullptr || width == 0 || height == 0) return false;
    // Written under a temporary name and renamed when complete, so the file is
    // either whole or not there at all.
    const std::string part = std::string(path) + ".part";
    std::error_code error;
    errno = 0;
    if (!encode(part.c_str(), rgb, width, height, filters, scratch)) {
        const int cause = errno;
        std::filesystem::remove(part, error);
        errno = cause;
        return false;
    }
    std::filesystem::rename(part, path, error);
    if (error) {
        std::filesystem::remove(part, error);
        errno = EIO;
        return false;
    }
    return true;
}

}  // namespace orvex::platform
