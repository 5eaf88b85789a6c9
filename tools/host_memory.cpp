#include "tools/host_memory.h"

#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#endif

namespace orvex::tools {

namespace {

// Zeroed memory whose pages are only backed once written.
void* mapZeroed(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void unmap(void* p, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

}  // namespace

HostMemoryImage::~HostMemoryImage() { release(); }

void HostMemoryImage::release() {
    if (words != nullptr) unmap(words, length);
    words = nullptr;
    length = 0;
}

bool HostMemoryImage::reserve(uint32_t bytes) {
    release();
    const size_t size = bytes < 4 ? 4 : (static_cast<size_t>(bytes) + 3) / 4 * 4;
    words = static_cast<uint32_t*>(mapZeroed(size));
    if (words == nullptr) return false;
    length = size;
    return true;
}

void HostMemoryImage::clear() {
    if (words == nullptr) return;
#if defined(_WIN32)
    // Decommitting and committing again gives zeroed pages.
    VirtualFree(words, length, MEM_DECOMMIT);
    VirtualAlloc(words, length, MEM_COMMIT, PAGE_READWRITE);
#else
    // Private anonymous pages read as zero again after this.
    if (madvise(words, length, MADV_DONTNEED) != 0) std::memset(words, 0, length);
#endif
}

}  // namespace orvex::tools
