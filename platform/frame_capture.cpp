#include "platform/frame_capture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include "gpu/trace.h"
#include "platform/png_writer.h"

namespace orvex::platform {

namespace {

constexpr size_t kSurfaceBytes = static_cast<size_t>(MemorySurfaces::kWidth) * MemorySurfaces::kHeight * 4;
// A frame takes several times as long to compress as to draw, so keeping up
// with a replay takes several threads; each holds about 3 MB of buffers.
constexpr unsigned kMaxThreads = 8;
constexpr int kNameTooLong = -1;  // in place of an errno

uint32_t failedFrames = 0;

// frame-NNNNN.png, the names this capture gives its files.
bool isFrameName(const std::string& name) {
    if (name.size() < 15 || name.rfind("frame-", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (size_t i = 6; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Formats the frame's file name; false when it does not fit.
bool framePath(char (&path)[4096], const std::string& folder, uint64_t frame) {
    const int length =
        std::snprintf(path, sizeof path, "%s/frame-%05llu.png", folder.c_str(), static_cast<unsigned long long>(frame));
    return length > 0 && static_cast<size_t>(length) < sizeof path;
}

// Each failure is traced and counted, and the first is said on standard
// error. Only ever called on the thread that drives the plug-in.
void reportFailure(const char* path, int error) {
    const char* reason = error == kNameTooLong ? "name too long" : error != 0 ? std::strerror(error) : "unknown error";
    ++failedFrames;
    gpuTrace(99, "capture: cannot write %s: %s", path, reason);
    if (failedFrames == 1) std::fprintf(stderr, "orvex: cannot write captured frame %s: %s\n", path, reason);
}

PngEncoder defaultEncoder() {
    const char* value = std::getenv("ORVEX_CAPTURE_ENCODER");
    if (value == nullptr || *value == '\0' || std::strcmp(value, "fast") == 0) return PngEncoder::Fast;
    if (std::strcmp(value, "zlib") == 0) return PngEncoder::Zlib;
    std::fprintf(stderr, "orvex: ORVEX_CAPTURE_ENCODER=\"%s\" is not fast or zlib, fast is used\n", value);
    return PngEncoder::Fast;
}

// Read by the writing threads; changed only when no frame is pending.
std::atomic<PngEncoder>& encoderSetting() {
    static std::atomic<PngEncoder> encoder{defaultEncoder()};
    return encoder;
}

// Writes a frame whose rows source converts; the errno of the failure, 0
// when written.
int writeFrame(const char* path, PngRowSource source, std::vector<uint8_t>& scratch) {
    errno = 0;
    if (writePng(path, MemorySurfaces::kWidth, MemorySurfaces::kHeight, source, scratch, encoderSetting().load()))
        return 0;
    return errno != 0 ? errno : EIO;
}

// A copied frame's rows, converted as the writer asks for them.
struct CopiedFrame {
    const RgbConverter* converter;
    const uint8_t* pixels;  // unpadded rows
    size_t rowBytes;
};

void copiedFrameRows(void* context, uint32_t y, uint32_t count, uint8_t* out) {
    const CopiedFrame& frame = *static_cast<const CopiedFrame*>(context);
    frame.converter->frame(frame.pixels + y * frame.rowBytes, frame.rowBytes, MemorySurfaces::kWidth, count, out);
}

// A chain's buffer's rows, converted as the writer asks for them.
struct ChainFrame {
    const MemorySurfaces* chain;
    int buffer;
};

void chainFrameRows(void* context, uint32_t y, uint32_t count, uint8_t* out) {
    const ChainFrame& frame = *static_cast<const ChainFrame*>(context);
    frame.chain->rgbRows(frame.buffer, y, count, out);
}

// The processors this process may run on (a process started under taskset or
// with an affinity mask may use fewer than the machine has).
unsigned processorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
#endif
    return std::thread::hardware_concurrency();
}

unsigned defaultThreads() {
    if (const char* value = std::getenv("ORVEX_CAPTURE_THREADS"); value != nullptr && *value != '\0') {
        char* end = nullptr;
        const long count = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && count >= 0)
            return static_cast<unsigned>(std::min<long>(count, kMaxThreads));
        std::fprintf(stderr, "orvex: ORVEX_CAPTURE_THREADS=\"%s\" is not a number of threads, the default is used\n",
                     value);
    }
    // One processor stays with the caller, which goes on drawing.
    const unsigned processors = processorsAvailable();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, kMaxThreads);
}

// Frames on their way to disk. The calling thread copies a shown frame's
// surface memory into a free slot and queues it; the threads take queued
// slots oldest first, convert them to RGB and write them. Slots are handed
// back on the calling thread in the order the frames came, and failures are
// reported there, so the trace sink is only ever entered from that thread.
// When the caller waits for every frame, and with one thread when every slot
// is in use, it writes queued frames that no thread has taken yet itself, and
// waits only when there are none. Slots and
// the threads' buffers are made when first needed and kept until the threads
// stop, so a long capture allocates nothing per frame.
class FrameWriters {
public:
    ~FrameWriters() {
#if !defined(_WIN32)
        // A host that unloads the plug-in without GPUclose or GPUshutdown: the
        // code goes away with it, so the threads must be gone first. A DLL
        // cannot wait for its threads while it is being unloaded (the loader
        // lock), so on Windows only the two calls stop them.
        stop();
#endif
    }

    unsigned threads() const { return threadCount; }
    void setThreads(unsigned count) {
        stop();
        threadCount = std::min(count, kMaxThreads);
    }

    // A slot for the next frame, which the caller fills and queues; null when
    // no thread could be started, and then the caller writes the frame itself.
    struct Slot {
        std::unique_ptr<uint8_t[]> pixels;  // kHeight rows of kWidth pixels of format, unpadded
        PixelFormat format;
        char path[4096];
        bool done = false;
        int error = 0;
    };
    Slot* take() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!start()) return nullptr;
        const size_t capacity = slots.size();
        for (;;) {
            handBack();
            if (queued - handed < capacity) break;
            // With one thread the caller would wait about a frame's writing,
            // so it writes one itself; with more a slot comes free sooner
            // than it could write one, and finish() takes up what is left.
            if (workers.size() > 1 || !writeOneHere(lock)) finished.wait(lock);
        }
        std::unique_ptr<Slot>& slot = slots[queued % capacity];
        if (!slot) {
            slot = std::make_unique<Slot>();
            slot->pixels.reset(new uint8_t[kSurfaceBytes]);
        }
        slot->done = false;
        slot->error = 0;
        return slot.get();
    }
    // Queues the slot take() gave last.
    void queue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++queued;
        }
        waiting.notify_one();
    }
    // Hands back and reports what is finished, without waiting.
    void collect() {
        std::unique_lock<std::mutex> lock(mutex);
        handBack();
    }
    // Waits for every queued frame and reports its outcome.
    void finish() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            handBack();
            if (handed == queued) return;
            if (!writeOneHere(lock)) finished.wait(lock);
        }
    }
    // finish, then the threads end and the slots are freed.
    void stop() {
        finish();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (workers.empty()) return;
            stopping = true;
        }
        waiting.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
        slots.clear();
        callerScratch = std::vector<uint8_t>();
        stopping = false;
    }

