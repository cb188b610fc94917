#pragma once

// `tarnvik --report FILE --count N`: pings every host of a list N times in turn without a
// window and prints the export's CSV lines, a header first, to `out`.

#include "engine/commandline.h"

#include <cstdio>

// The list is the file's hosts and those given with --host; --interval is the length of one
// round, --size the echo data length, each else the settings'. Exit status: 0 when every host
// answered at least once, 1 when some did not (or did not resolve), 2 when the file cannot be
// read or holds no host, 3 when no ICMP socket can be had. Problems go to standard error as one
// line.
int runReport(const CommandLine &line, std::FILE *out);
