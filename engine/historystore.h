#pragma once

// Days of history on disk: per host and per minute the requests sent and answered and the
// spread of their round-trip times, in an SQLite file (history.db in the user's data folder).
//
// Rows age in three steps: one-minute rows are kept two days, ten-minute rows thirty days and
// hourly rows as long as the settings say (a year by default). The coarser rows are kept up to
// date as minutes are written, so every age always holds everything written so far.
//
// The caller's thread only gathers samples in memory; a writer thread of the store's own writes
// each finished minute in one transaction (WAL, synced at commit), so a kill loses at most the
// minute under way. A damaged file is set aside under a name of its own and a new one begun; a
// full disk keeps the unwritten minutes in memory (up to a bound) and tries again. Either is
// told through message(), never by an exception or an end of the run.
//
// A host is its entry text with the address it was pinged at: when a name resolves to a new
// address, the old rows stay and the new ones go beside them. Reading by entry joins them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
class TaskWorker;

struct HistoryKey {
    std::string entry;   // the entry text as listed
    std::string address; // the address it was pinged at
    bool operator==(const HistoryKey &other) const = default;
};

// One row: a span of one host's time. Round-trip times are in microseconds and mean something
// only when `answered` is above 0.
struct HistorySummary {
    std::int64_t start = 0; // seconds since 1970 (UTC), a multiple of `seconds`
    int seconds = 60;
    std::uint32_t sent = 0;
    std::uint32_t answered = 0;
    std::int64_t minimum = 0;
    std::int64_t p10 = 0;
    std::int64_t p25 = 0;
    std::int64_t median = 0;
    std::int64_t p75 = 0;
    std::int64_t p90 = 0;
    std::int64_t maximum = 0;
    std::int64_t total = 0; // the sum of the answered requests' times
    bool operator==(const HistorySummary &other) const = default;

    // The share of requests lost, 0 to 1; 0 without requests.
    double lossShare() const { return sent ? 1.0 - static_cast<double>(answered) / sent : 0.0; }
    double meanMs() const { return answered ? static_cast<double>(total) / answered / 1000.0 : 0.0; }
};

// The summary of one span's samples: answered times in microseconds (any order) and the count
// of requests lost. Percentiles are by nearest rank: the p-th is the smallest time that at least
// p % of the times do not exceed.
HistorySummary summarise(std::int64_t start, int seconds, std::vector<std::int64_t> times, std::uint32_t lost);

// Rows of a finer age (or two rows of the same span) as one row starting at `start`: counts and
// totals add up, the extremes are kept, and each percentile is the mean of the parts'
// percentiles weighted by their answered requests.
HistorySummary rollUp(std::int64_t start, int seconds, const std::vector<HistorySummary> &parts);

class HistoryStore {
public:
    // The ages: how long a row of each span is kept.
    static constexpr int minuteSeconds = 60;
    static constexpr int tenMinuteSeconds = 600;
    static constexpr int hourSeconds = 3600;
    static constexpr std::int64_t minuteRowsKept = 2 * 86400;
    static constexpr std::int64_t tenMinuteRowsKept = 30 * 86400;
    static constexpr int defaultKeepDays = 365;
    // Minutes that could not be written wait in memory up to this many rows (a day of 100 hosts
    // at about 100 bytes a row); beyond it the oldest go.
    static constexpr std::size_t waitingRowsKept = 144000;

    struct Options {
        std::string path;
        int keepDays = defaultKeepDays; // how long hourly rows are kept
        // How long after a minute's end its losses may still come in: a request counts as lost
        // only after the time-out, and belongs to the minute it was sent in.
        std::int64_t graceMs = 6000;
        // The wall clock in ms since 1970 (tests move it).
        std::function<std::int64_t()> clock;
        // Only reads: no writer, nothing made or changed on disk (`--report --from`).
        bool readOnly = false;
    };

    // The file in the user's data folder: $XDG_DATA_HOME/tarnvik/history.db.
    static std::string defaultPath();

