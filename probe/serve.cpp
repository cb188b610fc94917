#include "probe/serve.h"

#include "engine/addressfile.h"
#include "engine/alertsettings.h"
#include "engine/global_unit.h"
#include "engine/settingsfile.h"
#include "platform/service.h"
#include "probe/exposition.h"
#include "probe/httpendpoint.h"
#include "probe/prober.h"
#include "probe/report.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifndef TARNVIK_VERSION
#define TARNVIK_VERSION "0"
#endif

int serveMain(const CommandLine &line) {
    // Before any thread starts, so every thread leaves these signals to the wait below.
    platform::holdServiceSignals();

    std::string problem;
    std::string host;
    int port = 0;
    if (!splitListenAddress(line.listen, host, port)) {
        std::fprintf(stderr, "tarnvik: --listen takes ADDRESS:PORT, not \"%s\"\n", line.listen.c_str());
        return 2;
    }

    std::vector<std::string> entries;
    if (!readConsoleList(line, entries, problem)) {
        std::fprintf(stderr, "tarnvik: %s\n", problem.c_str());
        return 2;
    }

    Prober::Options proberOptions = consoleOptions(line);
    proberOptions.window = pageWindow;

    // Never destroyed either: the server's threads read it until the process ends.
    Prober &prober = *new Prober(proberOptions);
    // Names are looked up in the background: nothing here waits for a name server.
    prober.setEntries(entries);
    std::string error;
    if (!prober.start(error)) {
        std::fprintf(stderr, "tarnvik: %s\n", error.c_str());
        return 1;
    }

    const std::string version = TARNVIK_VERSION;
    // Never destroyed: at the stop, connections still being served may hold it for up to their
    // time-out, and the process ends right after the stop without waiting for them.
    auto *server = new HttpEndpoint(
        [&](std::string_view accept) {
            const MetricsFormat format = formatForAccept(accept);
            return HttpEndpoint::Response{
                contentTypeOf(format), renderMetrics(format, prober.snapshot(), platform::processFigures(), version)};
        },
        [&] {
            return HttpEndpoint::Response{"text/html; charset=utf-8", renderIndexPage(prober.snapshot(), version)};
        });
    HttpEndpoint &endpoint = *server;
    if (!endpoint.start(host, port, error)) {
        std::fprintf(stderr, "tarnvik: %s\n", error.c_str());
        prober.stop();
        return 1;
    }
    std::fprintf(stderr, "tarnvik: probing %zu hosts every %.3g s; metrics on http://%s:%d/metrics\n",
                 prober.entryCount(), static_cast<double>(proberOptions.round.count()) / 1000.0,
                 line.listen.substr(0, line.listen.rfind(':')).c_str(), endpoint.port());

    while (true) {
        const platform::ServiceSignal signal = platform::waitServiceSignal(1000);
        if (signal == platform::ServiceSignal::Stop)
            break;
        if (signal == platform::ServiceSignal::Reload) {
            std::vector<std::string> fresh;
            if (readConsoleList(line, fresh, problem)) {
                entries = std::move(fresh);
                prober.setEntries(entries);
                std::fprintf(stderr, "tarnvik: reread %s: %zu hosts\n", line.listFile.c_str(), prober.entryCount());
            } else {
                std::fprintf(stderr, "tarnvik: %s; keeping the %zu hosts\n", problem.c_str(), entries.size());
            }
        }
    }
    std::fprintf(stderr, "tarnvik: stopping\n");
    endpoint.stop();
    prober.stop();
    return 0;
}
