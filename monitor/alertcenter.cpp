#include "monitor/alertcenter.h"

#include "monitor/alertcommand.h"
#include "platform/appendfile.h"
#include "platform/log.h"
#include "shell/handoff.h"

#include <QApplication>
#include <QPointer>

#include <cstring>

AlertCenter::AlertCenter(QString eventsFile, QObject *parent)
    : QObject(parent), m_eventsFile(std::move(eventsFile)), m_dispatcher(AlertChoices{}, AlertOutlets{}) {
    m_dispatcher = AlertDispatcher(m_settings.choices, standardOutlets());
    m_own.setReportListener([this](const std::string &host, const HostHistory::Host &entry, const StateReport &report) {
        handle(host, entry, report);
    });
    // Lets a digest go out and a flapping period end when nothing else happens (a followed
    // history is ticked by its run). It runs only while one of them waits: an idle program
    // is not woken every second.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        const std::int64_t now = nowMs();
        m_dispatcher.tick(now);
        if (m_history == &m_own)
            m_own.tick(static_cast<std::uint32_t>(now));
        keepTicking();
    });
    std::chrono::milliseconds limit = commandLimit;
    bool given = false;
    const int ms = qEnvironmentVariableIntValue("TARNVIK_COMMAND_LIMIT_MS", &given);
    if (given && ms > 0)
        limit = std::chrono::milliseconds(ms);
    makeRunner(commandsAtOnce, limit);
}

void AlertCenter::keepTicking() {
    const bool wanted = m_dispatcher.holdsDigest() || (m_history == &m_own && m_own.anyFlapping());
    if (wanted && !m_tick.isActive())
        m_tick.start();
    else if (!wanted && m_tick.isActive())
        m_tick.stop();
}

AlertCenter::~AlertCenter() {
    writeEvents();
    m_commands.reset();
}

void AlertCenter::flush() {
    writeEvents();
    m_dispatcher.flush();
}

void AlertCenter::writeEvents() {
    if (m_unwritten.empty())
        return;
    std::string lines;
    lines.swap(m_unwritten);
    std::string reason;
    // No sync: the user-interface thread never waits for the disk (a sync under load took tens
    // of milliseconds); the lines are written, the system's writeback keeps them. Lines that
    // cannot be written whole are not written at all.
    if (!platform::appendToFile(m_eventsFile.toStdString(), lines, eventCsvHeader(), &reason, false)) {
        tlog::warning(tlog::Category::monitor, "event log not written: " + reason);
        emit alertFailed(QStringLiteral("The event log could not be written: ") +
                         QString::fromLocal8Bit(reason.c_str()));
    }
}

void AlertCenter::setCommandLimits(std::size_t atOnce, std::chrono::milliseconds limit) {
    makeRunner(atOnce, limit);
}

void AlertCenter::makeRunner(std::size_t atOnce, std::chrono::milliseconds limit) {
    m_commands.reset();
    // The runner reports on its own thread; what it says is handled here, on this one, through
    // the one route to it (set up here for an alert centre made before the window).
    installHandOff();
    m_commands = std::make_unique<platform::CommandRunner>(atOnce, limit, [this](const platform::RunOutcome &outcome) {
        postStepFor(this, [this, outcome] { commandSettled(outcome); });
    });
}

void AlertCenter::commandSettled(const platform::RunOutcome &outcome) {
    const QString program = QString::fromLocal8Bit(outcome.program.c_str());
    switch (outcome.how) {
    case platform::RunOutcome::How::notStarted:
        tlog::warning(tlog::Category::monitor,
                      "alert command could not start: " + outcome.program + ": " + std::strerror(outcome.status));
        emit alertFailed(QStringLiteral("The command %1 could not be started: %2")
                             .arg(program, QString::fromLocal8Bit(std::strerror(outcome.status))));
        break;
    case platform::RunOutcome::How::timedOut:
        tlog::warning(tlog::Category::monitor,
                      "alert command ended after its time limit: " + outcome.program + " for " + outcome.key);
        emit alertFailed(QStringLiteral("The command %1 ran for its limit of %2 s and was ended")
                             .arg(program)
                             .arg(static_cast<double>(m_commands->limit().count()) / 1000.0));
        break;
    case platform::RunOutcome::How::merged:
        ++m_merged;
        tlog::warning(tlog::Category::monitor,
                      "alert commands behind: a change of " + outcome.key + " merged into its later one");
        emit alertFailed(QStringLiteral("Alert commands fell behind: %1 changes were merged into a later change of "
                                        "the same host (the command ran once, for the latest)")
                             .arg(m_merged));
        break;
    case platform::RunOutcome::How::exited:
    case platform::RunOutcome::How::signalled:
        if (tlog::debugEnabled())
            tlog::debug(tlog::Category::monitor,
                        "alert command ended: " + outcome.program + " status " + std::to_string(outcome.status));
        break;
    }
}

void AlertCenter::notify(const std::string &key, platform::Notification notification) {
    NotificationSlot &slot = m_notifications[key];
    // The id of the one on screen is not known yet: this one waits for it, the newest only.
    if (slot.pending) {
        slot.next = std::move(notification);
        return;
    }
    notification.replaces = slot.id;
    slot.pending = true;
    QPointer<AlertCenter> self(this);
    platform::sendDesktopNotification(notification, [self, key](bool shown, const QString &reason, quint32 id) {
        if (!self)
            return;
        NotificationSlot &done = self->m_notifications[key];
        done.pending = false;
        if (shown) {
            done.id = id;
        } else {
            tlog::warning(tlog::Category::monitor, "desktop notification not shown: " + reason.toStdString());
            emit self->alertFailed(QStringLiteral("Desktop notification not shown: ") + reason);
        }
        if (done.next) {
            platform::Notification next = std::move(*done.next);
            done.next.reset();
            self->notify(key, std::move(next));
        }
    });
}

