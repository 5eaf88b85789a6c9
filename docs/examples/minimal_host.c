/* A minimal emulator host for the Orvex graphics plug-in, in plain C.
 *
 * It loads the plug-in, checks that it is a graphics plug-in, initialises
 * and opens it, draws a frame through the data port and a DMA chain, shows
 * it, reads part of it back through the data port and checks what it got,
 * then closes and unloads the plug-in. docs/host-guide.md explains each step.
 *
 *   cc -I PREFIX/include/orvex minimal_host.c -o minimal_host -ldl   (Linux)
 *   ./minimal_host ./libgpu.so
 *
 * Exit status 0 when every read-back matched, 1 otherwise. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The exports and their pointer types (GPUinitProc and so on); installed as
 * include/orvex/host/plugin_api.h. */
#include "host/plugin_api.h"

#if defined(_WIN32)
#  include <windows.h>
typedef HMODULE Library;
static Library openLibrary(const char* path) { return LoadLibraryA(path); }
static void* findExport(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void closeLibrary(Library lib) { FreeLibrary(lib); }
#else
#  include <dlfcn.h>
typedef void* Library;
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findExport(Library lib, const char* name) { return dlsym(lib, name); }
static void closeLibrary(Library lib) { dlclose(lib); }
#endif

/* The exports this host uses, by name. */
static struct {
    ORXgetLibNameProc getLibName;
    ORXgetLibTypeProc getLibType;
    ORXgetLibVersionProc getLibVersion;
    GPUinitProc init;
    GPUshutdownProc shutdown;
    GPUopenProc open;
    GPUcloseProc close;
    GPUwriteDataProc writeData;
    GPUwriteStatusProc writeStatus;
    GPUreadDataProc readData;
    GPUreadStatusProc readStatus;
    GPUdmaChainProc dmaChain;
    GPUupdateLaceProc updateLace;
} gpu;

static int resolve(Library lib, const char* name, void* slot) {
    void* p = findExport(lib, name);
    if (p == NULL) fprintf(stderr, "minimal_host: the plug-in lacks %s\n", name);
    *(void**)slot = p;
    return p != NULL;
}

/* The emulated machine's memory, which DMA chains are read from: 2 MiB,
 * the size the plug-in assumes unless told otherwise. */
static uint32_t machineMemory[(2u << 20) / 4];

/* Reads one pixel back: a 2 x 1 download at an even column returns one word
 * holding the pixel at that column in bits 0-15. */
static uint16_t readPixel(int x, int y) {
    gpu.writeData(0xC0000000u);                                 /* download */
    gpu.writeData(((uint32_t)y << 16) | (uint32_t)(x & ~1));    /* position */
    gpu.writeData((1u << 16) | 2u);                             /* 2 x 1 */
    uint32_t word = gpu.readData();
    return (uint16_t)((x & 1) ? word >> 16 : word & 0xFFFF);
}

static int expectPixel(const char* what, int x, int y, uint16_t expected) {
    uint16_t got = readPixel(x, y);
    printf("pixel (%d, %d) %-9s %04X%s\n", x, y, what, got, got == expected ? "" : "  (unexpected)");
    return got == expected;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "./libgpu.so";
    Library lib = openLibrary(path);
    if (lib == NULL) {
        fprintf(stderr, "minimal_host: cannot load %s\n", path);
        return 1;
    }
    int ok = resolve(lib, "ORXgetLibName", &gpu.getLibName) & resolve(lib, "ORXgetLibType", &gpu.getLibType) &
             resolve(lib, "ORXgetLibVersion", &gpu.getLibVersion) & resolve(lib, "GPUinit", &gpu.init) &
             resolve(lib, "GPUshutdown", &gpu.shutdown) & resolve(lib, "GPUopen", &gpu.open) &
             resolve(lib, "GPUclose", &gpu.close) & resolve(lib, "GPUwriteData", &gpu.writeData) &
             resolve(lib, "GPUwriteStatus", &gpu.writeStatus) & resolve(lib, "GPUreadData", &gpu.readData) &
             resolve(lib, "GPUreadStatus", &gpu.readStatus) & resolve(lib, "GPUdmaChain", &gpu.dmaChain) &
             resolve(lib, "GPUupdateLace", &gpu.updateLace);
    if (!ok || gpu.getLibType() != 2) {
        fprintf(stderr, "minimal_host: %s is not a graphics plug-in\n", path);
        closeLibrary(lib);
        return 1;
    }
    uint32_t version = gpu.getLibVersion();
    printf("plug-in   %s, version %u.%u.%u\n", gpu.getLibName(), (version >> 16) & 0xFF, (version >> 8) & 0xFF,
           version & 0xFF);

    /* GPUinit once, then GPUopen with the host's window (none here). */
    if (gpu.init() != 0 || gpu.open(NULL) != 0) {
        fprintf(stderr, "minimal_host: the plug-in found no display\n");
        closeLibrary(lib);
        return 1;
    }
    printf("status    %08X\n", gpu.readStatus());

    /* Display mode 320 x 240, 15-bit colour, not interlaced (control 08). */
    gpu.writeStatus(0x08000001u);
    /* Drawing area (0, 0)-(319, 239), drawing offset (0, 0): commands E3-E5. */
    gpu.writeData(0xE3000000u);
    gpu.writeData(0xE4000000u | (239u << 10) | 319u);
    gpu.writeData(0xE5000000u);

    /* Fill the screen dark blue (command 02: colour, position, size). */
    gpu.writeData(0x02800000u);
    gpu.writeData(0x00000000u);
    gpu.writeData((240u << 16) | 320u);

    /* A red flat triangle (command 20: colour, then three vertices y << 16 | x). */
    gpu.writeData(0x200000FFu);
    gpu.writeData((40u << 16) | 40u);
    gpu.writeData((40u << 16) | 200u);
    gpu.writeData((200u << 16) | 40u);

    /* A line, sent as a DMA chain of one node at byte address 0x100: the
     * header (word count 3 << 24 | next address, 0xFFFFFF for the end), then
     * the packet. Lines are drawn white (FFFF) whatever colour they give. */
    machineMemory[0x100 / 4] = (3u << 24) | 0xFFFFFFu;
    machineMemory[0x100 / 4 + 1] = 0x40000000u;
    machineMemory[0x100 / 4 + 2] = (220u << 16) | 10u;
    machineMemory[0x100 / 4 + 3] = (220u << 16) | 310u;
    gpu.dmaChain(machineMemory, 0x100);

    /* Upload a 2 x 1 image at (300, 10) (command A0, then one word of two pixels). */
    gpu.writeData(0xA0000000u);
    gpu.writeData((10u << 16) | 300u);
    gpu.writeData((1u << 16) | 2u);
    gpu.writeData(0x03E07C00u);                             /* blue, then green */

    /* Show the frame: a new display start (control 05) presents it. */
    gpu.writeStatus(0x05000000u);
    gpu.updateLace();

    /* Read back what was drawn. */
    ok = expectPixel("fill", 300, 200, 0x4000) & expectPixel("triangle", 60, 60, 0x001F) &
         expectPixel("line", 100, 220, 0xFFFF) & expectPixel("upload", 300, 10, 0x7C00) &
         expectPixel("upload", 301, 10, 0x03E0);

    gpu.close();
    gpu.shutdown();
    closeLibrary(lib);
    printf("%s\n", ok ? "every pixel as drawn" : "some pixels differ");
    return ok ? 0 : 1;
}
