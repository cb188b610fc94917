#pragma once

// `tarnvik --serve FILE.spl [--listen ADDRESS:PORT] [--interval SECONDS]`: the headless probe.
// Runs until SIGTERM or SIGINT; SIGHUP rereads the address file. Returns the exit status:
// 0 after a stop by signal, 1 when it cannot start, 2 on a bad command line.
int serveMain(int argc, char **argv);

// True when the command line asks for the headless probe.
bool wantsServe(int argc, char **argv);
