#include "monitor/mainfm.h"

// The window's steps over the list's rows: the picks, the replies and the check for silence the
// run hands it, the names behind an address, and what the tray and the events window show of them.

#include "engine/replycheck.h"
#include "monitor/hosttablemodel.h"
#include "monitor/mainparts.h"
#include "monitor/monitorthreads.h"
#include "monitor/statcolumns.h"
#include "monitor/testhook.h"
#include "shell/bytetext.h"
#include "shell/eventlogwindow.h"
#include "shell/pacedcall.h"
#include "shell/topfm.h"
#include "shell/traycontrol.h"

#include <QLineEdit>

using mainparts::shadeOf;

std::vector<std::string> Tmainform::entriesOf(const std::string &address) const {
    std::vector<std::string> captions;
    for (const std::size_t index : m_rules->rowsOf(address))
        if (std::find(captions.begin(), captions.end(), m_rules->row(index).caption) == captions.end())
            captions.push_back(m_rules->row(index).caption);
    return captions;
}

std::string Tmainform::nameOf(const std::string &address) const {
    std::string name;
    for (const std::string &caption : entriesOf(address))
        name += (name.empty() ? "" : ", ") + caption;
    return name.empty() ? address : name;
}

void Tmainform::lookupNames() {
    m_table->rowsChanged(m_rules->lookupAll());
}

void Tmainform::takeAnswers() {
    for (const auto &[entry, answer] : m_resolver->takeAnswers())
        m_table->rowsChanged(m_rules->answered(entry, answer));
}

void Tmainform::pickOrder(bool wantTurn, std::string &address, std::int32_t &interval, std::int32_t &datalength,
                          bool &inTurn, std::vector<std::string> &turn, std::uint32_t &turnWait, std::uint32_t ahead) {
    ++m_pickAttempts;
    if (m_rules->rowCount() < 1)
        throw std::runtime_error("no row to pick");
    Tgolbal &state = golbal();
    // An empty or unreadable field gives 3, and so does a value below 1.
    bool ok = false;
    const int value = Edit2->text().toInt(&ok);
    state.interval = ok ? value : 3;
    if (state.interval < 1)
        state.interval = 3;
    interval = state.interval;
    datalength = state.datalength;

    // The entry's address comes from the cache; a name not yet known is looked up in the
    // background and nothing is sent this time.
    std::vector<std::size_t> changed;
    const std::uint32_t at = now() + ahead;
    inTurn = wantTurn;
    turn.clear();
    turnWait = 0;
    address.clear();
    if (inTurn) {
        // One round per interval, every row in list order.
        const auto round = static_cast<std::uint32_t>(intervalDuration(state.interval).count());
        MonitorRules::Turn due = m_rules->pickInTurn(at, round, &changed);
        for (const MonitorRules::Order &order : due.orders)
            if (!order.address.empty()) {
                m_statColumns->sent(order.address, at);
                turn.push_back(order.address);
            }
        turnWait = due.wait;
    } else {
        const MonitorRules::Order order = m_rules->pick(at, &changed);
        m_statColumns->sent(order.address, at, ahead);
        address = order.address;
    }
    m_table->rowsChanged(changed);
}

void Tmainform::showReplyPass(const Tdecordbuf &lastreply, double rttMs) {
    // The rows are found through the index from address to rows, not by resolving each one.
    const std::vector<std::size_t> rows = m_rules->showReply(lastreply, now());
    m_table->rowsChanged(rows);
    if (!rows.empty()) {
        // The figures take the precise time; the whole-millisecond text only where nothing finer
        // is known.
        bool ok = rttMs >= 0;
        const double rtt = ok ? rttMs : textOf(lastreply.rtt).toDouble(&ok);
        // The history's state machine for the address decides; the alert centre hears its changes.
        if (ok)
            m_statColumns->replied(lastreply.source, rtt, now());
    }
}

void Tmainform::repliesBegin() {
    ++m_summaryHeld;
}

