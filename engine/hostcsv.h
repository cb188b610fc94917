#pragma once

// One CSV line per host with every figure of its statistics: the columns of the list's export
// and of `tarnvik --report`. RFC 4180 quoting, numbers with a dot, times in ISO 8601 with the
// local offset. The host is UTF-8 text: an entry's bytes that are not UTF-8 are written \xNN
// and a backslash doubled, so that entries which differ stay distinct.

#include "engine/hoststats.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct HostRecord {
    std::string host;    // the entry as listed (bytes)
    std::string address; // dotted IPv4 address; empty when it did not resolve
    HostFigures total;   // since start
    HostFigures recent;  // over the rolling window
    std::optional<std::chrono::system_clock::time_point> lastChange;
};

// The column names, in order.
const std::vector<std::string> &hostCsvColumns();
// The header line and one host's line, each ended by CR LF. Times of a host that never
// answered, and a jitter without two consecutive replies, are empty fields.
std::string hostCsvHeader();
std::string hostCsvLine(const HostRecord &record);
