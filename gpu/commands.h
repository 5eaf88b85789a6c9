// Command handlers of the data port. Each takes a read-only pointer to the first
// word of a complete packet (in the assembler's buffer or in host memory), reads
// exactly its packet's words and returns nothing.
#pragma once

#include <cstdint>

namespace orvex {

using CommandHandler = void (*)(const uint32_t* packet);

// The command table: packet length in words (0: no packet starts with the byte)
// and handler, indexed by the command byte (bits 24-31 of a packet's first word).
extern const uint8_t commandLength[256];
extern const CommandHandler commandHandler[256];

// Packets that are consumed whole but not carried out.
void cmdUnimplemented(const uint32_t* packet);

// Transfers, copies and fills.
void cmdFillRectangle(const uint32_t* packet);
void cmdTile(const uint32_t* packet);
void cmdCopyVram(const uint32_t* packet);
void cmdUploadImage(const uint32_t* packet);
void cmdDownloadImage(const uint32_t* packet);
void uploadWord(uint32_t word);
// One data-port read of a download under way: the next pixel pair.
uint32_t readDownloadWord();

// Drawing environment.
void cmdTexturePage(const uint32_t* packet);
void cmdTextureWindow(const uint32_t* packet);
void cmdDrawAreaStart(const uint32_t* packet);
void cmdDrawAreaEnd(const uint32_t* packet);
void cmdDrawOffset(const uint32_t* packet);
void cmdMaskSetting(const uint32_t* packet);

// Polygons, sprites and lines (the rasteriser).
void cmdFlatTriangle(const uint32_t* packet);
void cmdFlatQuad(const uint32_t* packet);
void cmdGouraudTriangle(const uint32_t* packet);
void cmdGouraudTexturedTriangle(const uint32_t* packet);
void cmdGouraudQuad(const uint32_t* packet);
void cmdGouraudTexturedQuad(const uint32_t* packet);
void cmdTexturedTriangle(const uint32_t* packet);
void cmdTexturedQuad(const uint32_t* packet);
void cmdSprite(const uint32_t* packet);
void cmdSprite8(const uint32_t* packet);
void cmdSprite16(const uint32_t* packet);
void cmdLine(const uint32_t* packet);

}  // namespace orvex
