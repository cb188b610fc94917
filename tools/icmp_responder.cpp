// tarnvik-icmp-responder: answers ICMP and ICMPv6 echo requests from user space, after a chosen
// delay and with a chosen share of requests dropped. It runs in a test-host network namespace
// whose kernel does not answer echo itself (net.ipv4.icmp_echo_ignore_all=1 and
// net.ipv6.icmp.echo_ignore_all=1), so every reply the test network gives for that host comes
// from here.

#include <linux/icmp.h>
#include <netinet/icmp6.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply6 = 129;
constexpr std::uint8_t kEchoRequest6 = 128;
constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kMaxQueued = 65536;

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    stopSignal = signal;
}

struct Options {
    long delayMs = 0;
    double lossPercent = 0.0;
    std::uint64_t seed = 1;
    std::string pidFile;
};

// A reply waiting for its due time. `order` keeps replies that fall due together in arrival order.
struct PendingReply {
    Clock::time_point due;
    std::uint64_t order = 0;
    int fd = -1; // the socket of the request's family
    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
    std::vector<std::uint8_t> message;
};

struct LaterFirst {
    bool operator()(const PendingReply &a, const PendingReply &b) const {
        if (a.due != b.due)
            return a.due > b.due;
        return a.order > b.order;
    }
};

// The Internet checksum (RFC 1071): ones' complement of the ones' complement sum of 16-bit words.
std::uint16_t internetChecksum(const std::uint8_t *data, std::size_t length) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i]) << 8 | data[i + 1];
    if (i < length)
        sum += static_cast<std::uint32_t>(data[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

void usage(std::FILE *out) {
    std::fprintf(out, "usage: tarnvik-icmp-responder [--delay MS] [--loss PERCENT] [--seed N] [--pidfile PATH]\n"
                      "  --delay MS        wait this long before each reply (default 0)\n"
                      "  --loss PERCENT    drop this share of requests, 0..100 (default 0)\n"
                      "  --seed N          seed for the loss decisions (default 1)\n"
                      "  --pidfile PATH    write the process id here once ready to answer\n");
}

template <typename Number> bool parseNumber(std::string_view text, Number &value) {
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Accepts "--name value" and "--name=value". Returns false with a message on bad input.
bool parseOptions(int argc, char **argv, Options &options, bool &help) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        }
        std::string_view name = arg;
        std::string_view value;
        bool haveValue = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }
        if (name != "--delay" && name != "--loss" && name != "--seed" && name != "--pidfile") {
            std::fprintf(stderr, "tarnvik-icmp-responder: unknown option '%s'\n", argv[i]);
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarnvik-icmp-responder: %s needs a value\n", argv[i]);
                return false;
            }
            value = argv[++i];
        }
        bool ok = true;
        if (name == "--delay") {
            ok = parseNumber(value, options.delayMs) && options.delayMs >= 0 && options.delayMs <= 3600000;
        } else if (name == "--loss") {
            ok = parseNumber(value, options.lossPercent) && options.lossPercent >= 0.0 && options.lossPercent <= 100.0;
        } else if (name == "--seed") {
            ok = parseNumber(value, options.seed);
        } else {
            options.pidFile = std::string(value);
            ok = !options.pidFile.empty();
        }
        if (!ok) {
            std::fprintf(stderr, "tarnvik-icmp-responder: bad value '%.*s' for %.*s\n", static_cast<int>(value.size()),
                         value.data(), static_cast<int>(name.size()), name.data());
            return false;
        }
    }
    return true;
}

