// File operations for the files the plug-in reads and writes itself (the
// settings file, snapshots): nothing here waits on a FIFO or a device, nothing
// writes through a link, and every failed write is reported.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace orvex::platform {

enum class ReadResult { kNoFile, kUnreadable, kRead };

// Reads a regular file, or a link to one, into text: at most maxBytes + 1 bytes,
// so that a longer file shows as longer than maxBytes. kNoFile when nothing is
// there (a dangling link included); anything else at the name (a FIFO, a device,
// a folder) or a failed read is kUnreadable, and opening it never waits.
ReadResult readRegularFile(const char* name, size_t maxBytes, std::string* text);

// Calls visit(context, name) for every entry of a folder other than "." and
// "..", opening none of them; false when the folder cannot be listed.
bool listFolder(const char* folder, void (*visit)(void* context, const char* name), void* context);

// A file this process creates and writes whole, or removes.
class NewFile {
public:
    enum class Created { kYes, kNameTaken, kFailed };

    NewFile() = default;
    // A file still open (never finished) is removed.
    ~NewFile() {
        if (file_ != nullptr) discard();
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the file only where no entry of that name exists: a link there,
    // even a dangling one, takes the name as much as a file does (kNameTaken).
    // mode gives the permissions before the process's umask (POSIX only).
    Created create(const char* name, unsigned mode);

    // False once any write has failed; later writes then do nothing.
    bool write(const void* data, size_t size);

    // Gives the file its final permissions (POSIX only; true elsewhere).
    bool setMode(unsigned mode);

    // Flushes and closes the file, with sync forcing it to the disk first; true
    // only when every write, the flush and the close succeeded. The file stays
    // either way: discard removes one that failed.
    bool finish(bool sync);

    // Closes the file if still open and removes it; nothing when none was
    // created. Not for a file that has been renamed since.
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::string name_;
    bool failed_ = false;
};

// Forces a folder's entries (a rename just made in it) to the disk, where the
// platform can; failures are ignored.
void syncFolder(const char* folder);

}  // namespace orvex::platform
