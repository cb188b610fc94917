#include "platform/file.h"

#include "platform/wintext.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace platform {

namespace {

using win::wide;

FileResult failure(const std::string &path, DWORD code, std::string_view step = {}) {
    FileResult result;
    result.ok = false;
    result.path = path;
    result.error = win::errnoOf(code);
    result.reason = win::errorText(code);
    if (!step.empty())
        result.reason = std::string(step) + ": " + result.reason;
    return result;
}

FileResult failureErrno(const std::string &path, int error, std::string reason) {
    FileResult result;
    result.ok = false;
    result.path = path;
    result.error = error;
    result.reason = std::move(reason);
    return result;
}

// A handle closed when its holder goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle() {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void reset(HANDLE handle) {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    // Closes now; a late write error shows here.
    bool close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

bool isMissing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE;
}

// Where a symbolic link or junction at `path` leads; `path` itself when it is none or cannot
// be followed.
std::string followLinks(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    Handle file(::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return path;
    wchar_t buffer[32768];
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768)
        return path;
    std::wstring final(buffer, length);
    // The name comes as \\?\C:\... or \\?\UNC\server\share\...: plain forms are what callers know.
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        final = L"\\\\" + final.substr(8);
    else if (final.rfind(L"\\\\?\\", 0) == 0)
        final = final.substr(4);
    return win::narrow(final);
}

std::size_t lastSeparator(const std::string &path) {
    return path.find_last_of("/\\");
}

} // namespace

PathKind pathKind(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isMissing(::GetLastError()) ? PathKind::missing : PathKind::other;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::other : PathKind::regularFile;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = lastSeparator(path);
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // "C:\name" lies in the drive's root folder, "C:\", not in "C:" (the drive's current folder).
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

FileResult moveFile(const std::string &from, const std::string &to) {
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failure(from, ::GetLastError(), "rename");
    return {true, from, {}, 0};
}

ReadResult readWholeFile(const std::string &path, std::size_t limit) {
    ReadResult read;
    read.result.path = path;
    // Shared for every kind of access, so that a file another program holds open is still read;
    // backup semantics let a folder open, so that it is told apart from a missing file.
    Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD code = ::GetLastError();
        read.status = isMissing(code) ? ReadStatus::missing : ReadStatus::failed;
        read.result = failure(path, code);
        return read;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &information)) {
        read.result = failureErrno(path, EINVAL, "not a regular file");
        return read;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        read.result = failureErrno(path, EISDIR, "is a folder");
        return read;
    }
    const auto tooLarge = [&] {
        read.status = ReadStatus::tooLarge;
        read.content.clear();
        read.content.shrink_to_fit();
        read.result = failureErrno(path, EFBIG, "larger than " + std::to_string(limit) + " bytes");
        return read;
    };
    const unsigned long long size =
        static_cast<unsigned long long>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    if (size > limit)
        return tooLarge();
    read.content.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            read.result = failure(path, ::GetLastError());
            read.content.clear();
            return read;
        }
        if (n == 0)
            break;
        if (read.content.size() + n > limit)
            return tooLarge();
        read.content.append(buffer, n);
    }
    read.status = ReadStatus::ok;
    return read;
}

