// Shared test support: puts every module's state back to its load values, drives
// the ports, reads video memory back through a download, and captures traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/state.h"
#include "raster/raster_path.h"
#include "tests/support/portable.h"

namespace orvex::test {

// Puts all module state (processor, rasteriser work areas, display device,
// settings, trace sink) back to its load values. Only tests do this.
void resetState();

// Writes each word to the data port.
void writeData(std::initializer_list<uint32_t> words);
void writeData(const std::vector<uint32_t>& words);

// Reads a rectangle back through command C0 and GPUreadData, as the emulated
// program would; the result is row-major, width x height pixels.
std::vector<uint16_t> downloadRect(int x, int y, int width, int height);

// Pixel (x, y) of video memory storage, read directly.
inline uint16_t pixel(int x, int y) { return vram[y * kVramWidth + x]; }

// Collects every trace message while alive.
struct TraceCapture {
    struct Entry {
        int level;
        std::string text;
    };
    TraceCapture();
    ~TraceCapture();
    std::vector<Entry> entries;
    bool contains(int level, const std::string& text) const;
    size_t count(int level, const std::string& text) const;
};

// A fixture that starts each test from the load state, on the rasteriser path
// the environment selects (the fastest one, or the scalar reference with
// ORVEX_SCALAR=1).
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetState();
        setRasterPath(defaultRasterPath());
    }
};

// The same on each rasteriser path in turn (TEST_P with
// INSTANTIATE_RASTER_PATHS); a path the processor lacks is skipped.
class RasterPathTest : public ::testing::TestWithParam<RasterPath> {
protected:
    void SetUp() override {
        resetState();
        if (!setRasterPath(GetParam())) GTEST_SKIP() << "this processor has no such path";
    }
    void TearDown() override { setRasterPath(defaultRasterPath()); }
};

std::string rasterPathName(const ::testing::TestParamInfo<RasterPath>& info);

#define INSTANTIATE_RASTER_PATHS(Fixture)                                                                        \
    INSTANTIATE_TEST_SUITE_P(Paths, Fixture,                                                                     \
                             ::testing::Values(::orvex::RasterPath::Scalar, ::orvex::RasterPath::Portable,       \
                                               ::orvex::RasterPath::Avx2),                                       \
                             ::orvex::test::rasterPathName)

// FNV-1a over the whole of video memory storage.
uint64_t vramHash();

}  // namespace orvex::test
