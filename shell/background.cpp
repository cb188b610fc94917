#include "shell/background.h"

#include "engine/racecheck.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> pending{0};

// Lives on the starting thread until the result has been handed over; the worker only ever
// posts to it, so it cannot be gone when the worker's post arrives.
class Courier : public QObject {
public:
    Courier(QObject *guard, std::function<void(const std::string &)> done) : m_guard(guard), m_done(std::move(done)) {}

    void deliver(const std::string &result) {
        --pending;
        if (m_guard && m_done)
            m_done(result);
        deleteLater();
    }

private:
    QPointer<QObject> m_guard;
    std::function<void(const std::string &)> m_done;
};

} // namespace

void runInBackground(QObject *guard, std::function<std::string()> work,
                     std::function<void(const std::string &result)> done) {
    auto *courier = new Courier(guard, std::move(done));
    ++pending;
    std::thread([courier, work = std::move(work)] {
        std::string result;
        try {
            result = work();
        } catch (...) {
            result = "Other unkown error";
        }
        auto deliver = [courier, result] { courier->deliver(result); };
        QMetaObject::invokeMethod(courier, marked(std::move(deliver), courier), Qt::QueuedConnection);
    }).detach();
}

int backgroundRunsPending() {
    return pending;
}
