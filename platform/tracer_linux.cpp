#include "platform/tracer.h"

#include "platform/process.h"

#include <climits>
#include <cstdlib>

namespace platform {

namespace {

// Whether the terminal at `path` is xterm or one of its wrappers, which all take "-hold".
bool isXtermFamily(const std::string &path) {
    char resolved[PATH_MAX];
    const std::string real = ::realpath(path.c_str(), resolved) ? resolved : path;
    const std::string name = real.substr(real.rfind('/') + 1);
    return name == "xterm" || name == "uxterm" || name == "lxterm" || name == "koi8rxterm";
}

} // namespace

TracerTools findTracerTools() {
    TracerTools tools;
    tools.terminal = findExecutable("x-terminal-emulator");
    if (tools.terminal.empty())
        tools.terminal = findExecutable("xterm");
    tools.terminalHolds = !tools.terminal.empty() && isXtermFamily(tools.terminal);
    const std::vector<std::string> systemFolders{"/usr/sbin", "/sbin"};
    tools.tracer = findExecutable("traceroute", systemFolders);
    if (tools.tracer.empty())
        tools.tracer = findExecutable("tracepath", systemFolders);
    return tools;
}

TracerCommand tracerCommand(const std::string &entry, const TracerTools &tools) {
    TracerCommand command;
    if (tools.terminal.empty() || tools.tracer.empty())
        return command;
    command.program = tools.terminal;
    // xterm hands the words after "-e" to exec as they are when there is more than one; terminals
    // outside the xterm family close when the trace ends.
    if (tools.terminalHolds)
        command.arguments.push_back("-hold");
    command.arguments.insert(command.arguments.end(), {"-e", tools.tracer, "--", entry});
    return command;
}

TracerCommand tracerCommand(const std::string &entry) {
    return tracerCommand(entry, findTracerTools());
}

bool startTracer(const std::string &entry, std::int64_t *pid) {
    const TracerCommand command = tracerCommand(entry);
    if (command.program.empty())
        return false;
    return startDetached(command.program, command.arguments, pid);
}

} // namespace platform
