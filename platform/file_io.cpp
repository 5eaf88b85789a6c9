/*
 * Wraps the low-level file calls of Windows and POSIX in a few small helpers of the same names, so
 * that the reading and NewFile code above them is mostly shared. Reading opens a descriptor,
 * checks what it refers to and then fills a string with a bounded loop. NewFile goes from create
 * through write and setMode to finish, with name_ outliving the open stream so that discard can
 * still remove a closed file. A failed write is remembered in failed_ until finish reports it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <dirent.h>
#  include <unistd.h>
#endif

namespace orvex::platform {

namespace {

#if defined(_WIN32)
// Windows has no FIFOs or links on a plain path, and no permission bits to speak
// of; it does have text mode, which these files must not be opened in.
constexpr int kReadFlags = _O_RDONLY | _O_BINARY;
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
int openFile(const char* name, int flags, unsigned mode) { return _open(name, flags, mode != 0 ? _S_IREAD | _S_IWRITE : 0); }
int closeFile(int fd) { return _close(fd); }
int readFile(int fd, char* buffer, size_t size) { return _read(fd, buffer, static_cast<unsigned>(size)); }
int syncFile(int fd) { return _commit(fd); }
std::FILE* streamFor(int fd) { return _fdopen(fd, "wb"); }
bool isRegular(int fd) {
    struct _stat64 st;
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
#else
// O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for
// a writer; on a regular file it changes nothing. O_NOCTTY: a terminal does not
// become the process's. O_EXCL with O_CREAT fails on any existing entry, a link
// included, and O_NOFOLLOW says the same once more.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
int openFile(const char* name, int flags, unsigned mode) {
    int fd;
    // A signal can interrupt the open before it completes, which is no failure of the file, so the
    // call is repeated.
    do fd = ::open(name, flags, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    return fd;
}
int closeFile(int fd) { return ::close(fd); }
ssize_t readFile(int fd, char* buffer, size_t size) { return ::read(fd, buffer, size); }
int syncFile(int fd) { return ::fsync(fd); }
std::FILE* streamFor(int fd) { return ::fdopen(fd, "wb"); }
bool isRegular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
#endif

}  // namespace

ReadResult readRegularFile(const char* name, size_t maxBytes, std::string* text) {
    text->clear();
    const int fd = openFile(name, kReadFlags, 0);
    if (fd < 0) return errno == ENOENT ? ReadResult::kNoFile : ReadResult::kUnreadable;
    // The check is made on the open descriptor, not the name, so the file examined is the one read
    // even if the name changes meanwhile.
    if (!isRegular(fd)) {
        closeFile(fd);
        return ReadResult::kUnreadable;
    }
    // With maxBytes 65536 the buffer is 65537 bytes: a file of 65536 ends up at that size, any
    // longer one at 65537.
    text->resize(maxBytes + 1);
    size_t got = 0;
    bool failed = false;
    // One read may return fewer bytes than asked for, so the loop runs until the buffer is full,
    // the file ends or a real error occurs; EINTR just tries again.
    while (got < text->size()) {
        const auto n = readFile(fd, text->data() + got, text->size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    closeFile(fd);
    text->resize(got);
    if (failed) {
        text->clear();
        return ReadResult::kUnreadable;
    }
    return ReadResult::kRead;
}

bool listFolder(const char* folder, void (*visit)(void* context, const char* name), void* context) {
#if defined(_WIN32)
    std::string pattern = std::string(folder) + "\\*";
    _finddata_t entry;
    const intptr_t search = _findfirst(pattern.c_str(), &entry);
    if (search == -1) return false;
    do {
        if (std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0) visit(context, entry.name);
    } while (_findnext(search, &entry) == 0);
    _findclose(search);
    return true;
#else
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(context, entry->d_name);
    ::closedir(dir);
    return true;
#endif
}

NewFile::Created NewFile::create(const char* name, unsigned mode) {
    // Reusing the object removes its previous file, even a finished one, because finish leaves
    // name_ set.
    discard();
    const int fd = openFile(name, kCreateFlags, mode);
    if (fd < 0) return errno == EEXIST ? Created::kNameTaken : Created::kFailed;
    // Set only once the exclusive open has succeeded, so discard cannot remove an entry that was
    // already there.
    name_ = name;
    failed_ = false;
    file_ = streamFor(fd);
    if (file_ == nullptr) {
        // No stream owns the descriptor yet, so discard would not close it; it only removes the
        // new file.
        closeFile(fd);
        discard();
        return Created::kFailed;
    }
    return Created::kYes;
}

bool NewFile::write(const void* data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool NewFile::setMode(unsigned mode) {
#if defined(_WIN32)
    return file_ != nullptr;
#else
    return file_ != nullptr && ::fchmod(fileno(file_), static_cast<mode_t>(mode)) == 0;
#endif
}

bool NewFile::finish(bool sync) {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
    // The flush must come first, as syncing covers only what has left the stdio buffer. With ok on
    // the right, the sync and the close run even after an earlier failure.
    if (sync) ok = syncFile(fileno(file_)) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

void NewFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!name_.empty()) std::remove(name_.c_str());
    // Forgetting the name makes a second discard harmless to a file created there later.
    name_.clear();
}

void syncFolder(const char* folder) {
#if !defined(_WIN32)
    const int fd = openFile(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

}  // namespace orvex::platform