// Written to a temporary name and renamed, so a reader never sees a partial number.
bool writePidfile(const std::string &path) {
    const std::string temporary = path + ".tmp";
    std::FILE *file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fprintf(file, "%ld\n", static_cast<long>(::getpid())) > 0;
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Removes the pidfile only while it still names this process.
void removePidfile(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return;
    long pid = 0;
    const bool ours = std::fscanf(file, "%ld", &pid) == 1 && pid == static_cast<long>(::getpid());
    std::fclose(file);
    if (ours)
        std::remove(path.c_str());
}

// Checks one received IPv4 datagram and, for a well-formed echo request, builds the echo reply
// message: the request's ICMP bytes with type 0 and a fresh checksum; code, identifier,
// sequence and payload go back unchanged. Returns false for anything that is not to be answered.
bool buildReply(const std::uint8_t *packet, std::size_t length, std::vector<std::uint8_t> &reply) {
    if (length < kIpv4MinHeader)
        return false;
    if ((packet[0] >> 4) != 4)
        return false;
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (headerLength < kIpv4MinHeader || headerLength > length)
        return false;
    // The total length field bounds the datagram when it is shorter than what was read.
    const std::size_t totalLength = static_cast<std::size_t>(packet[2]) << 8 | packet[3];
    if (totalLength >= headerLength && totalLength < length)
        length = totalLength;
    if (length - headerLength < kIcmpHeader)
        return false;
    const std::uint8_t *icmp = packet + headerLength;
    const std::size_t icmpLength = length - headerLength;
    if (icmp[0] != kEchoRequest)
        return false;
    // A request with a wrong checksum is dropped, as the kernel would drop it.
    if (internetChecksum(icmp, icmpLength) != 0)
        return false;
    reply.assign(icmp, icmp + icmpLength);
    reply[0] = kEchoReply;
    reply[2] = 0;
    reply[3] = 0;
    const std::uint16_t checksum = internetChecksum(reply.data(), reply.size());
    reply[2] = static_cast<std::uint8_t>(checksum >> 8);
    reply[3] = static_cast<std::uint8_t>(checksum & 0xff);
    return true;
}

// The ICMPv6 echo reply to an echo request as a raw ICMPv6 socket hands it up (the message
// alone, its checksum checked by the kernel): type 129, the checksum left to the kernel.
bool buildReply6(const std::uint8_t *message, std::size_t length, std::vector<std::uint8_t> &reply) {
    if (length < kIcmpHeader || message[0] != kEchoRequest6 || message[1] != 0)
        return false;
    reply.assign(message, message + length);
    reply[0] = kEchoReply6;
    reply[2] = 0;
    reply[3] = 0;
    return true;
}

timespec untilDue(Clock::time_point due, Clock::time_point now) {
    const auto wait =
        due > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(due - now) : std::chrono::nanoseconds(0);
    timespec result{};
    result.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    result.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    return result;
}

class Responder {
public:
    Responder(int fd, int fd6, const Options &options)
        : m_fd(fd), m_fd6(fd6), m_delay(std::chrono::milliseconds(options.delayMs)), m_lossPercent(options.lossPercent),
          m_random(options.seed) {}

    // Runs until SIGTERM or SIGINT. `waitMask` is the signal mask while waiting, with both stop
    // signals open; outside the wait they are blocked, so a stop is never missed.
    int run(const sigset_t &waitMask) {
        std::vector<std::uint8_t> buffer(65536 + 64);
        while (!stopSignal) {
            sendDue(Clock::now());
            pollfd entries[2] = {{m_fd, POLLIN, 0}, {m_fd6, POLLIN, 0}}; // -1 (no IPv6) is left out
            timespec timeout{};
            timespec *timeoutPointer = nullptr;
            if (!m_queue.empty()) {
                timeout = untilDue(m_queue.top().due, Clock::now());
                timeoutPointer = &timeout;
            }
            const int ready = ::ppoll(entries, 2, timeoutPointer, &waitMask);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("tarnvik-icmp-responder: ppoll");
                return 1;
            }
            if (ready > 0 && (entries[0].revents & POLLIN))
                receiveAll(m_fd, false, buffer);
            if (ready > 0 && (entries[1].revents & POLLIN))
                receiveAll(m_fd6, true, buffer);
        }
        return 0;
    }

private:
    // Reads every datagram that is waiting, so a burst is timed by arrival rather than by turn.
    void receiveAll(int fd, bool v6, std::vector<std::uint8_t> &buffer) {
        for (;;) {
            sockaddr_storage source{};
            socklen_t sourceLength = sizeof source;
            const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr *>(&source), &sourceLength);
            if (received < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    std::perror("tarnvik-icmp-responder: recvfrom");
                return;
            }
            const auto arrival = Clock::now();
            PendingReply pending;
            const auto length = static_cast<std::size_t>(received);
            if (!(v6 ? buildReply6(buffer.data(), length, pending.message)
                     : buildReply(buffer.data(), length, pending.message)))
                continue;
            if (dropNext())
                continue;
            if (m_queue.size() >= kMaxQueued)
                continue;
            pending.due = arrival + m_delay;
            pending.order = m_nextOrder++;
            pending.fd = fd;
            pending.destination = source;
            pending.destinationLength = sourceLength;
            m_queue.push(std::move(pending));
        }
    }

    // One draw per answerable request, so a given seed gives the same pattern on every run.
    bool dropNext() {
        const double draw = static_cast<double>(m_random() >> 11) * 0x1.0p-53 * 100.0;
        return draw < m_lossPercent;
    }

    void sendDue(Clock::time_point now) {
        while (!m_queue.empty() && m_queue.top().due <= now) {
            const PendingReply &reply = m_queue.top();
            const ssize_t sent =
                ::sendto(reply.fd, reply.message.data(), reply.message.size(), 0,
                         reinterpret_cast<const sockaddr *>(&reply.destination), reply.destinationLength);
            if (sent < 0) {
                char address[INET6_ADDRSTRLEN] = "?";
                if (reply.destination.ss_family == AF_INET6)
                    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(reply.destination).sin6_addr, address,
                                sizeof address);
                else
                    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(reply.destination).sin_addr, address,
                                sizeof address);
                std::fprintf(stderr, "tarnvik-icmp-responder: sendto %s: %s\n", address, std::strerror(errno));
            }
            m_queue.pop();
        }
    }

    int m_fd;
    int m_fd6;
    Clock::duration m_delay;
    double m_lossPercent;
    std::mt19937_64 m_random;
    std::uint64_t m_nextOrder = 0;
    std::priority_queue<PendingReply, std::vector<PendingReply>, LaterFirst> m_queue;
};

} // namespace

