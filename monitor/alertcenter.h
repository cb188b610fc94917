#pragma once

// Raises the alerts the user chose when a host's state is declared changed: the event log (in
// memory and in events.csv), a desktop notification, a sound, a mail and a command. The states
// are decided by the state machines of a HostHistory, one per address: the run's own (see
// `follow`), or one of the centre's own fed through `replied`, `unanswered` and `unresolvable`.
// Lives on the user-interface thread; nothing it does waits: notifications answer later, mail
// and commands go to processes or threads of their own.

#include "engine/alerts.h"
#include "engine/hosthistory.h"
#include "engine/hoststate.h"
#include "settings/alertsettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AlertCenter : public QObject {
    Q_OBJECT

public:
    // `eventsFile` is where changes are appended as CSV; empty for none.
    explicit AlertCenter(QString eventsFile, QObject *parent = nullptr);

    void setSettings(const AlertSettings &settings);
    const AlertSettings &settings() const { return m_settings; }

    // Replaces how a mail is sent (the program's background delivery; tests record).
    void setMailOutlet(std::function<void(const std::string &subject, const std::string &body)> mail);
    // Replaces every outlet at once, for tests.
    void setOutlets(AlertOutlets outlets);

    // Takes its states from `history` from now on, which must outlive the centre; `nameOf`
    // gives the name an event shows for one of its addresses (the entries as listed).
    void follow(HostHistory &history, std::function<std::string(const std::string &address)> nameOf);

    // The outcome of one request to `host`, for a centre that follows no run's history.
    void replied(const std::string &host, double rttMs);
    void unanswered(const std::string &host);
    void unresolvable(const std::string &host);
    // The host left the list: its state is forgotten, and no event is raised for it.
    void forget(const std::string &host);
    // Forgets every host not in `hosts` (the list's addresses and unresolvable entries).
    void retain(const std::vector<std::string> &hosts);

    HostState state(const std::string &host) const;
    // Red when any host is down or unresolvable, amber when any is degraded, else green.
    enum class Overall { green, amber, red };
    Overall overall() const;
    int upCount() const;   // hosts that answer (up or degraded)
    int hostCount() const; // hosts with a state: pinged, or found unresolvable
    // The three above at once, for the summaries shown on every change; none of them looks
    // at every host.
    struct Summary {
        int up = 0;
        int hosts = 0;
        Overall worst = Overall::green;
    };
    Summary summary() const;

    const EventLog &log() const { return m_log; }
    const QString &eventsFile() const { return m_eventsFile; }

    // Sends a pending mail digest now (at exit).
    void flush() { m_dispatcher.flush(); }

signals:
    // The state of `host` (an address, or an unresolvable entry) changed.
    void stateChanged(const QString &host);
    void eventAdded(const StateEvent &event);
    // An alert could not be delivered; the reason is also logged.
    void alertFailed(const QString &reason);

private:
    void handle(const std::string &host, const HostHistory::Host &entry, const StateReport &report);
    std::int64_t nowMs() const;
    AlertOutlets standardOutlets();

    QString m_eventsFile;
    AlertSettings m_settings;
    HostHistory m_own{10};
    HostHistory *m_history = &m_own;
    std::function<std::string(const std::string &)> m_nameOf;
    EventLog m_log;
    AlertDispatcher m_dispatcher;
    QTimer m_tick;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
