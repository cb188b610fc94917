#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace tlog {
namespace {

std::mutex sinkLock;
Sink currentSink;
std::atomic<bool> debugWanted{false};

void write(Category category, Level level, std::string_view message) {
    // This comes before the sink is looked up, so a sink gets no debug messages either until they
    // are enabled.
    if (level == Level::debug && !debugWanted.load())
        return;
    Sink sink;
    {
        // The sink is copied under the lock and called outside it, so it may itself log or call
        // setSink without deadlocking.
        std::lock_guard lock(sinkLock);
        sink = currentSink;
    }
    if (sink) {
        sink(category, level, message);
        return;
    }
    const std::string line = std::string(categoryName(category)) +
                             (level == Level::debug ? ": debug: " : ": warning: ") + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

const char *categoryName(Category category) {
    switch (category) {
    case Category::engine:
        return "tarnvik.engine";
    case Category::monitor:
        return "tarnvik.monitor";
    case Category::detail:
        return "tarnvik.detail";
    case Category::settings:
        return "tarnvik.settings";
    case Category::shell:
        return "tarnvik.shell";
    case Category::platform:
        return "tarnvik.platform";
    case Category::probe:
        return "tarnvik.probe";
    }
    // Reached only by a value outside the enumerators.
    return "tarnvik";
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkLock);
    currentSink = std::move(sink);
}

void setDebugEnabled(bool on) {
    debugWanted.store(on);
}

bool debugEnabled() {
    return debugWanted.load();
}

void debug(Category category, std::string_view message) {
    write(category, Level::debug, message);
}
void warning(Category category, std::string_view message) {
    write(category, Level::warning, message);
}

void caught(Category category, std::string_view what) {
    std::string line(what);
    line += ": ";
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
        line += "no exception";
    } catch (const std::exception &error) {
        line += error.what();
    } catch (...) {
        line += "unknown exception";
    }
    write(category, Level::warning, line);
}

} // namespace tlog
