/*
 * Passes replies and losses from StatColumns to the history store, once for each entry that
 * m_entriesOf gives for the address. A timer flushes the store every 5 seconds and picks up its
 * message. The same store can then supply totals to the columns through followColumns.
 */
#include "monitor/historyrecorder.h"

#include "monitor/statcolumns.h"

#include <chrono>

namespace {

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

HistoryRecorder::HistoryRecorder(StatColumns *source, EntriesOf entriesOf, int keepDays, const std::string &path,
                                 QObject *parent)
    : QObject(parent), m_entriesOf(std::move(entriesOf)) {
    // Returning before the connections and the timer start is what lets the handlers below and
    // handOver use m_store without a null check.
    if (keepDays <= 0)
        return;
    HistoryStore::Options options;
    options.path = path;
    options.keepDays = keepDays;
    m_store = std::make_shared<HistoryStore>(options);
    connect(source, &StatColumns::replyCame, this, [this](const std::string &address, double rttMs) {
        const std::int64_t at = wallClockMs();
        for (const std::string &entry : m_entriesOf(address))
            m_store->replied({entry, address}, at, rttMs);
    });
    connect(source, &StatColumns::requestLost, this, [this](const std::string &address, std::uint32_t agoMs) {
        // The loss is dated back to its sending, so it may fall in an earlier minute than the one
        // in which it is reported.
        const std::int64_t sentAt = wallClockMs() - agoMs;
        for (const std::string &entry : m_entriesOf(address))
            m_store->lost({entry, address}, sentAt);
    });
    connect(&m_timer, &QTimer::timeout, this, &HistoryRecorder::handOver);
    m_timer.start(5000);
}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::followColumns(StatColumns *columns, std::function<std::string(int row)> entryOf) {
    if (!m_store)
        return;
    HistoryStore *store = m_store.get();
    columns->setTotals([store, entryOf = std::move(entryOf)](int row) -> std::optional<HistoryStore::Totals> {
        const std::string entry = entryOf(row);
        return entry.empty() ? std::nullopt : store->totals(entry);
    });
    connect(columns, &StatColumns::overChanged, this,
            [store](StatColumns::Over over) { store->setWantTotals(over != StatColumns::Requests); });
    // The signal reports later changes only, so the current choice is passed on once here.
    store->setWantTotals(columns->over() != StatColumns::Requests);
}

void HistoryRecorder::handOver() {
    m_store->flush(wallClockMs());
    const QString message = QString::fromStdString(m_store->message());
    // Compared with the last text, so a lasting problem is announced once, and a message that goes
    // away is announced as well.
    if (message != m_message) {
        m_message = message;
        emit messageChanged(message);
    }
}
