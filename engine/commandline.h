#pragma once

// The program's command line, for every mode: the window, --report and --serve read the same
// options with the same meaning.
//
//   tarnvik [--interval T] [--size BYTES] [--every-in-turn] [--verbose] [-4|-6] [--host HOST]... [FILE]
//   tarnvik --report FILE [--count N] [--interval T] [--size BYTES] [--host HOST]...
//   tarnvik --report FILE --from TIME [--to TIME] [--host HOST]...
//   tarnvik --serve FILE [--listen ADDRESS:PORT] [--interval T] [--size BYTES] [--host HOST]...
//   tarnvik --help | --version
//
// Needs no display and no Qt: the console modes are parsed before anything else starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
    enum class Action { Run, Help, Version, Report, Serve, Error };
    Action action = Action::Run;
    std::string text; // the help or version text, or the one-line problem for Error

    // The window: at most one existing file to load; hosts named with --host, in order (every
    // mode adds them to its list).
    std::vector<std::string> files;
    std::vector<std::string> hosts;
    // Arguments that name no file to load (a path that does not exist, or two or more
    // arguments): the window starts with an empty list and says why in this line.
    std::string ignored;

    std::optional<int> interval;   // units of 100 ms, 1 or more
    std::optional<int> datalength; // bytes of the echo message
    bool everyInTurn = false;      // the window pings every host in turn instead of at random
    bool verbose = false;
    int family = 0; // -4 or -6: 4 or 6, the one family names are pinged over; 0 for either

    std::string listFile;                  // --report FILE or --serve FILE
    int count = 5;                         // --report: requests per host
    std::string listen = "127.0.0.1:9374"; // --serve: where the metrics are served
    // --report --from/--to: the span of the history to print instead of pinging, in seconds
    // since 1970; `to` is the moment of parsing when only --from is given.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
};

// `arguments` as the process got them, the program first. Exactly one argument naming an
// existing file loads that file; a path that does not exist, or two or more arguments, start
// the window with an empty list (`ignored` says why).
CommandLine parseCommandLine(const std::vector<std::string> &arguments);

// An interval as the command line takes it: a whole number of 100 ms steps ("3"), or a time
// with its unit in steps of 100 ms ("0.5s", "300ms"). Units of 100 ms, or nothing when the
// text is none of these.
std::optional<int> parseInterval(std::string_view text);

// A moment as --from and --to take it, in seconds since 1970: a local date ("2026-12-14"), a
// local date and time ("2026-12-14 02:00", "2026-12-14T02:00:30"), "now", or a time back from
// `nowS` ("-90m", "-2h", "-1d", "-1w"). Nothing when the text is none of these.
std::optional<std::int64_t> parseMoment(std::string_view text, std::int64_t nowS);

// The one conversion of the settings' interval (units of 100 ms) into time, kept within what
// a 32-bit signed millisecond count holds. 0 or less is no wait at all.
std::chrono::milliseconds intervalDuration(int interval);
