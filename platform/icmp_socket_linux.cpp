#include "platform/icmp_socket.h"

#include "platform/descriptor.h"
#include "platform/paths.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <map>
#include <mutex>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// A datagram ICMP socket bound to one identifier. The kernel delivers replies only to the
// socket bound to their identifier, so the thread that sends a request and the thread that
// waits for its reply must share one socket: endpoints are kept per identifier and shared.
struct DatagramEndpoint {
    DatagramEndpoint(int socket, int socket6, std::uint16_t id) : fd(socket), fd6(socket6), identifier(id) {}
    Descriptor fd;
    Descriptor fd6; // ICMPv6, bound to the same identifier; -1 where the system has no IPv6
    std::uint16_t identifier = 0;
};

namespace {

std::mutex endpointLock;
std::map<std::uint16_t, std::weak_ptr<DatagramEndpoint>> endpoints;

// Asks the kernel to stamp every datagram with its time of arrival.
void stampArrivals(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

int openRaw() {
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Asks for what a receive of ICMPv6 needs beside the message: the hop limit, the destination
// and the arrival stamp (the kernel hands up no IPv6 header).
void describeArrivals6(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    stampArrivals(fd);
}

// A raw ICMPv6 socket that hands up the ICMPv6 types in `pass` only (none when empty), so that
// neighbour discovery and the like never wake its reader. -1 where the system has no IPv6.
int openRaw6(std::initializer_list<int> pass) {
    const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0)
        return -1;
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : pass)
        ICMP6_FILTER_SETPASS(type, &filter);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    describeArrivals6(fd);
    return fd;
}

// The ICMPv6 messages a receiver may want: echo replies, and the errors that quote a request.
constexpr std::initializer_list<int> repliesAndErrors6 = {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                                                          ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB};

std::int64_t nanoseconds(const timespec &time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A moment the kernel stamped on the real-time clock, on CLOCK_MONOTONIC (the clock of
// clockNanoseconds()): the monotonic time of a real-time reading less the stamp's age. The
// real-time reading lies between two monotonic ones; a thread preempted between them would
// move the arrival later, so the tightest of a few tries is used.
std::int64_t monotonicOfStamp(const timespec &stamp) {
    std::int64_t bestSpan = -1;
    std::int64_t monotonicAtReal = 0;
    std::int64_t real = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        timespec before{};
        timespec realNow{};
        timespec after{};
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        ::clock_gettime(CLOCK_REALTIME, &realNow);
        ::clock_gettime(CLOCK_MONOTONIC, &after);
        const std::int64_t span = nanoseconds(after) - nanoseconds(before);
        if (bestSpan < 0 || span < bestSpan) {
            bestSpan = span;
            monotonicAtReal = nanoseconds(before) + span / 2;
            real = nanoseconds(realNow);
        }
        if (span < 20000)
            break;
    }
    std::int64_t age = real - nanoseconds(stamp);
    if (age < 0)
        age = 0; // a clock step between the two readings; the datagram is taken as just arrived
    return monotonicAtReal - age;
}

// The arrival stamp among a received message's control data; the present time when there is none.
std::int64_t arrivalOf(msghdr &message) {
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return monotonicOfStamp(stamp);
        }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
}

int openDatagram() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// The kernel writes the bound port into the identifier field as it lies in memory; requests
// carry their identifier low byte first, so the port's bytes are laid out that way.
in_port_t portToIdentifier(std::uint16_t identifier) {
    in_port_t port;
    unsigned char bytes[2] = {static_cast<unsigned char>(identifier & 0xff),
                              static_cast<unsigned char>(identifier >> 8)};
    std::memcpy(&port, bytes, sizeof port);
    return port;
}

std::shared_ptr<DatagramEndpoint> endpointFor(std::uint16_t identifier, int &error) {
    std::lock_guard<std::mutex> guard(endpointLock);
    if (auto existing = endpoints[identifier].lock())
        return existing;
    const int fd = openDatagram();
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // The same identifier for ICMPv6, where the system has IPv6 (ping_group_range covers both).
    // IPv4 does not depend on it: without it, IPv6 sends fail and IPv4 goes on.
    int fd6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    auto endpoint = std::make_shared<DatagramEndpoint>(fd, fd6, identifier);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // ICMP errors that quote a request are queued for the reader (see receiveQueuedError).
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    stampArrivals(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = portToIdentifier(identifier);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        error = errno;
        return nullptr;
    }
    if (fd6 >= 0) {
        describeArrivals6(fd6);
        ::setsockopt(fd6, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        sockaddr_in6 local6{};
        local6.sin6_family = AF_INET6;
        local6.sin6_port = portToIdentifier(identifier);
        local6.sin6_addr = in6addr_any;
        if (::bind(fd6, reinterpret_cast<const sockaddr *>(&local6), sizeof local6) != 0) {
            error = errno;
            return nullptr;
        }
    }
    endpoints[identifier] = endpoint;
    return endpoint;
}

std::string readFirstLine(const char *path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string programPathOrName() {
    const std::string path = platform::programPath();
    return path.empty() ? std::string("the program") : path;
}

IcmpAccess probe() {
    IcmpAccess access;
    if (const int fd = openRaw(); fd >= 0) {
        ::close(fd);
        access.mode = IcmpMode::Raw;
        access.description = "Pinging with raw ICMP sockets.";
        return access;
    }
    if (const int fd = openDatagram(); fd >= 0) {
        ::close(fd);
        access.mode = IcmpMode::Datagram;
        access.description = "Pinging with unprivileged ICMP datagram sockets.";
        return access;
    }
    access.error = errno;
    std::string range = readFirstLine("/proc/sys/net/ipv4/ping_group_range");
    for (char &c : range)
        if (c == '\t')
            c = ' ';
    access.description = "Cannot ping: no permission for ICMP sockets. Either sudo setcap cap_net_raw+ep " +
                         programPathOrName() + "  or open unprivileged ping for group " + std::to_string(::getgid()) +
                         " (net.ipv4.ping_group_range is \"" + range +
                         "\"): sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";
    return access;
}

std::mutex accessLock;
IcmpAccess cachedAccess;
bool probed = false;

// Lays a 20-byte IPv4 header in front of a message received on a datagram socket.
void writeHeader(unsigned char *header, int total, std::uint8_t ttl, in_addr source, in_addr destination) {
    std::memset(header, 0, 20);
    header[0] = 0x45;
    header[2] = static_cast<unsigned char>(total >> 8);
    header[3] = static_cast<unsigned char>(total & 0xff);
    header[8] = ttl;
    header[9] = IPPROTO_ICMP;
    std::memcpy(header + 12, &source, 4);
    std::memcpy(header + 16, &destination, 4);
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    const auto check = static_cast<std::uint16_t>(~sum);
    header[10] = static_cast<unsigned char>(check >> 8);
    header[11] = static_cast<unsigned char>(check & 0xff);
}

// Lays a 40-byte IPv6 header in front of a received ICMPv6 message of `payload` bytes: the
// kernel hands up none, and callers read every datagram from its IP header on.
void writeHeader6(unsigned char *header, int payload, std::uint8_t hopLimit, const in6_addr &source,
                  const in6_addr &destination) {
    std::memset(header, 0, 40);
    header[0] = 0x60;
    header[4] = static_cast<unsigned char>(payload >> 8);
    header[5] = static_cast<unsigned char>(payload & 0xff);
    header[6] = IPPROTO_ICMPV6;
    header[7] = hopLimit;
    std::memcpy(header + 8, &source, 16);
    std::memcpy(header + 24, &destination, 16);
}

// Errors that an ICMP error message leaves on a datagram socket; they say nothing about
// the socket itself, so the wait goes on.
bool isReportedError(int error) {
    switch (error) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ECONNREFUSED:
    case EPROTO:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case ENOPROTOOPT:
    case EACCES:
    case EAGAIN:
    case EINTR:
        return true;
    default:
        return false;
    }
}

} // namespace

const IcmpAccess &icmpAccess() {
    std::lock_guard<std::mutex> guard(accessLock);
    if (!probed) {
        cachedAccess = probe();
        probed = true;
    }
    return cachedAccess;
}

std::uint32_t parseIpv4(const std::string &text) {
    unsigned char parts[4];
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (value > 255)
                return INADDR_NONE;
            ++i;
            ++digits;
        }
        if (digits == 0)
            return INADDR_NONE;
        parts[part++] = static_cast<unsigned char>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.')
                return INADDR_NONE;
            ++i;
        }
    }
    if (i != text.size())
        return INADDR_NONE;
    std::uint32_t address;
    std::memcpy(&address, parts, 4);
    return address;
}

