/*
 * Turns a command line into one finite run of pings and a CSV table, with the exit status as the
 * verdict. runReport gathers the list and the options, hands the entries to the prober before its
 * threads start, polls until the prober says it has finished, then stops it and prints one
 * snapshot. readConsoleList and consoleOptions are the front half that serveMain calls as well.
 * The table goes to `out` and problems go to standard error, so the two never mix.
 */
#include "probe/report.h"

#include "engine/addressfile.h"
#include "engine/alertsettings.h"
#include "engine/global_unit.h"
#include "engine/hostcsv.h"
#include "engine/settingsfile.h"
#include "probe/prober.h"
#ifdef TARNVIK_HISTORY
#include "engine/historystore.h"
#include "probe/historyreport.h"
#endif

#include <chrono>
#include <thread>
#include <vector>

// `entries` is overwritten even when the call fails, so a caller that must keep its old list
// passes a fresh vector, as serveMain does on a reload.
bool readConsoleList(const CommandLine &line, std::vector<std::string> &entries, std::string &problem) {
    bool ok = false;
    std::string refusal;
    entries = readHostList(line.listFile, ok, &refusal);
    if (!ok) {
        problem = refusal.empty() ? "cannot read " + line.listFile : refusal;
        return false;
    }
    entries.insert(entries.end(), line.hosts.begin(), line.hosts.end());
    if (entries.empty()) {
        problem = line.listFile + " holds no host";
        return false;
    }
    return true;
}

Prober::Options consoleOptions(const CommandLine &line) {
    // Must come first: golbal() supplies the fallbacks for the interval and the echo length below.
    loadsettings();
    Prober::Options options;
    options.round = intervalDuration(std::max(line.interval.value_or(golbal().interval), 1));
    options.datalength = line.datalength.value_or(golbal().datalength);
    options.rules = loadAlertSettingsFile().rules;
    return options;
}

int runReport(const CommandLine &line, std::FILE *out) {
    if (line.from) {
#ifdef TARNVIK_HISTORY
        return runHistoryReport(line, HistoryStore::defaultPath(), out);
#else
        std::fputs("tarnvik: this build keeps no history\n", stderr);
        return 2;
#endif
    }
    std::vector<std::string> entries;
    std::string problem;
    if (!readConsoleList(line, entries, problem)) {
        std::fprintf(stderr, "tarnvik: %s\n", problem.c_str());
        return 2;
    }

    Prober::Options options = consoleOptions(line);
    // At least 1, because 0 rounds means no end to the prober and the wait on finished() would
    // then never return.
    options.rounds = static_cast<std::uint64_t>(std::max(line.count, 1));
    options.window = std::max<std::size_t>(options.rounds, HostStats::defaultWindow);
    options.logChanges = false;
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
        // 0 stands for no change yet; lastChange then stays empty instead of becoming a date in
        // 1970.
        if (view.lastChangeSeconds > 0)
            record.lastChange =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(view.lastChangeSeconds)));
        // A name that never resolved has received nothing, so it too leads to exit status 1.
        allAnswered = allAnswered && view.total.received > 0;
        std::fputs(hostCsvLine(record).c_str(), out);
    }
    std::fflush(out);
    return allAnswered ? 0 : 1;
}