private:
    // Starts the threads when there are none; false when none could be.
    bool start() {
        if (!workers.empty()) return true;
        if (threadCount == 0) return false;
        slots.resize(threadCount + 2);
        try {
            for (unsigned i = 0; i < threadCount; ++i) workers.emplace_back([this] { work(); });
        } catch (...) {
            // Fewer threads than asked for still write every frame.
        }
        if (!workers.empty()) return true;
        slots.clear();
        return false;
    }

    // The oldest slots whose frames are written or failed go back to the
    // pool, their failures reported. Called with the lock held, on the
    // calling thread.
    void handBack() {
        while (handed < queued) {
            Slot& slot = *slots[handed % slots.size()];
            if (!slot.done) return;
            if (slot.error != 0) reportFailure(slot.path, slot.error);
            ++handed;
        }
    }

    // Converts and writes a slot's frame: the errno of the failure, 0 when
    // written.
    static int writeSlot(const Slot& slot, RgbConverter& converter, std::vector<uint8_t>& scratch) {
        try {
            converter.setFormat(slot.format);
            CopiedFrame frame{&converter, slot.pixels.get(),
                              slot.format.bits / 8 * static_cast<size_t>(MemorySurfaces::kWidth)};
            return writeFrame(slot.path, PngRowSource{copiedFrameRows, &frame}, scratch);
        } catch (...) {
            return ENOMEM;  // the frame is counted as not written
        }
    }

    // Writes the oldest queued frame that no one has taken. Called with the
    // lock held, which it lets go while writing.
    void writeNext(std::unique_lock<std::mutex>& lock, RgbConverter& converter, std::vector<uint8_t>& scratch) {
        Slot& slot = *slots[started % slots.size()];
        ++started;
        lock.unlock();
        const int error = writeSlot(slot, converter, scratch);
        lock.lock();
        slot.error = error;
        slot.done = true;
    }

    // The calling thread, instead of waiting for the threads, writes a queued
    // frame itself; false when there is none. With as many threads as
    // processors but one, that keeps the caller's processor busy too.
    bool writeOneHere(std::unique_lock<std::mutex>& lock) {
        if (started == queued) return false;
        writeNext(lock, callerConverter, callerScratch);
        return true;
    }

    void work() {
        std::vector<uint8_t> scratch;
        RgbConverter converter;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            waiting.wait(lock, [this] { return stopping || started < queued; });
            if (started == queued) return;  // stopping, and nothing left
            writeNext(lock, converter, scratch);
            finished.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable waiting;   // a frame queued, or stopping
    std::condition_variable finished;  // a frame written or failed
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<Slot>> slots;  // frame k in slots[k % size]
    RgbConverter callerConverter;              // for the frames the caller writes
    std::vector<uint8_t> callerScratch;
    uint64_t queued = 0;   // frames queued so far
    uint64_t started = 0;  // ... of them taken by a thread
    uint64_t handed = 0;   // ... of them handed back and reported
    bool stopping = false;
    unsigned threadCount = defaultThreads();
};

