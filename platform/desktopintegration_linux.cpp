#include "platform/desktopintegration.h"

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/text.h"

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
constexpr std::chrono::seconds toolTimeLimit{10};

// Every file goes through the atomic writer: an entry is either the old one or the new one.
bool writeFile(const std::string &path, const std::string &content) {
    return static_cast<bool>(replaceFile(path, content));
}

// Largest mimeapps.list that is read; a larger one is left alone.
constexpr std::size_t maximumMimeApps = std::size_t{1} << 20;

// Reads the whole file; a missing file reads as empty. False when something that is not a
// readable regular file stands there, or when it is unreasonably large.
bool readFile(const std::string &path, std::string &content) {
    ReadResult read = readWholeFile(path, maximumMimeApps);
    content = std::move(read.content);
    if (read.status == ReadStatus::missing)
        content.clear();
    return read.status == ReadStatus::ok || read.status == ReadStatus::missing;
}

// Runs `tool folder` from PATH without a shell, its output discarded, and waits at most
// `toolTimeLimit`. Whether it exists, succeeds or has to be stopped does not matter.
void runTool(const char *tool, const std::string &folder) {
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
    const auto deadline = std::chrono::steady_clock::now() + toolTimeLimit;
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

std::string mimePackage() {
    // The weight above the usual 50 makes "*.spl" ours where another type claims it as well.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"" +
           std::string(splType) +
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

std::string associationEntry(const std::string &programPath) {
    // NoDisplay: the entry exists for opening files, not as a menu item.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarnvik\n"
           "Exec=" +
           desktopExecArgument(programPath) +
           " %f\n"
           "MimeType=" +
           std::string(splType) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::string autostartEntry(const std::string &programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarnvik\n"
           "Exec=" +
           desktopExecArgument(programPath) +
           "\n"
           "Terminal=false\n";
}

std::string trimmed(const std::string &text) {
    return std::string(platform::trimmed(text, platform::spaceTabCr));
}

// `content` of a mimeapps.list with the default application of the ".spl" type set to our
// entry; every other line is kept as it is, with its own line end. A line written here ends as
// the line before it (CR LF or LF), and the file ends with a line end only if it did.
std::string withDefaultApplication(const std::string &content) {
    struct Line {
        std::string text; // without its line end
        std::string end;  // "\r\n", "\n", or "" for a last line without one
    };
    std::vector<Line> lines;
    std::string::size_type start = 0;
    while (start < content.size()) {
        const auto end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        const bool crlf = end > start && content[end - 1] == '\r';
        lines.push_back({content.substr(start, end - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = end + 1;
    }
    // The file's own line end: that of its first line that has one.
    std::string lineEnd = "\n";
    for (const Line &line : lines)
        if (!line.end.empty()) {
            lineEnd = line.end;
            break;
        }
    // A line put after `at` ends as that line does. A last line without a line end gets the
    // file's, and the new line is then the last, without one.
    const auto insertAfter = [&lines, &lineEnd](std::size_t at, std::string text) {
        std::string end = at < lines.size() ? lines[at].end : lineEnd;
        if (at < lines.size() && end.empty())
            lines[at].end = lineEnd;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), Line{std::move(text), end});
    };

    const std::string entry = std::string(splType) + "=" + desktopEntryName + ";";
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i].text) == "[Default Applications]") {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        std::size_t last = lines.size() - 1; // wraps for an empty file; then +1 is 0 again
        if (!lines.empty() && !trimmed(lines.back().text).empty())
            insertAfter(last++, "");
        insertAfter(last++, "[Default Applications]");
        insertAfter(last, entry);
    } else {
        std::size_t sectionEnd = header + 1;
        while (sectionEnd < lines.size() && trimmed(lines[sectionEnd].text).rfind('[', 0) != 0)
            ++sectionEnd;
        bool replaced = false;
        std::size_t lastFilled = header;
        for (std::size_t i = header + 1; i < sectionEnd; ++i) {
            const auto equals = lines[i].text.find('=');
            if (equals != std::string::npos && trimmed(lines[i].text.substr(0, equals)) == splType) {
                lines[i].text = entry;
                replaced = true;
            }
            if (!trimmed(lines[i].text).empty())
                lastFilled = i;
        }
        if (!replaced)
            insertAfter(lastFilled, entry);
    }

    std::string result;
    for (const Line &line : lines)
        result += line.text + line.end;
    return result;
}

// Where the type's icon goes in the user's icon theme folder; a scalable picture serves every size.
std::string iconFolder(const std::string &data) {
    return data + "/icons/hicolor/scalable/mimetypes";
}

std::string autostartPath() {
    return userConfigFolder() + "/autostart/" + desktopEntryName;
}

// The program of a desktop entry's Exec key: its first argument, unquoted.
std::string execProgram(const std::string &entry) {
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
// packaged applications/tarnvik.desktop that starts `programPath`: the program is installed.
bool installedAs(const std::string &programPath) {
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
        if (readFile(folder + "/applications/" + desktopEntryName, entry) && !entry.empty() &&
            execProgram(entry) == programPath)
            return true;
    }
    return false;
}

} // namespace

std::string desktopExecArgument(const std::string &argument) {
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

bool registerfiletype(const std::string &programPath) {
    const std::string data = userDataFolder();

    // Installed, the package brings the MIME type and the desktop entry; copies of the user's
    // own would only shadow them (a user entry of the same name hides the menu item), so the
    // ones an earlier portable copy wrote are removed and only the default is set.
    if (installedAs(programPath)) {
        if (::unlink((data + "/mime/packages/tarnvik-spl.xml").c_str()) == 0)
            runTool("update-mime-database", data + "/mime");
        if (::unlink((data + "/applications/" + desktopEntryName).c_str()) == 0)
            runTool("update-desktop-database", data + "/applications");
        ::unlink((iconFolder(data) + "/" + splIconName + ".svg").c_str());
        const std::string config = userConfigFolder();
        std::string content;
        if (!makeFolders(config) || !readFile(config + "/mimeapps.list", content))
            return false;
        return writeFile(config + "/mimeapps.list", withDefaultApplication(content));
    }

    // The icon first, so that the type never names an icon that is not there.
    const std::string icons = iconFolder(data);
    if (!makeFolders(icons) || !writeFile(icons + "/" + splIconName + ".svg", splIconSvg))
        return false;

    const std::string mimeFolder = data + "/mime";
    if (!makeFolders(mimeFolder + "/packages") || !writeFile(mimeFolder + "/packages/tarnvik-spl.xml", mimePackage()))
        return false;
    runTool("update-mime-database", mimeFolder);

    const std::string applications = data + "/applications";
    if (!makeFolders(applications) || !writeFile(applications + "/" + desktopEntryName, associationEntry(programPath)))
        return false;
    runTool("update-desktop-database", applications);

    const std::string config = userConfigFolder();
    const std::string mimeApps = config + "/mimeapps.list";
    std::string content;
    if (!makeFolders(config) || !readFile(mimeApps, content))
        return false;
    // The file is the user's: it is written only when our entry is missing or differs, and then
    // every other line stays byte for byte.
    const std::string updated = withDefaultApplication(content);
    if (updated == content)
        return true;
    return writeFile(mimeApps, updated);
}

bool autostartExists() {
    struct stat info {};
    return ::stat(autostartPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool setAutostart(bool on, const std::string &programPath) {
    if (!on)
        return ::unlink(autostartPath().c_str()) == 0;
    return makeFolders(userConfigFolder() + "/autostart") && writeFile(autostartPath(), autostartEntry(programPath));
}

} // namespace platform
