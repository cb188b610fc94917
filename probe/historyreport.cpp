#include "probe/historyreport.h"

#include "engine/csv.h"
#include "engine/historystore.h"
#include "platform/file.h"
#include "platform/system.h"
#include "probe/report.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

std::string milliseconds(std::int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(microseconds) / 1000.0);
    return text;
}

std::string startOf(std::int64_t seconds) {
    const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return platform::iso8601(platform::localTime(moment));
}

} // namespace

int runHistoryReport(const CommandLine &line, const std::string &historyPath, std::FILE *out) {
    std::vector<std::string> entries;
    std::string problem;
    if (!readConsoleList(line, entries, problem)) {
        std::fprintf(stderr, "tarnvik: %s\n", problem.c_str());
        return 2;
    }
    if (platform::pathKind(historyPath) != platform::PathKind::regularFile) {
        std::fprintf(stderr, "tarnvik: no history kept in %s\n", historyPath.c_str());
        return 2;
    }
    HistoryStore::Options options;
    options.path = historyPath;
    options.readOnly = true;
    const HistoryStore store(options);
    const std::vector<HistoryKey> hosts = store.hosts();
    const std::int64_t from = *line.from;
    const std::int64_t to = line.to.value_or(from);
    const int seconds = store.spanFor(from);

    // The export's style: lower-case names, times in ms with the unit in the name.
    std::fputs("host,addresses,start,seconds,sent,received,loss_percent,min_ms,p10_ms,p25_ms,median_ms,p75_ms,"
               "p90_ms,max_ms,avg_ms\r\n",
               out);
    bool everyHost = true;
    for (const std::string &entry : entries) {
        std::string addresses;
        for (const HistoryKey &host : hosts)
            if (host.entry == entry)
                addresses += (addresses.empty() ? "" : " ") + host.address;
        // Rows that began before `from` but reach into it count too.
        const std::vector<HistorySummary> rows = store.rows(entry, seconds, from - from % seconds, to);
        everyHost = everyHost && !rows.empty();
        for (const HistorySummary &row : rows) {
            std::string text = csvField(entry) + "," + csvField(addresses) + "," + startOf(row.start) + "," +
                               std::to_string(row.seconds) + "," + std::to_string(row.sent) + "," +
                               std::to_string(row.answered) + ",";
            char loss[16];
            std::snprintf(loss, sizeof loss, "%.2f", 100.0 * row.lossShare());
            text += loss;
            if (row.answered) {
                for (const std::int64_t value :
                     {row.minimum, row.p10, row.p25, row.median, row.p75, row.p90, row.maximum})
                    text += "," + milliseconds(value);
                text += "," + milliseconds(row.total / row.answered);
            } else {
                text += ",,,,,,,,";
            }
            text += "\r\n";
            std::fputs(text.c_str(), out);
        }
    }
    std::fflush(out);
    return everyHost ? 0 : 1;
}
