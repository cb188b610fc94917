#pragma once

// Keeps each host's state from the outcome of its requests and raises the alerts the user chose
// when a state is declared changed: the event log (in memory and in events.csv), a desktop
// notification, a sound, a mail and a command. Lives on the user-interface thread; nothing it
// does waits: notifications answer later, mail and commands go to processes or threads of
// their own.

#include "engine/alerts.h"
#include "engine/hoststate.h"
#include "engine/hoststats.h"
#include "settings/alertsettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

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

    // The outcome of one request to `host` (the entry as the list shows it).
    void replied(const std::string &host, double rttMs);
    void unanswered(const std::string &host);
    void unresolvable(const std::string &host);
    // The host left the list: its state is forgotten, and no event is raised for it.
    void forget(const std::string &host);

    HostState state(const std::string &host) const;
    // Red when any host is down or unresolvable, amber when any is degraded, else green.
    enum class Overall { green, amber, red };
    Overall overall() const;
    int upCount() const; // hosts that answer (up or degraded)
    int hostCount() const { return static_cast<int>(m_hosts.size()); }

    const EventLog &log() const { return m_log; }
    const QString &eventsFile() const { return m_eventsFile; }

    // Sends a pending mail digest now (at exit).
    void flush() { m_dispatcher.flush(); }

signals:
    void stateChanged(const QString &host);
    void eventAdded(const StateEvent &event);
    // An alert could not be delivered; the reason is also logged.
    void alertFailed(const QString &reason);

private:
    struct Host {
        HostStateMachine machine;
        HostStats stats{10};
        double lastRttMs = -1;
    };

    Host &hostOf(const std::string &host);
    void handle(const std::string &host, Host &entry, const StateReport &report);
    std::int64_t nowMs() const;
    AlertOutlets standardOutlets();

    QString m_eventsFile;
    AlertSettings m_settings;
    std::unordered_map<std::string, Host> m_hosts;
    EventLog m_log;
    AlertDispatcher m_dispatcher;
    QTimer m_tick;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
