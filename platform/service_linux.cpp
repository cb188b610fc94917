/*
 * Reads the process's resource figures from /proc, sysconf and getrlimit, and collects the
 * service's signals by waiting for them instead of installing handlers. holdServiceSignals blocks
 * the signals so that they stay pending, and waitServiceSignal takes them from there one at a
 * time. Both get their set from serviceSignals, so what is blocked and what is waited for always
 * match. The block has to come before other threads start, since a thread without it could receive
 * a signal with its default action, which ends the process.
 */
#include "platform/service.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Seconds since the epoch at which the system started, from /proc/stat's "btime".
double bootTime() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            double seconds = 0;
            in >> seconds;
            return seconds;
        }
        // Skips the rest of the line, so that only the first word of a line is compared; the large
        // bound leaves room for the long interrupt line.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

int countOpenFds() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    // With entries ".", "..", 0, 1, 2 and 3, where 3 is the directory itself, count is 4 and the
    // result 3.
    return count > 0 ? count - 1 : 0; // the directory's own descriptor
}

} // namespace

ProcessFigures processFigures() {
    ProcessFigures figures;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (std::getline(in, line) && ticks > 0) {
        // Fields after the command name, which is in parentheses and may hold spaces.
        const auto close = line.rfind(')');
        // The last parenthesis is taken because the name may hold some itself: "7 (a) b) S 1" is
        // cut to "S 1", which makes the first word read field 3.
        if (close != std::string::npos) {
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
            for (int i = 3; rest >> field; ++i) {
                if (i == 14)
                    utime = std::stod(field);
                else if (i == 15)
                    stime = std::stod(field);
                else if (i == 22)
                    start = std::stod(field);
                else if (i == 23)
                    vsize = std::stod(field);
                else if (i == 24) {
                    rss = std::stod(field);
                    break;
                }
            }
            // Times are in clock ticks: 250 ticks at 100 a second are 2.5 s. The start is counted
            // from boot, hence the added boot time, and rss is in pages.
            figures.cpuSeconds = (utime + stime) / ticks;
            figures.startTimeSeconds = bootTime() + start / ticks;
            figures.virtualBytes = vsize;
            figures.residentBytes = rss * page;
        }
    }
    figures.openFds = countOpenFds();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        figures.maxFds = static_cast<double>(limit.rlim_cur);
    return figures;
}

std::int64_t processId() {
    return ::getpid();
}

void reuseAddressOnly(int socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

namespace {

sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void holdServiceSignals() {
    const sigset_t set = serviceSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServiceSignal waitServiceSignal(int timeoutMs) {
    const sigset_t set = serviceSignals();
    // 1500 ms become 1 s and 500000000 ns; the nanosecond part has to stay below one second.
    timespec wait{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    const int signal = ::sigtimedwait(&set, nullptr, &wait);
    if (signal == SIGHUP)
        return ServiceSignal::Reload;
    if (signal == SIGTERM || signal == SIGINT)
        return ServiceSignal::Stop;
    // Also reached when a handler for some other signal interrupts the wait, so None can come
    // before the time is up.
    return ServiceSignal::None;
}

} // namespace platform