IcmpSocket::IcmpSocket(IcmpMode mode, int rawFd, std::shared_ptr<DatagramEndpoint> endpoint, int wakeFd, int rawFd6)
    : m_mode(mode), m_rawFd(rawFd), m_rawFd6(rawFd6), m_endpoint(std::move(endpoint)), m_wakeFd(wakeFd) {}

IcmpSocket::~IcmpSocket() {
    if (m_rawFd >= 0)
        ::close(m_rawFd);
    if (m_rawFd6 >= 0)
        ::close(m_rawFd6);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::unique_ptr<IcmpSocket> IcmpSocket::open(std::uint16_t identifier, int &error) {
    const IcmpAccess &access = icmpAccess();
    if (access.mode == IcmpMode::None) {
        error = access.error ? access.error : EPERM;
        return nullptr;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = errno;
        return nullptr;
    }
    if (access.mode == IcmpMode::Raw) {
        const int fd = openRaw();
        if (fd >= 0) {
            stampArrivals(fd);
            // A raw socket also reads every echo request that reaches this machine, our own to
            // loopback among them; none is a reply, so none is worth a wake of the reader.
            icmp_filter requests{};
            requests.data = 1u << ICMP_ECHO;
            ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &requests, sizeof requests);
        }
        if (fd >= 0)
            return std::unique_ptr<IcmpSocket>(
                new IcmpSocket(IcmpMode::Raw, fd, nullptr, wakeFd, openRaw6(repliesAndErrors6)));
        error = errno;
        ::close(wakeFd);
        return nullptr;
    }
    auto endpoint = endpointFor(identifier, error);
    if (!endpoint) {
        ::close(wakeFd);
        return nullptr;
    }
    return std::unique_ptr<IcmpSocket>(new IcmpSocket(IcmpMode::Datagram, -1, std::move(endpoint), wakeFd));
}

