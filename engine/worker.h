#pragma once

// Every thread of the program outside platform/ starts here, without any window library
// (platform/ includes nothing, so it starts its own few itself). A worker runs detached and
// owns itself through a shared pointer, so nothing is destroyed under its feet; its thread
// carries the worker's name, an exception that ends it is logged under that name, and an owner
// that must outlive it waits for its end with join(). A worker reaches the user-interface
// thread only through the functions it is given (UiThread); the window library's
// implementation lives in shell/handoff.h.

#include "engine/threadgate.h"
#include "engine/u_header.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

// A worker with a pause gate, started by start().
class Worker : public std::enable_shared_from_this<Worker> {
public:
    virtual ~Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the worker on a thread named name(); throws std::system_error when the system
    // gives no thread. An exception that ends the worker's function is logged, a refused
    // hand-off (the window or the program closing) quietly.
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
    // Waits until the worker's function has returned and released what it holds, at most
    // `patience`; true when it has (at once for a worker never started). Never on the
    // worker's own thread.
    bool join(std::chrono::milliseconds patience = std::chrono::milliseconds::max());
    const std::string &name() const { return m_name; }

protected:
    // `name` names the thread for the system's tools (at most 15 characters show there).
    explicit Worker(UiThread ui, std::string name = "tarnvik-worker") : m_ui(std::move(ui)), m_name(std::move(name)) {}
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
    void finish();

    std::string m_name;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ended{false};
    std::mutex m_endLock;
    std::condition_variable m_endedSignal;
};

// A worker that runs one function: a one-shot job, or a long-lived loop that watches its own
// owner's stop condition (its owner stops it and then joins it). The function and what it
// captured are released before join() returns.
class TaskWorker final : public Worker {
public:
    // Makes and starts the worker; throws std::system_error when the system gives no thread.
    // The function reaches the user-interface thread, if it must, through shell/handoff.h.
    static std::shared_ptr<TaskWorker> run(std::string name, std::function<void()> body);

private:
    TaskWorker(std::string name, std::function<void()> body)
        : Worker(UiThread{}, std::move(name)), m_body(std::move(body)) {}
    void execute() override;
    bool windowOpen() const override { return true; }

    std::function<void()> m_body;
};

// Jobs run one after another, in the order queued, on one worker that starts with the first
// job and ends when the queue is destroyed, after the jobs queued by then. An exception of a
// job is logged under the queue's name and the next job runs.
class JobQueue {
public:
    explicit JobQueue(std::string name) : m_name(std::move(name)), m_shared(std::make_shared<Shared>()) {}
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Any thread. Throws std::system_error when the first job finds no thread.
    void queue(std::function<void()> job);
    // Waits until every job queued so far has run.
    void waitForDone();

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        std::vector<std::function<void()>> jobs; // queued, in order
        bool busy = false;
        bool closing = false;
    };
    static void serve(Shared &shared, const std::string &name);

    const std::string m_name;
    const std::shared_ptr<Shared> m_shared;
    std::shared_ptr<TaskWorker> m_worker; // with m_shared->lock held
};

// A value made on a worker of its own and collected by the thread that asked for it.
template <typename T> class BackgroundValue {
public:
    BackgroundValue() = default;
    // Starts making the value; throws std::system_error when the system gives no thread.
    BackgroundValue(std::string name, std::function<T()> make) : m_made(std::make_shared<Made>()) {
        m_worker = TaskWorker::run(std::move(name), [made = m_made, make = std::move(make)] {
            try {
                made->value = make();
            } catch (...) {
                made->failure = std::current_exception();
            }
        });
    }

    // Asked for and not taken yet.
    bool valid() const { return m_worker != nullptr; }
    // Made: take() returns without waiting.
    bool ready() const { return m_worker && m_worker->ended(); }
    // Waits for the value and hands it over (an exception of its making is thrown again
    // here); the object is then empty.
    T take() {
        m_worker->join();
        const std::shared_ptr<Made> made = std::move(m_made);
        m_worker.reset();
        if (made->failure)
            std::rethrow_exception(made->failure);
        return std::move(made->value);
    }

private:
    struct Made {
        T value{};
        std::exception_ptr failure;
    };
    std::shared_ptr<Made> m_made;
    std::shared_ptr<TaskWorker> m_worker;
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
