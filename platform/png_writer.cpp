#include "platform/png_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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

// A chunk whose length bytes of data are already at at + 8: its length and
// type before them, its CRC after. Returns the chunk's size.
size_t putChunk(uint8_t* at, const char type[4], size_t length) {
    put32(at, static_cast<uint32_t>(length));
    std::memcpy(at + 4, type, 4);
    put32(at + 8 + length, static_cast<uint32_t>(crc32(0, at + 4, static_cast<uInt>(length + 4))));
    return length + 12;
}

// The Adler-32 of n zero bytes after a checksum: the low sum stays, the high
// one grows by n times the low one.
uint32_t adlerOfZeros(uint32_t adler, size_t n) {
    const uint64_t base = 65521;
    const uint64_t low = adler & 0xFFFF, high = (adler >> 16) & 0xFFFF;
    return static_cast<uint32_t>((((high + (n % base) * low) % base) << 16) | low);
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
bool encode(const char* path, uint32_t width, uint32_t height, PngRowSource source, PngRowFilters filters,
            PngEncoder encoder, std::vector<uint8_t>& scratch) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t stride = rowBytes + 1;  // a filter byte before each row
    const size_t rawBytes = stride * height;
    // The fast encoder takes the rows in bands of at least 64 KiB, so that
    // rows, filtered rows and the encoder's symbols stay in the processor's
    // cache between the steps; zlib takes them all at once, as it always has.
    const uint32_t bandRows =
        encoder == PngEncoder::Zlib ? height : std::min<uint32_t>(height, static_cast<uint32_t>(65536 / stride + 1));
    const size_t bands = (height + bandRows - 1) / bandRows;
    // The zlib stream is made by hand around a raw deflate stream, so that
    // its Adler-32 can skip the repeated rows' zeros (about a tenth of
    // deflate's time here); with zlib the bytes are what compress2 at level 1
    // gives.
    z_stream stream{};
    size_t packedBound = 0;
    if (encoder == PngEncoder::Zlib) {
        if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        packedBound = deflateBound(&stream, static_cast<uLong>(rawBytes)) + 6;
    } else {
        packedBound = fastDeflateBound(rawBytes, bands) + 6;
    }
    // The band's rows and its filtered rows, each behind the row before the
    // band (what "up" and the encoder's matches look back to), the packed
    // stream, and the encoder's symbols.
    const size_t rowsOffset = 0;
    const size_t filteredOffset = rowsOffset + rowBytes * (bandRows + 1);
    // The file is made in memory and written at once: the signature, the
    // header chunk and the data chunk's head before the packed stream, its
    // CRC and the end chunk after it.
    constexpr size_t kLead = 8 + 25 + 8, kTail = 4 + 12;
    const size_t fileOffset = filteredOffset + stride * (bandRows + 1);
    const size_t packedOffset = fileOffset + kLead;
    const size_t workOffset = (packedOffset + packedBound + kTail + 7) & ~size_t{7};
    const size_t scratchBytes = encoder == PngEncoder::Zlib ? workOffset : workOffset + fastDeflateWorkWords() * 4;
    try {
        if (scratch.size() < scratchBytes) scratch.resize(scratchBytes);
    } catch (...) {
        if (encoder == PngEncoder::Zlib) deflateEnd(&stream);
        errno = ENOMEM;
        return false;
    }
    uint8_t* rows = scratch.data() + rowsOffset;
    uint8_t* filtered = scratch.data() + filteredOffset;
    uint8_t* packed = scratch.data() + packedOffset;
    packed[0] = 0x78;  // deflate, 32 KiB window
    packed[1] = 0x01;  // the fastest level, and the check bits
    std::optional<FastDeflater> fast;
    if (encoder == PngEncoder::Fast) fast.emplace(reinterpret_cast<uint32_t*>(scratch.data() + workOffset), packed + 2);

    uint32_t adler = 1;
    for (uint32_t y0 = 0; y0 < height; y0 += bandRows) {
        const uint32_t count = std::min(bandRows, height - y0);
        if (y0 > 0) {
            std::memcpy(rows, rows + rowBytes * bandRows, rowBytes);
            std::memcpy(filtered, filtered + stride * bandRows, stride);
        }
        source.rows(source.context, y0, count, rows + rowBytes);
        // The fast encoder's data: the band behind the row before it, but
        // for the first band, which has nothing before it.
        const size_t before = y0 > 0 ? stride : 0;
        const uint8_t* data = filtered + stride - before;
        for (uint32_t k = 1; k <= count; ++k) {
            const uint8_t* row = rows + k * rowBytes;
            uint8_t* out = filtered + k * stride;
            const size_t at = before + (k - 1) * stride;  // the row in data
            if (filters != PngRowFilters::None && y0 + k > 1 && std::memcmp(row, row - rowBytes, rowBytes) == 0) {
                out[0] = 2;  // up: each byte minus the one above, here all zero
                std::memset(out + 1, 0, rowBytes);
                adler = adlerOfZeros(fastAdler32(adler, out, 1), rowBytes);
                if (fast) {
                    fast->search(data, at, at + 1, stride);
                    fast->zeros(data, at + 1, at + stride);
                }
                continue;
            }
            // The black part at the right of a captured frame's rows is
            // neither filtered nor summed: zeros stay zeros under either
            // filter (but for the first pixel after the picture under "sub"),
            // and their Adler-32 has a closed form.
            size_t live = rowBytes - trailingZeros(row, rowBytes);
            if (filters == PngRowFilters::UpOrSub) {
                out[0] = 1;  // sub: each byte minus the one a pixel to its left
                live = std::min(rowBytes, live + 3);
                std::memcpy(out + 1, row, std::min<size_t>(3, live));
                for (size_t i = 3; i < live; ++i) out[1 + i] = static_cast<uint8_t>(row[i] - row[i - 3]);
            } else {
                out[0] = 0;  // none
                std::memcpy(out + 1, row, live);
            }
            std::memset(out + 1 + live, 0, rowBytes - live);
            const size_t zeros = trailingZeros(out + 1, live) + (rowBytes - live);
            adler = adlerOfZeros(fastAdler32(adler, out, stride - zeros), zeros);
            if (fast) {
                // The zeros at the end go out as runs without being read.
                fast->search(data, at, at + stride - zeros, stride);
                fast->zeros(data, at + stride - zeros, at + stride);
            }
        }
        if (fast) fast->endBlock(y0 + count == height);
    }
    size_t deflatedBytes = 0;
    if (encoder == PngEncoder::Zlib) {
        stream.next_in = filtered + stride;
        stream.avail_in = static_cast<uInt>(rawBytes);
        stream.next_out = packed + 2;
        stream.avail_out = static_cast<uInt>(packedBound - 6);
        const bool deflated = deflate(&stream, Z_FINISH) == Z_STREAM_END;
        deflatedBytes = stream.total_out;
        deflateEnd(&stream);
        if (!deflated) return false;
    } else {
        deflatedBytes = fast->size();
    }
    put32(packed + 2 + deflatedBytes, adler);
    const size_t packedBytes = deflatedBytes + 6;

    uint8_t* image = scratch.data() + fileOffset;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(image, signature, 8);
    uint8_t* header = image + 8 + 8;
    put32(header, width);
    put32(header + 4, height);
    header[8] = 8;   // bits per channel
    header[9] = 2;   // colour type: RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering (a filter byte per row)
    header[12] = 0;  // not interlaced
    size_t fileBytes = 8;
    fileBytes += putChunk(image + fileBytes, "IHDR", 13);
    fileBytes += putChunk(image + fileBytes, "IDAT", packedBytes);
    fileBytes += putChunk(image + fileBytes, "IEND", 0);

    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    // Unbuffered: one write call for the whole file, no copy into a buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool ok = std::fwrite(image, 1, fileBytes, file) == fileBytes;
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

}  // namespace

