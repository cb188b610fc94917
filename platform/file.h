#pragma once

// Whole-file reading with a size bound, and replacing a file so that it holds either its old
// content or the new one, never a part of either.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a read or write came to. `reason` is the system's text for the failure (for example
// "No space left on device"); `what()` joins the file's name and the reason for a message.
struct FileResult {
    bool ok = true;
    std::string path;
    std::string reason;
    int error = 0; // errno of the failure, 0 on success

    explicit operator bool() const { return ok; }
    std::string what() const { return path + ": " + reason; }
};

enum class ReadStatus { ok, missing, tooLarge, failed };

struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    std::string content;
    FileResult result;
};

// Reads the whole regular file at `path`, refusing one larger than `limit` bytes before
// reading any of it (and again if it grows while being read). A missing file is `missing`;
// a folder, a pipe or a device is `failed`.
ReadResult readWholeFile(const std::string &path, std::size_t limit);

struct ReplaceOptions {
    // The mode the file gets; without one, an existing file keeps its mode and a new one gets
    // 0666 less the process's umask.
    std::optional<unsigned> mode; // permission bits, such as 0600
    // False for files only watched while the program runs (the test hooks' files): still
    // whole or absent, but the disk is not waited for.
    bool sync = true;
};

// Replaces the file at `path` with `content`: written to a temporary file in the same folder,
// every write, the sync and the close checked, then renamed over the old file and the folder
// synced. On any failure the old file (or its absence) stays as it was, the temporary file is
// removed, and the result names the file and the reason. An existing file that its owner may
// not write (read-only, immutable) is refused. A symbolic link is followed: the file it points
// to is replaced.
FileResult replaceFile(const std::string &path, std::string_view content, const ReplaceOptions &options = {});

enum class PathKind { missing, regularFile, other };
// What `path` names, following symbolic links: nothing, a regular file, or something else (a
// folder, a pipe, a device, or a path that cannot be examined).
PathKind pathKind(const std::string &path);

// The folder part of `path` ("." when it has none).
std::string folderOf(const std::string &path);

// Gives the file at `from` the name `to` in the same file system, replacing a file of that
// name; for setting a damaged file aside under a name of its own.
FileResult moveFile(const std::string &from, const std::string &to);

// A file read from its start to its end in pieces, for files too large to hold whole.
class SequentialFile {
public:
    explicit SequentialFile(const std::string &path);
    ~SequentialFile();
    SequentialFile(const SequentialFile &) = delete;
    SequentialFile &operator=(const SequentialFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The size of a regular file; nothing for anything else.
    std::optional<std::size_t> size() const;
    // Moves `bytes` forward, in a pipe by reading them; false when that fails. Ending
    // early in a pipe is no failure: the next read finds the end.
    bool skip(std::size_t bytes);
    // Fills `buffer` as far as the file allows; the bytes read, or -1 on failure.
    long long read(unsigned char *buffer, std::size_t size);

private:
    int m_fd = -1;
};

// A regular file's bytes mapped read-only into memory, read in place without a copy. Only for
// files nobody shortens while they are mapped (a shortened file faults on reading past its
// new end). Anything that cannot be mapped (a folder, a pipe, a device) is not open; an empty
// file is open with no bytes.
class MappedFile {
public:
    explicit MappedFile(const std::string &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool isOpen() const { return m_open; }
    const unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // Maps the pages of bytes [offset, offset + length) at once, before they are read; where
    // the system cannot, each page is mapped when first read.
    void prepare(std::size_t offset, std::size_t length) const;
    // Gives back the pages of bytes [offset, offset + length) once they have been read (the
    // page of its last byte only when no byte after the range shares it), so a file read once
    // from start to end holds only the pages being read. They stay readable: reading them
    // again maps them again.
    void release(std::size_t offset, std::size_t length) const;

private:
    bool m_open = false;
    const unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace platform
