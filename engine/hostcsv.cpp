/*
 * Turns a host's record into a CSV row by building a list of text fields and passing it to
 * csvLine, as the header does with the column names. The same block of eight figures is written
 * twice, once for the totals and once for the recent window. Position alone ties a value to its
 * column, so a figure with no meaning becomes an empty field and is not left out.
 */
#include "engine/hostcsv.h"

#include "engine/csv.h"
#include "platform/system.h"

namespace {

// Adds eight fields whatever the figures hold. A field added or moved here needs the same change
// in both blocks of hostCsvColumns(), or the later values slide under the wrong names.
void appendFigures(std::vector<std::string> &fields, const HostFigures &f) {
    const bool answered = f.received > 0;
    fields.push_back(std::to_string(f.sent));
    fields.push_back(std::to_string(f.received));
    // Without requests there is no share to give; a 0 here would read as no loss.
    fields.push_back(f.sent > 0 ? csvNumber(f.lossPercent, 2) : std::string());
    fields.push_back(answered ? csvNumber(f.minimum, 3) : std::string());
    fields.push_back(answered ? csvNumber(f.average, 3) : std::string());
    fields.push_back(answered ? csvNumber(f.maximum, 3) : std::string());
    fields.push_back(answered ? csvNumber(f.deviation, 3) : std::string());
    fields.push_back(f.jitterPairs > 0 ? csvNumber(f.jitter, 3) : std::string());
}

} // namespace

const std::vector<std::string> &hostCsvColumns() {
    // The order must match the pushes in hostCsvLine(): 2 + 8 + 8 + 1 = 19 names.
    static const std::vector<std::string> columns = {"host",
                                                     "address",
                                                     "sent",
                                                     "received",
                                                     "loss_percent",
                                                     "min_ms",
                                                     "avg_ms",
                                                     "max_ms",
                                                     "stddev_ms",
                                                     "jitter_ms",
                                                     "recent_sent",
                                                     "recent_received",
                                                     "recent_loss_percent",
                                                     "recent_min_ms",
                                                     "recent_avg_ms",
                                                     "recent_max_ms",
                                                     "recent_stddev_ms",
                                                     "recent_jitter_ms",
                                                     "last_change"};
    return columns;
}

std::string hostCsvHeader() {
    return csvLine(hostCsvColumns());
}

std::string hostCsvLine(const HostRecord &record) {
    std::vector<std::string> fields;
    fields.reserve(hostCsvColumns().size());
    // Entries are bytes from a file; the CSV is UTF-8 and keeps hosts apart that differ only in
    // bytes that are not UTF-8.
    fields.push_back(distinctText(record.host));
    fields.push_back(record.address);
    appendFigures(fields, record.total);
    appendFigures(fields, record.recent);
    // A host without a recorded change still gets its last field, so the row keeps its length.
    fields.push_back(record.lastChange ? platform::iso8601(platform::localTime(*record.lastChange)) : std::string());
    return csvLine(fields);
}
