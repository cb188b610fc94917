#include "detail/detailthreads.h"

#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

// ---- tsendthread ----

std::shared_ptr<tsendthread> tsendthread::create(std::shared_ptr<DetailLink> link, UiThread ui) {
    return std::shared_ptr<tsendthread>(new tsendthread(std::move(link), std::move(ui)));
}

void tsendthread::execute() {
    m_link->senderId.store(platform::currentThreadId());
    // A failure anywhere in a cycle ends the thread; the window goes on without sending.
    bool ordered = false;
    std::uint32_t orderedAt = 0;
    while (!m_gate.stopped()) {
        // The cycle is counted, whatever the send gives, before its request leaves: counted
        // after the pause, its reply would show as received ahead of it for the whole pause.
        // At interval 0 a fresh order every orderAge ms; the cycles between are counted for
        // the window, which adds them up before it shows any later reply. A pause holds the
        // thread at its next hand-off, so it takes effect at once.
        const std::uint32_t now = platform::tickCount();
        if (!ordered || interval != 0 || now - orderedAt >= orderAge || m_gate.paused()) {
            handOff([this] {
                m_link->form->sendOrder(target, interval, datalength);
                m_link->form->countSent();
            });
            ordered = true;
            orderedAt = now;
        } else {
            m_link->uncounted.fetch_add(1);
        }
        if (m_gate.stopped())
            return;
        m_requests.fetch_add(1);
        const std::uint32_t sent = platform::tickCount();
        const int result = sendping(target, interval, datalength, &m_gate);
        // A stop during the pause ends the thread at once.
        if (m_gate.stopped())
            return;
        // sendping pauses only after a request went out: an empty target, a failed send or
        // no ICMP socket at all come back at once.
        const bool paused = !target.empty() && result == clampDataLength(datalength) &&
                            platform::icmpAccess().mode != platform::IcmpMode::None;
        if (!paused && !m_gate.sleepFor(restAfterFailure(interval)))
            return;
        // Interval 0: as fast as the replies come back, and never more than one request per
        // fastestPause toward a host that does not answer.
        if (paused && interval == 0)
            m_link->replies.waitFor(sent, fastestPause);
    }
}

// ---- trecvthread ----

std::shared_ptr<trecvthread> trecvthread::create(std::shared_ptr<DetailLink> link, UiThread ui) {
    return std::shared_ptr<trecvthread>(new trecvthread(std::move(link), std::move(ui)));
}

std::int32_t roundTripOf(const std::string &text) {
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

bool trecvthread::take(ReceivedDatagram &datagram) {
    // An error answers nothing: no reply is heard, no round trip is counted.
    if (datagram.quotedError)
        return true;
    // A raw socket also sees the window's own echo requests when the target is this host; they
    // carry the sending thread's identifier but are no answer, and counting them would report
    // more replies than requests.
    if (datagram.decoded.icmptype == "8")
        return false;
    roundTripOf(datagram.decoded.rtt); // a time that is no 32-bit number drops the datagram here
    m_link->replies.ring(datagram.echoed);
    return true;
}

void trecvthread::show(std::vector<ReceivedDatagram> &batch) {
    if (!m_link->form || batch.empty())
        return;
    // The last datagram that could be read stays here, for the packet view.
    for (auto datagram = batch.rbegin(); datagram != batch.rend(); ++datagram) {
        if (datagram->quotedError)
            break;
        try {
            time = roundTripOf(datagram->decoded.rtt);
            length = datagram->length;
            reply = describereply(datagram->decoded);
            buffer.fill(0);
            std::memcpy(buffer.data(), datagram->bytes.data(), std::min(datagram->bytes.size(), buffer.size()));
            break;
        } catch (...) {
            tlog::caught(tlog::Category::detail, "a reply could not be read");
            // Not readable: the one before it is the last.
        }
    }
    m_link->form->showReplies(batch);
}

// ---- tcalculate ----

std::shared_ptr<tcalculate> tcalculate::create(std::shared_ptr<DetailLink> link, UiThread ui) {
    return std::shared_ptr<tcalculate>(new tcalculate(std::move(link), std::move(ui)));
}

void tcalculate::execute() {
    while (!m_gate.stopped()) {
        try {
            handOff([this] { snapshot = m_link->form->statisticsSnapshot(); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            tlog::caught(tlog::Category::detail, "the statistics could not be taken");
            snapshot = Tpingstat{};
        }
        try {
            texts = statisticsTexts(snapshot);
            const StatisticsLabels labels = statisticsLabels(snapshot);
            handOff([this, &labels] { m_link->form->showStatistics(labels); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            tlog::caught(tlog::Category::detail, "the statistics could not be shown");
            // The labels keep what they showed; the next pass follows as usual.
        }
        if (!m_gate.sleepFor(1000))
            return;
    }
}
