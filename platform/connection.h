#pragma once

// A served TCP connection with one deadline for the whole request: however the client
// trickles its bytes, reading stops when the deadline passes. The HTTP parsing stays with the
// server library; this only bounds how long and how much it may wait for.

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

class ServedConnection {
public:
    // Takes `socket`, an accepted connection, and closes it when destroyed.
    ServedConnection(int socket, std::chrono::steady_clock::duration requestTime,
                     std::chrono::steady_clock::duration writeTime);
    ~ServedConnection();
    ServedConnection(const ServedConnection &) = delete;
    ServedConnection &operator=(const ServedConnection &) = delete;

    enum class Head {
        Complete,     // the head's closing blank line has come
        LineTooLong,  // no request line within the limit
        HeadTooLarge, // a request line, but no end of head within the limit
        TimedOut,
        Closed, // the client closed or the connection failed
    };
    // Reads until the request head is complete, at most `maxBytes` of it, within the request
    // deadline. Bytes read beyond the head are kept for read().
    Head readHead(std::size_t maxBytes);

    // What readHead kept first, then the socket, never past the request deadline; -1 once it
    // has passed or on an error, 0 at the end.
    long long read(char *into, std::size_t size);
    bool readable() const;
    // Writes all of `size` bytes, each wait bounded by the write time; -1 on failure.
    long long write(const char *from, std::size_t size);
    bool writable() const;

    void remote(std::string &ip, int &port) const;
    void local(std::string &ip, int &port) const;
    int socket() const { return m_socket; }

private:
    int remainingMs() const;

    int m_socket;
    std::chrono::steady_clock::time_point m_deadline;
    int m_writeMs;
    std::string m_kept;
    std::size_t m_keptAt = 0;
};

} // namespace platform
