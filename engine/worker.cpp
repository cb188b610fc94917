#include "engine/worker.h"

#include "engine/global_unit.h"
#include "engine/receiver.h"
#include "engine/replycheck.h"
#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

// ---- Worker ----

void Worker::start() {
    m_started.store(true);
    try {
        std::thread([self = shared_from_this()] {
            platform::nameCurrentThread(self->m_name);
            try {
                self->execute();
            } catch (const HandoffRefused &) {
                // The window or the program closed: the worker's usual end.
            } catch (const std::exception &failure) {
                tlog::warning(tlog::Category::engine,
                              "thread " + self->m_name + " ended on an error: " + failure.what());
            } catch (...) {
                tlog::warning(tlog::Category::engine, "thread " + self->m_name + " ended on an unknown error");
            }
            self->finish();
        }).detach();
    } catch (...) {
        m_started.store(false);
        throw;
    }
}

void Worker::finish() {
    {
        std::lock_guard<std::mutex> guard(m_endLock);
        m_ended.store(true);
    }
    m_endedSignal.notify_all();
}

bool Worker::join(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> guard(m_endLock);
    const auto ended = [this] { return !m_started.load() || m_ended.load(); };
    if (patience == std::chrono::milliseconds::max()) {
        m_endedSignal.wait(guard, ended);
        return true;
    }
    return m_endedSignal.wait_for(guard, patience, ended);
}

void Worker::pause() {
    m_gate.pause();
}

void Worker::resume() {
    m_gate.resume();
}

void Worker::stop() {
    m_gate.stop();
}

void Worker::handOff(const std::function<void()> &step) {
    if (!m_ui.handOff)
        throw HandoffRefused();
    for (;;) {
        if (!m_gate.pass())
            throw HandoffRefused();
        bool deferred = false;
        m_ui.handOff([&] {
            // The window closes on this same thread, so a step that runs finds it open.
            if (m_gate.stopped() || !windowOpen())
                throw HandoffRefused();
            // A pause that came while this step waited to run: nothing is shown or picked now.
            if (m_gate.paused()) {
                deferred = true;
                return;
            }
            step();
        });
        if (!deferred)
            return;
    }
}

// ---- TaskWorker ----

std::shared_ptr<TaskWorker> TaskWorker::run(std::string name, std::function<void()> body) {
    std::shared_ptr<TaskWorker> worker(new TaskWorker(std::move(name), std::move(body)));
    worker->start();
    return worker;
}

void TaskWorker::execute() {
    // Taken out of the worker so that what it captured goes when it returns, before join() does.
    const std::function<void()> body = std::move(m_body);
    m_body = nullptr;
    if (body)
        body();
}

// ---- JobQueue ----

JobQueue::~JobQueue() {
    std::shared_ptr<TaskWorker> worker;
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->closing = true;
        worker = m_worker;
    }
    m_shared->wake.notify_all();
    if (worker)
        worker->join();
}

void JobQueue::queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->jobs.push_back(std::move(job));
        if (!m_worker) {
            try {
                m_worker = TaskWorker::run(m_name, [shared = m_shared, name = m_name] { serve(*shared, name); });
            } catch (...) {
                m_shared->jobs.pop_back();
                throw;
            }
        }
    }
    m_shared->wake.notify_one();
}

void JobQueue::waitForDone() {
    std::unique_lock<std::mutex> guard(m_shared->lock);
    m_shared->idle.wait(guard, [this] { return m_shared->jobs.empty() && !m_shared->busy; });
}

void JobQueue::serve(Shared &shared, const std::string &name) {
    std::unique_lock<std::mutex> guard(shared.lock);
    for (;;) {
        shared.wake.wait(guard, [&] { return shared.closing || !shared.jobs.empty(); });
        if (shared.jobs.empty())
            return;
        std::function<void()> job = std::move(shared.jobs.front());
        shared.jobs.erase(shared.jobs.begin());
        shared.busy = true;
        guard.unlock();
        try {
            job();
        } catch (const std::exception &failure) {
            tlog::warning(tlog::Category::engine, "a job of " + name + " failed: " + failure.what());
        } catch (...) {
            tlog::warning(tlog::Category::engine, "a job of " + name + " failed on an unknown error");
        }
        job = nullptr;
        guard.lock();
        shared.busy = false;
        if (shared.jobs.empty())
            shared.idle.notify_all();
    }
}

// ---- ReplyBell ----

void ReplyBell::ring(std::uint32_t echoed) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_heard || static_cast<std::int32_t>(echoed - m_latest) > 0)
            m_latest = echoed;
        m_heard = true;
    }
    m_rang.notify_all();
}

bool ReplyBell::heardSince(std::uint32_t since) const {
    return m_heard && static_cast<std::int32_t>(m_latest - since) >= 0;
}

bool ReplyBell::waitFor(std::uint32_t since, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_rang.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return heardSince(since); });
}

// ---- ReceivingWorker ----

void ReceivingWorker::stop() {
    Worker::stop();
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket)
        m_socket->interrupt();
}

void ReceivingWorker::resume() {
    Worker::resume();
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        held = !m_queue.empty() && !m_drainPosted;
    }
    if (!held)
        return;
    try {
        postDrain();
    } catch (...) {
        tlog::caught(tlog::Category::engine, "the replies waiting could not be handed to the window");
        // The program is closing: nothing more is shown.
    }
}

bool ReceivingWorker::holdsSocket() const {
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_socket != nullptr;
}