std::unique_ptr<IcmpSocket> IcmpSocket::openSender(std::uint16_t identifier, int &error) {
    const IcmpAccess &access = icmpAccess();
    if (access.mode == IcmpMode::None) {
        error = access.error ? access.error : EPERM;
        return nullptr;
    }
    if (access.mode == IcmpMode::Raw) {
        const int fd = openRaw();
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        // Every ICMP type filtered out: the receiving socket reads the replies.
        icmp_filter nothing{};
        nothing.data = ~0u;
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &nothing, sizeof nothing);
        return std::unique_ptr<IcmpSocket>(new IcmpSocket(IcmpMode::Raw, fd, nullptr, -1, openRaw6({})));
    }
    auto endpoint = endpointFor(identifier, error);
    if (!endpoint)
        return nullptr;
    return std::unique_ptr<IcmpSocket>(new IcmpSocket(IcmpMode::Datagram, -1, std::move(endpoint), -1));
}

int IcmpSocket::currentFd() const {
    return m_mode == IcmpMode::Raw ? m_rawFd : m_endpoint->fd.get();
}

int IcmpSocket::currentFd6() const {
    return m_mode == IcmpMode::Raw ? m_rawFd6 : m_endpoint->fd6.get();
}

bool IcmpSocket::follow(std::uint16_t identifier) {
    if (m_endpoint && m_endpoint->identifier == identifier)
        return true;
    int error = 0;
    auto endpoint = endpointFor(identifier, error);
    if (!endpoint)
        return false;
    m_endpoint = std::move(endpoint);
    return true;
}

int IcmpSocket::lastError() {
    return errno;
}

int IcmpSocket::send(const IpAddress &to, const unsigned char *message, int length) {
    ssize_t sent = -1;
    if (to.isV4()) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = 0;
        destination.sin_addr.s_addr = to.v4();
        sent = ::sendto(currentFd(), message, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    } else if (to.isV6()) {
        if (currentFd6() < 0) {
            errno = EAFNOSUPPORT;
            return -1;
        }
        // The kernel fills in the ICMPv6 checksum, which covers the IPv6 pseudo-header.
        sockaddr_in6 destination{};
        destination.sin6_family = AF_INET6;
        std::memcpy(&destination.sin6_addr, to.bytes().data(), 16);
        destination.sin6_scope_id = to.scope();
        sent = ::sendto(currentFd6(), message, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&destination), sizeof destination);
    } else {
        errno = EAFNOSUPPORT;
    }
    return sent < 0 ? -1 : static_cast<int>(sent);
}

