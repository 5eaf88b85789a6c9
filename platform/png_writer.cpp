#include "platform/png_writer.h"

#include <cstdio>
#include <cstring>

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

}  // namespace

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch) {
    if (path == nullptr || rgb == nullptr || width == 0 || height == 0) return false;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t rawBytes = (rowBytes + 1) * height;  // a filter byte (0, none) before each row
    const uLong packedBound = compressBound(static_cast<uLong>(rawBytes));
    if (scratch.size() < rawBytes + packedBound) scratch.resize(rawBytes + packedBound);

    uint8_t* raw = scratch.data();
    for (uint32_t y = 0; y < height; ++y) {
        raw[y * (rowBytes + 1)] = 0;
        std::memcpy(raw + y * (rowBytes + 1) + 1, rgb + y * rowBytes, rowBytes);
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
    header[11] = 0;  // adaptive filtering (every row uses filter 0)
    header[12] = 0;  // not interlaced
    bool ok = std::fwrite(signature, 1, 8, file) == 8 && writeChunk(file, "IHDR", header, 13) &&
              writeChunk(file, "IDAT", packed, static_cast<uint32_t>(packedBytes)) &&
              writeChunk(file, "IEND", nullptr, 0);
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace orvex::platform
