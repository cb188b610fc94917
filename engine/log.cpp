/*
 * Passes a message to the installed sink, or without one prints warnings, and debug messages when
 * TARNVIK_DEBUG is set, to standard error.
 */
#include "engine/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

std::mutex sinklock;
std::shared_ptr<const LogSink> installed; // guarded by sinklock
std::atomic<bool> hassink{false};

bool debugfromenvironment() {
    static const bool on = std::getenv("TARNVIK_DEBUG") != nullptr;
    return on;
}

} // namespace

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> guard(sinklock);
    installed = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    hassink.store(installed != nullptr);
}

bool logEnabled(LogLevel level) {
    return hassink.load() || level == LogLevel::Warning || debugfromenvironment();
}

void logMessage(LogLevel level, const char *category, const std::string &message) {
    std::shared_ptr<const LogSink> sink;
    {
        // Only the pointer is copied under the lock. The copy keeps the sink alive during the call
        // even if it is replaced, and a sink that logs itself does not deadlock.
        std::lock_guard<std::mutex> guard(sinklock);
        sink = installed;
    }
    if (sink) {
        (*sink)(level, category, message);
        return;
    }
    if (level == LogLevel::Warning || debugfromenvironment())
        std::fprintf(stderr, "%s: %s: %s\n", category, level == LogLevel::Debug ? "debug" : "warning", message.c_str());
}
