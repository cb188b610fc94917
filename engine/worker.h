#pragma once

// Worker threads of the windows, without any window library. A worker runs detached and owns
// itself through a shared pointer, so neither its window nor the end of the program ever waits
// for it or destroys it under its feet. It reaches the user-interface thread only through the
// functions it is given (UiThread); the window library's implementation lives with the windows.

#include "engine/threadgate.h"
#include "engine/u_header.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {
class IcmpSocket;
}

// Thrown in the handing thread when a step cannot run any more: the program is closing, or
// the step's window is gone. A worker that gets it ends.
class HandoffRefused : public std::runtime_error {
public:
    HandoffRefused() : std::runtime_error("the user-interface thread no longer runs steps") {}
};

// How a worker reaches the user-interface thread.
struct UiThread {
    // Runs a step there and returns once it has run; an exception of the step is thrown again
    // in the caller. Throws HandoffRefused when the program is closing.
    std::function<void(const std::function<void()> &)> handOff;
    // Queues a step there and returns at once. A queued step may be dropped unrun when the
    // program closes. Throws HandoffRefused when the program is closing.
    std::function<void(std::function<void()>)> post;
};

// A worker with a pause gate, started by start() and never joined.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    virtual ~Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the worker; throws std::system_error when the system gives no thread.
    void start();
    // Pausing twice has no further effect; one resume continues. A paused worker runs no step.
    void pause();
    virtual void resume();
    bool paused() const { return m_gate.paused(); }
    // Ends every wait of the worker at once; from then on none of its steps runs. Any thread,
    // any number of times.
    virtual void stop();
    bool stopped() const { return m_gate.stopped(); }

    bool started() const { return m_started.load(); }
    // The worker's function has returned: it sends, shows and counts nothing more.
    bool ended() const { return m_ended.load(); }

protected:
    explicit Worker(UiThread ui) : m_ui(std::move(ui)) {}
    virtual void execute() = 0;
    // Whether the window the steps work on is still open; asked on the user-interface thread.
    virtual bool windowOpen() const = 0;

    // Runs `step` on the user-interface thread and waits for it. While the worker is paused
    // the step does not run: the worker waits at its gate and hands it over again after the
    // resume. Throws HandoffRefused when the window is gone, the worker stopped or the
    // program closing; the step then does not run.
    void handOff(const std::function<void()> &step);

    ThreadGate m_gate;
    UiThread m_ui;

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ended{false};
};

// Rung by a receiving thread for every reply it accepts, with the time stamp the reply echoes;
// a sending thread waits on it for the reply to its last request.
class ReplyBell {
public:
    void ring(std::uint32_t echoed);
    // Waits until a reply rang whose echoed time stamp is `since` or later (on the tick
    // clock, modulo 2^32), or `milliseconds` have passed. True when such a reply rang.
    bool waitFor(std::uint32_t since, std::uint32_t milliseconds);

private:
    bool heardSince(std::uint32_t since) const;

    std::mutex m_lock;
    std::condition_variable m_rang;
    bool m_heard = false;
    std::uint32_t m_latest = 0;
};

// One datagram that a receiving thread accepted.
struct ReceivedDatagram {
    std::vector<unsigned char> bytes; // the datagram, IPv4 header first, at most receive_buffer bytes
    std::int32_t length = 0;          // bytes kept, as decodereply counts them
    std::uint32_t arrival = 0;        // tick count when the kernel received it
    std::uint32_t echoed = 0;         // the time stamp the reply echoes
    std::int64_t rttNs = -1;          // the round trip the reply check measured (ReplyMatch); -1 unset
    Tdecordbuf decoded;               // decodereply's record (not described)
    bool quotedError = false;         // an ICMP error quoting a request of ours, not a reply (decodeerror)
};

// A worker that receives every ICMP datagram: it opens its socket under its own identifier,
// sends the one loopback request a receiving thread starts with, follows the sending thread's
// identifier, backs off 500 ms after a failed receive, and hands the accepted datagrams to
// the user-interface thread in batches without ever waiting for that thread.
class ReceivingWorker : public Worker {
public:
    // Also wakes a blocked receive; the thread then releases its socket.
    void stop() override;
    // Also shows the datagrams that were held back during the pause.
    void resume() override;

    // The thread holds an open socket (it is released when the thread ends).
    bool holdsSocket() const;
    // Replies accepted and queued for the user-interface thread so far.
    std::uint64_t accepted() const { return m_accepted.load(); }
    // On the user-interface thread: shows the datagrams queued so far, as a queued drain
    // would; for a window that drains on a step of its own (see mayWait).
    void drainHeld() { drain(); }

    // A worker need not run on a thread of its own: another worker's thread may receive for it,
    // waiting for its replies and for its own next step in one wait. That thread opens the
    // socket with openFor (under its own identifier, which the replies carry; nullptr when no
    // ICMP socket opens or this worker is stopped), hands each datagram to handle, and
    // releases the socket with releaseSocket once it stops receiving. openFor returns in a
    // later millisecond than the start request it sent, which no request of that thread can
    // then be taken for.
    std::shared_ptr<platform::IcmpSocket> openFor(std::uint16_t ownId);
    // Handles one received datagram as this worker's own thread would: waits while this
    // worker is paused, then checks it and queues it for the user-interface thread. False
    // once this worker is stopped or the program closing: nothing more is taken.
    bool handle(const unsigned char *datagram, int length, std::int64_t arrival);
    void releaseSocket();

protected:
    using Worker::Worker;

    // The operating-system id of the sending thread whose replies are wanted; 0 before it runs.
    virtual std::int64_t senderId() const = 0;
    // Shows a batch on the user-interface thread, in arrival order; runs only while the window
    // is open, the worker not stopped and not paused.
    virtual void show(std::vector<ReceivedDatagram> &batch) = 0;
    // On the receiving thread: whether a decoded datagram is taken; may complete its fields.
    virtual bool take(ReceivedDatagram &datagram) { return !datagram.decoded.icmptype.empty(); }
    // On the receiving thread: whether accepted datagrams may wait for the window's next
    // drainHeld() instead of a drain queued for them, which costs the user-interface thread a
    // wake of its own. Only when that call is sure to come soon.
    virtual bool mayWait() const { return false; }
    // Whether ICMP errors that quote a request of the sending thread are handed on as well
    // (marked quotedError), for a window that shows why its requests go unanswered.
    virtual bool wantsQuotedErrors() const { return false; }

private:
    void execute() final;
    void receive(const unsigned char *buffer, int length, std::int64_t arrival);
    void drain();
    void postDrain();

    mutable std::mutex m_socketLock;
    std::shared_ptr<platform::IcmpSocket> m_socket;
    std::mutex m_queueLock;
    std::vector<ReceivedDatagram> m_queue; // accepted, not yet shown
    bool m_drainPosted = false;            // a drain step is queued on the user-interface thread
    std::atomic<std::uint64_t> m_accepted{0};
};