void Tmainform::repliesEnd() {
    if (m_summaryHeld == 0 || --m_summaryHeld > 0)
        return;
    // Counts that wait from an earlier batch come with this one once their second is over.
    if (!m_summaryDue && !m_summaryPace->waiting())
        return;
    // The tray and the mini window's lamp follow at once: they change with the worst state,
    // seldom, and a host that went down is shown without delay.
    if (m_summaryDue)
        showWorstState();
    m_summaryDue = false;
    // While replies keep coming the counts are repainted at most once a second: a repaint of
    // the status bar costs a round trip to the display, and a faster count cannot be read.
    m_summaryPace->ask();
}

void Tmainform::showAlertSummary() {
    // The replies of one batch change the counts once, at the batch's end.
    if (m_summaryHeld > 0) {
        m_summaryDue = true;
        return;
    }
    m_summaryPace->ran();
    showHostSummary();
    showWorstState();
}

void Tmainform::showWorstState() {
    if (!traydata)
        return;
    const AlertCenter::Summary summary = m_alerts->summary();
    // The tray tells its tip to the panel on every change: only a new one is set.
    const QString tip = summary.hosts == 0 ? QStringLiteral("Tarnvik")
                                           : QStringLiteral("Tarnvik: %1 of %2 up").arg(summary.up).arg(summary.hosts);
    if (tip != traydata->toolTip())
        traydata->setToolTip(tip);
    // The tray icon and the mini window show the worst state among the hosts.
    m_tray->follow();
    if (m_topForm)
        m_topForm->setShade(shadeOf(summary.worst));
}

void Tmainform::openEvents() {
    if (!m_events) {
        m_events = new EventLogWindow(this);
        m_events->setNote(QStringLiteral("Kept in ") + m_alerts->eventsFile());
    }
    m_events->showLog(m_alerts->log());
    m_events->show();
    m_events->raise();
    m_events->activateWindow();
}

void Tmainform::checkPass() {
    // The check's changes are one batch: the counts follow them at most once a second, like
    // the replies', and a check that changes nothing repaints nothing.
    repliesBegin();
    struct BatchEnd {
        Tmainform *form;
        ~BatchEnd() { form->repliesEnd(); }
    } batchEnd{this};
    {
        // The ledger decides which requests are lost: those unanswered for the whole time-out
        // since they left, each once.
        std::vector<std::pair<std::string, std::uint32_t>> lost;
        const std::uint16_t identifier = requestIdentifier();
        sentRequests().follow(identifier);
        for (const SentRequests::Lost &request : sentRequests().takeLost(identifier, now()))
            lost.emplace_back(request.address.text(), request.timestamp);
        m_statColumns->lost(lost, now());
    }
    {
        // The states of hosts that left the list are forgotten. While a name is being looked
        // up again its row has no address for a moment; nothing is forgotten then. The rows are
        // walked only when one of them changed since the last walk that settled.
        if (!m_retainedHosts || m_rules->revision() != m_retainedRevision) {
            const std::uint64_t revision = m_rules->revision();
            std::vector<std::string> hosts;
            bool settled = true;
            for (std::size_t i = 0; i < m_rules->rowCount() && settled; ++i) {
                const MonitorRow &row = m_rules->row(i);
                settled = row.address.state != NameAnswer::State::Pending;
                hosts.push_back(row.address.state == NameAnswer::State::Resolved ? row.address.address : row.caption);
            }
            // Only a changed list is worth the pass over every host's state.
            if (settled) {
                if (!m_retainedHosts || hosts != *m_retainedHosts) {
                    m_alerts->retain(hosts);
                    m_retainedHosts = std::move(hosts);
                }
                m_retainedRevision = revision;
            }
        }
        showAlertSummary();
    }
    if (m_rules->rowCount() == 0)
        return;
    std::vector<std::size_t> marked;
    for (const MonitorRules::Mark &mark : m_rules->checkTimeouts(now())) {
        if (WindowTestHook *hook = WindowTestHook::active(); hook && mark.fresh)
            hook->markedTimeout(m_rules->row(mark.row).caption, mark.answered);
        marked.push_back(mark.row);
    }
    m_table->rowsChanged(marked);
}
