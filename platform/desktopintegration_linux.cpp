#include "platform/desktopintegration.h"

#include "platform/file.h"
#include "platform/paths.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

namespace {

// How long each update tool may run before it is stopped.
constexpr std::chrono::seconds tooltimelimit{10};

// Every file goes through the atomic writer: an entry is either the old one or the new one.
bool writefile(const std::string &path, const std::string &content) {
    return static_cast<bool>(replaceFile(path, content));
}

// Largest mimeapps.list that is read; a larger one is left alone.
constexpr std::size_t maximummimeapps = std::size_t{1} << 20;

// Reads the whole file; a missing file reads as empty. False when something that is not a
// readable regular file stands there, or when it is unreasonably large.
bool readfile(const std::string &path, std::string &content) {
    ReadResult read = readWholeFile(path, maximummimeapps);
    content = std::move(read.content);
    if (read.status == ReadStatus::missing)
        content.clear();
    return read.status == ReadStatus::ok || read.status == ReadStatus::missing;
}

// Runs `tool folder` from PATH without a shell, its output discarded, and waits at most
// `tooltimelimit`. Whether it exists, succeeds or has to be stopped does not matter.
void runtool(const char *tool, const std::string &folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string name = tool;
    std::string argument = folder;
    char *argv[] = {name.data(), argument.data(), nullptr};
    pid_t child = -1;
    const int started = ::posix_spawnp(&child, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + tooltimelimit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string mimepackage() {
    // The weight above the usual 50 makes "*.spl" ours where another type claims it as well.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           std::string(spltype) +
           "\">\n"
           "    <comment>spl File</comment>\n"
           "    <sub-class-of type=\"text/plain\"/>\n"
           "    <icon name=\"" +
           std::string(splIconName) +
           "\"/>\n"
           "    <glob pattern=\"*.spl\" weight=\"60\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string associationentry(const std::string &programpath) {
    // NoDisplay: the entry exists for opening files, not as a menu item.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarnvik\n"
           "Exec=" +
           desktopexecargument(programpath) +
           " %f\n"
           "MimeType=" +
           std::string(spltype) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::string autostartentry(const std::string &programpath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarnvik\n"
           "Exec=" +
           desktopexecargument(programpath) +
           "\n"
           "Terminal=false\n";
}

std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// `content` of a mimeapps.list with the default application of the ".spl" type set to our
// entry; every other line is kept as it is.
std::string withdefaultapplication(const std::string &content) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < content.size()) {
        const auto end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }

    const std::string entry = std::string(spltype) + "=" + desktopentryname + ";";
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) == "[Default Applications]") {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        if (!lines.empty() && !trimmed(lines.back()).empty())
            lines.emplace_back();
        lines.emplace_back("[Default Applications]");
        lines.push_back(entry);
    } else {
        std::size_t sectionend = header + 1;
        while (sectionend < lines.size() && trimmed(lines[sectionend]).rfind('[', 0) != 0)
            ++sectionend;
        bool replaced = false;
        std::size_t lastfilled = header;
        for (std::size_t i = header + 1; i < sectionend; ++i) {
            const auto equals = lines[i].find('=');
            if (equals != std::string::npos && trimmed(lines[i].substr(0, equals)) == spltype) {
                lines[i] = entry;
                replaced = true;
            }
            if (!trimmed(lines[i]).empty())
                lastfilled = i;
        }
        if (!replaced)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastfilled + 1), entry);
    }

    std::string result;
    for (const std::string &line : lines)
        result += line + "\n";
    return result;
}

// Where the type's icon goes in the user's icon theme folder; a scalable picture serves every size.
std::string iconfolder(const std::string &data) {
    return data + "/icons/hicolor/scalable/mimetypes";
}

std::string autostartpath() {
    return userconfigfolder() + "/autostart/" + desktopentryname;
}

