#pragma once

// The three threads that watch the main window's address list: tsendthread_2 pings one
// picked entry per interval, trecvthread_2 shows the replies, tcheckthread marks silent rows.
// Each runs detached and owns itself through a shared pointer, so neither the window nor the
// end of the program ever waits for it or destroys it under its feet.

#include "engine/global_unit.h"
#include "engine/threadgate.h"
#include "engine/u_header.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class IcmpSocket;
}

class Tmainform;

// What a window shares with the threads that watch it.
struct MonitorLink {
    Tmainform *form = nullptr;             // valid while `alive`; used on the user-interface thread only
    bool alive = true;                     // cleared when the window goes, on the user-interface thread
    std::atomic<std::int64_t> senderid{0}; // operating-system id of the current sending thread
};

// A worker with a pause gate, started at once by start() and never joined.
class MonitorThread : public std::enable_shared_from_this<MonitorThread> {
public:
    virtual ~MonitorThread() = default;
    MonitorThread(const MonitorThread &) = delete;
    MonitorThread &operator=(const MonitorThread &) = delete;

    // Starts the worker; throws std::system_error when the system gives no thread.
    void start();
    // Pausing twice has no further effect; one resume continues.
    void pause();
    void resume();
    bool paused() const { return m_gate.paused(); }
    // Ends the worker wherever it waits; for a window that goes and for a set that is given up.
    virtual void stop();
    bool stopped() const { return m_gate.stopped(); }

protected:
    explicit MonitorThread(std::shared_ptr<MonitorLink> link) : m_link(std::move(link)) {}
    virtual void execute() = 0;

    // Runs `step` with the window on the user-interface thread and waits for it. While the
    // thread is paused the step does not run: the thread waits at its gate and hands it over
    // again after the resume. Throws HandoffRefused when the window is gone, the thread is
    // stopped or the program closes.
    void handover(const std::function<void(Tmainform &)> &step);

    std::shared_ptr<MonitorLink> m_link;
    ThreadGate m_gate;
};

// Pings one entry per interval.
class tsendthread_2 : public MonitorThread {
public:
    static std::shared_ptr<tsendthread_2> create(std::shared_ptr<MonitorLink> link);

    // Written by pickaddress while the thread waits, read by the thread afterwards.
    std::string address;         // dotted address to ping; empty when the entry did not resolve
    std::int32_t interval = 3;   // units of 100 ms
    std::int32_t datalength = 8; // bytes

private:
    using MonitorThread::MonitorThread;
    void execute() override;
};

// Reads every ICMP datagram and shows the replies to the current sending thread's requests.
class trecvthread_2 : public MonitorThread {
public:
    static std::shared_ptr<trecvthread_2> create(std::shared_ptr<MonitorLink> link);
    void stop() override;

    Tdecordbuf lastreply; // described form; the reply being shown

private:
    using MonitorThread::MonitorThread;
    void execute() override;

    std::mutex m_socketlock;
    std::shared_ptr<platform::IcmpSocket> m_socket; // open for the life of the thread
};

// Marks rows whose replies have stopped, every 2 seconds.
class tcheckthread : public MonitorThread {
public:
    static std::shared_ptr<tcheckthread> create(std::shared_ptr<MonitorLink> link);

private:
    using MonitorThread::MonitorThread;
    void execute() override;
};
