/*
 * Runs test bodies in a forked child and creates file faults for them on Linux. The text a body
 * returns travels through a pipe that the parent keeps emptying while it polls for the child's
 * end, so a long text cannot fill the pipe and block the child. NearlyFullFolder changes
 * process-wide state, so enter belongs inside such a child and comes before freeSpace. FolderWatch
 * lets the kernel queue events from construction on and sorts them into its lists when collect is
 * called.
 */
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace orvex::test {

namespace {

constexpr uint64_t kTmpfsBytes = 2u << 20;

// A write may take only part of the data, so the loop goes on from where the last one stopped.
// Interruption by a signal is retried; any other failure ends it with false.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there without waiting; false once the writer has closed.
bool drain(int fd, std::string* out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0;  // EAGAIN: open but empty
    }
}

}  // namespace

ChildResult runInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    ChildResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    // Buffered stdio text would otherwise be copied into the child, which could print it a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        result.output = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        try {
            text = body();
        } catch (...) {
            // An exception must not leave this block: it would unwind into the caller and leave a
            // second copy of the test program running.
            text = "exception";
        }
        writeAll(fds[1], text.data(), text.size());
        ::_exit(0);
    }

    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    bool open = true;
    // WNOHANG gives 0 while the child runs. Each turn then pauses for about 10 ms at most, so the
    // limit is noticed soon after it passes.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(fds[0]);
            return result;
        }
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            ::poll(&p, 1, 10);
            // At end of file poll would return at once on every turn, so open turns false and the
            // loop sleeps instead.
            open = drain(fds[0], &result.output);
        } else {
            ::usleep(10000);
        }
    }
    // The child may write and exit between the last drain and waitpid, so the rest is fetched
    // here.
    if (open) drain(fds[0], &result.output);
    ::close(fds[0]);
    result.finished = true;
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool NearlyFullFolder::enter(const std::filesystem::path& folder, uint64_t freeBytes, bool mayMount) {
    const std::string where = folder.string();
    // A mount namespace of our own, with nothing propagating back out, so the
    // tmpfs vanishes with this process.
    if (mayMount && ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") == 0) {
        // The current folder may be the one mounted over: enter the mount.
        if (::chdir(where.c_str()) != 0) {
            method_ = "chdir into the tmpfs failed";
            return false;
        }
        filler_ = folder / "filler";
        const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // With freeBytes 4096 the filler takes 2097152 - 4096 = 2093056 bytes. freeBytes must not
        // exceed kTmpfsBytes, because the subtraction is unsigned.
        std::string zeros(kTmpfsBytes - freeBytes, '\0');
        const bool filled = fd >= 0 && writeAll(fd, zeros.data(), zeros.size());
        if (fd >= 0) ::close(fd);
        if (!filled) {
            method_ = "filling the tmpfs failed";
            return false;
        }
        method_ = "tmpfs";
        return true;
    }

    if (::chdir(where.c_str()) != 0) {
        method_ = "chdir failed";
        return false;
    }
    // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit size{};
    if (::getrlimit(RLIMIT_FSIZE, &size) != 0) {
        method_ = "getrlimit failed";
        return false;
    }
    // Only the soft limit drops. The hard one stays, which lets freeSpace raise the soft limit
    // again without privileges.
    size.rlim_cur = static_cast<rlim_t>(freeBytes);
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) {
        method_ = "setrlimit failed";
        return false;
    }
    method_ = "file-size limit";
    return true;
}

bool NearlyFullFolder::freeSpace() {
    // filler_ is set only on the tmpfs way, so an empty path means the size limit is in use.
    if (!filler_.empty()) return ::unlink(filler_.c_str()) == 0;
    rlimit size{};
    if (::getrlimit(RLIMIT_FSIZE, &size) != 0) return false;
    size.rlim_cur = size.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &size) == 0;
}

FolderWatch::FolderWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    if (::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::collect() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue ends the loop with an error return.
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events about the folder itself carry no name.
            if (event->len > 0) {
                const std::string name(event->name);
                if (event->mask & IN_OPEN) opened.push_back(name);
                if (event->mask & IN_MOVED_TO) renamedInto.push_back(name);
            }
            // Records vary in length, and len includes the NUL padding after the name: a 16-byte
            // header with len 16 moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace orvex::test
