#include "platform/process.h"

#include "platform/text.h"
#include "platform/wintext.h"

#include <cstdlib>
#include <windows.h>

namespace platform {

namespace {

// The endings that make a file a program, from PATHEXT as cmd.exe reads it.
std::vector<std::string> programEndings() {
    const char *variable = std::getenv("PATHEXT");
    const std::string list = variable && *variable ? variable : ".COM;.EXE;.BAT;.CMD";
    std::vector<std::string> endings;
    std::string::size_type start = 0;
    while (start <= list.size()) {
        auto end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            endings.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return endings;
}

bool isAbsolute(const std::string &path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
}

// One argument as the C runtime's command-line reader splits it back out: quoted when it is
// empty or holds a blank or a quote, with backslashes doubled before a quote.
std::wstring quoted(const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            text.append(backslashes * 2 + 1, L'\\');
        else
            text.append(backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    text += L'"';
    return text;
}

} // namespace

bool isExecutable(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(win::wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Windows runs a file by its ending, not by a permission bit.
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("\\/");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ending = path.substr(dot);
    for (const std::string &known : programEndings())
        if (equalsIgnoringCase(ending, known))
            return true;
    return false;
}

std::string findExecutable(const std::string &name, const std::vector<std::string> &extraFolders) {
    std::vector<std::string> folders;
    const char *path = std::getenv("PATH");
    const std::string list = path ? path : "";
    std::string::size_type start = 0;
    while (start <= list.size()) {
        auto end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string folder = list.substr(start, end - start);
        // Relative folders would make the choice depend on the current folder; they are skipped.
        if (isAbsolute(folder))
            folders.push_back(folder);
        start = end + 1;
    }
    folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
    const std::vector<std::string> endings = programEndings();
    for (const std::string &folder : folders) {
        const std::string candidate = folder + "\\" + name;
        if (isExecutable(candidate))
            return candidate;
        for (const std::string &ending : endings)
            if (isExecutable(candidate + ending))
                return candidate + ending;
    }
    return "";
}

bool startDetached(const std::string &program, const std::vector<std::string> &arguments, std::int64_t *pid) {
    const std::wstring application = win::wide(program);
    std::wstring line = quoted(application);
    for (const std::string &argument : arguments)
        line += L" " + quoted(win::wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handle of this program goes with it; no console of ours, and a process group of its own
    // so that Ctrl+C here does not reach it.
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                          &startup, &process))
        return false;
    if (pid)
        *pid = static_cast<std::int64_t>(process.dwProcessId);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
