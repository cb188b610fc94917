#pragma once

// `tarnvik --report FILE --count N`: pings every host of a list N times in turn without a
// window and prints the export's CSV lines, a header first, to `out`.

#include <cstdio>
#include <optional>
#include <string>

struct ReportRequest {
    std::string file;              // an address file or a plain host list
    int count = 5;                 // requests per host
    std::optional<int> interval;   // units of 100 ms for one round; else the settings'
    std::optional<int> datalength; // echo data length; else the settings'
};

// Exit status: 0 when every host answered at least once, 1 when some did not (or did not
// resolve), 2 when the file cannot be read, 3 when no ICMP socket can be had. Problems go
// to standard error as one line.
int runReport(const ReportRequest &request, std::FILE *out);
