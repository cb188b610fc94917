#include "monitor/monitorthreads.h"

#include "engine/receiver.h"
#include "monitor/handoff.h"
#include "monitor/mainfm.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"

#include <algorithm>
#include <array>
#include <limits>
#include <thread>

void MonitorThread::start() {
    std::thread([self = shared_from_this()] {
        try {
            self->execute();
        } catch (...) {
            // A worker ends quietly; nothing outside it waits for its result.
        }
    }).detach();
}

void MonitorThread::pause() {
    m_gate.pause();
}

void MonitorThread::resume() {
    m_gate.resume();
}

void MonitorThread::stop() {
    m_gate.stop();
}

void MonitorThread::handover(const std::function<void(Tmainform &)> &step) {
    for (;;) {
        if (!m_gate.pass())
            throw HandoffRefused();
        bool deferred = false;
        handOff([&] {
            if (!m_link->alive || m_gate.stopped())
                throw HandoffRefused();
            // A pause that came while this step waited to run: nothing is shown or picked now.
            if (m_gate.paused()) {
                deferred = true;
                return;
            }
            step(*m_link->form);
        });
        if (!deferred)
            return;
    }
}

// ---- tsendthread_2 ----

std::shared_ptr<tsendthread_2> tsendthread_2::create(std::shared_ptr<MonitorLink> link) {
    return std::shared_ptr<tsendthread_2>(new tsendthread_2(std::move(link)));
}

void tsendthread_2::execute() {
    m_link->senderid.store(platform::currentthreadid());
    while (m_gate.pass()) {
        const std::uint32_t began = platform::tickcount();
        try {
            handover([this](Tmainform &form) { form.pickaddress(address, interval, datalength); });
            if (!m_gate.pass())
                return;
            sendping(address, interval, datalength, &m_gate);
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A failed pick (an empty list) or send is given up for this cycle.
        }
        const std::uint32_t spent = platform::tickcount() - began;
        const std::uint32_t least = restafterfailure(interval);
        if (spent < least)
            m_gate.sleepfor(least - spent);
    }
}

// ---- trecvthread_2 ----

std::shared_ptr<trecvthread_2> trecvthread_2::create(std::shared_ptr<MonitorLink> link) {
    return std::shared_ptr<trecvthread_2>(new trecvthread_2(std::move(link)));
}

void trecvthread_2::stop() {
    MonitorThread::stop();
    std::lock_guard<std::mutex> guard(m_socketlock);
    if (m_socket)
        m_socket->interrupt();
}

void trecvthread_2::execute() {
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

    const auto expected = followsender(m_link->senderid, ownid);

    std::array<unsigned char, receive_buffer> datagram{};
    while (m_gate.pass()) {
        const int length = socket->receive(datagram.data(), receive_buffer, expected);
        // A datagram that came during a pause is handled after the resume, its time included.
        if (!m_gate.pass())
            return;
        const std::uint32_t now = platform::tickcount();
        if (length <= 0) {
            m_gate.sleepfor(500);
            continue;
        }
        try {
            Tdecordbuf record;
            decodereply(datagram.data(), length, now, m_link->senderid.load(), record);
            if (record.icmptype == "NIL")
                continue;
            lastreply = describereply(record);
            handover([this](Tmainform &form) { form.showreply(lastreply); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A datagram that cannot be shown is dropped.
        }
    }
}

// ---- tcheckthread ----

std::shared_ptr<tcheckthread> tcheckthread::create(std::shared_ptr<MonitorLink> link) {
    return std::shared_ptr<tcheckthread>(new tcheckthread(std::move(link)));
}

void tcheckthread::execute() {
    while (m_gate.pass()) {
        try {
            handover([](Tmainform &form) { form.checktimeouts(); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A failed pass is tried again at the next.
        }
        m_gate.sleepfor(2000);
    }
}
