// Test support for the files the plug-in reads and writes itself: a watchdog
// that runs a call in a child process, so that a call that blocks fails its test
// instead of hanging the suite; a folder on a nearly full file system; and a
// watch on which entries of a folder get opened or renamed into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvex::test {

struct ChildResult {
    bool finished = false;  // false: still running at the limit, and killed
    int exitCode = -1;      // when it finished: 0, unless the child crashed
    std::string output;     // what the body returned
};

// Runs body in a forked child process and waits at most limit for it. The child
// sends back what body returns and ends without running any exit handler, so
// whatever it changes in its own process (mounts, limits, module state) dies
// with it; files it writes outside a private mount stay.
ChildResult runInChild(const std::function<std::string()>& body,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// Makes a folder the current one, with only freeBytes of room left for the files
// written in it. Where the process may mount (root, with a mount namespace of
// its own) the folder becomes a private 2 MiB tmpfs, filled up to that point by
// one file; elsewhere a file-size limit (RLIMIT_FSIZE) makes every write past
// freeBytes fail as a full disk fails it (mayMount false picks that way
// everywhere). Either way the change is for the rest of the process: use it
// only inside runInChild.
class NearlyFullFolder {
public:
    // False when neither way is open; the reason is in method().
    bool enter(const std::filesystem::path& folder, uint64_t freeBytes, bool mayMount = true);
    // Makes room again: the filling file goes (leaving the whole 2 MiB), or the
    // limit is lifted.
    bool freeSpace();
    // "tmpfs", "file-size limit", or why neither worked.
    const std::string& method() const { return method_; }

private:
    std::string method_ = "not entered";
    std::filesystem::path filler_;
};

// Watches one folder (Linux inotify) from construction on: the names of the
// entries in it that were opened, and of those renamed into it. The folder's
// own opening (to list it) is not an entry's.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Reads the events that have arrived since the last call into the lists.
    void collect();

    std::vector<std::string> opened;
    std::vector<std::string> renamedInto;

private:
    int fd_ = -1;
};

}  // namespace orvex::test
