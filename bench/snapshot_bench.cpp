// The snapshot writer into an empty folder and into one where 99,999 numbers are
// taken, beside an anchor that writes a file of the same size in the same 514
// writes. The number search is one listing of the folder, opening no entry, so
// the full folder should cost no more than a listing of it on top of the write.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "display/snapshot.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder holding SNAP with the first `taken` numbers present as empty
// files; the current folder for as long as the object lives.
class SnapshotFolder {
public:
    explicit SnapshotFolder(int taken) {
        std::string pattern = (fs::temp_directory_path() / "orvex-bench-snap-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        previous_ = fs::current_path();
        fs::create_directory(folder_ / "SNAP");
        fs::current_path(folder_);
        char name[64];
        for (int n = 1; n <= taken; ++n) {
            std::snprintf(name, sizeof name, "SNAP/qz%d.bmp", n);
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) std::abort();
            ::close(fd);
        }
    }
    ~SnapshotFolder() {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
    fs::path previous_;
};

void snapshot(benchmark::State& state, int taken) {
    SnapshotFolder folder(taken);
    char written[64];
    std::snprintf(written, sizeof written, "SNAP/qz%d.bmp", taken + 1);
    for (auto _ : state) {
        if (orvex::writeSnapshot() != 0) {
            state.SkipWithError("writeSnapshot failed");
            break;
        }
        state.PauseTiming();
        std::remove(written);
        state.ResumeTiming();
    }
}

void BM_SnapshotEmptyFolder(benchmark::State& state) { snapshot(state, 0); }
void BM_SnapshotTakenFolder(benchmark::State& state) { snapshot(state, 99999); }

void BM_WriteFileAnchor(benchmark::State& state) {
    SnapshotFolder folder(0);
    static char row[3072];
    for (auto _ : state) {
        std::FILE* f = std::fopen("SNAP/anchor.bmp", "wbx");
        if (f == nullptr) {
            state.SkipWithError("fopen failed");
            break;
        }
        std::fwrite(row, 1, 54, f);
        for (int y = 0; y < 512; ++y) std::fwrite(row, 1, sizeof row, f);
        std::fwrite(row, 1, 2, f);
        std::fclose(f);
        state.PauseTiming();
        std::remove("SNAP/anchor.bmp");
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_SnapshotEmptyFolder)->Name("Snapshot/EmptyFolder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotTakenFolder)->Name("Snapshot/Taken99999")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileAnchor)->Name("Anchor/WriteFile/Snapshot")->Unit(benchmark::kMillisecond);
