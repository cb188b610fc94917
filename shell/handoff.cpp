#include "shell/handoff.h"

#include "engine/racecheck.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <exception>
#include <string>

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
    auto body = [&] {
        if (closing.load())
            return;
        noteWait(std::chrono::steady_clock::now() - handed);
        ran = true;
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const bool queued = QMetaObject::invokeMethod(target, marked(std::move(body), &ran), Qt::BlockingQueuedConnection);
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
    auto body = [step = std::move(step)] {
        if (closing.load())
            return;
        // A queued step has no caller to tell; what it could not show stays unshown.
        try {
            step();
        } catch (const HandoffRefused &) {
        } catch (const std::exception &failure) {
            tlog::warning(tlog::Category::shell, std::string("a queued step failed: ") + failure.what());
        } catch (...) {
            tlog::warning(tlog::Category::shell, "a queued step failed on an unknown error");
        }
    };
    QMetaObject::invokeMethod(target, marked(std::move(body), &posted), Qt::QueuedConnection);
}

void postStepFor(const QObject *owner, std::function<void()> step) {
    try {
        postStep([guard = QPointer<const QObject>(owner), step = std::move(step)] {
            if (guard)
                step();
        });
    } catch (const HandoffRefused &) {
        // The program is closing: nothing more is shown.
    }
}

UiThread qtUiThread() {
    return UiThread{handOff, postStep};
}
