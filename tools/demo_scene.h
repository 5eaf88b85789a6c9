// The built-in demo: a deterministic animated scene that drives the plug-in the
// way an emulated program does, with every kind of primitive, uploads,
// downloads, copies, fills, DMA chains and double-buffered display starts.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/host_calls.h"

namespace orvex::tools {

class DemoScene {
public:
    // frames: how many frames will be drawn; halfway through, the scene widens
    // the display mode from 320 to 384 columns.
    DemoScene(HostCalls& gpu, int frames);

    // Display mode, display start, transfer mode and every texture and palette.
    void setup();
    // Draws frame n into the buffer not on screen, reads it back and shows it.
    // Returns the FNV-1a hash of the words read back.
    uint32_t frame(int n);
    // Reads the whole of video memory back; returns the FNV-1a hash of the words.
    uint32_t readAllVideoMemory();

private:
    void send(std::initializer_list<uint32_t> words);
    void send(const std::vector<uint32_t>& words);
    void upload(int x, int y, int width, int height, const std::vector<uint16_t>& pixels);
    uint32_t download(int x, int y, int width, int height);
    void setDrawBuffer(int originX, int originY, int width, int height, int offsetX = 0);
    void drawLogo();

    // DMA chain assembly in host memory.
    void chainBegin();
    void chainPacket(std::initializer_list<uint32_t> words);
    uint32_t chainEnd();  // links the nodes; returns the first node's address
    void chainCloseNode();

    HostCalls& gpu;
    std::vector<uint32_t> hostMemory;
    std::vector<uint32_t> nodes;  // word index of each node's header
    uint32_t nodeWords = 0;       // words in the open node
    uint32_t chainCursor = 0;     // next free word index
    std::vector<uint16_t> palette8;
    int wideFrom;           // first frame in the wide mode
    int screenWidth = 320;  // columns of the current display mode
};

}  // namespace orvex::tools
