#include "platform/file.h"

#include "platform/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

FileResult failure(const std::string &path, int error, std::string_view step = {}) {
    FileResult result;
    result.ok = false;
    result.path = path;
    result.error = error;
    result.reason = std::strerror(error);
    if (!step.empty())
        result.reason = std::string(step) + ": " + result.reason;
    return result;
}

// The process's umask, read without changing it (umask() would, for a moment, for every thread).
mode_t currentUmask() {
    Descriptor fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
        if (n > 0) {
            buffer[n] = '\0';
            if (const char *at = std::strstr(buffer, "\nUmask:"))
                return static_cast<mode_t>(std::strtol(at + 7, nullptr, 8)) & 0777;
        }
    }
    return 022;
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

PathKind pathKind(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
    return S_ISREG(status.st_mode) ? PathKind::regularFile : PathKind::other;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileResult moveFile(const std::string &from, const std::string &to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return failure(from, errno, "rename");
    return {true, from, {}, 0};
}

ReadResult readWholeFile(const std::string &path, std::size_t limit) {
    ReadResult read;
    read.result.path = path;
    // Non-blocking, so that a pipe in the file's place cannot hang the caller.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        read.status = error == ENOENT || error == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
        read.result = failure(path, error);
        return read;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        read.result = failure(path, errno);
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.result = failure(path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return read;
    }
    const auto tooLarge = [&] {
        read.status = ReadStatus::tooLarge;
        read.content.clear();
        read.content.shrink_to_fit();
        read.result = failure(path, EFBIG);
        read.result.reason = "larger than " + std::to_string(limit) + " bytes";
        return read;
    };
    if (static_cast<unsigned long long>(status.st_size) > limit)
        return tooLarge();
    read.content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            read.result = failure(path, errno);
            read.content.clear();
            return read;
        }
        if (n == 0)
            break;
        if (read.content.size() + static_cast<std::size_t>(n) > limit)
            return tooLarge();
        read.content.append(buffer, static_cast<std::size_t>(n));
    }
    read.status = ReadStatus::ok;
    return read;
}

FileResult replaceFile(const std::string &path, std::string_view content, const ReplaceOptions &options) {
    std::string target = path;
    struct stat status {};
    // A file reached through a symbolic link is replaced where the link points, so the link stays.
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (resolved)
            target = resolved.get();
    }
    const bool existed = ::stat(target.c_str(), &status) == 0;
    if (existed && !S_ISREG(status.st_mode))
        return failure(path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    // A file made read-only stays as it is, although the folder would allow replacing it.
    if (existed && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return failure(path, errno);

    const std::string folder = folderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + name + ".XXXXXX";
    // mkostemp creates the file with mode 0600: the content is never open to others meanwhile.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return failure(path, errno);

    const auto abandon = [&](int error, std::string_view step = {}) {
        ::unlink(temporary.c_str());
        return failure(path, error, step);
    };
    if (const int error = writeAll(fd.get(), content))
        return abandon(error);
    if (existed && (status.st_uid != ::geteuid() || status.st_gid != ::getegid())) {
        // Only root may give a file away; for anyone else the file becomes theirs.
        (void)::fchown(fd.get(), status.st_uid, status.st_gid);
    }
    const mode_t mode = options.mode ? static_cast<mode_t>(*options.mode & 07777)
                        : existed    ? status.st_mode & 07777
                                     : 0666 & ~currentUmask();
    if (::fchmod(fd.get(), mode) != 0)
        return abandon(errno);
    // Space is only promised once the data is on the disk: a full file system shows here at
    // the latest, before the old file is touched.
    if (options.sync && ::fsync(fd.get()) != 0)
        return abandon(errno);
    if (!fd.close())
        return abandon(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return abandon(errno);
    if (!options.sync)
        return FileResult{true, path, {}, 0};
    // The rename itself is made durable by syncing the folder that holds the name.
    Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0 && ::fsync(folderFd.get()) != 0 && errno != EINVAL)
        return failure(path, errno, "sync folder");
    FileResult done;
    done.path = path;
    return done;
}

SequentialFile::SequentialFile(const std::string &path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

SequentialFile::~SequentialFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::size_t> SequentialFile::size() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

bool SequentialFile::skip(std::size_t bytes) {
    if (m_fd < 0)
        return false;
    if (::lseek(m_fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0)
        return true;
    if (errno != ESPIPE)
        return false;
    // A pipe cannot seek: what is skipped is read and dropped. Its end comes early.
    unsigned char dropped[4096];
    while (bytes > 0) {
        const long long n = read(dropped, std::min(bytes, sizeof dropped));
        if (n <= 0)
            return n == 0;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

long long SequentialFile::read(unsigned char *buffer, std::size_t size) {
    if (m_fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(m_fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

MappedFile::MappedFile(const std::string &path) {
    // Looked at before opening: opening a pipe would wait for its writer, and whatever reads
    // it next would miss what was written meanwhile.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_size = static_cast<std::size_t>(info.st_size);
        if (m_size == 0) {
            m_open = true;
        } else {
            // Pages are mapped as the reader asks (prepare), not all at once: the whole file
            // would count as the program's memory for as long as it is mapped.
            void *bytes = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes != MAP_FAILED) {
                m_data = static_cast<const unsigned char *>(bytes);
                m_open = true;
            } else {
                m_size = 0;
            }
        }
    }
    ::close(fd);
}

namespace {

// The pages holding bytes [offset, offset + length) of a mapping of `size` bytes, as (start,
// length) from the mapping's start; without `last`, the page of its end only when the range
// ends there or at the file's end, so bytes after the range keep their page.
std::pair<std::size_t, std::size_t> pagesOf(std::size_t offset, std::size_t length, std::size_t size, bool last) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(size, offset + length);
    if (offset >= end)
        return {0, 0};
    const std::size_t first = offset / page * page;
    const std::size_t stop = last || end == size ? (end + page - 1) / page * page : end / page * page;
    return stop > first ? std::make_pair(first, stop - first) : std::make_pair(std::size_t{0}, std::size_t{0});
}

} // namespace

void MappedFile::prepare(std::size_t offset, std::size_t length) const {
    const auto [start, bytes] = pagesOf(offset, length, m_size, true);
    if (bytes > 0)
        (void)::madvise(const_cast<unsigned char *>(m_data) + start, bytes, MADV_POPULATE_READ);
}

void MappedFile::release(std::size_t offset, std::size_t length) const {
    const auto [start, bytes] = pagesOf(offset, length, m_size, false);
    if (bytes > 0)
        (void)::madvise(const_cast<unsigned char *>(m_data) + start, bytes, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (m_data != nullptr)
        ::munmap(const_cast<unsigned char *>(m_data), m_size);
}

} // namespace platform
