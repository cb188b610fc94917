#pragma once

// `tarnvik --serve FILE [--listen ADDRESS:PORT] [--interval T]`: the headless probe. Runs until
// SIGTERM or SIGINT; SIGHUP rereads the list. Returns the exit status: 0 after a stop by signal,
// 1 when it cannot start, 2 on bad input (an unusable --listen, a list with no host).

#include "engine/commandline.h"

int serveMain(const CommandLine &line);
