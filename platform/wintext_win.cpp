/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into messages and errno
 * values. Both conversions call the system twice, first for the size and then to fill a buffer of
 * that size; empty input or a failed size query gives an empty string. errorText sends the
 * system's wide message through narrow. The only lasting state is the remembered result of
 * starting Winsock.
 */
#include "platform/wintext.h"

#include <cerrno>
#include <mutex>
#include <windows.h>
#include <winsock2.h>

namespace platform::win {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return {};
    // The length is passed explicitly, so the size includes no terminator and null characters
    // inside the text are converted too.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(const wchar_t *utf16) {
    if (utf16 == nullptr || *utf16 == L'\0')
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
    // With -1 as length the size counts the terminator: "abc" gives 4, cut back to 3 below, and 1
    // means no text at all.
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

std::string errorText(unsigned long code) {
    wchar_t *buffer = nullptr;
    // The system allocates the message and stores its address in buffer, which is why the
    // pointer's address is cast and LocalFree has to follow. Placeholders such as %1 stay as they
    // are, since no arguments are given.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(buffer) : std::string();
    if (buffer != nullptr)
        ::LocalFree(buffer);
    // "Access is denied." with its line end becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

int errnoOf(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

bool startWinsock() {
    static std::once_flag once;
    static bool started = false;
    // Concurrent callers wait here until started is set. A failed start is remembered and not
    // tried again.
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

} // namespace platform::win
