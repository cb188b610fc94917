#pragma once

// Tracing the route to an entry: the system's route tracer (traceroute, else tracepath) in a
// terminal window (x-terminal-emulator, else xterm). The entry is handed over as one argument
// after "--" and no shell ever reads it, so no entry can run a command or become an option.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A program and its arguments, started as they are (argv[0] is the program itself).
struct TracerCommand {
    std::string program;                // full path of the terminal; empty when nothing can trace
    std::vector<std::string> arguments; // the terminal's arguments, the tracer's after "-e"
};

// The programs that a trace needs, as found on this system.
struct TracerTools {
    std::string terminal;       // full path of the terminal program; empty when there is none
    bool terminalHolds = false; // the terminal takes "-hold" and stays open after the trace
    std::string tracer;         // full path of traceroute or tracepath; empty when there is none
};

// Looks for x-terminal-emulator, else xterm, on PATH, and for traceroute, else tracepath, on
// PATH and then in /usr/sbin and /sbin (where traceroute lives but a user's PATH may not reach).
// The terminal holds when it is, after following links, one of the xterm family.
TracerTools findTracerTools();

// The command that traces `entry` with `tools`: terminal [-hold] -e tracer -- entry. An empty
// program when a terminal or a tracer is missing.
TracerCommand tracerCommand(const std::string &entry, const TracerTools &tools);

// The same with the tools found on this system.
TracerCommand tracerCommand(const std::string &entry);

// Starts tracerCommand(entry) as a process of its own, detached from this one, without a shell.
// Returns false when nothing can trace or the program cannot be started; `pid` receives the
// started process's id.
bool startTracer(const std::string &entry, std::int64_t *pid = nullptr);

} // namespace platform