void IcmpSocket::interrupt() {
    m_interrupted.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void IcmpSocket::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

int IcmpSocket::takeWake() {
    if (m_interrupted.load())
        return 0;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    // An interrupt whose ring was just taken still ends this receive and every later one.
    return m_interrupted.load() ? 0 : woken;
}

namespace {

// A message header for recvmsg: the sender's address into `name` (none when null), the data
// into `io`, the ancillary data into `control`.
template <std::size_t ControlSize>
msghdr messageFor(void *name, socklen_t nameSize, iovec &io, unsigned char (&control)[ControlSize]) {
    msghdr message{};
    message.msg_name = name;
    message.msg_namelen = name ? nameSize : 0;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = ControlSize;
    return message;
}

std::int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
}

// poll() for at most `left` nanoseconds (no limit when negative), to the nanosecond: a sender
// that waits here for its next request keeps its schedule finer than whole milliseconds.
int pollFor(pollfd *fds, nfds_t count, std::int64_t left) {
    if (left < 0)
        return ::ppoll(fds, count, nullptr, nullptr);
    const timespec span{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    return ::ppoll(fds, count, &span, nullptr);
}

// The record of a whole IPv4 datagram in `buffer`.
void describe(const unsigned char *buffer, int length, std::int64_t arrival, IcmpReceived &record,
              std::uint32_t scope = 0) {
    record = IcmpReceived{};
    record.arrival = arrival;
    if (length < 20)
        return;
    int header = 0;
    if (buffer[0] >> 4 == 6) {
        if (length < 40)
            return;
        std::array<std::uint8_t, 16> source{};
        std::memcpy(source.data(), buffer + 8, 16);
        record.source = IpAddress::fromV6(source, scope);
        record.ttl = buffer[7];
        header = 40;
    } else {
        std::uint32_t source = 0;
        std::memcpy(&source, buffer + 12, 4);
        record.source = IpAddress::fromV4(source);
        record.ttl = buffer[8];
        header = (buffer[0] & 0x0f) * 4;
    }
    record.icmpOffset = header;
    record.size = length > header ? length - header : 0;
    if (length >= header + 8) {
        record.type = buffer[header];
        record.code = buffer[header + 1];
        record.identifier = static_cast<std::uint16_t>(buffer[header + 4] | buffer[header + 5] << 8);
        record.sequence = static_cast<std::uint16_t>(buffer[header + 6] | buffer[header + 7] << 8);
    }
}

// The Internet checksum of `size` bytes (RFC 1071), as it is stored: high byte first.
std::uint16_t internetChecksum(const unsigned char *bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The address this machine sends from toward `destination` (an AF_INET or AF_INET6 socket
// address): the route's choice, asked of a UDP socket that is connected but sends nothing. Zero
// when there is no route.
sockaddr_in6 sourceToward(const sockaddr_in6 &destination, bool v6) {
    sockaddr_in6 source{};
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return source;
    sockaddr_in6 to = destination;
    to.sin6_port = htons(9); // any port: nothing is sent
    socklen_t length = sizeof source;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&source), &length) != 0)
        source = sockaddr_in6{};
    ::close(fd);
    return source;
}

// An ICMP error that the kernel queued for a datagram socket (IP_RECVERR, IPV6_RECVERR): the
// request it quotes (from its ICMP header on), the router that sent it and the request's
// destination. It is laid out as the error datagram a raw socket reads: an IP header from the
// router, the error's own 8 bytes with a right checksum, then the quoted request behind an IP
// header naming its destination. This machine's address on the way there stands for where the
// error came to and where the request came from; the error's TTL, which the kernel does not
// say, is left zero. Returns the datagram's length; -2 for an entry
// that is no ICMP error (taken and dropped), -3 when nothing is queued, -1 for a failure.
int receiveQueuedError(int fd, bool v6, unsigned char *buffer, int capacity, IcmpReceived *record) {
    const int header = v6 ? 40 : 20;
    const int before = header + 8 + header;
    if (capacity <= before)
        return -1;
    sockaddr_in6 destination{}; // room for either family
    alignas(cmsghdr) unsigned char control[512];
    iovec io{buffer + before, static_cast<std::size_t>(capacity - before)};
    msghdr message = messageFor(&destination, sizeof destination, io, control);
    const ssize_t n = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? -3 : errno == EINTR ? -2 : -1;
    // The error and, behind it, the router's address.
    struct {
        sock_extended_err error;
        sockaddr_in6 offender; // room for either family
    } queued{};
    bool found = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            const std::size_t size = c->cmsg_len - CMSG_LEN(0);
            std::memcpy(&queued, CMSG_DATA(c), std::min(size, sizeof queued));
            found = size >= sizeof(sock_extended_err);
        }
    if (!found || queued.error.ee_origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP))
        return -2;
    const int total = before + static_cast<int>(n);
    const sockaddr_in6 ours = sourceToward(destination, v6);
    unsigned char *error = buffer + header;
    error[0] = queued.error.ee_type;
    error[1] = queued.error.ee_code;
    error[2] = error[3] = 0;
    // The fourth to eighth bytes: the path's MTU for "fragmentation needed" or "packet too big".
    const std::uint32_t info = htonl(queued.error.ee_info);
    std::memcpy(error + 4, &info, 4);
    std::uint16_t sum = 0;
    if (v6) {
        const in6_addr router = queued.offender.sin6_family == AF_INET6 ? queued.offender.sin6_addr : in6addr_any;
        writeHeader6(buffer, total - 40, 0, router, ours.sin6_addr);
        writeHeader6(error + 8, static_cast<int>(n), 0, ours.sin6_addr, destination.sin6_addr);
        // Over the pseudo-header too (RFC 8200, 8.1): the addresses, the length and next header 58.
        std::array<unsigned char, 40> pseudo{};
        std::memcpy(pseudo.data(), buffer + 8, 32);
        const int length = total - 40;
        pseudo[34] = static_cast<unsigned char>(length >> 8);
        pseudo[35] = static_cast<unsigned char>(length & 0xff);
        pseudo[39] = IPPROTO_ICMPV6;
        std::uint32_t partial = static_cast<std::uint16_t>(~internetChecksum(pseudo.data(), pseudo.size()));
        partial += static_cast<std::uint16_t>(~internetChecksum(error, static_cast<std::size_t>(length)));
        while (partial >> 16)
            partial = (partial & 0xffff) + (partial >> 16);
        sum = static_cast<std::uint16_t>(~partial);
    } else {
        in_addr router{};
        std::memcpy(&router, &reinterpret_cast<const sockaddr_in &>(queued.offender).sin_addr, 4);
        if (reinterpret_cast<const sockaddr_in &>(queued.offender).sin_family != AF_INET)
            router.s_addr = 0;
        in_addr requestTo{};
        std::memcpy(&requestTo, &reinterpret_cast<const sockaddr_in &>(destination).sin_addr, 4);
        in_addr self{};
        std::memcpy(&self, &reinterpret_cast<const sockaddr_in &>(ours).sin_addr, 4);
        writeHeader(buffer, total, 0, router, self);
        writeHeader(error + 8, 20 + static_cast<int>(n), 0, self, requestTo);
        sum = internetChecksum(error, static_cast<std::size_t>(total - 20));
    }
    error[2] = static_cast<unsigned char>(sum >> 8);
    error[3] = static_cast<unsigned char>(sum & 0xff);
    if (record)
        describe(buffer, total, arrivalOf(message), *record);
    return total;
}

} // namespace

