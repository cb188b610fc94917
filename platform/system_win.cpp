#include "platform/system.h"

#include <cstdio>
#include <ctime>
#include <windows.h>
#include <winsock2.h>

namespace platform {

std::int64_t clockNanoseconds() {
    // The performance counter runs from the system's start and never steps back.
    static const long long frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart > 0 ? value.QuadPart : 1;
    }();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    // Whole seconds and the rest apart, so that the product never overflows.
    const long long seconds = counter.QuadPart / frequency;
    const long long rest = counter.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

std::uint32_t tickCount() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(clockNanoseconds() / 1000000));
}

ThreadUsage threadUsage() {
    // Windows counts no context switches per thread: only the processor time is known.
    ThreadUsage usage;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) {
        const auto hundreds = [](const FILETIME &time) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                             time.dwLowDateTime);
        };
        usage.cpuNanoseconds = (hundreds(kernel) + hundreds(user)) * 100;
    }
    return usage;
}

std::int64_t currentThreadId() {
    return static_cast<std::int64_t>(::GetCurrentThreadId());
}

void nameCurrentThread(const std::string &name) {
    // SetThreadDescription exists from Windows 10 1607 on; the build targets Windows 7, so it
    // is looked up, and older systems keep their threads unnamed.
    using Describe = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    static const Describe describe = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<Describe>(
                            reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (!describe)
        return;
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
    describe(::GetCurrentThread(), wide.c_str());
}

LocalTime localTime(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    if (::localtime_s(&local, &seconds) != 0)
        ::gmtime_s(&local, &seconds);
    // The offset is the local wall time read as if it were UTC, less the moment itself.
    std::tm copy = local;
    const long long offsetSeconds = static_cast<long long>(::_mkgmtime(&copy)) - static_cast<long long>(seconds);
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
    time.millisecond = static_cast<int>(ms < 0 ? 0 : ms > 999 ? 999 : ms);
    time.weekday = local.tm_wday % 7;
    time.utcOffsetMinutes = static_cast<int>(offsetSeconds / 60);
    return time;
}

void shutdownSocket(int fd) {
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
}

int closeSocket(int fd) {
    return ::closesocket(static_cast<SOCKET>(fd)) == 0 ? 0 : -1;
}

} // namespace platform
