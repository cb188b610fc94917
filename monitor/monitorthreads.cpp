#include "monitor/monitorthreads.h"

#include "engine/replycheck.h"

#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/system.h"
#include "shell/handoff.h"

#include <chrono>

// ---- tsendthread_2 ----

std::shared_ptr<tsendthread_2> tsendthread_2::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<tsendthread_2> tsendthread_2::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<tsendthread_2>(new tsendthread_2(std::move(link), std::move(ui)));
}

void tsendthread_2::receiveFor(std::shared_ptr<ReceivingWorker> receiver) {
    m_receiver = std::move(receiver);
}

void tsendthread_2::give(Order order) {
    std::shared_ptr<platform::IcmpSocket> socket;
    {
        std::lock_guard<std::mutex> guard(m_orderLock);
        m_order = std::move(order);
        socket = m_socket;
    }
    m_orderGiven.notify_one();
    // A thread that waits on its receiving socket is woken there.
    if (socket)
        socket->wake();
}

bool tsendthread_2::ready() const {
    std::lock_guard<std::mutex> guard(m_orderLock);
    return !m_order.has_value();
}

void tsendthread_2::stop() {
    Worker::stop();
    std::shared_ptr<platform::IcmpSocket> socket;
    {
        // Taken under the order's lock, so that a thread about to wait sees the stop.
        std::lock_guard<std::mutex> guard(m_orderLock);
        socket = m_socket;
    }
    m_orderGiven.notify_all();
    if (socket)
        socket->wake();
}

std::shared_ptr<platform::IcmpSocket> tsendthread_2::receivingSocket() const {
    return m_socket && platform::clockNanoseconds() >= m_restUntil ? m_socket : nullptr;
}

void tsendthread_2::stopReceiving() {
    {
        std::lock_guard<std::mutex> guard(m_orderLock);
        m_socket.reset();
    }
    if (m_receiver)
        m_receiver->releaseSocket();
}

void tsendthread_2::receiveUntil(const std::shared_ptr<platform::IcmpSocket> &socket, std::int64_t deadline) {
    platform::IcmpReceived record;
    const int received = socket->receive(m_buffer.data(), static_cast<int>(m_buffer.size()), {}, &record, deadline);
    if (received > 0) {
        if (!m_receiver->handle(m_buffer.data(), received, record.arrival))
            stopReceiving();
    } else if (received == 0) {
        // Interrupted: the receiving role was stopped (a stop of this thread only wakes it).
        stopReceiving();
    } else if (received != platform::IcmpSocket::timedOut && received != platform::IcmpSocket::woken) {
        // A failed receive: the socket rests for 500 ms, as a receiving thread of its own would;
        // the requests keep their times meanwhile.
        std::lock_guard<std::mutex> guard(m_orderLock);
        m_restUntil = platform::clockNanoseconds() + 500'000'000;
    }
}

bool tsendthread_2::take(Order &order) {
    for (;;) {
        std::shared_ptr<platform::IcmpSocket> socket;
        {
            std::unique_lock<std::mutex> guard(m_orderLock);
            const auto given = [this] { return m_order.has_value() || m_gate.stopped(); };
            socket = receivingSocket();
            if (!socket) {
                if (m_socket)
                    m_orderGiven.wait_for(guard, std::chrono::nanoseconds(m_restUntil - platform::clockNanoseconds()),
                                          given);
                else
                    m_orderGiven.wait(guard, given);
            }
            if (m_gate.stopped())
                return false;
            if (m_order.has_value()) {
                order = std::move(*m_order);
                m_order.reset();
                return true;
            }
        }
        if (socket)
            receiveUntil(socket, -1);
    }
}

