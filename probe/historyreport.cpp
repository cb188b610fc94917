/*
 * Prints stored history as CSV: it reads the host list, opens the history read-only, has
 * historyCsv build the whole text and writes that out.
 */
#include "probe/historyreport.h"

#include "engine/historystore.h"
#include "platform/file.h"
#include "probe/report.h"

#include <cstdio>
#include <vector>

int runHistoryReport(const CommandLine &line, const std::string &historyPath, std::FILE *out) {
    std::vector<std::string> entries;
    std::string problem;
    if (!readConsoleList(line, entries, problem)) {
        std::fprintf(stderr, "tarnvik: %s\n", problem.c_str());
        return 2;
    }
    // Checked before the store is opened, so a missing history ends with status 2.
    if (platform::pathKind(historyPath) != platform::PathKind::regularFile) {
        std::fprintf(stderr, "tarnvik: no history kept in %s\n", historyPath.c_str());
        return 2;
    }
    HistoryStore::Options options;
    options.path = historyPath;
    options.readOnly = true;
    const HistoryStore store(options);
    bool everyHost = true;
    // line.from must be set here; without an end, the span ends where it starts.
    const std::string text = historyCsv(store, entries, *line.from, line.to.value_or(*line.from), &everyHost);
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return everyHost ? 0 : 1;
}
