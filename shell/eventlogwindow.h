#pragma once

// The "Events" window: every change of a host's state with its local time, the host, the old
// and the new state and the last time and loss, newest last, as the event log keeps them.

#include "engine/alerts.h"

#include <QString>
#include <QWidget>

class QLabel;
class QTreeWidget;

class EventLogWindow : public QWidget {
    Q_OBJECT

public:
    explicit EventLogWindow(QWidget *owner = nullptr);

    // Shows the whole log anew.
    void showLog(const EventLog &log);
    // Adds one event below the others, keeping at most EventLog::capacity rows.
    void append(const StateEvent &event);
    // The line under the list: where the log is kept, or why an alert could not be delivered.
    void setNote(const QString &note);

    QTreeWidget *list() const { return m_list; }
    QLabel *note() const { return m_note; }

private:
    QTreeWidget *m_list;
    QLabel *m_note;
};
