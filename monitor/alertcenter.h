#pragma once

// Raises the alerts the user chose when a host's state is declared changed: the event log (in
// memory and in events.csv), a desktop notification, a sound, a mail and a command. The states
// are decided by the state machines of a HostHistory, one per address: the run's own (see
// `follow`), or one of the centre's own fed through `replied`, `unanswered` and `unresolvable`.
// Lives on the user-interface thread; nothing it does waits: notifications answer later, mail
// goes to a thread of its own, and commands are started, limited and ended by a runner on a
// thread of its own.

#include "engine/alerts.h"
#include "engine/alertsettings.h"
#include "engine/hosthistory.h"
#include "engine/hoststate.h"
#include "platform/commandrunner.h"
#include "platform/notifications.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class AlertCenter : public QObject {
    Q_OBJECT

public:
    // `eventsFile` is where changes are appended as CSV; empty for none.
    explicit AlertCenter(QString eventsFile, QObject *parent = nullptr);
    // Ends the commands still running.
    ~AlertCenter() override;

    // Commands run at once, and how long one may run before it is ended with its process group.
    // TARNVIK_COMMAND_LIMIT_MS in the environment sets the limit, for tests.
    static constexpr std::size_t commandsAtOnce = 4;
    static constexpr std::chrono::milliseconds commandLimit{30'000};
    void setCommandLimits(std::size_t atOnce, std::chrono::milliseconds limit);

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
    // Whether the once-a-second tick runs: only while a digest or a flapping host waits.
    bool ticking() const { return m_tick.isActive(); }

    const EventLog &log() const { return m_log; }
    const QString &eventsFile() const { return m_eventsFile; }

    // Writes the events not yet in the file and sends a pending mail digest now (at exit).
    void flush();

signals:
    // The state of `host` (an address, or an unresolvable entry) changed.
    void stateChanged(const QString &host);
    void eventAdded(const StateEvent &event);
    // An alert could not be delivered, or commands fell behind and changes were merged; the
    // reason is also logged.
    void alertFailed(const QString &reason);

private:
    void handle(const std::string &host, const HostHistory::Host &entry, const StateReport &report);
    std::int64_t nowMs() const;
    AlertOutlets standardOutlets();
    void notify(const std::string &key, platform::Notification notification);
    void commandSettled(const platform::RunOutcome &outcome);
    void makeRunner(std::size_t atOnce, std::chrono::milliseconds limit);
    void writeEvents();
    // Runs the tick while a digest or a flapping host of its own history waits, else stops it.
    void keepTicking();

    QString m_eventsFile;
    AlertSettings m_settings;
    HostHistory m_own{10};
    HostHistory *m_history = &m_own;
    std::function<std::string(const std::string &)> m_nameOf;
    EventLog m_log;
    AlertDispatcher m_dispatcher;
    QTimer m_tick;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();

    // The event being raised and its host's key, for the outlets that need more than their
    // arguments (the command's environment, the notification's urgency and the one it replaces).
    const StateEvent *m_raising = nullptr;
    std::string m_raisingKey;

    // Per host: the notification on screen (its id), whether one is on its way to the service,
    // and the newest one waiting for that answer, so that a newer one always replaces the older.
    struct NotificationSlot {
        quint32 id = 0;
        bool pending = false;
        std::optional<platform::Notification> next;
    };
    std::unordered_map<std::string, NotificationSlot> m_notifications;

    std::string m_unwritten; // event lines for the file, written once the event loop runs again

    std::unique_ptr<platform::CommandRunner> m_commands;
    int m_merged = 0;
};
