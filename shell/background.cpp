#include "shell/background.h"

#include "engine/worker.h"
#include "platform/log.h"
#include "shell/handoff.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> pending{0};

} // namespace

void runInBackground(QObject *guard, std::function<std::string()> work,
                     std::function<void(const std::string &result)> done) {
    // The result comes back through the one route to this thread, which the first run sets up.
    installHandOff();
    ++pending;
    auto report = [guard = QPointer<QObject>(guard), done = std::move(done)](const std::string &result) {
        --pending;
        if (guard && done)
            done(result);
    };
    TaskWorker::run("tvk-background", [work = std::move(work), report = std::move(report)]() mutable {
        std::string result;
        try {
            result = work();
        } catch (...) {
            tlog::caught(tlog::Category::shell, "a background task failed");
            result = "Other unkown error";
        }
        try {
            postStep([report = std::move(report), result] { report(result); });
        } catch (const HandoffRefused &) {
            // The program is closing: nobody is left to tell.
        }
    });
}

int backgroundRunsPending() {
    return pending;
}
