#include "probe/report.h"

#include "engine/global_unit.h"
#include "engine/hostcsv.h"
#include "probe/prober.h"
#include "settings/settingsfile.h"
#include "shell/addressfile.h"

#include <chrono>
#include <thread>
#include <vector>

int runReport(const ReportRequest &request, std::FILE *out) {
    bool ok = false;
    const std::vector<std::string> entries = readHostList(request.file, ok);
    if (!ok) {
        std::fprintf(stderr, "tarnvik: cannot read %s\n", request.file.c_str());
        return 2;
    }

    loadsettings();
    Prober::Options options;
    const int interval = request.interval.value_or(golbal().interval);
    options.round = std::chrono::milliseconds(static_cast<long long>(std::max(interval, 1)) * 100);
    options.datalength = request.datalength.value_or(golbal().datalength);
    options.rounds = static_cast<std::uint64_t>(std::max(request.count, 1));
    options.window = std::max<std::size_t>(options.rounds, HostStats::defaultWindow);
    options.logChanges = false;

    const std::vector<ProbeTarget> targets = resolveTargets(entries);

    Prober prober(options);
    prober.setTargets(targets);
    std::string error;
    if (!prober.start(error)) {
        std::fprintf(stderr, "tarnvik: %s\n", error.c_str());
        return 3;
    }
    while (!prober.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    prober.stop();

    bool allAnswered = true;
    std::fputs(hostCsvHeader().c_str(), out);
    for (const HostView &view : prober.snapshot()) {
        HostRecord record{view.entry, view.address, view.total, view.recent, std::nullopt};
        if (view.lastChangeSeconds > 0)
            record.lastChange =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(view.lastChangeSeconds)));
        allAnswered = allAnswered && view.total.received > 0;
        std::fputs(hostCsvLine(record).c_str(), out);
    }
    std::fflush(out);
    return allAnswered ? 0 : 1;
}
