#include "monitor/runcontroller.h"

#include "engine/global_unit.h"
#include "engine/icmp.h"
#include "engine/monitorrules.h"
#include "monitor/monitorthreads.h"
#include "platform/log.h"
#include "platform/system.h"
#include "shell/notice.h"

#include <QTimer>

#include <algorithm>
#include <limits>

RunController::RunController(MonitorSteps *steps, QWidget *window, Hooks hooks)
    : m_steps(steps), m_window(window), m_hooks(std::move(hooks)), m_link(std::make_shared<MonitorLink>()) {
    m_link->form = m_steps;
}

RunController::~RunController() {
    release();
}

void RunController::release() {
    // Steps already queued by the threads find the window gone and are refused; the threads end.
    m_link->alive = false;
    for (const auto &thread : m_allThreads)
        thread->stop();
}

std::uint16_t RunController::requestIdentifier() const {
    return static_cast<std::uint16_t>(m_link->senderId.load() & 0xffff);
}

void RunController::createThreads() {
    // Receiving, sending, checking: each starts at once. Should one fail, those made before it
    // keep running and the flags stay as they were. The sending thread receives too: one wait
    // for the replies and the next request.
    auto recv = trecvthread_2::create(m_link);
    m_allThreads.push_back(recv);
    auto send = tsendthread_2::create(m_link);
    m_allThreads.push_back(send);
    send->receiveFor(recv);
    send->start();
    auto check = tcheckthread::create(m_link);
    m_allThreads.push_back(check);
    check->start();
    m_recvThread = std::move(recv);
    m_sendThread = std::move(send);
    m_checkThread = std::move(check);
    ++m_setsCreated;
    // The first request leaves at once.
    pacePicks(0);
}

void RunController::pacePicks(std::uint32_t milliseconds) {
    if (!m_pickTimer) {
        m_pickTimer = std::make_unique<QTimer>();
        m_pickTimer->setSingleShot(true);
        m_pickTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_pickTimer.get(), &QTimer::timeout, m_pickTimer.get(), [this] { pickDue(); });
    }
    m_pickTimer->start(
        static_cast<int>(std::min<std::uint32_t>(milliseconds, std::numeric_limits<std::int32_t>::max())));
}

void RunController::pickDue() {
    const std::shared_ptr<tsendthread_2> sender = m_sendThread;
    // Until a pick is due again, every reply has a drain of its own.
    m_link->nextPick.store(0);
    // A paused run picks nothing until its resume; a run that ended picks nothing more.
    if (!sender || sender->stopped() || sender->ended() || sender->paused())
        return;
    // The replies that waited for this pick are shown first, so that a reply to the last
    // request to an address counts before the next request to it is noted.
    if (m_recvThread)
        m_recvThread->drainHeld();
    // One pick per request: while the thread has not taken the last order, nothing is picked.
    if (!sender->ready()) {
        pacePicks(MonitorRules::turnCatchUp);
        return;
    }
    tsendthread_2::Order order;
    std::int32_t interval = golbal().interval;
    std::uint32_t turnWait = 0;
    try {
        m_steps->pickaddress(order.address, interval, order.datalength, order.inTurn, order.turn, turnWait);
    } catch (...) {
        // A failed pick (an empty list) is tried again after a rest; an empty list is no
        // failure to warn of, so it is noted for debugging only.
        if (tlog::debugEnabled())
            tlog::debug(tlog::Category::monitor, "no pick: the list is empty or could not be read");
        pacePicks(restAfterFailure(interval));
        return;
    }
    // In turn, the pick says when the next rows are due; at random, one interval from now.
    std::uint32_t next = order.inTurn ? turnWait : restAfterFailure(interval);
    if (!order.inTurn) {
        // Requests due faster than the list needs refreshing are picked ahead, each noted at
        // the time it will leave; their replies wait for the next pick to be shown.
        order.spacing = next;
        try {
            while (next + order.spacing <= trecvthread_2::replyHold) {
                std::string address;
                std::int32_t length = order.datalength;
                m_steps->pickAhead(address, interval, length, next);
                order.later.push_back(std::move(address));
                next += order.spacing;
            }
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "a pick made ahead failed");
            // The picks made so far stand.
        }
    }
    const bool anything = order.inTurn
                              ? !order.turn.empty()
                              : !order.address.empty() || std::any_of(order.later.begin(), order.later.end(),
                                                                      [](const auto &a) { return !a.empty(); });
    // The next pick is announced before the request leaves: a loopback reply can arrive within
    // microseconds, and it waits for that pick only if it finds it announced.
    const std::uint32_t due = platform::tickCount() + next;
    m_link->nextPick.store(due == 0 ? 1 : due); // never 0, which stands for no pick due
    pacePicks(next);
    if (anything)
        sender->give(std::move(order));
}

void RunController::giveUpThreads() {
    // A set that can no longer be paused or resumed is ended where it stands; the next Start
    // makes a new one.
    for (const auto &thread :
         {std::static_pointer_cast<MonitorThread>(m_sendThread), std::static_pointer_cast<MonitorThread>(m_recvThread),
          std::static_pointer_cast<MonitorThread>(m_checkThread)})
        if (thread)
            thread->stop();
    m_sendThread.reset();
    m_recvThread.reset();
    m_checkThread.reset();
    if (m_pickTimer)
        m_pickTimer->stop();
    m_link->nextPick.store(0);
}

void RunController::start() {
    if (created && !running) {
        try {
            m_recvThread->resume();
            m_checkThread->resume();
            m_sendThread->resume();
            // A pick that fell due during the pause is made now; one still due waits its time.
            if (!m_pickTimer || !m_pickTimer->isActive())
                pacePicks(0);
            created = true;
            running = true;
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "the run could not resume");
            try {
                giveUpThreads();
                created = false;
                running = false;
                m_hooks.showStatus();
            } catch (...) {
                tlog::caught(tlog::Category::monitor, "the run could not be given up");
                showNotice(m_window, QStringLiteral("Notice"),
                           QStringLiteral("Unclear Error\nplease re-startup the program"));
                m_hooks.terminate();
            }
        }
    } else if (!created) {
        try {
            createThreads();
            created = true;
            running = true;
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "the run's threads could not be made");
        }
    }
}

void RunController::stop() {
    if (created && running) {
        try {
            m_sendThread->pause();
            m_recvThread->pause();
            m_checkThread->pause();
            running = false;
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "the run could not pause");
            try {
                m_checkThread->pause();
                m_sendThread->stop();
                m_recvThread->stop();
                m_sendThread.reset();
                m_recvThread.reset();
                created = false;
                running = false;
            } catch (...) {
                tlog::caught(tlog::Category::monitor, "the run could not be stopped");
                showNotice(m_window, QStringLiteral("Notice"),
                           QStringLiteral("Unclear error! Please re-startup the program"));
                m_hooks.terminate();
            }
        }
    }
}

void RunController::halt() {
    if (!created)
        return;
    if (running) {
        m_sendThread->pause();
        m_recvThread->pause();
        m_checkThread->pause();
    }
    running = false;
}
