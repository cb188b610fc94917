#pragma once

// The detail window's run: its three threads, the link they share with the window, and the
// timer that hands the replies to the window in batches. The window owns one run for its
// life; the threads reach it only through DetailSteps.

#include "detail/detailthreads.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class DetailRun : public QObject {
    Q_OBJECT
public:
    static constexpr int batchMilliseconds = 33; // about 30 batches, and so at most 30 repaints, a second

    // `beforeBatch` runs at every tick of the batch timer, before the replies gathered since
    // the last one are shown.
    DetailRun(UiThread ui, DetailSteps *steps, std::function<void()> beforeBatch, QObject *parent);
    ~DetailRun() override;

    // Starts the sending, receiving and statistics threads, in this order, and the batch
    // timer; a thread that could not start is tried once more, and a second failure is left
    // alone. Once only: later calls start what is missing.
    void start();
    // Parts the window from its threads: no step of theirs runs on it any more. The threads
    // are stopped, never waited for (one may be waiting for this very thread in a hand-off);
    // each ends by itself once its wait is woken or its step refused.
    void release();
    // Stops the threads only.
    void stop();

    // The cycles the sending thread counted since the last call (see DetailLink::uncounted).
    std::uint64_t takeUncounted() { return m_link->uncounted.exchange(0); }

    std::shared_ptr<tsendthread> sendThread() const { return m_sendThread; }
    std::shared_ptr<trecvthread> recvThread() const { return m_recvThread; }
    std::shared_ptr<tcalculate> calculateThread() const { return m_calculateThread; }

private:
    UiThread m_ui;
    std::shared_ptr<DetailLink> m_link;
    std::function<void()> m_beforeBatch;
    QTimer m_batchTimer;
    std::shared_ptr<tsendthread> m_sendThread;
    std::shared_ptr<trecvthread> m_recvThread;
    std::shared_ptr<tcalculate> m_calculateThread;
};