// The program of a desktop entry's Exec key: its first argument, unquoted.
std::string execprogram(const std::string &entry) {
    std::string::size_type start = 0;
    while (start < entry.size()) {
        const auto end = entry.find('\n', start);
        const std::string line = trimmed(entry.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? entry.size() : end + 1;
        if (line.rfind("Exec=", 0) != 0)
            continue;
        const std::string value = trimmed(line.substr(5));
        if (!value.empty() && value.front() == '"') {
            const auto close = value.find('"', 1);
            return close == std::string::npos ? "" : value.substr(1, close - 1);
        }
        return value.substr(0, value.find(' '));
    }
    return "";
}

// True when a system data folder ($XDG_DATA_DIRS, else /usr/local/share:/usr/share) holds a
// packaged applications/tarnvik.desktop that starts `programpath`: the program is installed.
bool installedas(const std::string &programpath) {
    const char *value = std::getenv("XDG_DATA_DIRS");
    const std::string folders = value && value[0] ? value : "/usr/local/share:/usr/share";
    std::string::size_type start = 0;
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? folders.size() + 1 : end + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string entry;
        if (readfile(folder + "/applications/" + desktopentryname, entry) && !entry.empty() &&
            execprogram(entry) == programpath)
            return true;
    }
    return false;
}

} // namespace

std::string desktopexecargument(const std::string &argument) {
    // The quoting rule of the Exec key first, then the escapes of string values on top of it,
    // since readers undo the string escapes before they split the arguments.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    std::string value;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool registerfiletype(const std::string &programpath) {
    const std::string data = userdatafolder();

    // Installed, the package brings the MIME type and the desktop entry; copies of the user's
    // own would only shadow them (a user entry of the same name hides the menu item), so the
    // ones an earlier portable copy wrote are removed and only the default is set.
    if (installedas(programpath)) {
        if (::unlink((data + "/mime/packages/tarnvik-spl.xml").c_str()) == 0)
            runtool("update-mime-database", data + "/mime");
        if (::unlink((data + "/applications/" + desktopentryname).c_str()) == 0)
            runtool("update-desktop-database", data + "/applications");
        ::unlink((iconfolder(data) + "/" + splIconName + ".svg").c_str());
        const std::string config = userconfigfolder();
        std::string content;
        if (!makefolders(config) || !readfile(config + "/mimeapps.list", content))
            return false;
        return writefile(config + "/mimeapps.list", withdefaultapplication(content));
    }

    // The icon first, so that the type never names an icon that is not there.
    const std::string icons = iconfolder(data);
    if (!makefolders(icons) || !writefile(icons + "/" + splIconName + ".svg", splIconSvg))
        return false;

    const std::string mimefolder = data + "/mime";
    if (!makefolders(mimefolder + "/packages") || !writefile(mimefolder + "/packages/tarnvik-spl.xml", mimepackage()))
        return false;
    runtool("update-mime-database", mimefolder);

    const std::string applications = data + "/applications";
    if (!makefolders(applications) || !writefile(applications + "/" + desktopentryname, associationentry(programpath)))
        return false;
    runtool("update-desktop-database", applications);

    const std::string config = userconfigfolder();
    const std::string mimeapps = config + "/mimeapps.list";
    std::string content;
    if (!makefolders(config) || !readfile(mimeapps, content))
        return false;
    // The file is the user's: it is written only when our entry is missing or differs, and then
    // every other line stays byte for byte.
    const std::string updated = withdefaultapplication(content);
    if (updated == content || (!content.empty() && content.back() != '\n' && updated == content + "\n"))
        return true;
    return writefile(mimeapps, updated);
}

bool autostartexists() {
    struct stat info {};
    return ::stat(autostartpath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool setautostart(bool on, const std::string &programpath) {
    if (!on)
        return ::unlink(autostartpath().c_str()) == 0;
    return makefolders(userconfigfolder() + "/autostart") && writefile(autostartpath(), autostartentry(programpath));
}

} // namespace platform