    // Starts the writer, which opens (or makes) the file; nothing here waits for the disk.
    explicit HistoryStore(Options options);
    // Hands over every minute, the one under way too, waits for the writer and closes the file.
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    const std::string &path() const { return m_options.path; }

    // ---- Samples, on one thread (the caller's) ----
    void replied(const HistoryKey &host, std::int64_t atMs, double rttMs);
    // A request sent at `sentAtMs` that stayed unanswered for the whole time-out.
    void lost(const HistoryKey &host, std::int64_t sentAtMs);
    // Hands every minute that ended more than the grace ago to the writer. Call every few
    // seconds; `all` hands over the minutes under way too.
    void flush(std::int64_t nowMs, bool all = false);
    // Waits until the writer has tried everything handed over (tests, benchmarks, close).
    void sync();

    // ---- Any thread ----
    // What the user should be told now, empty when all is well: a file set aside, a disk that
    // is full, a file that cannot be opened. Ends with the path it is about.
    std::string message() const;
    // How many rows wait in memory because they could not be written.
    std::size_t waitingRows() const;

    // The rows of `entry` (every address it was pinged at, joined) of span `seconds` whose
    // start lies in [fromS, toS), oldest first.
    std::vector<HistorySummary> rows(const std::string &entry, int seconds, std::int64_t fromS, std::int64_t toS) const;
    // The finest span that still holds rows back to `fromS`.
    int spanFor(std::int64_t fromS) const;

    // Each entry's requests and times over the last hour (its one-minute rows) and the last
    // day (its ten-minute rows), for the list's figure columns. Made by the writer at once when
    // first asked for and after every minute it writes from then on; percentiles are not
    // summed (only the counts, extremes and total).
    struct Totals {
        HistorySummary hour;
        HistorySummary day;
    };
    void setWantTotals(bool want);
    // Nothing before the first totals were made or for an entry without rows in the last day.
    std::optional<Totals> totals(const std::string &entry) const;
    // Every host that has rows, in the order first written.
    std::vector<HistoryKey> hosts() const;

private:
    struct Minute {
        std::vector<std::int64_t> times;
        std::uint32_t lost = 0;
    };
    struct KeyHash {
        std::size_t operator()(const HistoryKey &key) const;
    };
    struct Pending {
        HistoryKey host;
        HistorySummary minute;
    };

    Minute &minuteOf(const HistoryKey &host, std::int64_t atMs);
    std::int64_t now() const;

    // The writer thread and its steps.
    void run();
    bool openFile();
    void setAside(const std::string &why);
    bool write(const std::vector<Pending> &batch);
    void prune(std::int64_t nowS);
    void makeTotals(std::int64_t nowS);
    void tell(std::string text);
    sqlite3 *reader() const;

    Options m_options;
    std::unordered_map<HistoryKey, std::map<std::int64_t, Minute>, KeyHash> m_minutes;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Pending> m_handed; // handed over, not yet taken by the writer
    std::deque<Pending> m_waiting; // taken, not written (a full disk); tried again first
    bool m_busy = false;
    bool m_closing = false;
    bool m_wantTotals = false;
    bool m_totalsAsked = false; // asked for and not made yet
    std::unordered_map<std::string, Totals> m_totals;
    std::string m_message;

    sqlite3 *m_db = nullptr;                                 // the writer's connection
    std::unordered_map<std::string, std::int64_t> m_hostIds; // entry '\n' address -> id
    std::int64_t m_prunedAt = 0;
    std::string m_lastError; // why the latest write failed
    mutable std::mutex m_readMutex;
    mutable sqlite3 *m_reader = nullptr;
    std::shared_ptr<TaskWorker> m_writer; // the writer thread; none when read-only
};

// The rows of `entries` in [fromS, toS) as CSV, a header first, from the finest age still held
// at `fromS` (a row that began before it but reaches into it counts): host, the addresses it
// was pinged at (in text order), the row's start (ISO 8601, local time), its length, the counts, the loss and
// the times in ms. `everyHost` tells whether each entry had rows.
std::string historyCsv(const HistoryStore &store, const std::vector<std::string> &entries, std::int64_t fromS,
                       std::int64_t toS, bool *everyHost = nullptr);
