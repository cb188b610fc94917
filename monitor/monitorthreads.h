#pragma once

// The three threads that watch the main window's address list: tsendthread_2 pings one
// picked entry per interval (or every entry in turn, spread across the interval), trecvthread_2 shows the replies,
// tcheckthread marks silent rows. They are thin classes over the workers of engine/worker.h.

#include "engine/global_unit.h"
#include "engine/u_header.h"
#include "engine/worker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Tmainform;

// What a window shares with the threads that watch it.
struct MonitorLink {
    Tmainform *form = nullptr;             // valid while `alive`; used on the user-interface thread only
    bool alive = true;                     // cleared when the window goes, on the user-interface thread
    std::atomic<std::int64_t> senderId{0}; // operating-system id of the current sending thread
};

// Any of the three threads.
using MonitorThread = Worker;

// Pings one entry per interval.
class tsendthread_2 : public Worker {
public:
    // The threads reach the window through the program's hand-off unless given another.
    static std::shared_ptr<tsendthread_2> create(std::shared_ptr<MonitorLink> link);
    static std::shared_ptr<tsendthread_2> create(std::shared_ptr<MonitorLink> link, UiThread ui);

    // Written by pickaddress while the thread waits, read by the thread afterwards.
    std::string address;         // dotted address to ping; empty when the entry did not resolve
    std::int32_t interval = 3;   // units of 100 ms
    std::int32_t datalength = 8; // bytes
    // Every address in turn: the addresses due now, sent at once, and the rest before the next.
    bool inTurn = false;
    std::vector<std::string> turn;
    std::uint32_t turnWait = 0; // ms

private:
    tsendthread_2(std::shared_ptr<MonitorLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->alive; }

    std::shared_ptr<MonitorLink> m_link;
};

// Reads every ICMP datagram and shows the replies to the current sending thread's requests.
class trecvthread_2 : public ReceivingWorker {
public:
    static std::shared_ptr<trecvthread_2> create(std::shared_ptr<MonitorLink> link);
    static std::shared_ptr<trecvthread_2> create(std::shared_ptr<MonitorLink> link, UiThread ui);

    Tdecordbuf lastreply; // described form; the reply being shown (user-interface thread)

private:
    trecvthread_2(std::shared_ptr<MonitorLink> link, UiThread ui)
        : ReceivingWorker(std::move(ui)), m_link(std::move(link)) {}
    bool windowOpen() const override { return m_link->alive; }
    std::int64_t senderId() const override { return m_link->senderId.load(); }
    void show(std::vector<ReceivedDatagram> &batch) override;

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
