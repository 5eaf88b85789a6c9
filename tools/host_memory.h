// The emulated host memory that replayed chains read: as large as the trace
// declares (up to 4 GiB), but only the pages that mem records write cost
// memory; the rest reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::tools {

class HostMemoryImage {
public:
    HostMemoryImage() = default;
    ~HostMemoryImage();
    HostMemoryImage(const HostMemoryImage&) = delete;
    HostMemoryImage& operator=(const HostMemoryImage&) = delete;

    // Sets aside bytes of zeroed memory (at least one word), dropping what was
    // there. False when the address space cannot hold it; the image is empty then.
    bool reserve(uint32_t bytes);
    uint32_t* data() const { return words; }
    size_t size() const { return length; }  // bytes
    // Zeroes the whole image and gives its pages back.
    void clear();

private:
    void release();
    uint32_t* words = nullptr;
    size_t length = 0;
};

}  // namespace orvex::tools
