/*
 * Keeps ping results as minute summaries in a SQLite file and gives them back as rows, totals or
 * CSV. Samples gather per host and minute in m_minutes without a lock; flush() sums up finished
 * minutes and hands them to a writer thread through m_handed. The writer moves them to m_waiting
 * and stores them in one transaction with the ten-minute and hourly rows built from them; after a
 * failure they wait for another try. m_mutex guards what the two sides share, while m_db belongs
 * to the writer alone. Reads go through a second, read-only connection, m_reader, under
 * m_readMutex.
 */
#include "engine/historystore.h"

#include "engine/csv.h"
#include "engine/worker.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/system.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

namespace {

// Stored in the file's user_version. openFile() refuses a file with a higher number, so a change
// of the tables that older code cannot handle needs a higher number here.
constexpr int schemaVersion = 1;

// `age` is the length of a row in seconds, so all three resolutions share one table. WITHOUT ROWID
// stores the rows in key order, which puts one host's rows of one age side by side for range
// reads. IF NOT EXISTS lets the text run at every open.
const char schema[] = "CREATE TABLE IF NOT EXISTS host("
                      " id INTEGER PRIMARY KEY, entry TEXT NOT NULL, address TEXT NOT NULL,"
                      " UNIQUE(entry, address));"
                      "CREATE TABLE IF NOT EXISTS rtt("
                      " age INTEGER NOT NULL, host INTEGER NOT NULL, start INTEGER NOT NULL,"
                      " sent INTEGER NOT NULL, answered INTEGER NOT NULL,"
                      " mn INTEGER, p10 INTEGER, p25 INTEGER, p50 INTEGER, p75 INTEGER, p90 INTEGER,"
                      " mx INTEGER, total INTEGER,"
                      " PRIMARY KEY(age, host, start)) WITHOUT ROWID;";

// Statement::summary() reads these by position, so a change of order here needs the same change
// there.
const char rowColumns[] = "start, sent, answered, mn, p10, p25, p50, p75, p90, mx, total";

// A prepared statement, finalised when it goes.
class Statement {
public:
    // A failed prepare leaves ok() false, and bind() and step() then do nothing, so a caller can
    // chain calls and check once at the end.
    Statement(sqlite3 *db, const char *sql) {
        m_ok = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK;
    }
    // A connection does not close while it has unfinalised statements, so a Statement must go
    // before its connection is closed. Finalising a null statement does nothing.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_ok; }
    // Parameters count from 1, columns from 0. The first failure sticks: later binds are skipped
    // and step() reports an error.
    Statement &bind(int index, std::int64_t value) {
        m_ok = m_ok && sqlite3_bind_int64(m_statement, index, value) == SQLITE_OK;
        return *this;
    }
    Statement &bind(int index, const std::string &text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so `text` may go before the statement
        // runs.
        m_ok = m_ok && sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                                         SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error; an error is also remembered in ok().
    int step() {
        if (!m_ok)
            return SQLITE_ERROR;
        const int result = sqlite3_step(m_statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            m_ok = false;
        return result;
    }
    // Runs a statement that returns no rows, then makes it ready to run again.
    bool run() {
        const bool done = step() == SQLITE_DONE;
        // A reset keeps the bound values, so they are cleared separately. Both happen after a
        // failure too, but ok() stays false.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        return done;
    }
    void reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::string text(int column) const {
        // The text is fetched before its length, because fetching may convert the value and change
        // its byte count. SQL NULL gives an empty string.
        const auto *bytes = sqlite3_column_text(m_statement, column);
        return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                     : std::string();
    }
    // The row's columns in the order of rowColumns.
    HistorySummary summary(int seconds) const {
        // The age is not among the selected columns, so the caller passes the span it asked for as
        // `seconds`.
        HistorySummary row;
        row.start = integer(0);
        row.seconds = seconds;
        row.sent = static_cast<std::uint32_t>(integer(1));
        row.answered = static_cast<std::uint32_t>(integer(2));
        row.minimum = integer(3);
        row.p10 = integer(4);
        row.p25 = integer(5);
        row.median = integer(6);
        row.p75 = integer(7);
        row.p90 = integer(8);
        row.maximum = integer(9);
        row.total = integer(10);
        return row;
    }

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_ok = false;
};

// Runs one or more statements and drops their rows. The error text stays with the connection,
// where errorOf() finds it until the next call replaces it.
bool exec(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A null connection is what SQLite leaves when it could not allocate one at open.
std::string errorOf(sqlite3 *db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// The rows of one host and one span in [from, to), read with a statement from selectRows(): a
// write reads rows for every host it writes, and preparing the statement each time cost more
// than the reads themselves.
Statement selectRows(sqlite3 *db) {
    // The temporary SQL string lives until the constructor has compiled it. Statement cannot be
    // copied, so it has to be returned directly like this.
    return Statement(db, (std::string("SELECT ") + rowColumns +
                          " FROM rtt WHERE age = ? AND host = ? AND start >= ? AND start < ? ORDER BY start")
                             .c_str());
}

std::vector<HistorySummary> rowsOf(Statement &select, std::int64_t host, int seconds, std::int64_t from,
                                   std::int64_t to) {
    // The range takes in `from` and leaves out `to`, so neighbouring spans never share a row.
    select.bind(1, seconds).bind(2, host).bind(3, from).bind(4, to);
    std::vector<HistorySummary> rows;
    while (select.step() == SQLITE_ROW)
        rows.push_back(select.summary(seconds));
    // Ends the read, so that the statement holds no snapshot of the file and can be bound again.
    // An error while stepping gives a short list, and only select.ok() tells it from a complete
    // one.
    select.reset();
    return rows;
}

} // namespace

// Makes one row from raw round-trip times in microseconds. `times` is taken by value because it
// gets sorted.
HistorySummary summarise(std::int64_t start, int seconds, std::vector<std::int64_t> times, std::uint32_t lost) {
    HistorySummary row;
    row.start = start;
    row.seconds = seconds;
    row.answered = static_cast<std::uint32_t>(times.size());
    row.sent = row.answered + lost;
    // With no reply there is nothing to rank. The row still counts its lost requests, and rollUp()
    // and the totals leave its time fields out because `answered` is 0.
    if (times.empty())
        return row;
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    // Nearest rank: the smallest time that at least `percent` of the samples do not exceed. With 4
    // samples, 25 gives (100 + 99) / 100 = 1, the first time; 50 gives 2, the second; 90 gives
    // (360 + 99) / 100 = 4, the last.
    auto rank = [&](std::size_t percent) {
        const std::size_t above = (percent * n + 99) / 100; // ceil(percent * n / 100)
        return times[above == 0 ? 0 : above - 1];
    };
    row.minimum = times.front();
    row.p10 = rank(10);
    row.p25 = rank(25);
    row.median = rank(50);
    row.p75 = rank(75);
    row.p90 = rank(90);
    row.maximum = times.back();
    for (const std::int64_t time : times)
        row.total += time;
    return row;
}

// Joins rows into one longer row. Counts, total, minimum and maximum come out exact; the
// percentiles are averages weighted by replies, an estimate, since the single times are gone.
// Medians of 10000 from 30 replies and 20000 from 10 give (300000 + 200000) / 40 = 12500.
HistorySummary rollUp(std::int64_t start, int seconds, const std::vector<HistorySummary> &parts) {
    HistorySummary row;
    row.start = start;
    row.seconds = seconds;
    double weighted[5] = {};
    bool first = true;
    for (const HistorySummary &part : parts) {
        row.sent += part.sent;
        row.answered += part.answered;
        row.total += part.total;
        // A part without replies adds to `sent` only; its time fields would otherwise pull the
        // minimum down.
        if (part.answered == 0)
            continue;
        row.minimum = first ? part.minimum : std::min(row.minimum, part.minimum);
        row.maximum = first ? part.maximum : std::max(row.maximum, part.maximum);
        first = false;
        const std::int64_t points[5] = {part.p10, part.p25, part.median, part.p75, part.p90};
        for (int i = 0; i < 5; ++i)
            weighted[i] += static_cast<double>(points[i]) * part.answered;
    }
    // Guards the division; when no part had a reply, the percentiles keep their initial values.
    if (row.answered) {
        std::int64_t *targets[5] = {&row.p10, &row.p25, &row.median, &row.p75, &row.p90};
        for (int i = 0; i < 5; ++i)
            *targets[i] = std::llround(weighted[i] / row.answered);
    }
    return row;
}

std::size_t HistoryStore::KeyHash::operator()(const HistoryKey &key) const {
    // The factor makes the order count, so that swapping entry and address normally gives another
    // hash.
    return std::hash<std::string>()(key.entry) * 31 + std::hash<std::string>()(key.address);
}

std::string HistoryStore::defaultPath() {
    return platform::userDataFolder() + "/tarnvik/history.db";
}

HistoryStore::HistoryStore(Options options) : m_options(std::move(options)) {
    // Only a store that may write gets a thread. It starts in the constructor's body, after every
    // member it uses has been set up.
    if (!m_options.readOnly)
        m_writer = TaskWorker::run("tvk-history", [this] { run(); });
}

HistoryStore::~HistoryStore() {
    if (m_writer) {
        // Hands over the minute still running as well; a later run in the same minute merges its
        // samples with that row in write().
        flush(now(), true);
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock so that the writer cannot check its wait condition, miss the
            // change and then sleep through the wake-up.
            m_closing = true;
        }
        m_wake.notify_all();
        // The writer uses the members and, in setAside(), the reader connection, so it must have
        // ended before anything is closed or destroyed.
        m_writer->join();
    }
    std::lock_guard lock(m_readMutex);
    sqlite3_close(m_reader);
}

std::int64_t HistoryStore::now() const {
    // Milliseconds since 1970. A clock from the options replaces the system's for every time
    // decision in this class.
    if (m_options.clock)
        return m_options.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

HistoryStore::Minute &HistoryStore::minuteOf(const HistoryKey &host, std::int64_t atMs) {
    // Milliseconds to the minute's start in seconds: 90500 / 60000 = 1, times 60 gives 60. The
    // lookup creates host and minute when they are new. m_minutes has no lock, so replied(),
    // lost() and flush() must not run at the same time.
    const std::int64_t start = atMs / 60000 * 60;
    return m_minutes[host][start];
}

void HistoryStore::replied(const HistoryKey &host, std::int64_t atMs, double rttMs) {
    // Written as a negation so that NaN is turned away along with negative times.
    if (!(rttMs >= 0))
        return;
    // Kept in whole microseconds: 12.3456 ms becomes 12346.
    minuteOf(host, atMs).times.push_back(std::llround(rttMs * 1000.0));
}

void HistoryStore::lost(const HistoryKey &host, std::int64_t sentAtMs) {
    // A loss counts in the minute the request was sent, not in the one where the timeout was
    // noticed.
    ++minuteOf(host, sentAtMs).lost;
}

void HistoryStore::flush(std::int64_t nowMs, bool all) {
    if (m_options.readOnly)
        return;
    std::vector<Pending> ready;
    for (auto host = m_minutes.begin(); host != m_minutes.end();) {
        auto &minutes = host->second;
        for (auto minute = minutes.begin(); minute != minutes.end();) {
            // A minute is held back until its end plus graceMs, so that late replies still get in.
            // With graceMs 5000, the minute starting at 60 goes out once nowMs reaches 125000. A
            // sample that comes later still opens the minute anew, and write() merges it with the
            // stored row.
            if (!all && (minute->first + minuteSeconds) * 1000 + m_options.graceMs > nowMs)
                break; // later minutes are later still
            ready.push_back({host->first, summarise(minute->first, minuteSeconds, std::move(minute->second.times),
                                                    minute->second.lost)});
            minute = minutes.erase(minute);
        }
        // A host with no minutes left is dropped, so m_minutes holds only hosts with samples not
        // yet handed over.
        host = minutes.empty() ? m_minutes.erase(host) : std::next(host);
    }
    if (ready.empty())
        return;
    {
        // The sorting and summing are done by now, so the lock is held only for the moves.
        std::lock_guard lock(m_mutex);
        for (Pending &pending : ready)
            m_handed.push_back(std::move(pending));
    }
    m_wake.notify_all();
}

void HistoryStore::sync() {
    std::unique_lock lock(m_mutex);
    // Waits until the writer has dealt with everything handed over, which does not mean stored:
    // after a failed write the rows are still in m_waiting.
    m_idle.wait(lock, [this] { return m_handed.empty() && !m_busy && !m_totalsAsked; });
}

std::string HistoryStore::message() const {
    std::lock_guard lock(m_mutex);
    return m_message;
}

std::size_t HistoryStore::waitingRows() const {
    std::lock_guard lock(m_mutex);
    // Rows being written count as waiting until their commit, since run() erases them only
    // afterwards.
    return m_waiting.size() + m_handed.size();
}

// Takes m_mutex, so the writer must call it with its own lock released. A text is logged only when
// it differs from the current one, so a lasting failure gives one log line; an empty text clears
// the message.
void HistoryStore::tell(std::string text) {
    std::lock_guard lock(m_mutex);
    if (!text.empty() && text != m_message)
        tlog::warning(tlog::Category::engine, text);
    m_message = std::move(text);
}

// The writer thread. It works on the file with m_mutex released, so that callers of flush() and
// totals() do not wait for the disk, and m_busy tells sync() that work is going on meanwhile.
void HistoryStore::run() {
    bool opened = openFile();
    bool failing = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_handed.empty() || m_totalsAsked; });
        // At closing, rows that still wait get another try only if the file is open.
        if (m_handed.empty() && m_closing && (m_waiting.empty() || !opened))
            break;
        if (m_handed.empty() && m_totalsAsked) {
            // Asked for totals between minutes: made now, not a minute later.
            m_totalsAsked = false;
            m_busy = true;
            lock.unlock();
            if (!opened)
                opened = openFile();
            if (opened)
                makeTotals(now() / 1000);
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
            continue;
        }
        for (Pending &pending : m_handed)
            m_waiting.push_back(std::move(pending));
        m_handed.clear();
        std::size_t dropped = 0;
        // Bounds the memory used while the file cannot be written: the oldest rows go first.
        while (m_waiting.size() > waitingRowsKept) {
            m_waiting.pop_front();
            ++dropped;
        }
        // A copy, because the rows must stay in m_waiting until the commit is known to have
        // worked.
        const std::vector<Pending> batch(m_waiting.begin(), m_waiting.end());
        // Read before the write, so that a close requested while it runs still gets one more turn
        // of the loop for rows handed over by then.
        const bool closing = m_closing;
        m_busy = true;
        lock.unlock();

        if (!opened)
            opened = openFile();
        const std::int64_t nowS = now() / 1000;
        const bool written = opened && write(batch);
        if (written) {
            // Old rows are dropped at most once an hour, and only after a good write.
            if (nowS - m_prunedAt >= hourSeconds) {
                prune(nowS);
                m_prunedAt = nowS;
            }
            bool wanted = false;
            {
                std::lock_guard guard(m_mutex);
                wanted = m_wantTotals;
                // The totals made below answer this request too, so it is not served twice. After
                // a failed write it stays set, and the next turn serves it.
                m_totalsAsked = false;
            }
            if (wanted)
                makeTotals(nowS);
            // Only the message of a failed write is cleared, so that a note about a file set aside
            // outlives the next good write.
            if (failing)
                tell({});
            failing = false;
        } else if (opened) {
            failing = true;
            // The text stays the same while the failure lasts; the count is in waitingRows().
            if (dropped)
                tlog::warning(tlog::Category::engine,
                              "history: " + std::to_string(dropped) + " of the oldest unwritten minute rows dropped");
            tell("History: cannot write to " + m_options.path + " (" + m_lastError +
                 "); the latest minutes wait in memory");
        }

        lock.lock();
        // Only this thread changes m_waiting, so its first batch.size() rows are still exactly the
        // ones written.
        if (written)
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        m_busy = false;
        m_idle.notify_all();
        if (closing && m_handed.empty())
            break; // one last try at closing, not a loop on a full disk
    }
    m_busy = false;
    m_idle.notify_all();
    lock.unlock();
    sqlite3_close(m_db);
    m_db = nullptr;
}

bool HistoryStore::openFile() {
    const std::string &path = m_options.path;
    platform::makeFolders(platform::folderOf(path));
    // The first try may find a damaged file and move it away; the second then creates a new one.
    // If the second fails the check as well, the store gives up until the next write tries again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Closes what an earlier failed try may have left open. The cached ids belong to that file
        // and go with it.
        sqlite3_close(m_db);
        m_db = nullptr;
        m_hostIds.clear();
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            tell("History: cannot open " + path + ": " + errorOf(m_db));
            sqlite3_close(m_db);
            m_db = nullptr;
            return false;
        }
        // Waits up to 5 seconds for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(m_db, 5000);
        // A file that is not a database fails the first statement; a damaged one fails the check.
        std::string checked;
        int version = 0;
        {
            // The block finalises both statements before setAside() closes the connection.
            Statement check(m_db, "PRAGMA quick_check");
            if (check.step() == SQLITE_ROW)
                checked = check.text(0);
            Statement user(m_db, "PRAGMA user_version");
            if (user.step() == SQLITE_ROW)
                version = static_cast<int>(user.integer(0));
        }
        // The check answers with the single row "ok" for a sound file; an empty text means that it
        // could not run at all.
        if (checked != "ok") {
            // The check's first finding is enough to say why; it may list hundreds.
            std::string why = checked.empty() ? errorOf(m_db) : checked.substr(0, checked.find('\n'));
            if (why.size() > 120)
                why = why.substr(0, 120) + "...";
            if (attempt == 0) {
                setAside(why);
                continue;
            }
            tell("History: cannot use " + path + ": " + why);
            return false;
        }
        // Refused rather than changed, since this code does not know the tables of a higher
        // version.
        if (version > schemaVersion) {
            tell("History: " + path + " was written by a later version of Tarnvik; history is not kept");
            sqlite3_close(m_db);
            m_db = nullptr;
            return false;
        }
        // WAL with a sync at every commit: a commit a minute, so a power cut loses at most that.
        // A minute's commit changes about three pages per host (its minute, ten-minute and hourly
        // rows lie apart); a cache of up to 16 MB holds them for a few thousand hosts, where the
        // default 2 MB had the writer spill and read pages back within each commit.
        if (!exec(m_db, "PRAGMA journal_mode=WAL") || !exec(m_db, "PRAGMA synchronous=FULL") ||
            !exec(m_db, "PRAGMA cache_size=-16384") || !exec(m_db, schema) ||
            !exec(m_db, ("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str())) {
            tell("History: cannot prepare " + path + ": " + errorOf(m_db));
            return false;
        }
        return true;
    }
    return false;
}

void HistoryStore::setAside(const std::string &why) {
    sqlite3_close(m_db);
    m_db = nullptr;
    {
        // With the lock, no rows() or hosts() call is in the middle of using the connection. The
        // next such call opens the new file through reader().
        std::lock_guard lock(m_readMutex);
        sqlite3_close(m_reader);
        m_reader = nullptr;
    }
    const std::string &path = m_options.path;
    const std::string aside = path + ".damaged-" + std::to_string(now() / 1000);
    const platform::FileResult moved = platform::moveFile(path, aside);
    // The journal files belong to the damaged file and go with it.
    platform::moveFile(path + "-wal", aside + "-wal");
    platform::moveFile(path + "-shm", aside + "-shm");
    if (moved)
        tell("History: " + path + " was damaged (" + why + ") and was set aside as " + aside +
             "; a new history begins");
    else
        tell("History: " + path + " is damaged (" + why + ") and could not be set aside: " + moved.reason);
}

// Stores the batch and every coarser row it touches in one transaction, so a failure leaves none
// of it behind and the same batch can be written again without counting twice.
bool HistoryStore::write(const std::vector<Pending> &batch) {
    // Takes the write lock at the start; a plain BEGIN would take it at the first change, after
    // rows had already been read.
    if (!exec(m_db, "BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    {
        Statement findHost(m_db, "SELECT id FROM host WHERE entry = ? AND address = ?");
        Statement addHost(m_db, "INSERT INTO host(entry, address) VALUES(?, ?)");
        // REPLACE lets a row that was worked out again take the place of the one with the same
        // age, host and start.
        Statement put(m_db, "INSERT OR REPLACE INTO rtt(age, host, start, sent, answered, mn, p10, p25, p50, p75, "
                            "p90, mx, total) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Statement select = selectRows(m_db);
        auto store = [&](std::int64_t host, const HistorySummary &row) {
            return put.bind(1, row.seconds)
                .bind(2, host)
                .bind(3, row.start)
                .bind(4, row.sent)
                .bind(5, row.answered)
                .bind(6, row.minimum)
                .bind(7, row.p10)
                .bind(8, row.p25)
                .bind(9, row.median)
                .bind(10, row.p75)
                .bind(11, row.p90)
                .bind(12, row.maximum)
                .bind(13, row.total)
                .run();
        };
        auto idOf = [&](const HistoryKey &key) -> std::int64_t {
            // The line break keeps pairs apart that would otherwise run together, such as "ab"
            // with "c" and "a" with "bc".
            const std::string name = key.entry + '\n' + key.address;
            if (const auto known = m_hostIds.find(name); known != m_hostIds.end())
                return known->second;
            findHost.bind(1, key.entry).bind(2, key.address);
            std::int64_t id = -1;
            if (findHost.step() == SQLITE_ROW)
                id = findHost.integer(0);
            findHost.reset();
            // SQLite numbers new rows from 1, so a negative id can stand for a host not yet
            // stored, and below for a failure.
            if (id < 0) {
                addHost.bind(1, key.entry).bind(2, key.address);
                if (!addHost.run())
                    return -1;
                id = sqlite3_last_insert_rowid(m_db);
            }
            m_hostIds.emplace(name, id);
            return id;
        };

        // Sets, so that a coarser row is made once however many minutes of the batch fall into it.
        std::set<std::pair<std::int64_t, std::int64_t>> tens;
        for (const Pending &pending : batch) {
            const std::int64_t host = idOf(pending.host);
            if (host < 0) {
                ok = false;
                break;
            }
            // The lookup below covers one second and so finds just the row with this start. It
            // also sees rows stored earlier in this transaction, so the same minute twice in a
            // batch is merged as well.
            HistorySummary row = pending.minute;
            // A minute written before (the program ran in it already) takes the new samples in.
            if (const auto before = rowsOf(select, host, minuteSeconds, row.start, row.start + 1); !before.empty())
                row = rollUp(row.start, minuteSeconds, {before.front(), row});
            if (!store(host, row)) {
                ok = false;
                break;
            }
            // Rounds down to the start of the ten minutes: 4260 / 600 * 600 = 4200.
            tens.emplace(host, row.start / tenMinuteSeconds * tenMinuteSeconds);
        }
        // The coarser ages, each from the rows of the age before it.
        std::set<std::pair<std::int64_t, std::int64_t>> hours;
        // Built anew from all its minute rows instead of being added to, so writing a minute again
        // does not count it twice. After a failure the loop runs over an empty set.
        for (const auto &[host, start] : ok ? tens : decltype(tens){}) {
            if (!store(host, rollUp(start, tenMinuteSeconds,
                                    rowsOf(select, host, minuteSeconds, start, start + tenMinuteSeconds)))) {
                ok = false;
                break;
            }
            hours.emplace(host, start / hourSeconds * hourSeconds);
        }
        // Must come after the ten-minute rows, which it reads back within the same transaction.
        for (const auto &[host, start] : ok ? hours : decltype(hours){}) {
            if (!store(host, rollUp(start, hourSeconds,
                                    rowsOf(select, host, tenMinuteSeconds, start, start + hourSeconds)))) {
                ok = false;
                break;
            }
        }
        // A failed read fails the write too: a total made from missing rows would be wrong.
        ok = ok && findHost.ok() && addHost.ok() && put.ok() && select.ok();
    }
    // The commit itself can fail, for example on a full disk, and then takes the same way out as a
    // failed statement.
    if (ok && exec(m_db, "COMMIT"))
        return true;
    // Copied before the rollback, which replaces the connection's error text.
    const std::string error = errorOf(m_db);
    m_lastError = error;
    exec(m_db, "ROLLBACK");
    m_hostIds.clear(); // ids made in the rolled-back transaction are gone
    tlog::warning(tlog::Category::engine, "writing " + m_options.path + " failed: " + error);
    return false;
}

void HistoryStore::prune(std::int64_t nowS) {
    // In seconds: keepDays 365 gives 31536000. Zero or less counts as one day. The 64-bit factor
    // keeps the product from overflowing an int.
    const std::int64_t keepHours = std::max(1, m_options.keepDays) * std::int64_t{86400};
    Statement drop(m_db, "DELETE FROM rtt WHERE age = ? AND start < ?");
    // The first failing delete skips the others; what is left goes with a later prune.
    const bool ok = drop.bind(1, minuteSeconds).bind(2, nowS - minuteRowsKept).run() &&
                    drop.bind(1, tenMinuteSeconds).bind(2, nowS - tenMinuteRowsKept).run() &&
                    drop.bind(1, hourSeconds).bind(2, nowS - keepHours).run();
    if (!ok)
        tlog::warning(tlog::Category::engine, "dropping old rows of " + m_options.path + " failed: " + errorOf(m_db));
}

void HistoryStore::setWantTotals(bool want) {
    if (m_options.readOnly)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (want == m_wantTotals)
            return;
        m_wantTotals = want;
        // Switching on asks the writer for totals at once; switching off also withdraws a request
        // not yet served.
        m_totalsAsked = want;
        if (!want)
            m_totals.clear();
    }
    m_wake.notify_all();
}

// Returns a copy, as the writer may replace the whole table once the lock is gone. Nothing comes
// back when totals are off or the entry had no rows in either span.
std::optional<HistoryStore::Totals> HistoryStore::totals(const std::string &entry) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_totals.find(entry);
    if (found == m_totals.end())
        return std::nullopt;
    return found->second;
}

void HistoryStore::makeTotals(std::int64_t nowS) {
    // Built apart from m_totals, so that readers keep seeing the previous totals while the queries
    // run.
    std::unordered_map<std::string, Totals> made;
    // Host by host along the key (age, host, start): a range of each host's rows, never the
    // whole table.
    Statement sum(m_db, "SELECT h.entry, SUM(r.sent), SUM(r.answered), MIN(CASE WHEN r.answered > 0 THEN r.mn END), "
                        "MAX(CASE WHEN r.answered > 0 THEN r.mx END), SUM(r.total) FROM host h "
                        "JOIN rtt r ON r.age = ? AND r.host = h.id AND r.start >= ? GROUP BY h.entry");
    // The last hour is summed from minute rows, the last day from ten-minute rows; `part` names
    // the member each result goes into. The day's start is rounded down to a whole row: at nowS
    // 100000, 13600 becomes 13200, and the row covers 86800 seconds.
    const struct {
        int seconds;
        std::int64_t from;
        HistorySummary Totals::*part;
    } spans[] = {{minuteSeconds, nowS - hourSeconds, &Totals::hour},
                 {tenMinuteSeconds, (nowS - 86400) / tenMinuteSeconds * tenMinuteSeconds, &Totals::day}};
    for (const auto &span : spans) {
        sum.bind(1, span.seconds).bind(2, span.from);
        while (sum.step() == SQLITE_ROW) {
            // Grouping by entry has joined all addresses of a host. The query leaves rows without
            // replies out of minimum and maximum; if none had a reply, both are NULL and read as
            // 0. Percentiles are not worked out here.
            HistorySummary &row = made[sum.text(0)].*span.part;
            row.start = span.from;
            row.seconds = static_cast<int>(nowS - span.from);
            row.sent = static_cast<std::uint32_t>(sum.integer(1));
            row.answered = static_cast<std::uint32_t>(sum.integer(2));
            row.minimum = sum.integer(3);
            row.maximum = sum.integer(4);
            row.total = sum.integer(5);
        }
        sum.reset();
    }
    if (!sum.ok())
        tlog::warning(tlog::Category::engine, "summing the history of " + m_options.path + " failed: " + errorOf(m_db));
    std::lock_guard lock(m_mutex);
    // Totals may have been switched off while the queries ran; storing them now would bring back
    // what setWantTotals() has just cleared.
    if (m_wantTotals)
        m_totals = std::move(made);
}

// The caller must hold m_readMutex. The connection is opened on first need and only when the file
// exists; until that works, each call tries again.
sqlite3 *HistoryStore::reader() const {
    if (!m_reader && platform::pathKind(m_options.path) == platform::PathKind::regularFile) {
        if (sqlite3_open_v2(m_options.path.c_str(), &m_reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite may hand out a connection even when the open fails, and it has to be closed
            // all the same.
            sqlite3_close(m_reader);
            m_reader = nullptr;
        } else {
            sqlite3_busy_timeout(m_reader, 2000);
        }
    }
    return m_reader;
}

std::vector<HistorySummary> HistoryStore::rows(const std::string &entry, int seconds, std::int64_t fromS,
                                               std::int64_t toS) const {
    // Held for the whole read. The statements are declared after it and so finalised before it is
    // released, which lets setAside() close the connection.
    std::lock_guard lock(m_readMutex);
    sqlite3 *db = reader();
    if (!db)
        return {};
    // An entry that was pinged at several addresses has one id for each.
    Statement ids(db, "SELECT id FROM host WHERE entry = ? ORDER BY id");
    ids.bind(1, entry);
    std::vector<std::int64_t> hosts;
    while (ids.step() == SQLITE_ROW)
        hosts.push_back(ids.integer(0));
    Statement select = selectRows(db);
    if (hosts.size() == 1)
        return rowsOf(select, hosts.front(), seconds, fromS, toS);
    // Several addresses: rows of the same start are one row.
    std::map<std::int64_t, std::vector<HistorySummary>> byStart;
    for (const std::int64_t host : hosts)
        for (HistorySummary &row : rowsOf(select, host, seconds, fromS, toS))
            byStart[row.start].push_back(row);
    std::vector<HistorySummary> joined;
    joined.reserve(byStart.size());
    for (const auto &[start, parts] : byStart)
        joined.push_back(parts.size() == 1 ? parts.front() : rollUp(start, seconds, parts));
    return joined;
}

// The finest age whose rows, by the limits prune() uses, still reach back to `fromS`.
int HistoryStore::spanFor(std::int64_t fromS) const {
    const std::int64_t nowS = now() / 1000;
    if (fromS >= nowS - minuteRowsKept)
        return minuteSeconds;
    if (fromS >= nowS - tenMinuteRowsKept)
        return tenMinuteSeconds;
    return hourSeconds;
}

std::vector<HistoryKey> HistoryStore::hosts() const {
    std::lock_guard lock(m_readMutex);
    sqlite3 *db = reader();
    std::vector<HistoryKey> keys;
    if (!db)
        return keys;
    Statement select(db, "SELECT entry, address FROM host ORDER BY id");
    while (select.step() == SQLITE_ROW)
        keys.push_back({select.text(0), select.text(1)});
    return keys;
}

namespace {

std::string milliseconds(std::int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(microseconds) / 1000.0);
    return text;
}

} // namespace

// Writes one line per entry and row, all of one age chosen by `fromS`. An entry without rows in
// the range adds no line and turns `everyHost` false; that pointer may be null.
std::string historyCsv(const HistoryStore &store, const std::vector<std::string> &entries, std::int64_t fromS,
                       std::int64_t toS, bool *everyHost) {
    const std::vector<HistoryKey> hosts = store.hosts();
    const int seconds = store.spanFor(fromS);
    // The export's style: lower-case names, times in ms with the unit in the name.
    std::string text = "host,addresses,start,seconds,sent,received,loss_percent,min_ms,p10_ms,p25_ms,median_ms,"
                       "p75_ms,p90_ms,max_ms,avg_ms\r\n";
    bool every = true;
    for (const std::string &entry : entries) {
        // In text order, so that the same history always gives the same file.
        std::vector<std::string> pinged;
        for (const HistoryKey &host : hosts)
            if (host.entry == entry)
                pinged.push_back(host.address);
        std::sort(pinged.begin(), pinged.end());
        std::string addresses;
        for (const std::string &address : pinged)
            addresses += (addresses.empty() ? "" : " ") + address;
        // The start is rounded down so that the row containing `fromS` is included: with
        // 600-second rows, 4000 becomes 3600.
        const std::vector<HistorySummary> rows = store.rows(entry, seconds, fromS - fromS % seconds, toS);
        every = every && !rows.empty();
        for (const HistorySummary &row : rows) {
            const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(row.start));
            text += csvField(entry) + "," + csvField(addresses) + "," + platform::iso8601(platform::localTime(start)) +
                    "," + std::to_string(row.seconds) + "," + std::to_string(row.sent) + "," +
                    std::to_string(row.answered) + ",";
            char loss[16];
            std::snprintf(loss, sizeof loss, "%.2f", 100.0 * row.lossShare());
            text += loss;
            if (row.answered) {
                for (const std::int64_t value :
                     {row.minimum, row.p10, row.p25, row.median, row.p75, row.p90, row.maximum})
                    text += "," + milliseconds(value);
                // The average comes from the exact sum, not from the percentiles. The division is
                // in whole microseconds: 100 / 3 gives 33, written as 0.033.
                text += "," + milliseconds(row.total / row.answered);
            } else {
                // Eight empty fields, one for each time column, so that every line has the
                // header's 15 fields and no reply is not mistaken for 0 ms.
                text += ",,,,,,,,";
            }
            text += "\r\n";
        }
    }
    if (everyHost)
        *everyHost = every;
    return text;
}
