#pragma once

// The three roles that watch the main window's address list: tsendthread_2 pings one picked
// entry per interval (or every entry in turn, spread across the interval), trecvthread_2 shows
// the replies, tcheckthread marks silent rows. They are thin classes over the workers of
// engine/worker.h. In the window one thread carries the first two roles: the sending thread
// receives for trecvthread_2, waiting for the replies and for its next request in one wait, so
// that a request and its reply cost one wake instead of two.

#include "engine/global_unit.h"
#include "engine/u_header.h"
#include "engine/worker.h"
#include "monitor/monitorsteps.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a window shares with the threads that watch it.
struct MonitorLink {
    MonitorSteps *form = nullptr;          // valid while `alive`; used on the user-interface thread only
    bool alive = true;                     // cleared when the window goes, on the user-interface thread
    std::atomic<std::int64_t> senderId{0}; // operating-system id of the current sending thread
    // The tick count at which the window's next pick is due, which shows the replies received
    // until then; 0 while none is due (no run, paused).
    std::atomic<std::uint32_t> nextPick{0};
};

// Any of the three threads.
using MonitorThread = Worker;

// Pings what the window picks. The window's pacing timer picks on the user-interface thread
// when a request is due and hands the order over with give(); the thread sends it, and the
// picks made ahead at their times. Neither ever waits for the other.
class tsendthread_2 : public Worker {
public:
    // The threads reach the window through the program's hand-off unless given another.
    static std::shared_ptr<tsendthread_2> create(std::shared_ptr<MonitorLink> link);
    static std::shared_ptr<tsendthread_2> create(std::shared_ptr<MonitorLink> link, UiThread ui);

    // One pick as pickaddress made it.
    struct Order {
        std::string address;         // dotted address to ping; empty when the entry did not resolve
        std::int32_t datalength = 8; // bytes
        // Every address in turn: the addresses due now, sent together.
        bool inTurn = false;
        std::vector<std::string> turn;
        // Random picks made ahead, sent one every `spacing` ms after `address` (an empty one
        // sends nothing in its slot): when requests are due faster than the list needs
        // refreshing, one wake of the window picks for several.
        std::vector<std::string> later;
        std::uint32_t spacing = 0;
    };
    // Gives the thread the receiving role of `receiver`, which then needs no thread of its own:
    // the thread opens the receiving socket under its own identifier and hands every datagram
    // to `receiver`. Before start().
    void receiveFor(std::shared_ptr<ReceivingWorker> receiver);
    // Hands an order to the thread; any thread. An order not yet taken is replaced.
    void give(Order order);
    // The thread has taken every order given: the next pick is wanted.
    bool ready() const;
    // Also wakes the thread from its wait for an order.
    void stop() override;
    // Orders sent so far.
    std::uint64_t sent() const { return m_sent.load(); }

private:
    // Sleeps until `due` (clockNanoseconds()), through pauses, receiving meanwhile; false once
    // stopped.
    bool waitUntil(std::int64_t due);
    tsendthread_2(std::shared_ptr<MonitorLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->alive; }
    // Waits for an order, receiving meanwhile; false once stopped.
    bool take(Order &order);
    // The receiving socket while the thread receives and its receive is not resting; under
    // m_orderLock.
    std::shared_ptr<platform::IcmpSocket> receivingSocket() const;
    // One receive for the receiving role, until a datagram, a wake or `deadline`
    // (clockNanoseconds(); -1: none).
    void receiveUntil(const std::shared_ptr<platform::IcmpSocket> &socket, std::int64_t deadline);
    // Ends the receiving role: the socket is released.
    void stopReceiving();

    std::shared_ptr<MonitorLink> m_link;
    std::shared_ptr<ReceivingWorker> m_receiver; // the role received for; set before start()
    mutable std::mutex m_orderLock;
    std::condition_variable m_orderGiven;
    std::optional<Order> m_order;
    std::shared_ptr<platform::IcmpSocket> m_socket; // the receiving socket, under m_orderLock
    std::int64_t m_restUntil = 0;                   // after a failed receive, waits skip the socket until then
    std::array<unsigned char, 2048> m_buffer{};     // room for the longest reply, as a receiving thread has
    std::atomic<std::uint64_t> m_sent{0};
};

// Reads every ICMP datagram and shows the replies to the current sending thread's requests.
class trecvthread_2 : public ReceivingWorker {
public:
    static std::shared_ptr<trecvthread_2> create(std::shared_ptr<MonitorLink> link);
    static std::shared_ptr<trecvthread_2> create(std::shared_ptr<MonitorLink> link, UiThread ui);

    Tdecordbuf lastreply; // described form; the reply being shown (user-interface thread)
    // The longest a reply waits for the next pick to be shown, in ms; also the longest span
    // the window picks ahead for.
    static constexpr std::uint32_t replyHold = 500;

private:
    trecvthread_2(std::shared_ptr<MonitorLink> link, UiThread ui)
        : ReceivingWorker(std::move(ui)), m_link(std::move(link)) {}
    bool windowOpen() const override { return m_link->alive; }
    std::int64_t senderId() const override { return m_link->senderId.load(); }
    void show(std::vector<ReceivedDatagram> &batch) override;
    // A reply waits for the next pick when that is due within replyHold: one wake of the
    // user-interface thread then both shows the replies and picks.
    bool mayWait() const override;

    std::shared_ptr<MonitorLink> m_link;
};

// Marks rows whose replies have stopped, every 2 seconds.
class tcheckthread : public Worker {
public:
    static std::shared_ptr<tcheckthread> create(std::shared_ptr<MonitorLink> link);
    static std::shared_ptr<tcheckthread> create(std::shared_ptr<MonitorLink> link, UiThread ui);

private:
    tcheckthread(std::shared_ptr<MonitorLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->alive; }

    std::shared_ptr<MonitorLink> m_link;
};