bool writePng(const char* path, uint32_t width, uint32_t height, PngRowSource source, std::vector<uint8_t>& scratch,
              PngRowFilters filters, PngEncoder encoder) {
    if (path == nullptr || source.rows == nullptr || width == 0 || height == 0) return false;
    // Written under a temporary name and renamed when complete, so the file is
    // either whole or not there at all.
    const std::string part = std::string(path) + ".part";
    std::error_code error;
    errno = 0;
    if (!encode(part.c_str(), width, height, source, filters, encoder, scratch)) {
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

bool writePng(const char* path, uint32_t width, uint32_t height, PngRowSource source, std::vector<uint8_t>& scratch,
              PngEncoder encoder) {
    // Measured on the demo's frames: the fast encoder's matches at a pixel's
    // distance and its per-block codes gain most from "sub" (1.24 ms for
    // 50.8 KB a frame against 1.37 ms for 56.7 KB unfiltered); zlib loses
    // with it (7.0 against 6.9 ms, same size).
    return writePng(path, width, height, source, scratch,
                    encoder == PngEncoder::Fast ? PngRowFilters::UpOrSub : PngRowFilters::UpForRepeats, encoder);
}

namespace {

struct Image {
    const uint8_t* rgb;
    size_t rowBytes;
};

void imageRows(void* context, uint32_t y, uint32_t count, uint8_t* out) {
    const Image& image = *static_cast<const Image*>(context);
    std::memcpy(out, image.rgb + y * image.rowBytes, count * image.rowBytes);
}

}  // namespace

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngRowFilters filters, PngEncoder encoder) {
    if (rgb == nullptr) return false;
    Image image{rgb, static_cast<size_t>(width) * 3};
    return writePng(path, width, height, PngRowSource{imageRows, &image}, scratch, filters, encoder);
}

bool writePngRgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& scratch, PngEncoder encoder) {
    return writePngRgb(path, rgb, width, height, scratch,
                       encoder == PngEncoder::Fast ? PngRowFilters::UpOrSub : PngRowFilters::UpForRepeats, encoder);
}

}  // namespace orvex::platform
