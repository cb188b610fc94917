#pragma once

// `tarnvik --report FILE --count N`: pings every host of a list N times in turn without a
// window and prints the export's CSV lines, a header first, to `out`.

#include "engine/commandline.h"
#include "probe/prober.h"

#include <cstdio>
#include <string>
#include <vector>

// The list is the file's hosts and those given with --host; --interval is the length of one
// round, --size the echo data length, each else the settings'. Exit status: 0 when every host
// answered at least once, 1 when some did not (or did not resolve), 2 when the file cannot be
// read or holds no host, 3 when no ICMP socket can be had. Problems go to standard error as one
// line.
int runReport(const CommandLine &line, std::FILE *out);

// What both console modes read the same way. The list: the file's hosts (read as the window
// reads it) and those given with --host; false with the one-line reason when the file cannot be
// read or the list holds no host.
bool readConsoleList(const CommandLine &line, std::vector<std::string> &entries, std::string &problem);
// The settings file loaded, the probe's options from it and the command line: one round per
// interval (never under 100 ms), the echo length, the [Alerts] rules.
Prober::Options consoleOptions(const CommandLine &line);