int IcmpSocket::receive6(int fd, unsigned char *buffer, int capacity, IcmpReceived *record) {
    // Raw and datagram ICMPv6 sockets alike hand up the message alone; its header is laid in
    // front from the sender's address and the ancillary data.
    if (capacity < 40)
        return -1;
    sockaddr_in6 source{};
    alignas(cmsghdr) unsigned char control[256];
    iovec io{buffer + 40, static_cast<std::size_t>(capacity - 40)};
    msghdr message = messageFor(&source, sizeof source, io, control);
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0)
        return isReportedError(errno) ? -2 : -1;
    std::uint8_t hopLimit = 0;
    in6_addr destination{};
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IPV6)
            continue;
        if (c->cmsg_type == IPV6_HOPLIMIT) {
            int value = 0;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            hopLimit = static_cast<std::uint8_t>(value);
        } else if (c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination = info.ipi6_addr;
        }
    }
    writeHeader6(buffer, static_cast<int>(n), hopLimit, source.sin6_addr, destination);
    const int total = 40 + static_cast<int>(n);
    if (record)
        describe(buffer, total, arrivalOf(message), *record, source.sin6_scope_id);
    return total;
}

int IcmpSocket::receive(unsigned char *buffer, int capacity, const IdentifierSource &expected, IcmpReceived *record,
                        std::int64_t deadline) {
    if (capacity <= 0)
        return -1;
    constexpr std::int64_t followEvery = 200'000'000; // ns
    for (;;) {
        if (m_interrupted.load())
            return 0;
        const std::int64_t left = deadline < 0 ? -1 : std::max<std::int64_t>(deadline - monotonicNow(), 0);
        // A datagram socket sees only replies to the identifier it is bound to; while the
        // identifier may still change, wake now and then to follow it.
        const bool following = m_mode == IcmpMode::Datagram && expected;
        const std::int64_t span = following && (left < 0 || left > followEvery) ? followEvery : left;
        if (following && !follow(expected())) {
            pollfd wake{m_wakeFd, POLLIN, 0};
            if (pollFor(&wake, 1, span) > 0)
                return takeWake();
            if (left == 0)
                return timedOut;
            continue;
        }
        // A negative descriptor (no IPv6 here) is left out by poll.
        pollfd fds[3] = {{currentFd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {currentFd6(), POLLIN, 0}};
        const int ready = pollFor(fds, 3, span);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (fds[1].revents & POLLIN)
            return takeWake();
        if (ready == 0) {
            if (left == 0 || (deadline >= 0 && monotonicNow() >= deadline))
                return timedOut;
            continue;
        }
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (!(fds[2].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            if (fds[2].revents & POLLERR) {
                const int queued = receiveQueuedError(fds[2].fd, true, buffer, capacity, record);
                if (queued == -2)
                    continue;
                if (queued != -3)
                    return queued;
            }
            const int n = receive6(fds[2].fd, buffer, capacity, record);
            if (n == -2)
                continue;
            return n;
        }

        if (m_mode == IcmpMode::Raw) {
            alignas(cmsghdr) unsigned char control[128];
            iovec io{buffer, static_cast<std::size_t>(capacity)};
            msghdr message = messageFor(nullptr, 0, io, control);
            const ssize_t n = ::recvmsg(m_rawFd, &message, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n >= 0 && record)
                describe(buffer, static_cast<int>(n), arrivalOf(message), *record);
            return n < 0 ? -1 : static_cast<int>(n);
        }

        if (fds[0].revents & POLLERR) {
            const int queued = receiveQueuedError(m_endpoint->fd.get(), false, buffer, capacity, record);
            if (queued == -2)
                continue;
            if (queued != -3)
                return queued;
        }
        if (capacity < 20)
            return -1;
        sockaddr_in source{};
        alignas(cmsghdr) unsigned char control[256];
        iovec io{buffer + 20, static_cast<std::size_t>(capacity - 20)};
        msghdr message = messageFor(&source, sizeof source, io, control);
        const ssize_t n = ::recvmsg(m_endpoint->fd.get(), &message, MSG_DONTWAIT);
        if (n < 0) {
            if (isReportedError(errno))
                continue;
            return -1;
        }
        std::uint8_t ttl = 0;
        in_addr destination{};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP)
                continue;
            if (c->cmsg_type == IP_TTL) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(c), sizeof value);
                ttl = static_cast<std::uint8_t>(value);
            } else if (c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr;
            }
        }
        const int total = 20 + static_cast<int>(n);
        writeHeader(buffer, total, ttl, source.sin_addr, destination);
        if (record)
            describe(buffer, total, arrivalOf(message), *record);
        return total;
    }
}

} // namespace platform
