/*
 * Turns the process arguments into one CommandLine, or into an Error carrying a single line of
 * text. parseCommandLine works in two passes: the first splits the arguments into options with
 * their values and positional arguments, the second interprets the options, checks which go
 * together and picks the mode. The parsers for numbers, intervals and moments return nothing on
 * bad text, and parseCommandLine turns that into the message. Problems with the window's file are
 * not errors: they are noted in `ignored` and the window still starts.
 */
#include "engine/commandline.h"

#include "platform/file.h"
#include "platform/system.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#ifndef TARNVIK_VERSION
// Stands in when the build does not define the version.
#define TARNVIK_VERSION "0"
#endif

namespace {

constexpr int maximumInterval = 1'000'000; // units of 100 ms: more than 27 hours

// The limits and defaults quoted here are plain text, separate from the checks in parseCommandLine
// and the initial values in CommandLine, so a change to either has to be repeated here.
constexpr char helpText[] =
    "Usage: tarnvik [options] [FILE]\n"
    "       tarnvik --report FILE [--count N] [options]\n"
    "       tarnvik --report FILE --from TIME [--to TIME]\n"
    "       tarnvik --serve FILE [--listen ADDRESS:PORT] [options]\n"
    "       tarnvik --help | --version\n"
    "Watches whether hosts answer ping.\n"
    "\n"
    "Modes:\n"
    "  (no mode option)        The window. Needs a display; without one it says so and exits\n"
    "                          with status 2.\n"
    "  --report FILE           Without a window: ping every host of FILE in turn and print one CSV\n"
    "                          line per host. Exit status 0 when every host answered, 1 when some\n"
    "                          did not, 2 on bad input, 3 when no ICMP socket could be opened.\n"
    "  --serve FILE            Without a window: ping every host of FILE in turn until stopped\n"
    "                          (SIGTERM or SIGINT) and serve the figures to Prometheus on /metrics.\n"
    "                          SIGHUP rereads FILE. Exit status 0 when stopped, 1 when it could\n"
    "                          not start, 2 on bad input.\n"
    "  -h, --help              Show this help and exit.\n"
    "  -V, --version           Show the version and exit.\n"
    "\n"
    "The window's list: with neither FILE nor --host it reopens the list of the last run (unless\n"
    "the settings say not to keep it). A FILE is an address file (.spl) or a plain list with one\n"
    "host per line and # comments; hosts given with --host are added after it, and without FILE\n"
    "they are the whole list. A FILE that does not exist, or two or more arguments, start an\n"
    "empty list, and the status bar says why.\n"
    "\n"
    "Options:\n"
    "  --interval T            Ping interval for this run: a whole number of 100 ms (1 or more),\n"
    "                          or a time in steps of 100 ms such as 0.5s or 300ms. For --report and\n"
    "                          --serve it is the length of one round over every host.\n"
    "  --size BYTES            Echo message length for this run, in bytes (12 to 1024).\n"
    "  --host HOST             Add HOST to the list for this run; may be given several times.\n"
    "  -4, --ipv4              Ping host names over IPv4 only; IPv6 addresses are not pinged.\n"
    "  -6, --ipv6              Ping host names over IPv6 only; IPv4 addresses are not pinged.\n"
    "                          Without either, a name is pinged at its first address in the\n"
    "                          system's order, or as the settings' \"Names resolve to\" says.\n"
    "  --every-in-turn         The window: ping every host in turn instead of one at random\n"
    "                          (--report and --serve always do).\n"
    "  --verbose               The window: write the debug log to standard error.\n"
    "  --count N               --report: requests per host (default 5).\n"
    "  --from TIME             --report: print each host's history from TIME instead of pinging,\n"
    "                          a CSV line per minute, ten minutes or hour as the history keeps it.\n"
    "                          TIME is a local date or time (2026-12-14, \"2026-12-14 02:00\"), now,\n"
    "                          or a time back (-90m, -2h, -1d, -1w).\n"
    "  --to TIME               --report --from: where the span ends (default now).\n"
    "  --listen ADDRESS:PORT   --serve: where it answers (default 127.0.0.1:9374; port 0 takes a\n"
    "                          free port).\n"
    "An option's value may also follow an equals sign (--interval=5). After -- every argument is\n"
    "a FILE. A bad option or value: one line on standard error and exit status 2.\n"
    "\n"
    "Arguments:\n"
    "  [FILE]                  The window: an address file or host list to load.\n";

// Callers return this at once, so the first problem found is the one reported, and whatever was
// parsed before it is dropped.
CommandLine failure(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.text = std::move(problem);
    return line;
}

// A whole decimal number from `low` to `high`.
std::optional<int> number(std::string_view text, int low, int high) {
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Text left over after the digits ("5x"), a leading blank or plus sign, and a number too large
    // for int are all refused. A minus sign is parsed, so it is the lower bound that keeps
    // negative numbers out.
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

bool isFile(const std::string &path) {
    return platform::pathKind(path) == platform::PathKind::regularFile;
}

// Tries to open the file and get its size; the contents are not looked at.
bool readable(const std::string &path) {
    platform::SequentialFile file(path);
    return file.isOpen() && file.size().has_value();
}

// Names carry no dashes. `takesValue` decides whether the argument after the option is consumed as
// its value.
struct OptionSpec {
    std::string_view name;
    bool takesValue;
};

// An option missing from this table is refused as unknown. The one-letter forms are turned into
// these names before the lookup, so they have no entry of their own.
constexpr OptionSpec options[] = {
    {"help", false},  {"version", false}, {"interval", true}, {"size", true},  {"every-in-turn", false},
    {"host", true},   {"verbose", false}, {"report", true},   {"count", true}, {"serve", true},
    {"listen", true}, {"ipv4", false},    {"ipv6", false},    {"from", true},  {"to", true},
};

} // namespace

// Tries "now", then a time back, then a local date read at fixed positions. `nowS` comes from the
// caller, so two moments parsed with the same value are measured from the same instant.
std::optional<std::int64_t> parseMoment(std::string_view text, std::int64_t nowS) {
    if (text == "now")
        return nowS;
    if (text.size() >= 3 && text.front() == '-') {
        static constexpr std::pair<char, std::int64_t> units[] = {{'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
        for (const auto &[unit, seconds] : units)
            if (text.back() == unit) {
                // Sign and unit are cut off, so "-90m" leaves 90 and the result is nowS - 90 * 60
                // = nowS - 5400. The largest count in weeks makes about 6 * 10^13 seconds, far
                // inside 64 bits.
                const auto count = number(text.substr(1, text.size() - 2), 1, 100'000'000);
                if (!count)
                    return std::nullopt;
                return nowS - *count * seconds;
            }
        return std::nullopt;
    }
    // YYYY-MM-DD, then optionally a blank or T and HH:MM with optionally :SS.
    auto field = [&](std::size_t at, std::size_t length, int low, int high) -> std::optional<int> {
        // Tested first because substr throws when its start lies past the end; a short text thus
        // gives nothing instead of an exception.
        if (at + length > text.size())
            return std::nullopt;
        return number(text.substr(at, length), low, high);
    };
    platform::LocalTime local;
    const auto year = field(0, 4, 1970, 9999);
    const auto month = field(5, 2, 1, 12);
    const auto day = field(8, 2, 1, 31);
    // The order matters: a valid day means the text has at least ten characters, so text[4] and
    // text[7] exist by the time they are read.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    local.year = *year;
    local.month = *month;
    local.day = *day;
    // With a date alone, the time fields of `local` keep their initial values.
    if (text.size() > 10) {
        const auto hour = field(11, 2, 0, 23);
        const auto minute = field(14, 2, 0, 59);
        // Likewise, a valid minute proves that there are 16 characters before text[13] is read.
        if ((text[10] != ' ' && text[10] != 'T') || !hour || !minute || text[13] != ':')
            return std::nullopt;
        local.hour = *hour;
        local.minute = *minute;
        // Past the minutes, only a colon and two digits may follow, which makes exactly 19
        // characters. A lone trailing colon fails because the seconds field is then out of reach.
        if (text.size() > 16) {
            const auto second = field(17, 2, 0, 59);
            if (text[16] != ':' || !second || text.size() != 19)
                return std::nullopt;
            local.second = *second;
        } else if (text.size() != 16) {
            return std::nullopt;
        }
    }
    const auto moment = platform::fromLocalTime(local);
    // A day that does not exist (30 February) comes back as another: refused.
    if (!moment || platform::localTime(*moment).day != local.day)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(moment->time_since_epoch()).count();
}

// The suffix picks the scale and the result is counted in steps of 100 ms: "3" gives 3, "300ms"
// gives 300 * 1 / 100 = 3, and "0.5s" gives 0.5 * 1000 / 100 = 5.
std::optional<int> parseInterval(std::string_view text) {
    std::string_view digits = text;
    double scale = 0; // milliseconds per unit written; 0: steps of 100 ms
    // Has to be tested before the plain "s", since "300ms" ends in that letter too.
    if (digits.size() > 2 && digits.substr(digits.size() - 2) == "ms") {
        scale = 1;
        digits.remove_suffix(2);
    } else if (digits.size() > 1 && digits.back() == 's') {
        scale = 1000;
        digits.remove_suffix(1);
    }
    if (scale == 0)
        return number(digits, 1, maximumInterval);
    // A time: digits with at most one decimal point, no sign, no exponent.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(digits.begin(), digits.end(), '.') > 1 || digits == ".")
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Catches what the character test lets through, such as a number too large for a double.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    const double steps = value * scale / 100.0;
    const double whole = std::round(steps);
    // The tolerance absorbs the rounding of decimal fractions in binary, so "0.3s" is accepted as
    // 3 steps. "0.25s" comes to 2.5 steps and is refused, and so is "0s", which falls below one
    // step.
    if (std::abs(steps - whole) > 1e-6 || whole < 1 || whole > maximumInterval)
        return std::nullopt;
    return static_cast<int>(whole);
}

std::chrono::milliseconds intervalDuration(int interval) {
    if (interval <= 0)
        return std::chrono::milliseconds(0);
    // Widened first, because an int above 21,474,836 times 100 would overflow 32 bits.
    const std::int64_t ms = static_cast<std::int64_t>(interval) * 100;
    // The cap is 2,147,483,647 ms, about 24.8 days. Intervals from parseInterval reach at most
    // 100,000,000 ms and stay below it.
    return std::chrono::milliseconds(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// Syntax problems such as an unknown option or a missing value are returned during the first pass,
// before any option is acted on; so "--help" next to a misspelt option gives the error, not the
// help.
CommandLine parseCommandLine(const std::vector<std::string> &arguments) {
    // The names are views into the constant options table, which outlives this list. The values
    // are copies, since an inline value lasts for one turn of the loop only.
    std::vector<std::pair<std::string_view, std::string>> given; // option name, value
    std::vector<std::string> positional;
    bool onlyPositional = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        // An empty argument and a lone "-" are shorter than two characters and therefore count as
        // files, not as options.
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        std::string_view name = arg;
        // One dash or two are both taken off, so "-interval" is found just like "--interval".
        name.remove_prefix(arg.compare(0, 2, "--") == 0 ? 2 : 1);
        if (name == "h")
            name = "help";
        else if (name == "V")
            name = "version";
        else if (name == "4")
            name = "ipv4";
        else if (name == "6")
            name = "ipv6";
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so the value may contain more of them. "--interval="
        // gives an empty value, which is not the same as a missing one.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            inlineValue = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        }
        const auto spec = std::find_if(std::begin(options), std::end(options),
                                       [&](const OptionSpec &option) { return option.name == name; });
        if (spec == std::end(options))
            return failure("Unknown option '" + std::string(name) + "'.");
        if (!spec->takesValue) {
            if (inlineValue)
                return failure("Unexpected value after '--" + std::string(name) + "'.");
            given.emplace_back(spec->name, std::string());
            continue;
        }
        if (inlineValue) {
            given.emplace_back(spec->name, *inlineValue);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like; otherwise "--from -2h" would be
            // read as two options. The increment keeps the loop from seeing it again.
            given.emplace_back(spec->name, arguments[++i]);
        } else {
            return failure("Missing value after '--" + std::string(name) + "'.");
        }
    }
    // Tells an option that was not given from one given with an empty value, which value() alone
    // cannot do.
    auto isSet = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(), [&](const auto &option) { return option.first == name; });
    };
    // The last of an option given twice counts, as with most programs.
    auto value = [&](std::string_view name) {
        std::string last;
        for (const auto &option : given)
            if (option.first == name)
                last = option.second;
        return last;
    };

    CommandLine line;
    // Help, then version, come before any value is checked, so "--help --size 5" still shows the
    // help.
    if (isSet("help")) {
        line.action = CommandLine::Action::Help;
        line.text = helpText;
        return line;
    }
    if (isSet("version")) {
        line.action = CommandLine::Action::Version;
        line.text = std::string("tarnvik ") + TARNVIK_VERSION + "\n";
        return line;
    }
    if (isSet("interval")) {
        const std::string text = value("interval");
        line.interval = parseInterval(text);
        if (!line.interval)
            return failure("--interval takes a whole number of 100 ms from 1, or a time such as 0.5s or 300ms in "
                           "steps of 100 ms, not \"" +
                           text + "\"");
    }
    if (isSet("size")) {
        // The limits have to match the ones named in the message below.
        line.datalength = number(value("size"), 12, 1024);
        if (!line.datalength)
            return failure("--size takes a length from 12 to 1024 bytes, not \"" + value("size") + "\"");
    }
    line.everyInTurn = isSet("every-in-turn");
    line.verbose = isSet("verbose");
    if (isSet("ipv4") && isSet("ipv6"))
        return failure("-4 and -6 exclude each other");
    line.family = isSet("ipv4") ? 4 : isSet("ipv6") ? 6 : 0;
    // Walks the list itself because value() would give only the last host; this keeps all of them
    // in the order given.
    for (const auto &option : given)
        if (option.first == "host") {
            if (option.second.empty())
                return failure("--host takes a host, not an empty text");
            line.hosts.push_back(option.second);
        }
    if (isSet("count")) {
        const auto n = number(value("count"), 1, 100'000);
        if (!n)
            return failure("--count takes a number from 1, not \"" + value("count") + "\"");
        line.count = *n;
    }
    // Stored as written; the address and port are not checked at this point.
    if (isSet("listen"))
        line.listen = value("listen");

    const bool report = isSet("report");
    const bool serve = isSet("serve");
    // From here on the checks concern combinations: each option that belongs to one mode is
    // refused outside it, not silently dropped.
    if (report && serve)
        return failure("--report and --serve cannot be used together");
    if (isSet("count") && !report)
        return failure("--count goes with --report");
    if (isSet("listen") && !serve)
        return failure("--listen goes with --serve");
    if ((isSet("from") || isSet("to")) && !report)
        return failure("--from and --to go with --report");
    if (isSet("to") && !isSet("from"))
        return failure("--to goes with --from");
    if (isSet("from")) {
        if (isSet("count"))
            return failure("--count pings, --from reads the history: one or the other");
        // The clock is read once for both ends, so "--from -2h --to -1h" spans exactly 3600
        // seconds.
        const std::int64_t nowS =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        line.from = parseMoment(value("from"), nowS);
        // Without --to the span ends at the moment of parsing.
        line.to = isSet("to") ? parseMoment(value("to"), nowS) : std::optional<std::int64_t>(nowS);
        // Names the option to blame, with --from first when both are bad. It is used only once one
        // of them has failed.
        const char *which = !line.from ? "--from" : "--to";
        if (!line.from || !line.to)
            return failure(std::string(which) +
                           " takes a date such as 2026-12-14, a time such as \"2026-12-14 02:00\", "
                           "now, or a time back such as -2h or -1d, not \"" +
                           value(!line.from ? "from" : "to") + "\"");
        // Equal moments are refused as well, since they leave an empty span.
        if (*line.from >= *line.to)
            return failure("--from must come before --to");
    }
    // The console modes return from this block, so the lenient handling of files below applies to
    // the window alone. An unreadable list is an error here.
    if (report || serve) {
        const char *mode = report ? "--report" : "--serve";
        line.action = report ? CommandLine::Action::Report : CommandLine::Action::Serve;
        line.listFile = value(report ? "report" : "serve");
        if (!positional.empty())
            return failure(std::string(mode) + " takes one file and no other argument");
        if (!readable(line.listFile))
            return failure("cannot read " + line.listFile);
        return line;
    }

    // Each failing case fills `ignored` and leaves `files` empty. The last branch also covers no
    // argument at all, where both stay empty; a caller can tell the two apart by `ignored`.
    if (positional.size() > 1)
        line.ignored = std::to_string(positional.size()) + " arguments given, one file expected: started with an "
                                                           "empty list";
    else if (positional.size() == 1 && !isFile(positional.front()))
        line.ignored = positional.front() + " is not a file: started with an empty list";
    else if (positional.size() == 1 && !readable(positional.front()))
        line.ignored = "cannot read " + positional.front() + ": started with an empty list";
    else
        line.files = positional;
    // `action` still has its initial value, Run.
    return line;
}