std::shared_ptr<platform::IcmpSocket> ReceivingWorker::openFor(std::uint16_t ownId) {
    std::shared_ptr<platform::IcmpSocket> socket = openReceiveSocket(ownId);
    if (!socket)
        return nullptr;
    // The start request carries `ownId` and the tick it left in: a request that the thread of
    // `ownId` sent in the same millisecond would be answered by its reply. Later ticks only.
    const std::uint32_t started = platform::tickCount();
    while (platform::tickCount() == started)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_gate.stopped())
        return nullptr;
    m_socket = socket;
    return socket;
}

void ReceivingWorker::releaseSocket() {
    std::lock_guard<std::mutex> guard(m_socketLock);
    m_socket.reset();
}

bool ReceivingWorker::handle(const unsigned char *datagram, int length, std::int64_t arrival) {
    // A datagram that came during a pause is handled after the resume, at its arrival time.
    if (!m_gate.pass())
        return false;
    try {
        receive(datagram, length, arrival);
    } catch (const HandoffRefused &) {
        return false;
    } catch (...) {
        tlog::caught(tlog::Category::engine, "a datagram could not be handled");
        // A datagram that cannot be handled is dropped.
    }
    return true;
}

void ReceivingWorker::execute() {
    const auto ownId = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    std::shared_ptr<platform::IcmpSocket> socket = openFor(ownId);
    if (!socket)
        return; // no ICMP socket for this process (or stopped): the thread ends silently
    // The socket is released as soon as the thread ends, not when its object goes.
    struct Release {
        ReceivingWorker *worker;
        ~Release() { worker->releaseSocket(); }
    } release{this};

    // A datagram socket follows the sending thread's identifier once that thread runs.
    const platform::IcmpSocket::IdentifierSource expected = [this, ownId] {
        const std::int64_t sender = senderId();
        return sender ? static_cast<std::uint16_t>(sender & 0xffff) : ownId;
    };

    // Room for the longest reply to the longest request, so that its checksum can be checked;
    // only the first receive_buffer bytes are kept.
    std::array<unsigned char, 2048> buffer{};
    while (m_gate.pass()) {
        platform::IcmpReceived record;
        const int received = socket->receive(buffer.data(), static_cast<int>(buffer.size()), expected, &record);
        if (received <= 0) {
            if (!m_gate.pass() || !m_gate.sleepFor(500))
                return;
            continue;
        }
        if (!handle(buffer.data(), received, record.arrival))
            return;
    }
}

namespace {

std::string dottedSource(const unsigned char *datagram, int length) {
    const platform::IpAddress source = platform::datagramSource(datagram, length);
    return source.family() == platform::IpAddress::Family::none ? "?" : source.text();
}

} // namespace

void ReceivingWorker::receive(const unsigned char *buffer, int length, std::int64_t arrival) {
    // Only what passes every check of a reply to our own request is believed.
    const std::int64_t sender = senderId();
    const auto tick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(arrival / 1000000));
    ReplyMatch match;
    const ReplyVerdict verdict =
        checkReply(buffer, length, static_cast<std::uint16_t>(sender & 0xffff), tick, sentRequests(), arrival, &match);
    ReceivedDatagram datagram;
    const int kept = std::min(length, receive_buffer);
    if (verdict == ReplyVerdict::Reply) {
        datagram.echoed = match.echoed;
        datagram.rttNs = match.rttNs;
        // The decoded "Time(ms)" is the round trip to the nearest millisecond: whole-millisecond
        // ticks at both ends could be off by almost 2 ms.
        const std::uint32_t now = match.echoed + static_cast<std::uint32_t>((match.rttNs + 500000) / 1000000);
        decodereply(buffer, kept, now, sender, datagram.decoded);
        if (datagram.decoded.icmptype == "NIL")
            return;
    } else if (const auto quoted =
                   wantsQuotedErrors() && verdict == ReplyVerdict::NotReply
                       ? quotedRequest(buffer, length, static_cast<std::uint16_t>(sender & 0xffff), tick)
                       : std::nullopt) {
        datagram.quotedError = true;
        datagram.echoed = quoted->stamp;
        decodeerror(buffer, kept, tick, quoted->stamp, datagram.decoded);
    } else {
        if (tlog::debugEnabled())
            tlog::debug(tlog::Category::engine, "dropped a datagram of " + std::to_string(length) + " bytes from " +
                                                    dottedSource(buffer, length) + ": " + verdictText(verdict));
        return;
    }
    datagram.bytes.assign(buffer, buffer + kept);
    datagram.length = kept;
    datagram.arrival = tick;
    if (!take(datagram))
        return;
    const bool reply = !datagram.quotedError;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(std::move(datagram));
        post = !m_drainPosted && !mayWait();
        m_drainPosted = m_drainPosted || post;
    }
    if (reply)
        m_accepted.fetch_add(1);
    if (post)
        postDrain();
}

void ReceivingWorker::postDrain() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_drainPosted = true;
    }
    if (!m_ui.post)
        throw HandoffRefused();
    std::weak_ptr<Worker> weak = weak_from_this();
    m_ui.post([weak] {
        if (const auto self = std::static_pointer_cast<ReceivingWorker>(weak.lock()))
            self->drain();
    });
}

void ReceivingWorker::drain() {
    std::vector<ReceivedDatagram> batch;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_drainPosted = false;
        if (m_gate.stopped() || !windowOpen()) {
            m_queue.clear();
            return;
        }
        // Held back until the resume, which posts the next drain.
        if (m_gate.paused())
            return;
        batch.swap(m_queue);
    }
    if (!batch.empty())
        show(batch);
}
