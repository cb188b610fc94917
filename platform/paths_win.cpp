#include "platform/paths.h"

#include "platform/wintext.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <objbase.h>
#include <shlobj.h>

namespace platform {

namespace {

// A known folder of the current user (FOLDERID_...); empty when the system names none.
std::string knownFolder(REFKNOWNFOLDERID id) {
    wchar_t *path = nullptr;
    std::string folder;
    if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        folder = win::narrow(path);
    ::CoTaskMemFree(path);
    return folder;
}

bool isAbsolute(const std::string &path) {
    // "C:\..." or "C:/...", or a UNC path "\\server\share\...".
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
}

} // namespace

std::string programPath() {
    std::wstring path(260, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return win::narrow(path);
        }
        // The name was cut off: try again with more room.
        path.resize(path.size() * 2);
    }
}

std::string programFolder() {
    const std::string path = programPath();
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::string homeFolder() {
    return knownFolder(FOLDERID_Profile);
}

// The settings roam with the user's profile (%APPDATA%); the data and the state stay on this
// machine (%LOCALAPPDATA%), where the event log and the remembered list are in folders of
// their own names.
std::string userConfigFolder() {
    return knownFolder(FOLDERID_RoamingAppData);
}

std::string userDataFolder() {
    return knownFolder(FOLDERID_LocalAppData);
}

std::string userStateFolder() {
    return knownFolder(FOLDERID_LocalAppData);
}

bool isFile(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(win::wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderWritable(const std::string &path) {
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(win::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Access rules decide, and only trying tells: a file made there and gone again at its close.
    std::string probe = path;
    if (probe.back() != '\\' && probe.back() != '/')
        probe += '\\';
    probe += ".tarnvik-write-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const HANDLE file = ::CreateFileW(win::wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(file);
    return true;
}

bool makeFolders(const std::string &path) {
    if (!isAbsolute(path))
        return false;
    // The drive ("C:\") or the share ("\\server\share\") is there or not; folders start after it.
    std::size_t start = 3;
    if (path[1] != ':') {
        const std::size_t server = path.find_first_of("\\/", 2);
        const std::size_t share = server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
        if (share == std::string::npos)
            return false;
        start = share + 1;
    }
    std::size_t end = start;
    while (end != std::string::npos) {
        end = path.find_first_of("\\/", end + 1);
        const std::string part = path.substr(0, end);
        if (part.size() < start || part.back() == '\\' || part.back() == '/')
            continue;
        const std::wstring name = win::wide(part);
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return false;
            continue;
        }
        if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

} // namespace platform
