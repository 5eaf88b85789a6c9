// Image uploads and downloads, copies within video memory, rectangle fills.
#include <algorithm>
#include <cstring>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/raster_path.h"

namespace orvex {

namespace {

bool insideVram(int32_t x, int32_t y) { return y >= 0 && y < kVramHeight && x >= 0 && x < kVramWidth; }

// Starts the next row of the transfer rectangle after `step` pixels of this one.
void advanceTransfer(int step) {
    transfer.cursorX = wrap16(transfer.cursorX + step);
    transfer.columnsLeft = wrap16(transfer.columnsLeft - step);
    if (transfer.columnsLeft <= 0) {
        transfer.cursorX = transfer.originX;
        transfer.columnsLeft = transfer.width;
        transfer.rowsLeft = wrap16(transfer.rowsLeft - 1);
        transfer.cursorY = wrap16(transfer.cursorY + 1);
    }
}

#if ORVEX_RASTER_X86
// std::fill_n with 32-byte stores: one unaligned store at each end and aligned
// ones between. The stores overlap where the run is not a whole number of
// aligned blocks; every one writes the same colour, so that changes nothing.
ORVEX_TARGET_AVX2 void fillAvx2(VramPixel* p, int32_t count, VramPixel color) {
    if (count < 16) {
        std::fill_n(p, count, color);
        return;
    }
    const __m256i v = _mm256_set1_epi16(static_cast<short>(color));
    VramPixel* const end = p + count;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    auto* block = reinterpret_cast<__m256i*>((reinterpret_cast<uintptr_t>(p) + 32) & ~uintptr_t{31});
    auto* const last = reinterpret_cast<__m256i*>(end - 16);
    for (; block < last; ++block) _mm256_store_si256(block, v);
    _mm256_storeu_si256(last, v);
}
#endif

// Writes `count` pixels of one colour from linear index `start` onwards, never
// past the end of the storage (a wide fill row runs on into the next rows).
void fillRun(int32_t start, int32_t count, VramPixel color) {
    int32_t room = kVramStoragePixels - start;
    if (count > room) count = room;
    if (count <= 0) return;
#if ORVEX_RASTER_X86
    if (raster::avx2()) return fillAvx2(vram + start, count, color);
#endif
    std::fill_n(vram + start, count, color);
}

// Takes a new transfer rectangle (the size word holds signed 16-bit width and
// height) and puts the cursor on its first pixel; any transfer under way is forgotten.
void startTransfer(int16_t x, int16_t y, uint32_t sizeWord) {
    transfer.originX = x;
    transfer.originY = y;
    transfer.width = low16(sizeWord);
    transfer.height = high16(sizeWord);
    transfer.cursorX = x;
    transfer.cursorY = y;
    transfer.columnsLeft = transfer.width;
    transfer.rowsLeft = transfer.height;
}

// Fills `rows` runs of `width` pixels, `stride` apart. Runs at least as wide
// as the stride touch or overlap their neighbours, and all hold one colour, so
// together they are one run from the first start to the last end.
void fillRows(int32_t start, int32_t rows, int32_t stride, int32_t width, VramPixel color) {
    if (rows <= 0) return;
    if (width >= stride) {
        fillRun(start, (rows - 1) * stride + width, color);
        return;
    }
    for (int32_t r = 0; r < rows; ++r) fillRun(start + r * stride, width, color);
}

}  // namespace

void cmdUploadImage(const uint32_t* packet) {
    startTransfer(low16(packet[1]), high16(packet[1]), packet[2]);
    gpuTrace(1, " CMD: MEM->VRAM %d,%d %d,%d\n", transfer.originX, transfer.originY, transfer.width, transfer.height);
    transferMode = 1;
}

void uploadWord(uint32_t word) {
    const VramPixel pixels[2] = {static_cast<VramPixel>(word), static_cast<VramPixel>(word >> 16)};
    for (VramPixel p : pixels) {
        // Pixels outside video memory are dropped one by one; the cursor still moves.
        if (insideVram(transfer.cursorX, transfer.cursorY)) vram[transfer.cursorY * kVramWidth + transfer.cursorX] = p;
        advanceTransfer(1);
        if (transfer.rowsLeft <= 0) {
            transferMode = 0;
            return;
        }
    }
}

void cmdDownloadImage(const uint32_t* packet) {
    startTransfer(static_cast<int16_t>(packet[1] & 0x3FF), static_cast<int16_t>((packet[1] >> 16) & 0x1FF), packet[2]);
    gpuTrace(1, " CMD: VRAM->MEM %d,%d %d,%d\n", transfer.originX, transfer.originY, transfer.width, transfer.height);
    transfer.wordsLeft = (static_cast<int32_t>(transfer.width) * transfer.height) / 2;
    transferMode = 2;
    statusWord |= kStatusDownloadReady;
}

uint32_t readDownloadWord() {
    if (insideVram(transfer.cursorX, transfer.cursorY)) {
        // Whole pixel pairs, aligned on even columns.
        const int32_t index = transfer.cursorY * kVramWidth + (transfer.cursorX & ~1);
        dataLatch = static_cast<uint32_t>(vram[index]) | (static_cast<uint32_t>(vram[index + 1]) << 16);
        gpuTrace(11, "%08x", dataLatch);
    }
    advanceTransfer(2);
    if (--transfer.wordsLeft <= 0) {
        statusWord &= ~kStatusDownloadReady;
        transferMode = 0;
    }
    return dataLatch;
}

void cmdCopyVram(const uint32_t* packet) {
    const int32_t sx = packet[1] & 0x3FF, sy = (packet[1] >> 16) & 0x1FF;
    const int32_t dx = packet[2] & 0x3FF, dy = (packet[2] >> 16) & 0x1FF;
    int32_t w = packet[3] & 0xFFFF, h = packet[3] >> 16;
    gpuTrace(1, " CMD: VRAM->VRAM %d,%d -> %d,%d (%d,%d)\n", sx, sy, dx, dy, w, h);
    if (sy + h > kVramHeight) h = kVramHeight - sy;
    if (dy + h > kVramHeight) h = kVramHeight - dy;
    if (sx + w > kVramWidth) w = kVramWidth - sx;
    if (dx + w > kVramWidth) w = kVramWidth - dx;
    for (int32_t r = 0; r < h; ++r) {
        VramPixel* dst = vram + (dy + r) * kVramWidth + dx;
        const VramPixel* src = vram + (sy + r) * kVramWidth + sx;
        if (dst <= src || dst >= src + w) {
            // No pixel of this row is read after it was written: a block move
            // gives exactly what the pixel-by-pixel copy gives.
            std::memmove(dst, src, static_cast<size_t>(w) * sizeof(VramPixel));
        } else {
            // The destination starts inside the source, to its right: pixels
            // already written are read again, so the source's start repeats.
            for (int32_t c = 0; c < w; ++c) dst[c] = src[c];
        }
    }
}

void cmdFillRectangle(const uint32_t* packet) {
    const uint32_t x = packet[1] & 0xFFFF, y = packet[1] >> 16;
    const uint32_t w = packet[2] & 0xFFFF, h = packet[2] >> 16;
    gpuTrace(2, "BlkFill : %04x,%04x - %04x,%04x", x, y, w, h);
    const VramPixel color = toVramPixel(packet[0]);
    const int32_t xs = static_cast<int32_t>(x), ys = static_cast<int32_t>(y);
    const int32_t ws = static_cast<int32_t>(w), hs = static_cast<int32_t>(h);
    if (activeMode.interlace == 0) {
        if (ws == 0 || xs >= 1023 || hs == 0 || ys >= 510) return;
        const int32_t rows = std::min(hs, 510 - ys);
        fillRows(ys * kVramWidth + xs, rows, kVramWidth, ws, color);
        return;
    }
    if (interlaceField != 1) return;
    if (ws == 0 || xs >= 1023) return;
    const int32_t span = std::min(hs - 4, 510 - ys);
    if (span <= 0) return;
    fillRows(ys * kVramWidth + xs, span / 2, 2 * kVramWidth, ws, color);
}

void cmdTile(const uint32_t*) { gpuTrace(2, "Tile S *NI*"); }

}  // namespace orvex
