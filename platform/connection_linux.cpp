/*
 * Bounds how long a client may hold an accepted socket while a request is read and answered. The
 * constructor fixes one deadline, and readHead, read and readable wait only for what is left of
 * it, so slow bytes never extend it. readHead comes first and gathers its input in a buffer, which
 * read then hands out before it turns to the socket again. Writing ignores that deadline and gives
 * each wait its own time limit.
 */
#include "platform/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

// An address of another family gives an empty `ip` and port 0.
void addressOf(const sockaddr_storage &address, std::string &ip, int &port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    } else {
        port = 0;
    }
    ip = text;
}

// With no time left it returns false without polling. A hang-up or error counts as ready, so that
// the following recv or send reports it.
bool waitFor(int socket, short events, int timeoutMs) {
    if (timeoutMs <= 0)
        return false;
    pollfd entry{socket, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

} // namespace

ServedConnection::ServedConnection(int socket, std::chrono::steady_clock::duration requestTime,
                                   std::chrono::steady_clock::duration writeTime)
    : m_socket(socket), m_deadline(std::chrono::steady_clock::now() + requestTime),
      m_writeMs(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(writeTime).count())) {}

ServedConnection::~ServedConnection() {
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
}

// Rounded down and never negative: less than a whole millisecond left counts as passed.
int ServedConnection::remainingMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

ServedConnection::Head ServedConnection::readHead(std::size_t maxBytes) {
    char chunk[4096];
    std::size_t searched = 0;
    while (true) {
        // The head ends at an empty line; a bare LF ends a line as well.
        for (std::size_t i = searched; i < m_kept.size(); ++i) {
            if (m_kept[i] != '\n')
                continue;
            // Looking back from each LF also finds an ending split between two chunks: with
            // "\r\n\r" kept and "\n" just come, i - 1 and i - 2 lie in the older bytes.
            if ((i >= 1 && m_kept[i - 1] == '\n') || (i >= 2 && m_kept[i - 1] == '\r' && m_kept[i - 2] == '\n'))
                return Head::Complete;
        }
        searched = m_kept.size();
        if (m_kept.size() > maxBytes)
            return m_kept.find('\n') == std::string::npos || m_kept.find('\n') > maxBytes ? Head::LineTooLong
                                                                                          : Head::HeadTooLarge;
        // The wait fails on the deadline or on a poll error; the time left tells which.
        if (!waitFor(m_socket, POLLIN, remainingMs()))
            return remainingMs() == 0 ? Head::TimedOut : Head::Closed;
        // One byte above the limit may be read, which is how an oversized head shows. The size
        // check above keeps this at 1 or more, so recv's 0 can only mean that the client closed.
        const std::size_t room = std::min(sizeof chunk, maxBytes + 1 - m_kept.size());
        const ssize_t got = ::recv(m_socket, chunk, room, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return Head::Closed;
        m_kept.append(chunk, static_cast<std::size_t>(got));
    }
}

long long ServedConnection::read(char *into, std::size_t size) {
    // The kept bytes start with the head itself, as readHead removes nothing. They are given out
    // even after the deadline, and a call may return fewer than `size`.
    if (m_keptAt < m_kept.size()) {
        const std::size_t n = std::min(size, m_kept.size() - m_keptAt);
        std::copy_n(m_kept.data() + m_keptAt, n, into);
        m_keptAt += n;
        return static_cast<ssize_t>(n);
    }
    while (true) {
        if (!waitFor(m_socket, POLLIN, remainingMs()))
            return -1;
        const ssize_t got = ::recv(m_socket, into, size, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got;
    }
}

bool ServedConnection::readable() const {
    return m_keptAt < m_kept.size() || waitFor(m_socket, POLLIN, remainingMs());
}

// On -1 a part may already have been sent.
long long ServedConnection::write(const char *from, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(m_socket, POLLOUT, m_writeMs))
            return -1;
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
        // process by default.
        const ssize_t put = ::send(m_socket, from + done, size - done, MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (put <= 0)
            return -1;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

bool ServedConnection::writable() const {
    return waitFor(m_socket, POLLOUT, m_writeMs);
}

// On failure `ip` and `port` keep the caller's values.
void ServedConnection::remote(std::string &ip, int &port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ServedConnection::local(std::string &ip, int &port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

} // namespace platform
