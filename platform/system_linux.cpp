#include "platform/system.h"

#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::uint32_t tickcount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::int64_t currentthreadid() {
    return static_cast<std::int64_t>(gettid());
}

void shutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

int closeSocket(int fd) {
    return ::close(fd);
}

} // namespace platform
