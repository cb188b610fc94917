// The console program's entry, for systems without the windows: help, version and the console
// modes, read by the same command line as the full program's, with the same exit statuses.

#include "engine/commandline.h"
#include "engine/resolve.h"
#include "platform/console.h"
#include "probe/report.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[]) {
    platform::writeBytesAsGiven();
    const CommandLine line = parseCommandLine(platform::consoleArguments(argc, argv));
    setAddressFamily(familyNumbered(line.family));
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(line.text.c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "tarnvik: %s\n", line.text.c_str());
        return 2;
    case CommandLine::Action::Report: {
        const int status = runReport(line, stdout);
        std::fflush(nullptr);
        // As the full program does: no teardown of threads that may still wait on the network.
        std::_Exit(status);
    }
    case CommandLine::Action::Serve:
        // The HTTP server library exists for Linux only in this build's packages.
        std::fputs("tarnvik: --serve is not available in this build (no HTTP server for this system)\n", stderr);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    std::fputs("tarnvik: this build has no window; use --report FILE (see --help)\n", stderr);
    return 2;
}
