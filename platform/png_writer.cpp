#include "platform/png_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <zlib.h>

#include "platform/fast_deflate.h"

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

// The Adler-32 of n zero bytes after a checksum: the low sum stays, the high
// one grows by n times the low one.
uLong adlerOfZeros(uLong adler, size_t n) {
    const uLong base = 65521;
    const uLong low = adler & 0xFFFF, high = (adler >> 16) & 0xFFFF;
    return (((high + static_cast<uLong>(n % base) * low) % base) << 16) | low;
}

// How many of the n bytes at p are zeros at the end.
size_t trailingZeros(const uint8_t* p, size_t n) {
    size_t zeros = 0;
    uint64_t word = 0;
    while (zeros + 8 <= n && (std::memcpy(&word, p + n - zeros - 8, 8), word == 0)) zeros += 8;
    while (zeros < n && p[n - zeros - 1] == 0) ++zeros;
    return zeros;
}

// The whole image as one zlib stream, each row behind its filter byte, in
// four chunks: signature, IHDR, one IDAT, IEND. Capture writes every shown
// frame, so this is chosen for speed. On the demo's frames (640 x 480, the
// picture in the left part with rows doubled, the rest black), per frame on
// one core: libpng at level 1 unfiltered took 4.9 ms for 58 KB; its NONE|UP
// heuristic 6.9 ms for 53 KB; zlib at level 1 with a row equal to the one
// above "up"-filtered (all zeros) 3.6 ms for 54 KB, and no zlib strategy,
// level, memLevel or window did better; libdeflate at level 1 was at most a
// fifth faster (43 KB) and has no Windows package. Nearly all of that time
// goes to the rows that are not repeats. platform/fast_deflate, which looks
// only for matches where these frames have them (runs, the pixel to the
// left, the row above), takes about a quarter of zlib's time for 51 KB.
// libpng cannot be handed rows already filtered, and choosing its filter row
// by row with png_set_filter did not change its output, so the stream is
// made here. Storing alone costs 0.2 ms and 922 KB.
bool encode(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, PngRowFilters filters,
            PngEncoder encoder, std::vector<uint8_t>& scratch) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t rawBytes = (rowBytes + 1) * height;  // a filter byte before each row
    // The zlib stream is made by hand around a raw deflate stream, so that
    // its Adler-32 can skip the repeated rows' zeros (about a tenth of
    // deflate's time here); with zlib the bytes are what compress2 at level 1
    // gives.
    z_stream stream{};
    size_t packedBound = 0, workOffset = 0;
    if (encoder == PngEncoder::Zlib) {
        if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        packedBound = deflateBound(&stream, static_cast<uLong>(rawBytes)) + 6;
    } else {
        packedBound = fastDeflateBound(rawBytes) + 6;
        workOffset = (rawBytes + packedBound + 7) & ~size_t{7};
    }
    const size_t scratchBytes =
        encoder == PngEncoder::Zlib ? rawBytes + packedBound : workOffset + fastDeflateWorkWords() * 4;
    try {
        if (scratch.size() < scratchBytes) scratch.resize(scratchBytes);
    } catch (...) {
        if (encoder == PngEncoder::Zlib) deflateEnd(&stream);
        errno = ENOMEM;
        return false;
    }

    uint8_t* raw = scratch.data();
    uLong adler = adler32(0, nullptr, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgb + y * rowBytes;
        uint8_t* out = raw + y * (rowBytes + 1);
        if (filters != PngRowFilters::None && y > 0 && std::memcmp(row, row - rowBytes, rowBytes) == 0) {
            out[0] = 2;  // up: each byte minus the one above, here all zero
            std::memset(out + 1, 0, rowBytes);
            adler = adlerOfZeros(adler32(adler, out, 1), rowBytes);
            continue;
        }
        if (filters == PngRowFilters::UpOrSub) {
            out[0] = 1;  // sub: each byte minus the one a pixel to its left
            std::memcpy(out + 1, row, std::min<size_t>(3, rowBytes));
            for (size_t i = 3; i < rowBytes; ++i) out[1 + i] = static_cast<uint8_t>(row[i] - row[i - 3]);
        } else {
            out[0] = 0;  // none
            std::memcpy(out + 1, row, rowBytes);
        }
        // The black part at the right of a captured frame's rows in closed form too.
        const size_t zeros = trailingZeros(out + 1, rowBytes);
        adler = adlerOfZeros(adler32(adler, out, static_cast<uInt>(rowBytes + 1 - zeros)), zeros);
    }
    uint8_t* packed = raw + rawBytes;
    packed[0] = 0x78;  // deflate, 32 KiB window
    packed[1] = 0x01;  // the fastest level, and the check bits
    size_t deflatedBytes = 0;
    if (encoder == PngEncoder::Zlib) {
        stream.next_in = raw;
        stream.avail_in = static_cast<uInt>(rawBytes);
        stream.next_out = packed + 2;
        stream.avail_out = static_cast<uInt>(packedBound - 6);
        const bool deflated = deflate(&stream, Z_FINISH) == Z_STREAM_END;
        deflatedBytes = stream.total_out;
        deflateEnd(&stream);
        if (!deflated) return false;
    } else {
        deflatedBytes = fastDeflate(raw, rawBytes, rowBytes + 1,
                                    reinterpret_cast<uint32_t*>(scratch.data() + workOffset), packed + 2);
    }
    put32(packed + 2 + deflatedBytes, static_cast<uint32_t>(adler));
    const size_t packedBytes = deflatedBytes + 6;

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
                 std::vector<uint8_t>& scratch, PngRowFilters filters, PngEncoder encoder) {
    if (path == nullptr || rgb == nullptr || width == 0 || height == 0) return false;
    // Written under a temporary name and renamed when complete, so the file is
    // either whole or not there at all.
    const std::string part = std::string(path) + ".part";
    std::error_code error;
    errno = 0;
    if (!encode(part.c_str(), rgb, width, height, filters, encoder, scratch)) {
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

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngEncoder encoder) {
    // Measured on the demo's frames: the fast encoder's matches at a pixel's
    // distance and its per-block codes gain most from "sub" (1.24 ms for
    // 50.8 KB a frame against 1.37 ms for 56.7 KB unfiltered); zlib loses
    // with it (7.0 against 6.9 ms, same size).
    return writePngRgb(path, rgb, width, height, scratch,
                       encoder == PngEncoder::Fast ? PngRowFilters::UpOrSub : PngRowFilters::UpForRepeats, encoder);
}

}  // namespace orvex::platform