FrameWriters& writers() {
    static FrameWriters instance;
    return instance;
}

}  // namespace

uint32_t captureFailures() {
    writers().collect();
    return failedFrames;
}

unsigned captureThreads() { return writers().threads(); }
void setCaptureThreads(unsigned count) { writers().setThreads(count); }
void finishCapturedFrames() { writers().stop(); }
PngEncoder captureEncoder() { return encoderSetting().load(); }
void setCaptureEncoder(PngEncoder encoder) {
    writers().finish();
    encoderSetting().store(encoder);
}

bool FrameCapture::setDir(const char* name) {
    // Pending frames belong to the folder they were captured for, and must not
    // land after the clean-up below.
    writers().finish();
    folder.clear();
    if (name == nullptr || *name == '\0') return true;
    std::error_code error;
    std::filesystem::create_directories(name, error);
    if (!std::filesystem::is_directory(name, error)) return false;
    // Frames of an earlier, longer run would read as this run's.
    for (const auto& entry : std::filesystem::directory_iterator(name, error))
        if (isFrameName(entry.path().filename().string())) std::filesystem::remove(entry.path(), error);
    folder = name;
    return true;
}

void FrameCapture::setDirFromEnvironment() {
    const char* name = std::getenv("ORVEX_CAPTURE_DIR");
    if (name != nullptr && *name != '\0' && !setDir(name))
        std::fprintf(stderr, "orvex: cannot capture frames into \"%s\"\n", name);
}

void FrameCapture::write(const MemorySurfaces& chain, int buffer, uint64_t frame) {
    char path[4096];
    if (!framePath(path, folder, frame)) {
        // Reported after the frames before it, as they would have been.
        writers().finish();
        reportFailure(path, kNameTooLong);
        return;
    }
    FrameWriters::Slot* slot = nullptr;
    try {
        slot = writers().take();
    } catch (...) {
        // No memory for a slot: this frame is written here.
    }
    if (slot != nullptr) {
        // A copy is all the caller pays; the conversion is the thread's.
        slot->format = chain.format();
        const uint8_t* memory = chain.bytes(buffer);
        const size_t pixelBytes = slot->format.bits / 8 * static_cast<size_t>(MemorySurfaces::kWidth);
        if (memory == nullptr || pixelBytes > kSurfaceBytes / MemorySurfaces::kHeight) slot->format = PixelFormat{};
        for (uint32_t y = 0; y < MemorySurfaces::kHeight && slot->format.bits != 0; ++y)
            std::memcpy(slot->pixels.get() + y * pixelBytes, memory + static_cast<size_t>(y) * chain.pitch(), pixelBytes);
        std::memcpy(slot->path, path, sizeof path);
        writers().queue();
        return;
    }
    // The reference: converted and written here, in the call.
    writers().finish();
    int error = ENOMEM;
    try {
        ChainFrame frame{&chain, buffer};
        error = writeFrame(path, PngRowSource{chainFrameRows, &frame}, scratch);
    } catch (...) {
        // Out of memory: the frame is counted as not written.
    }
    if (error != 0) reportFailure(path, error);
}

}  // namespace orvex::platform
