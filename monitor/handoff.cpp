#include "monitor/handoff.h"

#include "engine/racecheck.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>

namespace {

std::atomic<QObject *> dispatcher{nullptr};
std::atomic<bool> closing{false};

} // namespace

void installHandOff() {
    if (!dispatcher.load())
        dispatcher.store(new QObject()); // lives in the calling (user-interface) thread, never deleted
}

void beginClosing() {
    closing.store(true);
}

bool isClosing() {
    return closing.load();
}

namespace {
std::atomic<long long> longestWait{0}; // microseconds

void noteWait(std::chrono::steady_clock::duration waited) {
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
    long long seen = longestWait.load();
    while (us > seen && !longestWait.compare_exchange_weak(seen, us)) {
    }
}
} // namespace

std::chrono::microseconds handOffMaxWait() {
    return std::chrono::microseconds(longestWait.load());
}

void handOff(const std::function<void()> &step) {
    QObject *target = dispatcher.load();
    if (!target || closing.load() || !QCoreApplication::instance())
        throw HandoffRefused();
    if (target->thread() == QThread::currentThread()) {
        step();
        return;
    }

    bool ran = false;
    std::exception_ptr failure;
    const auto handed = std::chrono::steady_clock::now();
    // The event queue that carries the step is invisible to the race checker: the step's start
    // takes over what this thread did, and this thread takes over what the step did before the
    // queue frees the step (each copy of `back` takes over as it goes, the last with the step).
    struct TakeBack {
        bool *token;
        ~TakeBack() { takenOver(token); }
    };
    handedOver(&ran);
    const bool queued = QMetaObject::invokeMethod(
        target,
        [&, back = TakeBack{&ran}] {
            takenOver(&ran);
            struct Release {
                bool *token;
                ~Release() { handedOver(token); }
            } release{&ran};
            if (closing.load())
                return;
            noteWait(std::chrono::steady_clock::now() - handed);
            ran = true;
            try {
                step();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    takenOver(&ran);
    // A queued step that is discarded unrun (the event loop's objects going down) still
    // releases this thread; it then counts as refused.
    if (!queued || !ran)
        throw HandoffRefused();
    if (failure)
        std::rethrow_exception(failure);
}

void postStep(std::function<void()> step) {
    QObject *target = dispatcher.load();
    if (!target || closing.load() || !QCoreApplication::instance())
        throw HandoffRefused();
    // One token for every posted step: the event queue hands them over in order.
    static const char posted = 0;
    handedOver(&posted);
    QMetaObject::invokeMethod(
        target,
        [step = std::move(step)] {
            takenOver(&posted);
            if (closing.load())
                return;
            try {
                step();
            } catch (...) {
                // A queued step has no caller to tell; what it could not show stays unshown.
            }
        },
        Qt::QueuedConnection);
}

UiThread qtUiThread() {
    return UiThread{handOff, postStep};
}