void AlertCenter::follow(HostHistory &history, std::function<std::string(const std::string &)> nameOf) {
    m_history = &history;
    m_nameOf = std::move(nameOf);
    m_history->setRules(m_settings.rules);
    m_history->setReportListener([this](const std::string &host, const HostHistory::Host &entry,
                                        const StateReport &report) { handle(host, entry, report); });
}

AlertOutlets AlertCenter::standardOutlets() {
    AlertOutlets outlets;
    outlets.notify = [this](const std::string &title, const std::string &body) {
        platform::Notification notification;
        notification.title = QString::fromLocal8Bit(title.c_str());
        notification.body = QString::fromLocal8Bit(body.c_str());
        // A host that stopped answering is critical; a host's newer notification replaces its
        // older one rather than stacking beside it.
        if (m_raising && (m_raising->to == HostState::Down || m_raising->to == HostState::Unresolvable))
            notification.urgency = platform::Urgency::critical;
        notify(m_raising ? m_raisingKey : title, std::move(notification));
    };
    outlets.sound = [] { QApplication::beep(); };
    outlets.run = [this](const std::vector<std::string> &argv) {
        if (!m_raising || argv.empty())
            return;
        const AlertCommandLine line = alertCommandLine(*m_raising, m_raisingKey);
        m_commands->submit(platform::RunRequest{argv.front(), line.arguments, line.environment, m_raisingKey});
    };
    return outlets;
}

void AlertCenter::setSettings(const AlertSettings &settings) {
    m_settings = settings;
    m_dispatcher.setChoices(settings.choices);
    // The states reached and the running counts stay; the new rules apply from now on.
    m_history->setRules(settings.rules);
}

void AlertCenter::setMailOutlet(std::function<void(const std::string &, const std::string &)> mail) {
    AlertOutlets outlets = standardOutlets();
    outlets.mail = std::move(mail);
    m_dispatcher = AlertDispatcher(m_settings.choices, std::move(outlets));
}

void AlertCenter::setOutlets(AlertOutlets outlets) {
    m_dispatcher = AlertDispatcher(m_settings.choices, std::move(outlets));
}

std::int64_t AlertCenter::nowMs() const {
    // Never 0, which the state machine takes as "never".
    return 1 +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
}

void AlertCenter::replied(const std::string &host, double rttMs) {
    const auto tick = static_cast<std::uint32_t>(nowMs());
    m_history->replied(host, rttMs, tick);
    keepTicking();
}

void AlertCenter::unanswered(const std::string &host) {
    m_history->unanswered(host, static_cast<std::uint32_t>(nowMs()));
    keepTicking();
}

void AlertCenter::unresolvable(const std::string &host) {
    m_history->unresolvable(host, static_cast<std::uint32_t>(nowMs()));
    keepTicking();
}

void AlertCenter::forget(const std::string &host) {
    m_history->forget(host);
}

void AlertCenter::retain(const std::vector<std::string> &hosts) {
    m_history->retain(hosts);
}

HostState AlertCenter::state(const std::string &host) const {
    return m_history->state(host);
}

AlertCenter::Overall AlertCenter::overall() const {
    return summary().worst;
}

int AlertCenter::upCount() const {
    return summary().up;
}

int AlertCenter::hostCount() const {
    return summary().hosts;
}

AlertCenter::Summary AlertCenter::summary() const {
    // From the history's running counts: no pass over the hosts, however many there are.
    const auto in = [this](HostState state) { return static_cast<int>(m_history->hostsIn(state)); };
    Summary s;
    s.up = in(HostState::Up) + in(HostState::Degraded);
    s.hosts = static_cast<int>(m_history->hosts().size()) - in(HostState::NotPinged);
    if (in(HostState::Down) > 0 || in(HostState::Unresolvable) > 0)
        s.worst = Overall::red;
    else if (in(HostState::Degraded) > 0)
        s.worst = Overall::amber;
    return s;
}

void AlertCenter::handle(const std::string &host, const HostHistory::Host &entry, const StateReport &report) {
    if (report.kind == StateReport::None)
        return;
    emit stateChanged(QString::fromLocal8Bit(host.c_str()));
    // The first verdict on a host that was never pinged is no change worth an alert.
    if (report.kind == StateReport::Change && report.from == HostState::NotPinged && report.to == HostState::Up)
        return;
    StateEvent event;
    event.when = std::chrono::system_clock::now();
    event.host = m_nameOf ? m_nameOf(host) : host;
    event.from = report.from;
    event.to = report.to;
    event.flapping = report.kind == StateReport::Flapping;
    event.lastRttMs = entry.lastRttMs;
    event.lossPercent = entry.stats.recent().lossPercent;
    m_log.add(event);
    if (!m_eventsFile.isEmpty()) {
        // The lines of one pass of the event loop go to the file in one append: a storm of
        // changes opens the file once.
        if (m_unwritten.empty())
            QTimer::singleShot(0, this, [this] { writeEvents(); });
        m_unwritten += eventCsvLine(event);
    }
    // Every change is logged; only a change between answering, down and unresolvable (or
    // flapping) raises an alert: up and degraded both answer.
    if (event.flapping || isReplying(event.from) != isReplying(event.to) ||
        (!isReplying(event.to) && event.from != event.to)) {
        m_raising = &event;
        m_raisingKey = host;
        m_dispatcher.raise(event, nowMs());
        m_raising = nullptr;
    }
    keepTicking();
    emit eventAdded(event);
}