FileResult replaceFile(const std::string &path, std::string_view content, const ReplaceOptions &options) {
    // A file reached through a symbolic link is replaced where the link points, so the link stays.
    const std::string target = followLinks(path);
    const std::wstring targetName = wide(target);
    const DWORD attributes = ::GetFileAttributesW(targetName.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (!existed && !isMissing(::GetLastError()))
        return failure(path, ::GetLastError());
    if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failureErrno(path, EISDIR, "is a folder");
    // A read-only file stays as it is, although the folder would allow replacing it.
    if (existed && (attributes & FILE_ATTRIBUTE_READONLY))
        return failure(path, ERROR_ACCESS_DENIED);

    // The temporary file lies beside the target, so the final rename never crosses volumes.
    const std::size_t slash = lastSeparator(target);
    const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    Handle file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = prefix + "." + name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        // Not shared while it is written; made hidden like the dot files of other systems.
        file.reset(::CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                 nullptr));
        if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS)
            return failure(path, ::GetLastError());
    }
    if (!file.valid())
        return failure(path, ::GetLastError());

    const std::wstring temporaryName = wide(temporary);
    const auto abandon = [&](DWORD code, std::string_view step = {}) {
        if (file.valid())
            file.close();
        ::DeleteFileW(temporaryName.c_str());
        return failure(path, code, step);
    };
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr))
            return abandon(::GetLastError());
        if (written == 0)
            return abandon(ERROR_WRITE_FAULT);
        content.remove_prefix(written);
    }
    // Space is only promised once the data is on the disk: a full disk shows here at the
    // latest, before the old file is touched.
    if (options.sync && !::FlushFileBuffers(file.get()))
        return abandon(::GetLastError());
    if (!file.close())
        return abandon(::GetLastError());
    // Windows has no permission bits: a mode without the owner's write bit makes the file
    // read-only; otherwise the file keeps what its folder's access rules give it.
    const bool readOnly = options.mode && !(*options.mode & 0200);
    if (existed) {
        // The old file's attributes, owner and access rules go to the new one.
        if (!::ReplaceFileW(targetName.c_str(), temporaryName.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr))
            return abandon(::GetLastError(), "replace");
    } else if (!::MoveFileExW(temporaryName.c_str(), targetName.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return abandon(::GetLastError(), "rename");
    }
    DWORD finalAttributes = ::GetFileAttributesW(targetName.c_str());
    if (finalAttributes != INVALID_FILE_ATTRIBUTES) {
        finalAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
        if (readOnly)
            finalAttributes |= FILE_ATTRIBUTE_READONLY;
        if (!::SetFileAttributesW(targetName.c_str(), finalAttributes ? finalAttributes : FILE_ATTRIBUTE_NORMAL))
            return failure(path, ::GetLastError(), "attributes");
    }
    FileResult done;
    done.path = path;
    return done;
}

SequentialFile::SequentialFile(const std::string &path)
    : m_fd(::_wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)) {}

SequentialFile::~SequentialFile() {
    if (m_fd >= 0)
        ::_close(m_fd);
}

std::optional<std::size_t> SequentialFile::size() const {
    struct _stat64 info {};
    if (m_fd < 0 || ::_fstat64(m_fd, &info) != 0 || !(info.st_mode & _S_IFREG))
        return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

bool SequentialFile::skip(std::size_t bytes) {
    if (m_fd < 0)
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(m_fd));
    if (::GetFileType(handle) == FILE_TYPE_DISK)
        return ::_lseeki64(m_fd, static_cast<long long>(bytes), SEEK_CUR) >= 0;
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
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        const int n = ::_read(m_fd, buffer + done, chunk);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

MappedFile::MappedFile(const std::string &path) {
    Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK)
        return;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return;
    m_size = static_cast<std::size_t>(size.QuadPart);
    if (m_size == 0) {
        m_open = true;
        return;
    }
    // The view keeps the mapping, and the mapping the file: both handles may go at once.
    Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) {
        m_size = 0;
        return;
    }
    void *bytes = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (bytes == nullptr) {
        m_size = 0;
        return;
    }
    m_data = static_cast<const unsigned char *>(bytes);
    m_open = true;
}

void MappedFile::prepare(std::size_t, std::size_t) const {
    // Pages are mapped as they are first read; Windows 7 has no call to map them ahead.
}

void MappedFile::release(std::size_t offset, std::size_t length) const {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t end = std::min(m_size, offset + length);
    if (m_data == nullptr || offset >= end)
        return;
    // The page of the range's last byte stays unless the range ends there or at the file's end.
    const std::size_t first = offset / page * page;
    const std::size_t stop = end == m_size ? (end + page - 1) / page * page : end / page * page;
    // Unlocking pages that are not locked takes them out of the working set: read again, they
    // are mapped again from the file.
    if (stop > first)
        (void)::VirtualUnlock(const_cast<unsigned char *>(m_data) + first, stop - first);
}

MappedFile::~MappedFile() {
    if (m_data != nullptr)
        ::UnmapViewOfFile(m_data);
}

} // namespace platform
