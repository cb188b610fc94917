#include "probe/report.h"

#include "engine/addressfile.h"
#include "engine/alertsettings.h"
#include "engine/global_unit.h"
#include "engine/hostcsv.h"
#include "engine/settingsfile.h"
#include "probe/prober.h"

#include <chrono>
#include <thread>
#include <vector>

int runReport(const CommandLine &line, std::FILE *out) {
    bool ok = false;
    std::string refusal;
    std::vector<std::string> entries = readHostList(line.listFile, ok, &refusal);
    if (!ok) {
        std::fprintf(stderr, "tarnvik: %s\n",
                     refusal.empty() ? ("cannot read " + line.listFile).c_str() : refusal.c_str());
        return 2;
    }
    entries.insert(entries.end(), line.hosts.begin(), line.hosts.end());
    if (entries.empty()) {
        std::fprintf(stderr, "tarnvik: %s holds no host\n", line.listFile.c_str());
        return 2;
    }

    loadsettings();
    Prober::Options options;
    options.round = intervalDuration(std::max(line.interval.value_or(golbal().interval), 1));
    options.datalength = line.datalength.value_or(golbal().datalength);
    options.rounds = static_cast<std::uint64_t>(std::max(line.count, 1));
    options.window = std::max<std::size_t>(options.rounds, HostStats::defaultWindow);
    options.logChanges = false;
    options.rules = loadAlertSettingsFile().rules;
    // A fixed number of rounds is meant for every host: the first waits for the names.
    options.waitForNames = true;

    Prober prober(options);
    prober.setEntries(entries);
    std::string error;
    if (!prober.start(error)) {
        std::fprintf(stderr, "tarnvik: %s\n", error.c_str());
        return 3;
    }
    // Ends as soon as every request was answered or lost.
    while (!prober.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
