/*
 * Reads clocks, thread figures and local time through Linux calls and keeps no state between them.
 * tickCount and clockNanoseconds read the same monotonic clock, which wall-clock changes do not
 * step, while localTime converts wall-clock moments. The thread functions act on the calling
 * thread alone, so each must run on the thread it concerns.
 */
#include "platform/system.h"

#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds convert exactly, so this equals clockNanoseconds() / 1000000: 5 s and 1999999
    // ns give 5001. The cast below restarts the count at 0 after 4294967296 ms, about 49.7 days.
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::int64_t clockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ThreadUsage threadUsage() {
    ThreadUsage usage;
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        usage.cpuNanoseconds = static_cast<std::int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
    rusage counts{};
    if (getrusage(RUSAGE_THREAD, &counts) == 0)
        usage.preempted = counts.ru_nivcsw;
    usage.waited = counts.ru_nvcsw;
    // The second figure of schedstat is the time spent runnable on a run queue.
    if (std::FILE *file = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long running = 0, waiting = 0;
        // Unless both figures parse, the field keeps its -1 for unknown.
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2)
            usage.readyNanoseconds = static_cast<std::int64_t>(waiting);
        std::fclose(file);
    }
    return usage;
}

std::int64_t currentThreadId() {
    return static_cast<std::int64_t>(gettid());
}

void nameCurrentThread(const std::string &name) {
    // Linux keeps 15 bytes and a terminating zero; a longer name is refused whole.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

LocalTime localTime(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        gmtime_r(&seconds, &local);
    // to_time_t may round up; keep the milliseconds within the second either way.
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment - std::chrono::system_clock::from_time_t(seconds))
            .count();
    LocalTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    // A moment 250 ms before the epoch, rounded up to second 0, gives -250 here and is stored as
    // 0.
    time.millisecond = static_cast<int>(ms < 0 ? 0 : ms > 999 ? 999 : ms);
    time.weekday = local.tm_wday % 7;
    // Seconds east of UTC become minutes: 19800 gives 330.
    time.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return time;
}

void shutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

int closeSocket(int fd) {
    // Linux frees the descriptor even when close is interrupted, so retrying after -1 could close
    // a descriptor another thread has just opened.
    return ::close(fd);
}

} // namespace platform
