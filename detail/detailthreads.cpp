#include "detail/detailthreads.h"

#include "detail/detailfm.h"
#include "engine/receiver.h"
#include "monitor/handoff.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>

// ---- DetailWorker ----

void DetailWorker::start() {
    std::thread([self = shared_from_this()] {
        try {
            self->execute();
        } catch (...) {
            // A worker ends quietly; nothing waits for its result.
        }
        self->m_ended.store(true);
    }).detach();
    m_started.store(true);
}

void DetailWorker::stop() {
    m_gate.stop();
}

void DetailWorker::handover(const std::function<void()> &step) {
    if (m_gate.stopped())
        throw HandoffRefused();
    handOff([&] {
        // The window closes on this same thread, so a step that runs finds it open.
        if (m_gate.stopped() || !windowopen())
            throw HandoffRefused();
        step();
    });
}

// ---- tsendthread ----

std::shared_ptr<tsendthread> tsendthread::create(std::shared_ptr<DetailLink> link) {
    return std::shared_ptr<tsendthread>(new tsendthread(std::move(link)));
}

bool tsendthread::windowopen() const {
    return m_link->form != nullptr;
}

void tsendthread::execute() {
    m_link->senderid.store(platform::currentthreadid());
    // A failure anywhere in a cycle ends the thread; the window goes on without sending.
    while (!m_gate.stopped()) {
        handover([this] { m_link->form->sendorder(target, interval, datalength); });
        if (m_gate.stopped())
            return;
        m_requests.fetch_add(1);
        const int result = sendping(target, interval, datalength, &m_gate);
        // A stop during the pause ends the thread at once, without counting the cycle.
        if (m_gate.stopped())
            return;
        handover([this] { m_link->form->countsent(); });
        // sendping pauses only after a request went out: an empty target, a failed send or
        // no ICMP socket at all come back at once.
        const bool paused = !target.empty() && result == clampdatalength(datalength) &&
                            platform::icmpaccess().mode != platform::IcmpMode::None;
        if (!paused && !m_gate.sleepfor(restafterfailure(interval)))
            return;
    }
}

// ---- trecvthread ----

std::shared_ptr<trecvthread> trecvthread::create(std::shared_ptr<DetailLink> link) {
    return std::shared_ptr<trecvthread>(new trecvthread(std::move(link)));
}

bool trecvthread::windowopen() const {
    return m_link->form != nullptr;
}

void trecvthread::stop() {
    DetailWorker::stop();
    std::lock_guard<std::mutex> guard(m_socketlock);
    if (m_socket)
        m_socket->interrupt();
}

bool trecvthread::holdssocket() const {
    std::lock_guard<std::mutex> guard(m_socketlock);
    return m_socket != nullptr;
}

namespace {

// The round-trip time text as a 32-bit signed number; throws when it is none.
std::int32_t toint32(const std::string &text) {
    if (text.empty())
        throw std::invalid_argument("no round-trip time");
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("round-trip time is not a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

} // namespace

void trecvthread::execute() {
    const auto ownid = static_cast<std::uint16_t>(platform::currentthreadid() & 0xffff);
    std::shared_ptr<platform::IcmpSocket> socket = openreceivesocket(ownid);
    if (!socket)
        return; // no ICMP socket for this process: the thread ends silently
    {
        std::lock_guard<std::mutex> guard(m_socketlock);
        if (m_gate.stopped())
            return;
        m_socket = socket;
    }
    // The socket is released as soon as the thread ends, not when its object goes.
    struct Release {
        trecvthread *thread;
        ~Release() {
            std::lock_guard<std::mutex> guard(thread->m_socketlock);
            thread->m_socket.reset();
        }
    } release{this};

    const auto expected = followsender(m_link->senderid, ownid);

    while (!m_gate.stopped()) {
        const int received = socket->receive(buffer.data(), receive_buffer, expected);
        const std::uint32_t now = platform::tickcount();
        if (m_gate.stopped())
            return;
        if (received <= 0) {
            if (!m_gate.sleepfor(500))
                return;
            continue;
        }
        try {
            handle(received, now);
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A datagram that cannot be handled is dropped.
        }
    }
}

void trecvthread::handle(int received, std::uint32_t now) {
    Tdecordbuf decoded;
    decodereply(buffer.data(), received, now, m_link->senderid.load(), decoded);
    // A raw socket also sees the window's own echo requests when the target is this host; they
    // carry the sending thread's identifier but are no answer, and counting them would report
    // more replies than requests.
    if (decoded.icmptype == "NIL" || decoded.icmptype == "8")
        return;
    time = toint32(decoded.rtt);
    length = received;
    reply = describereply(decoded);
    handover([this] { m_link->form->storepacket(buffer.data(), length, reply); });
    handover([this] { m_link->form->addrow(reply); });
    handover([this] { m_link->form->countdatagram(length, time); });
}

// ---- tcalculate ----

std::shared_ptr<tcalculate> tcalculate::create(std::shared_ptr<DetailLink> link) {
    return std::shared_ptr<tcalculate>(new tcalculate(std::move(link)));
}

bool tcalculate::windowopen() const {
    return m_link->form != nullptr;
}

void tcalculate::execute() {
    while (!m_gate.stopped()) {
        try {
            handover([this] { snapshot = m_link->form->statisticssnapshot(); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            snapshot = Tpingstat{};
        }
        try {
            texts = statisticsTexts(snapshot);
            const StatisticsLabels labels = statisticsLabels(snapshot);
            handover([this, &labels] { m_link->form->showstatistics(labels); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // The labels keep what they showed; the next pass follows as usual.
        }
        if (!m_gate.sleepfor(1000))
            return;
    }
}
