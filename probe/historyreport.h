#pragma once

// `tarnvik --report FILE --from TIME [--to TIME]`: prints the history kept on disk for every
// host of the list over that span, one CSV line per row of the history (a minute, ten minutes
// or an hour, the finest the history still holds for the span's start), a header first.

#include "engine/commandline.h"

#include <cstdio>
#include <string>

// Exit status: 0 when every host has rows in the span, 1 when some have none, 2 when the list
// cannot be read or there is no history file. Problems go to standard error as one line.
int runHistoryReport(const CommandLine &line, const std::string &historyPath, std::FILE *out);
