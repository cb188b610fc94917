#include "platform/service.h"

#include <windows.h>
#include <winsock2.h>
// After windows.h, whose types it uses.
#include <psapi.h>

namespace platform {

namespace {

double seconds(const FILETIME &time) {
    return static_cast<double>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 1e7;
}

// Set by the console's control handler, waited for by waitServiceSignal.
HANDLE stopRequested = nullptr;

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::SetEvent(stopRequested);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

ProcessFigures processFigures() {
    ProcessFigures figures;
    const HANDLE self = ::GetCurrentProcess();
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
        figures.cpuSeconds = seconds(kernel) + seconds(user);
        // FILETIME counts from 1601; the Unix epoch is 11644473600 s later.
        figures.startTimeSeconds = seconds(created) - 11644473600.0;
    }
    PROCESS_MEMORY_COUNTERS_EX memory{};
    if (::GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory), sizeof memory)) {
        figures.residentBytes = static_cast<double>(memory.WorkingSetSize);
        figures.virtualBytes = static_cast<double>(memory.PrivateUsage);
    }
    DWORD handles = 0;
    if (::GetProcessHandleCount(self, &handles))
        figures.openFds = handles;
    // A process may hold 2^24 handles.
    figures.maxFds = 16777216.0;
    return figures;
}

std::int64_t processId() {
    return static_cast<std::int64_t>(::GetCurrentProcessId());
}

void reuseAddressOnly(int socket) {
    // SO_REUSEADDR on Windows would let another process take the port over; exclusive use is
    // what keeps it ours, and Windows binds again at once after a restart without any option.
    const BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on),
                 sizeof on);
}

void holdServiceSignals() {
    // Windows has no signals to block: Ctrl+C, Ctrl+Break, closing the console and the end of
    // the session come to a handler on a thread of their own, which sets an event. Nothing
    // asks a console program to reread its list, so there is no Reload.
    if (stopRequested == nullptr)
        stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

ServiceSignal waitServiceSignal(int timeoutMs) {
    if (stopRequested == nullptr) {
        ::Sleep(static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));
        return ServiceSignal::None;
    }
    return ::WaitForSingleObject(stopRequested, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0)) == WAIT_OBJECT_0
               ? ServiceSignal::Stop
               : ServiceSignal::None;
}

} // namespace platform
