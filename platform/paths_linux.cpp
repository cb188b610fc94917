/*
 * Answers path questions from the environment, /proc and file-system calls. The three per-user
 * folders share one rule: an absolute XDG variable wins, otherwise a fixed suffix is added to the
 * home folder. The program's folder is cut from its full path, so it is empty whenever that path
 * is.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string xdgFolder(const char *variable, const char *fallback) {
    const char *value = std::getenv(variable);
    // An empty value fails this test too, since its first character is the terminator.
    if (value && value[0] == '/')
        return value;
    return homeFolder() + "/" + fallback;
}

} // namespace

std::string programPath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        // readlink neither terminates the text nor reports a cut, so only a count below the
        // buffer's size proves the path whole: 256 bytes into 256 lead to another try with 512.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        // The name may have been cut off: try again with more room.
        path.resize(path.size() * 2);
    }
}

std::string programFolder() {
    const std::string path = programPath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::string homeFolder() {
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd *user = ::getpwuid(::getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

std::string userConfigFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string userDataFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string userStateFolder() {
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

bool isFile(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool folderWritable(const std::string &path) {
    // Creating an entry in a folder takes search permission as well as write permission, hence
    // both bits.
    return !path.empty() && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool makeFolders(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return false;
    std::string::size_type end = 0;
    while (end != std::string::npos) {
        // Searching from end + 1 steps over the leading slash. "/a//b" yields "/a", then "/a/",
        // which is skipped for its trailing slash, then "/a//b" when no slash is left.
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (part.empty() || part.back() == '/')
            continue;
        struct stat info {};
        if (::stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace platform
