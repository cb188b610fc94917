#pragma once

// The threads of the detail window: tsendthread pings the watched address, trecvthread lists
// the replies, tcalculate turns the statistics into label texts once a second. Each runs
// detached and owns itself through a shared pointer: closing the window stops them and never
// waits for them, and each ends by itself once its wait is woken or its hand-off refused.

#include "detail/pingstat.h"
#include "engine/global_unit.h"
#include "engine/threadgate.h"
#include "engine/u_header.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class IcmpSocket;
}

class Tdetailform;

// A worker thread of a window, started at once and never joined.
class DetailWorker : public std::enable_shared_from_this<DetailWorker> {
public:
    virtual ~DetailWorker() = default;
    DetailWorker(const DetailWorker &) = delete;
    DetailWorker &operator=(const DetailWorker &) = delete;

    // Starts the worker; throws std::system_error when the system gives no thread.
    void start();
    // Ends every wait of the worker at once; from then on none of its steps runs. Any thread,
    // any number of times.
    virtual void stop();

    bool started() const { return m_started.load(); }
    bool stopped() const { return m_gate.stopped(); }
    // The worker's function has returned: it sends, shows and counts nothing more.
    bool ended() const { return m_ended.load(); }

protected:
    DetailWorker() = default;
    virtual void execute() = 0;
    // Whether the window the steps work on is still open; asked on the user-interface thread.
    virtual bool windowopen() const = 0;

    // Runs `step` on the user-interface thread and waits for it. Throws HandoffRefused when
    // the worker is stopped, its window closed or the program closing; the step then does
    // not run.
    void handover(const std::function<void()> &step);

    ThreadGate m_gate;

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ended{false};
};

// What a detail window shares with its threads.
struct DetailLink {
    Tdetailform *form = nullptr;           // the open window; set and cleared on the user-interface thread
    std::atomic<std::int64_t> senderid{0}; // operating-system id of the window's sending thread
};

// Pings the window's address once per interval.
class tsendthread : public DetailWorker {
public:
    static std::shared_ptr<tsendthread> create(std::shared_ptr<DetailLink> link);

    // Written by the window's hand-off step while the thread waits, read by the thread afterwards.
    std::string target;          // dotted address of this cycle; empty when the address does not resolve
    std::int32_t interval = 3;   // units of 100 ms
    std::int32_t datalength = 8; // bytes

    // Requests handed to sendping so far (for tests).
    std::uint64_t requests() const { return m_requests.load(); }

private:
    explicit tsendthread(std::shared_ptr<DetailLink> link) : m_link(std::move(link)) {}
    void execute() override;
    bool windowopen() const override;

    std::shared_ptr<DetailLink> m_link;
    std::atomic<std::uint64_t> m_requests{0};
};

// Receives every ICMP datagram and hands the replies to the current sending thread's
// requests to the window.
class trecvthread : public DetailWorker {
public:
    static std::shared_ptr<trecvthread> create(std::shared_ptr<DetailLink> link);
    // Also wakes a blocked receive; the thread then releases its socket.
    void stop() override;

    std::int32_t length = 0;                            // bytes of the last accepted datagram
    std::int32_t time = 0;                              // its round-trip time in ms
    Tdecordbuf reply;                                   // its described fields
    std::array<unsigned char, receive_buffer> buffer{}; // the receive buffer

    // The thread holds an open socket (for tests: it is released when the thread ends).
    bool holdssocket() const;

private:
    explicit trecvthread(std::shared_ptr<DetailLink> link) : m_link(std::move(link)) {}
    void execute() override;
    bool windowopen() const override;
    void handle(int received, std::uint32_t now);

    std::shared_ptr<DetailLink> m_link;
    mutable std::mutex m_socketlock;
    std::shared_ptr<platform::IcmpSocket> m_socket;
};

// Once a second: copies the statistics, makes their texts here and writes them into the window.
class tcalculate : public DetailWorker {
public:
    static std::shared_ptr<tcalculate> create(std::shared_ptr<DetailLink> link);

    Tpingstat snapshot;    // the copy the texts are made from
    StatisticsTexts texts; // sent, received, lost, minimum, maximum, average and speed

private:
    explicit tcalculate(std::shared_ptr<DetailLink> link) : m_link(std::move(link)) {}
    void execute() override;
    bool windowopen() const override;

    std::shared_ptr<DetailLink> m_link;
};
