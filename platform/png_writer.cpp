#include "platform/png_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(ORVEX_HAVE_PNG)
#  include <png.h>
#else
#  include <zlib.h>
#endif

namespace orvex::platform {

#if defined(ORVEX_HAVE_PNG)

namespace {

// Encodes with libpng at the settings that keep capture cheap: zlib level 1
// and no filtering, with zlib's default strategy. On the demo's frames the
// "sub" filter saved 1 % of the bytes and cost 15 % more time, "up" 1 % for
// 20 %, the run-length strategy took twice as long for files four times as
// large, and even storing without compression saved only a quarter. Rows go
// straight from the caller's buffer. libpng reports errors (a failed write
// among them) by jumping back.
bool encode(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>&) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    // Errors jump back without a message of libpng's own: the caller reports.
    const auto quietError = [](png_structp p, png_const_charp) { png_longjmp(p, 1); };
    const auto quietWarning = [](png_structp, png_const_charp) {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(png, info);
        const size_t stride = static_cast<size_t>(width) * 3;
        for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgb + y * stride);
        png_write_end(png, info);
    } else {
        ok = false;
    }
    const int savedErrno = errno;
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (std::fflush(file) != 0 || std::ferror(file) != 0) ok = false;
    if (std::fclose(file) != 0) ok = false;
    if (!ok && errno == 0) errno = savedErrno;
    return ok;
}

}  // namespace

#else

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

// Without libpng (the Windows cross-build): the image as one zlib stream at
// level 1, every row unfiltered.
bool encode(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& scratch) {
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

}  // namespace

#endif

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch) {
    if (path == nullptr || rgb == nullptr || width == 0 || height == 0) return false;
    // Written under a temporary name and renamed when complete, so the file is
    // either whole or not there at all.
    const std::string part = std::string(path) + ".part";
    std::error_code error;
    errno = 0;
    if (!encode(part.c_str(), rgb, width, height, scratch)) {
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
