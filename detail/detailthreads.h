#pragma once

// The threads of the detail window: tsendthread pings the watched address, trecvthread lists
// the replies, tcalculate turns the statistics into label texts once a second. They are thin
// classes over the workers of engine/worker.h: closing the window stops them and never waits
// for them, and each ends by itself once its wait is woken or its hand-off refused.

#include "engine/global_unit.h"
#include "engine/pingstat.h"
#include "engine/u_header.h"
#include "engine/worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the detail window's threads ask of their window, always on the user-interface thread.
// The window implements it; the threads know no window.
class DetailSteps {
public:
    // The sending cycle's order: the resolved address, the interval and the data length.
    virtual void sendOrder(std::string &target, std::int32_t &interval, std::int32_t &datalength) = 0;
    // Counts one cycle, after those counted through DetailLink::uncounted.
    virtual void countSent() = 0;
    // Shows a batch of the receiving thread, in arrival order.
    virtual void showReplies(const std::vector<ReceivedDatagram> &batch) = 0;
    virtual Tpingstat statisticsSnapshot() = 0;
    virtual void showStatistics(const StatisticsLabels &labels) = 0;

protected:
    ~DetailSteps() = default;
};

// The round-trip time text of a decoded reply as a 32-bit signed number; throws when it is none.
std::int32_t roundTripOf(const std::string &text);

// Any of the detail window's and the packet-info window's threads.
using DetailWorker = Worker;

// What a detail window shares with its threads.
struct DetailLink {
    DetailSteps *form = nullptr;           // the open window; set and cleared on the user-interface thread
    std::atomic<std::int64_t> senderId{0}; // operating-system id of the window's sending thread
    ReplyBell replies;                     // rung by the receiving thread for every accepted reply
    // Cycles the sending thread counted here instead of in the window, at interval 0 between
    // two orders; the window adds them to its count before it shows the next replies.
    std::atomic<std::uint64_t> uncounted{0};
    // The window drains the receiving thread's queue on a timer of its own (set on the
    // user-interface thread while that timer runs).
    std::atomic<bool> drainsOnTimer{false};
};

// The longest a request waits for its reply at interval 0 before the next one leaves.
inline constexpr std::uint32_t fastestPause = 10; // ms
// At interval 0 the sending thread asks the window for its order (address, interval, length)
// again after this long; the cycles between reuse the last one.
inline constexpr std::uint32_t orderAge = 50; // ms

// Pings the window's address once per interval; at interval 0 as soon as the reply to the
// previous request is in, or after fastestPause, without waiting for the window between two
// orders.
class tsendthread : public Worker {
public:
    static std::shared_ptr<tsendthread> create(std::shared_ptr<DetailLink> link, UiThread ui);

    // Written by the window's hand-off step while the thread waits, read by the thread afterwards.
    std::string target;          // dotted address of this cycle; empty when the address does not resolve
    std::int32_t interval = 3;   // units of 100 ms
    std::int32_t datalength = 8; // bytes

    // Requests handed to sendping so far (for tests).
    std::uint64_t requests() const { return m_requests.load(); }

private:
    tsendthread(std::shared_ptr<DetailLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->form != nullptr; }

    std::shared_ptr<DetailLink> m_link;
    std::atomic<std::uint64_t> m_requests{0};
};

// Receives every ICMP datagram and hands the replies to the current sending thread's
// requests to the window, in batches; an ICMP error that quotes one of those requests goes to
// the packet view only.
class trecvthread : public ReceivingWorker {
public:
    static std::shared_ptr<trecvthread> create(std::shared_ptr<DetailLink> link, UiThread ui);

    // The datagram shown last, on the user-interface thread.
    std::int32_t length = 0;                            // bytes of the last accepted datagram
    std::int32_t time = 0;                              // its round-trip time in ms
    Tdecordbuf reply;                                   // its described fields
    std::array<unsigned char, receive_buffer> buffer{}; // its bytes

private:
    trecvthread(std::shared_ptr<DetailLink> link, UiThread ui)
        : ReceivingWorker(std::move(ui)), m_link(std::move(link)) {}
    bool windowOpen() const override { return m_link->form != nullptr; }
    std::int64_t senderId() const override { return m_link->senderId.load(); }
    bool take(ReceivedDatagram &datagram) override;
    void show(std::vector<ReceivedDatagram> &batch) override;
    bool wantsQuotedErrors() const override { return true; }
    bool mayWait() const override { return m_link->drainsOnTimer.load(); }

    std::shared_ptr<DetailLink> m_link;
};

// Once a second: copies the statistics, makes their texts here and writes them into the window.
class tcalculate : public Worker {
public:
    static std::shared_ptr<tcalculate> create(std::shared_ptr<DetailLink> link, UiThread ui);

    Tpingstat snapshot;    // the copy the texts are made from
    StatisticsTexts texts; // sent, received, lost, minimum, maximum, average and speed

private:
    tcalculate(std::shared_ptr<DetailLink> link, UiThread ui) : Worker(std::move(ui)), m_link(std::move(link)) {}
    void execute() override;
    bool windowOpen() const override { return m_link->form != nullptr; }

    std::shared_ptr<DetailLink> m_link;
};
