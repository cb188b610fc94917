#include "platform/appendfile.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool fail(std::string *reason, const std::string &what) {
    if (reason)
        *reason = what + ": " + std::strerror(errno);
    return false;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

bool appendToFile(const std::string &path, std::string_view bytes, std::string_view header, std::string *reason,
                  bool sync) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash)))
        return fail(reason, path);
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(reason, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail(reason, path);
    }
    std::string text;
    if (info.st_size == 0)
        text.append(header);
    text.append(bytes);
    // One write, so that a line is never split by another writer's line.
    bool ok = writeAll(fd, text) && (!sync || ::fsync(fd) == 0);
    int error = errno;
    // A failed append takes back what it wrote: a part of a line (a full disk takes what fits)
    // would join the next line written.
    if (!ok)
        (void)!::ftruncate(fd, info.st_size);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
        (void)!::truncate(path.c_str(), info.st_size);
    }
    if (!ok) {
        // A file this call made, and could not fill, is not left behind empty.
        if (!existed && info.st_size == 0)
            ::unlink(path.c_str());
        errno = error;
        return fail(reason, path);
    }
    return true;
}

} // namespace platform
