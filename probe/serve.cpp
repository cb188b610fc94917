#include "probe/serve.h"

#include "engine/global_unit.h"
#include "platform/service.h"
#include "probe/exposition.h"
#include "probe/httpendpoint.h"
#include "probe/prober.h"
#include "settings/alertsettings.h"
#include "settings/settingsfile.h"
#include "shell/addressfile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef TARNVIK_VERSION
#define TARNVIK_VERSION "0"
#endif

namespace {

constexpr char defaultListen[] = "127.0.0.1:9374";

struct ServeOptions {
    std::string file;
    std::string listen = defaultListen;
    double intervalSeconds = 0; // 0: from the settings
};

int usage(const char *problem) {
    std::fprintf(stderr, "tarnvik: %s\nusage: tarnvik --serve FILE.spl [--listen ADDRESS:PORT] [--interval SECONDS]\n",
                 problem);
    return 2;
}

bool parse(int argc, char **argv, ServeOptions &options, std::string &problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                problem = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--serve") {
            const char *v = value("--serve");
            if (!v)
                return false;
            options.file = v;
        } else if (arg == "--listen") {
            const char *v = value("--listen");
            if (!v)
                return false;
            options.listen = v;
        } else if (arg == "--interval") {
            const char *v = value("--interval");
            if (!v)
                return false;
            char *end = nullptr;
            const double seconds = std::strtod(v, &end);
            if (end == v || *end != '\0' || !std::isfinite(seconds) || seconds < 0.1 || seconds > 3600) {
                problem = std::string("--interval takes seconds from 0.1 to 3600, not \"") + v + "\"";
                return false;
            }
            options.intervalSeconds = seconds;
        } else {
            problem = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    if (options.file.empty()) {
        problem = "--serve needs an address file";
        return false;
    }
    return true;
}

// The list as the window reads it: an address file or a plain host list. False with the reason
// when the file cannot be read or holds no host.
bool readEntries(const std::string &file, std::vector<std::string> &entries, std::string &problem) {
    bool ok = false;
    std::string refusal;
    entries = readHostList(file, ok, &refusal);
    if (!ok) {
        problem = refusal.empty() ? "cannot read " + file : refusal;
        return false;
    }
    if (entries.empty()) {
        problem = file + " holds no host";
        return false;
    }
    return true;
}

} // namespace

bool wantsServe(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serve") == 0)
            return true;
    return false;
}

int serveMain(int argc, char **argv) {
    // Before any thread starts, so every thread leaves these signals to the wait below.
    platform::holdServiceSignals();

    ServeOptions options;
    std::string problem;
    if (!parse(argc, argv, options, problem))
        return usage(problem.c_str());
    std::string host;
    int port = 0;
    if (!splitListenAddress(options.listen, host, port))
        return usage(("--listen takes ADDRESS:PORT, not \"" + options.listen + "\"").c_str());

    std::vector<std::string> entries;
    if (!readEntries(options.file, entries, problem)) {
        std::fprintf(stderr, "tarnvik: %s\n", problem.c_str());
        return 2;
    }

    loadsettings();
    Prober::Options proberOptions;
    // The settings' interval is in tenths of a second; a round is never shorter than 0.1 s.
    const double seconds = options.intervalSeconds > 0 ? options.intervalSeconds : golbal().interval / 10.0;
    proberOptions.round = std::chrono::milliseconds(static_cast<long long>(std::max(seconds, 0.1) * 1000.0 + 0.5));
    proberOptions.datalength = golbal().datalength;
    proberOptions.rules = loadAlertSettingsFile().rules;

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
                 prober.snapshot().size(), static_cast<double>(proberOptions.round.count()) / 1000.0,
                 options.listen.substr(0, options.listen.rfind(':')).c_str(), endpoint.port());

    while (true) {
        const platform::ServiceSignal signal = platform::waitServiceSignal(1000);
        if (signal == platform::ServiceSignal::Stop)
            break;
        if (signal == platform::ServiceSignal::Reload) {
            std::vector<std::string> fresh;
            if (readEntries(options.file, fresh, problem)) {
                entries = std::move(fresh);
                prober.setEntries(entries);
                std::fprintf(stderr, "tarnvik: reread %s: %zu hosts\n", options.file.c_str(), prober.snapshot().size());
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
