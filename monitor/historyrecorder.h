#pragma once

// Keeps the run's outcomes in the history on disk (engine/historystore.h): every reply and
// every lost request the figures take, under each entry pinged at that address. Finished
// minutes are handed to the store's writer every few seconds; what the store has to tell the
// user (a damaged file set aside, a full disk) comes out as messageChanged.

#include "engine/historystore.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class StatColumns;

class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    // The entry texts of the rows pinged at an address.
    using EntriesOf = std::function<std::vector<std::string>(const std::string &address)>;

    // With `keepDays` 0 nothing is kept and store() is null.
    HistoryRecorder(StatColumns *source, EntriesOf entriesOf, int keepDays, const std::string &path,
                    QObject *parent = nullptr);
    ~HistoryRecorder() override;

    HistoryStore *store() const { return m_store.get(); }
    // The store for work that may outlive the window (an export in the background).
    std::shared_ptr<const HistoryStore> sharedStore() const { return m_store; }
    // Offers `columns` the history's totals of a row's entry (`entryOf` gives it) and has the
    // store make them while the columns show them. Nothing without a store.
    void followColumns(StatColumns *columns, std::function<std::string(int row)> entryOf);
    QString message() const { return m_message; }

signals:
    void messageChanged(const QString &text);

private:
    void handOver();

    std::shared_ptr<HistoryStore> m_store;
    EntriesOf m_entriesOf;
    QTimer m_timer;
    QString m_message;
};