int main(int argc, char **argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        usage(stderr);
        return 2;
    }
    if (help) {
        usage(stdout);
        return 0;
    }

    // The stop signals stay blocked except inside ppoll, which opens them atomically.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t waitMask;
    if (::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask) != 0) {
        std::perror("tarnvik-icmp-responder: sigprocmask");
        return 1;
    }
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("tarnvik-icmp-responder: raw ICMP socket (needs CAP_NET_RAW)");
        return 1;
    }
    // Let the kernel pass on only echo requests; the checks in buildReply stay authoritative.
    icmp_filter filter{};
    filter.data = ~(1U << kEchoRequest);
    if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0)
        std::perror("tarnvik-icmp-responder: ICMP_FILTER (continuing without it)");

    // ICMPv6 beside it, where the system has IPv6; again only echo requests are let through.
    const int fd6 = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd6 >= 0) {
        icmp6_filter filter6{};
        ICMP6_FILTER_SETBLOCKALL(&filter6);
        ICMP6_FILTER_SETPASS(kEchoRequest6, &filter6);
        if (::setsockopt(fd6, IPPROTO_ICMPV6, ICMP6_FILTER, &filter6, sizeof filter6) != 0)
            std::perror("tarnvik-icmp-responder: ICMP6_FILTER (continuing without it)");
    } else if (errno != EAFNOSUPPORT) {
        std::perror("tarnvik-icmp-responder: raw ICMPv6 socket (answering IPv4 only)");
    }

    if (!options.pidFile.empty() && !writePidfile(options.pidFile)) {
        std::fprintf(stderr, "tarnvik-icmp-responder: cannot write pidfile %s: %s\n", options.pidFile.c_str(),
                     std::strerror(errno));
        ::close(fd);
        if (fd6 >= 0)
            ::close(fd6);
        return 1;
    }

    Responder responder(fd, fd6, options);
    const int status = responder.run(waitMask);
    ::close(fd);
    if (fd6 >= 0)
        ::close(fd6);
    if (!options.pidFile.empty())
        removePidfile(options.pidFile);
    return status;
}
