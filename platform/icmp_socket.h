#pragma once

// ICMP sockets of both families. Where the process may open raw sockets they are used as they
// are; otherwise Linux ICMP datagram sockets stand in, and what they receive is handed up with
// a 20-byte IPv4 header in front (source, destination, TTL), so callers always see whole
// datagrams. ICMPv6 messages come with a 40-byte IPv6 header laid in front (source,
// destination, hop limit) in either kind of socket, as the system hands up none.

#include "platform/ipaddress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class IcmpMode { Raw, Datagram, None };

struct IcmpAccess {
    IcmpMode mode = IcmpMode::None;
    int error = 0;           // errno of the refused socket when mode is None
    std::string description; // one line a user can act on
};

// Which kind of ICMP socket this process can open, probed once and remembered.
const IcmpAccess &icmpAccess();

// Parses four decimal numbers 0..255 joined by "." into network byte order; all ones when the
// text is not such an address.
std::uint32_t parseIpv4(const std::string &text);

struct DatagramEndpoint;

// What a receive learnt of one datagram beside its bytes. The bytes hold the whole datagram,
// IP header first (the decoder and the packet dump read them); these fields are the same facts
// read once, so callers need not know the header's layout.
struct IcmpReceived {
    IpAddress source;
    int ttl = 0;              // TTL, or the hop limit for IPv6
    int size = 0;             // bytes of the ICMP message, its header included
    int icmpOffset = 0;       // where the ICMP message starts in the bytes
    std::int64_t arrival = 0; // when the kernel received it, on the clock of clockNanoseconds()
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t identifier = 0; // as the request carries it, low byte first
    std::uint16_t sequence = 0;   // likewise
};

class IcmpSocket {
public:
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket &) = delete;
    IcmpSocket &operator=(const IcmpSocket &) = delete;

    // Opens a socket whose requests carry `identifier`. Returns nullptr and sets `error` (an
    // errno value) when the process may open no ICMP socket.
    static std::unique_ptr<IcmpSocket> open(std::uint16_t identifier, int &error);
    // The same for a socket that only sends and is kept for many requests: a raw one is told to
    // take in no datagram at all (so no copy of every arriving ICMP message queues up in it),
    // and none can be woken, as none waits. receive() must not be called on it.
    static std::unique_ptr<IcmpSocket> openSender(std::uint16_t identifier, int &error);

    // Sends one ICMP message to `destination`: an ICMPv6 message to an IPv6 address (the
    // system fills in its checksum). Returns the bytes sent, or -1 with `lastError()` telling
    // why (EAFNOSUPPORT for IPv6 where the system has none).
    int send(const IpAddress &destination, const unsigned char *message, int length);
    // The system's error number of the last failed send on this thread.
    static int lastError();

    // The identifier whose replies a receive waits for; asked again while waiting. A raw
    // socket sees every datagram and does not ask.
    using IdentifierSource = std::function<std::uint16_t()>;

    // What receive() returns when its deadline passed with no datagram, and when wake() ended it.
    static constexpr int timedOut = -2;
    static constexpr int woken = -3;

    // Waits for one datagram and copies at most `capacity` bytes of it, IP header first.
    // Returns the length, 0 once interrupt() was called, or -1 on an error. `record`, when
    // given, receives what is known of the datagram (source, TTL, arrival, type, identifier).
    // A `deadline` of 0 or later (on the clock of clockNanoseconds()) ends the wait then with
    // `timedOut`; one already past only takes a datagram that is waiting. A thread that sends
    // on a schedule thus waits for replies and for its next request in one wait.
    int receive(unsigned char *buffer, int capacity, const IdentifierSource &expected = {},
                IcmpReceived *record = nullptr, std::int64_t deadline = -1);

    // Wakes a receive() blocked in another thread; every later receive returns 0 at once.
    void interrupt();
    // Ends the receive() waiting now, or the next one, with `woken`; later ones wait again.
    // For a thread that is given work while it waits for datagrams.
    void wake();

    IcmpMode mode() const { return m_mode; }

private:
    IcmpSocket(IcmpMode mode, int rawFd, std::shared_ptr<DatagramEndpoint> endpoint, int wakeFd, int rawFd6 = -1);
    int currentFd() const;
    int currentFd6() const;
    // One ICMPv6 message from `fd`, an IPv6 header laid in front; -2 for an error that an ICMP
    // message left on the socket (the wait goes on).
    int receive6(int fd, unsigned char *buffer, int capacity, IcmpReceived *record);
    // After the wake descriptor rang: 0 once interrupted, otherwise the wake is taken and `woken`.
    int takeWake();
    bool follow(std::uint16_t identifier);

    IcmpMode m_mode;
    int m_rawFd = -1;
    int m_rawFd6 = -1;                            // raw mode: the ICMPv6 socket, -1 where the system has no IPv6
    std::shared_ptr<DatagramEndpoint> m_endpoint; // datagram mode: socket bound to an identifier
    int m_wakeFd = -1;                            // rung by interrupt() and wake()
    std::atomic<bool> m_interrupted{false};
};

} // namespace platform
