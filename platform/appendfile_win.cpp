#include "platform/appendfile.h"

#include "platform/paths.h"
#include "platform/wintext.h"

#include <windows.h>

namespace platform {

namespace {

bool fail(std::string *reason, const std::string &what, DWORD code) {
    if (reason)
        *reason = what + ": " + win::errorText(code);
    return false;
}

} // namespace

bool appendToFile(const std::string &path, std::string_view bytes, std::string_view header, std::string *reason,
                  bool sync) {
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash > 2 && !makeFolders(path.substr(0, slash)))
        return fail(reason, path, ::GetLastError());
    const std::wstring name = win::wide(path);
    // Others may read the log meanwhile; only this call writes it. Windows has no mode 0600: the
    // file takes its folder's access rules, which in the user's profile are the user's.
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(reason, path, ::GetLastError());
    const bool made = ::GetLastError() != ERROR_ALREADY_EXISTS;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || !::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        return fail(reason, path, code);
    }
    std::string text;
    if (size.QuadPart == 0)
        text.append(header);
    text.append(bytes);
    // One write, so that a line is never split by another writer's line.
    DWORD written = 0;
    bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && (!sync || ::FlushFileBuffers(file));
    DWORD code = ok ? 0 : ::GetLastError();
    if (!ok && code == 0)
        code = ERROR_HANDLE_DISK_FULL; // a short write: the disk took what fitted
    // A failed append takes back what it wrote: a part of a line would join the next line.
    if (!ok && ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN))
        ::SetEndOfFile(file);
    if (!::CloseHandle(file) && ok) {
        ok = false;
        code = ::GetLastError();
    }
    if (!ok) {
        // A file this call made, and could not fill, is not left behind empty.
        if (made && size.QuadPart == 0)
            ::DeleteFileW(name.c_str());
        return fail(reason, path, code);
    }
    return true;
}

} // namespace platform