bool tsendthread_2::waitUntil(std::int64_t due) {
    while (true) {
        const std::int64_t ahead = due - platform::clockNanoseconds();
        if (ahead <= 0)
            return true;
        std::shared_ptr<platform::IcmpSocket> socket;
        {
            std::lock_guard<std::mutex> guard(m_orderLock);
            socket = receivingSocket();
        }
        if (socket) {
            // To the nanosecond: the wait ends at `due`, or earlier for a datagram or a stop.
            receiveUntil(socket, due);
            if (!m_gate.pass())
                return false;
            continue;
        }
        // Whole milliseconds, rounded up: never early.
        if (!m_gate.sleepFor(static_cast<std::uint32_t>((ahead + 999'999) / 1'000'000)) || !m_gate.pass())
            return false;
    }
}

void tsendthread_2::execute() {
    const auto ownId = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    m_link->senderId.store(platform::currentThreadId());
    // The window counts this thread's lost requests from its first one on.
    sentRequests().follow(ownId);
    // The receiving role's socket, under this thread's identifier: the replies to its requests
    // come to it, and its waits for the next request wait for them too.
    if (m_receiver) {
        std::shared_ptr<platform::IcmpSocket> socket = m_receiver->openFor(ownId);
        std::lock_guard<std::mutex> guard(m_orderLock);
        m_socket = std::move(socket);
    }
    struct Release {
        tsendthread_2 *thread;
        ~Release() { thread->stopReceiving(); }
    } release{this};
    Order order;
    // When the next random pick may leave (clockNanoseconds), one spacing after the one before:
    // requests keep their distance on the wire across orders, picks made ahead and pauses,
    // whenever the window's timer wakes.
    std::int64_t nextDue = 0;
    while (m_gate.pass()) {
        if (!take(order))
            return;
        // An order picked before a pause leaves after the resume.
        if (!m_gate.pass())
            return;
        try {
            // The pacing of the picks is the window's; the distance between requests is kept here.
            if (order.inTurn) {
                nextDue = 0;
                for (const std::string &to : order.turn)
                    sendping(to, 0, order.datalength);
            } else {
                const std::int64_t spacing = std::int64_t{order.spacing} * 1'000'000;
                for (std::size_t i = 0; i <= order.later.size(); ++i) {
                    if (nextDue != 0 && !waitUntil(nextDue))
                        return;
                    // A wake up to a millisecond late keeps the cadence; a later one (a pause, a
                    // busy machine) lets the schedule slip rather than send the next one early.
                    const std::int64_t now = platform::clockNanoseconds();
                    const std::int64_t left = nextDue != 0 && now - nextDue <= 1'000'000 ? nextDue : now;
                    sendping(i == 0 ? order.address : order.later[i - 1], 0, order.datalength);
                    nextDue = left + spacing;
                }
            }
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "a request could not be sent");
            // A failed send is given up for this cycle.
        }
        m_sent.fetch_add(1);
    }
}

// ---- trecvthread_2 ----

std::shared_ptr<trecvthread_2> trecvthread_2::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<trecvthread_2> trecvthread_2::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<trecvthread_2>(new trecvthread_2(std::move(link), std::move(ui)));
}

bool trecvthread_2::mayWait() const {
    const std::uint32_t due = m_link->nextPick.load();
    if (due == 0)
        return false;
    // Only a pick still ahead: one that is due now may have drained already.
    const auto ahead = static_cast<std::int32_t>(due - platform::tickCount());
    return ahead > 0 && ahead <= static_cast<std::int32_t>(replyHold);
}

void trecvthread_2::show(std::vector<ReceivedDatagram> &batch) {
    // Each reply of the batch is shown by itself, in the order the kernel received them.
    m_link->form->repliesBegin();
    for (const ReceivedDatagram &datagram : batch) {
        try {
            lastreply = describereply(datagram.decoded);
            m_link->form->showreply(lastreply, datagram.rttNs >= 0 ? static_cast<double>(datagram.rttNs) / 1e6 : -1.0);
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "a reply could not be shown");
            // A reply that cannot be shown is dropped; the rest of the batch is shown.
        }
    }
    m_link->form->repliesEnd();
}

// ---- tcheckthread ----

std::shared_ptr<tcheckthread> tcheckthread::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<tcheckthread> tcheckthread::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<tcheckthread>(new tcheckthread(std::move(link), std::move(ui)));
}

void tcheckthread::execute() {
    while (m_gate.pass()) {
        try {
            handOff([this] { m_link->form->checktimeouts(); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "the check for silent rows failed");
            // A failed pass is tried again at the next.
        }
        m_gate.sleepFor(2000);
    }
}
