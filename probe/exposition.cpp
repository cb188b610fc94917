/*
 * Builds two texts from one list of hosts: the metrics a scraper reads and a small HTML table for
 * people. renderMetrics opens a family in a MetricsText, adds that family's samples at once, then
 * goes on to the next, so each metric's lines stay together. renderIndexPage appends to a plain
 * string and passes entries, addresses and the version through html(). Neither function keeps host
 * data between calls; the bucket bounds' texts are the one thing kept.
 */
#include "probe/exposition.h"

#include "engine/csv.h"

#include <cstdio>

namespace {

// Writes one family with a sample per host; the member pointer picks which count is read, so a
// further per-host counter needs one more call and no new loop. With no hosts, the family is still
// announced, without samples.
void counters(MetricsText &out, const std::vector<HostView> &hosts, const char *name, const char *help,
              std::uint64_t HostView::*field) {
    out.family(name, MetricType::Counter, help);
    for (const HostView &h : hosts)
        out.sample("_total", {{"host", h.entry}, {"address", h.address}}, static_cast<double>(h.*field));
}

// Escapes in a single pass over the input, so the & of an entity just written is not escaped
// again: a<b&c becomes a&lt;b&amp;c. Single quotes stay as they are, so the result suits element
// text and double-quoted attributes.
std::string html(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

namespace {

// Lines written per host: two counters, the histogram's buckets, count and sum, up, one line
// per state, and the last change.
constexpr std::size_t linesPerHost = 2 + rttBucketCount + 2 + 1 + 5 + 1;

// An upper estimate of the text's length, so that it is built in one allocation: each line
// holds the family's name, both labels and a value; an entry's byte may take up to four
// characters once escaped.
std::size_t expectedBytes(const std::vector<HostView> &hosts) {
    // The base covers what does not grow with the hosts: family headings, build and process lines.
    // A host with a 10-byte entry and a 9-byte address then adds 80 + 40 + 9 = 129 bytes per line.
    std::size_t bytes = 4096;
    for (const HostView &h : hosts)
        bytes += linesPerHost * (80 + h.entry.size() * 4 + h.address.size());
    return bytes;
}

} // namespace

std::string renderMetrics(MetricsFormat format, const std::vector<HostView> &hosts,
                          const platform::ProcessFigures &process, const std::string &version) {
    MetricsText out(format);
    out.reserve(expectedBytes(hosts));
    counters(out, hosts, "tarnvik_requests", "Echo requests sent to the host.", &HostView::requests);
    counters(out, hosts, "tarnvik_replies", "Echo replies received within 5 s.", &HostView::replies);

    out.family("tarnvik_rtt_seconds", MetricType::Histogram, "Round-trip time of the replies.", "seconds");
    // Formatted on the first call and kept, as the bounds are the same for every host and scrape.
    // The loop below indexes this list by bucket, so it needs rttBucketCount texts, with +Inf
    // last.
    static const std::vector<std::string> bounds = [] {
        std::vector<std::string> texts;
        for (const double b : rttBounds)
            texts.push_back(MetricsText::number(b, true));
        texts.emplace_back("+Inf");
        return texts;
    }();
    for (const HostView &h : hosts) {
        const Label labels[] = {{"host", h.entry}, {"address", h.address}};
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < rttBucketCount; ++i) {
            // The host's buckets each hold their own count, while the format wants all replies up
            // to the bound: 3, 2, 0 is written as 3, 5, 5.
            cumulative += h.buckets[i];
            out.sample("_bucket", labels, 2, static_cast<double>(cumulative), {"le", bounds[i]});
        }
        // Taken from the running sum, not from the replies counter, so that it equals the +Inf
        // bucket.
        out.sample("_count", labels, 2, static_cast<double>(cumulative));
        out.sample("_sum", labels, 2, h.rttSumSeconds);
    }

    out.family("tarnvik_up", MetricType::Gauge,
               "1 while the host answers (up or degraded), 0 while it is down, not pinged yet or unresolvable.");
    for (const HostView &h : hosts)
        out.sample("", {{"host", h.entry}, {"address", h.address}}, isReplying(h.state) ? 1 : 0);

    out.family("tarnvik_state", MetricType::Gauge, "The host's state: 1 for the state it is in.");
    // Each host gets a line for every state, 1 for its own and 0 for the others, so a state it has
    // left drops to 0 instead of vanishing. A new state must be added here and to the 5 in
    // linesPerHost.
    for (const HostView &h : hosts)
        for (const HostState s :
             {HostState::NotPinged, HostState::Up, HostState::Degraded, HostState::Down, HostState::Unresolvable})
            out.sample("", {{"host", h.entry}, {"address", h.address}, {"state", hostStateName(s)}},
                       h.state == s ? 1 : 0);

    out.family("tarnvik_last_change_timestamp_seconds", MetricType::Gauge,
               "When the host's state last changed, as Unix time; 0 while it never did.", "seconds");
    for (const HostView &h : hosts)
        out.sample("", {{"host", h.entry}, {"address", h.address}}, h.lastChangeSeconds);

    out.family("tarnvik_build", MetricType::Info, "The program's version.");
    out.sample("_info", {{"version", version}}, 1);

    out.family("process_cpu_seconds", MetricType::Counter, "User and system CPU time spent.", "seconds");
    out.sample("_total", {}, process.cpuSeconds);
    out.family("process_resident_memory_bytes", MetricType::Gauge, "Resident memory size.", "bytes");
    out.sample("", {}, process.residentBytes);
    out.family("process_virtual_memory_bytes", MetricType::Gauge, "Virtual memory size.", "bytes");
    out.sample("", {}, process.virtualBytes);
    out.family("process_start_time_seconds", MetricType::Gauge, "Start time of the process as Unix time.", "seconds");
    out.sample("", {}, process.startTimeSeconds);
    out.family("process_open_fds", MetricType::Gauge, "Open file descriptors.");
    out.sample("", {}, process.openFds);
    out.family("process_max_fds", MetricType::Gauge, "Limit of open file descriptors.");
    out.sample("", {}, process.maxFds);
    return out.finish();
}

std::string renderIndexPage(const std::vector<HostView> &hosts, const std::string &version) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tarnvik probe</title></head>"
                       "<body>\n<h1>Tarnvik probe</h1>\n<p>Version " +
                       html(version) + ". Metrics: <a href=\"/metrics\">/metrics</a></p>\n";
    // Only labels the columns; the figures themselves come ready in h.recent.
    const std::string last = " (last " + std::to_string(pageWindow) + ")";
    page += "<table>\n<tr><th>Host</th><th>Address</th><th>State</th><th>Loss" + last + "</th><th>Average" + last +
            "</th></tr>\n";
    for (const HostView &h : hosts) {
        // Holds two cells in one string, so each branch must write exactly one cell border or the
        // row loses a column. A loss of 5 and an average of 12.34 give "5 %" and "12.3 ms";
        // without replies the average stays empty, and with nothing sent both do.
        char figures[64];
        if (h.recent.received)
            std::snprintf(figures, sizeof figures, "%.0f %%</td><td>%.1f ms", h.recent.lossPercent, h.recent.average);
        else if (h.recent.sent)
            std::snprintf(figures, sizeof figures, "%.0f %%</td><td>", h.recent.lossPercent);
        else
            std::snprintf(figures, sizeof figures, "</td><td>");
        // The page is UTF-8: an entry's bytes that are not are shown as \xNN, as in the metrics.
        page += "<tr><td>" + html(distinctText(h.entry)) + "</td><td>" + html(h.address) + "</td><td>" +
                hostStateName(h.state) + "</td><td>" + figures + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}
