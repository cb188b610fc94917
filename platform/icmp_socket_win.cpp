#include "platform/icmp_socket.h"

#include "platform/system.h"

// The system's headers in the order they need each other: winsock2.h before windows.h, and
// winternl.h (the completion routine's type) before icmpapi.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>
#define PIO_APC_ROUTINE_DEFINED
#include <iphlpapi.h>
#include <ipexport.h>
#include <icmpapi.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// Windows pings through the system's ICMP service (IcmpSendEcho2), which needs no administrator
// rights: no socket sees the reply datagrams. Each request goes to the service as its echo data
// and the service hands back a reply record (source, TTL, the echoed data). From that record
// this back end lays out the IPv4 datagram a raw socket would have read: a 20-byte header with
// the source and the TTL, and an echo reply carrying the request's own identifier and sequence,
// the echoed data and its checksum. The core then checks it as it checks any reply: the data
// must be ours (time stamp, padding) or the reply does not count.

namespace platform {

// Replies of one identifier. Sending and receiving sockets of the same identifier share it, as
// datagram endpoints share one socket on Linux, so the receiver sees the sender's replies.
struct DatagramEndpoint {
    DatagramEndpoint(HANDLE service, std::uint16_t id) : icmp(service), identifier(id) {}
    ~DatagramEndpoint() { ::IcmpCloseHandle(icmp); }
    HANDLE icmp;
    std::uint16_t identifier;
    std::deque<std::vector<unsigned char>> replies; // whole datagrams, guarded by queueLock
    std::deque<std::int64_t> arrivals;              // beside each datagram
};

namespace {

// The replies of every endpoint and the wake of every receiver: one lock and one condition, as
// a process has few endpoints and each wake is a reply or an interrupt.
std::mutex queueLock;
std::condition_variable queueChanged;
std::set<const IcmpSocket *> interrupted; // receivers told to stop, guarded by queueLock
std::set<const IcmpSocket *> wakeCalled;  // receivers whose next wait ends at once, likewise

std::mutex endpointLock;
std::map<std::uint16_t, std::weak_ptr<DatagramEndpoint>> endpoints;

// The longest time the service waits for a reply: the longest time-out the settings allow. The
// core decides on its own time-out when a request is lost; a later reply is not believed.
constexpr DWORD serviceWait = 60000;

// One request on its way: what it needs until its completion, and room for the reply record
// (the echoed data, an ICMP error's 8 bytes and the status block the service asks for).
struct Pending {
    std::shared_ptr<DatagramEndpoint> endpoint;
    IPAddr destination = 0;
    unsigned char header[8] = {};
    std::vector<unsigned char> data;
    std::vector<unsigned char> reply;
};

thread_local int lastSendError = 0;

std::shared_ptr<DatagramEndpoint> endpointFor(std::uint16_t identifier, int &error) {
    std::lock_guard<std::mutex> guard(endpointLock);
    if (auto endpoint = endpoints[identifier].lock())
        return endpoint;
    const HANDLE service = ::IcmpCreateFile();
    if (service == INVALID_HANDLE_VALUE) {
        error = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return nullptr;
    }
    auto endpoint = std::make_shared<DatagramEndpoint>(service, identifier);
    endpoints[identifier] = endpoint;
    return endpoint;
}

// Lays a 20-byte IPv4 header in front of an ICMP message.
void writeHeader(unsigned char *header, int total, std::uint8_t ttl, std::uint32_t source) {
    std::memset(header, 0, 20);
    header[0] = 0x45;
    header[2] = static_cast<unsigned char>(total >> 8);
    header[3] = static_cast<unsigned char>(total & 0xff);
    header[8] = ttl;
    header[9] = IPPROTO_ICMP;
    std::memcpy(header + 12, &source, 4);
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    const auto check = static_cast<std::uint16_t>(~sum);
    header[10] = static_cast<unsigned char>(check >> 8);
    header[11] = static_cast<unsigned char>(check & 0xff);
}

// The Internet checksum of an ICMP message, in the byte order it is stored in.
std::uint16_t icmpChecksum(const unsigned char *bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (length % 2)
        sum += bytes[length - 1];
    sum = (sum & 0xffff) + (sum >> 16);
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Turns the service's answer into the datagram of an echo reply and queues it for the
// endpoint's receivers. Answers other than a reply (time-outs, unreachable hosts) are dropped:
// the core counts their requests as lost when its own time-out passes.
void deliver(Pending &pending) {
    const std::int64_t arrival = clockNanoseconds();
    if (::IcmpParseReplies(pending.reply.data(), static_cast<DWORD>(pending.reply.size())) == 0)
        return;
    const auto *reply = reinterpret_cast<const ICMP_ECHO_REPLY *>(pending.reply.data());
    if (reply->Status != IP_SUCCESS)
        return;
    const std::size_t dataSize = reply->Data ? reply->DataSize : 0;
    std::vector<unsigned char> datagram(20 + 8 + dataSize);
    unsigned char *icmp = datagram.data() + 20;
    std::memcpy(icmp, pending.header, 8);
    icmp[0] = 0; // echo reply
    icmp[1] = 0;
    icmp[2] = icmp[3] = 0;
    if (dataSize > 0)
        std::memcpy(icmp + 8, reply->Data, dataSize);
    const std::uint16_t sum = icmpChecksum(icmp, 8 + dataSize);
    icmp[2] = static_cast<unsigned char>(sum & 0xff);
    icmp[3] = static_cast<unsigned char>(sum >> 8);
    writeHeader(datagram.data(), static_cast<int>(datagram.size()), reply->Options.Ttl,
                static_cast<std::uint32_t>(reply->Address));
    {
        std::lock_guard<std::mutex> guard(queueLock);
        pending.endpoint->replies.push_back(std::move(datagram));
        pending.endpoint->arrivals.push_back(arrival);
    }
    queueChanged.notify_all();
}

// The service's completion, run on the ICMP thread.
void NTAPI completed(void *context, IO_STATUS_BLOCK *, ULONG) {
    Pending *pending = static_cast<Pending *>(context);
    deliver(*pending);
    delete pending;
}

// Hands one request to the service, on the ICMP thread: its completion comes back there.
void CALLBACK issue(ULONG_PTR context) {
    Pending *pending = reinterpret_cast<Pending *>(context);
    const DWORD answered =
        ::IcmpSendEcho2(pending->endpoint->icmp, nullptr, completed, pending, pending->destination,
                        pending->data.empty() ? nullptr : pending->data.data(), static_cast<WORD>(pending->data.size()),
                        nullptr, pending->reply.data(), static_cast<DWORD>(pending->reply.size()), serviceWait);
    if (answered != 0) {
        // Answered at once, without the completion.
        deliver(*pending);
        delete pending;
    } else if (::GetLastError() != ERROR_IO_PENDING) {
        // Refused: the request is never answered and the core counts it as lost.
        delete pending;
    }
}

// The thread that issues every request and runs every completion: the service calls a
// completion back only on the thread that issued it, while that thread waits alertably.
HANDLE icmpThread() {
    static const HANDLE thread = [] {
        DWORD id = 0;
        return ::CreateThread(
            nullptr, 0,
            [](void *) -> DWORD {
                for (;;)
                    ::SleepEx(INFINITE, TRUE);
            },
            nullptr, 0, &id);
    }();
    return thread;
}

IcmpAccess probe() {
    IcmpAccess access;
    const HANDLE service = ::IcmpCreateFile();
    if (service != INVALID_HANDLE_VALUE) {
        ::IcmpCloseHandle(service);
        access.mode = IcmpMode::Datagram;
        access.description = "Pinging through the Windows ICMP service.";
        return access;
    }
    access.error = EACCES;
    access.description = "Cannot ping: the Windows ICMP service (IcmpCreateFile) refused.";
    return access;
}

// The record of a whole IPv4 datagram in `buffer`.
void describe(const unsigned char *buffer, int length, std::int64_t arrival, IcmpReceived &record) {
    record = IcmpReceived{};
    record.arrival = arrival;
    if (length < 28)
        return;
    std::uint32_t source = 0;
    std::memcpy(&source, buffer + 12, 4);
    record.source = IpAddress::fromV4(source);
    record.ttl = buffer[8];
    record.icmpOffset = 20;
    record.size = length - 20;
    record.type = buffer[20];
    record.code = buffer[21];
    record.identifier = static_cast<std::uint16_t>(buffer[24] | buffer[25] << 8);
    record.sequence = static_cast<std::uint16_t>(buffer[26] | buffer[27] << 8);
}

} // namespace

const IcmpAccess &icmpAccess() {
    static const IcmpAccess access = probe();
    return access;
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
                return 0xffffffffu;
            ++i;
            ++digits;
        }
        if (digits == 0)
            return 0xffffffffu;
        parts[part++] = static_cast<unsigned char>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.')
                return 0xffffffffu;
            ++i;
        }
    }
    if (i != text.size())
        return 0xffffffffu;
    std::uint32_t address;
    std::memcpy(&address, parts, 4);
    return address;
}

IcmpSocket::IcmpSocket(IcmpMode mode, int rawFd, std::shared_ptr<DatagramEndpoint> endpoint, int wakeFd, int rawFd6)
    : m_mode(mode), m_rawFd(rawFd), m_rawFd6(rawFd6), m_endpoint(std::move(endpoint)), m_wakeFd(wakeFd) {}

IcmpSocket::~IcmpSocket() {
    std::lock_guard<std::mutex> guard(queueLock);
    interrupted.erase(this);
    wakeCalled.erase(this);
}

std::unique_ptr<IcmpSocket> IcmpSocket::open(std::uint16_t identifier, int &error) {
    const IcmpAccess &access = icmpAccess();
    if (access.mode == IcmpMode::None) {
        error = access.error ? access.error : EPERM;
        return nullptr;
    }
    if (icmpThread() == nullptr) {
        error = EAGAIN;
        return nullptr;
    }
    auto endpoint = endpointFor(identifier, error);
    if (!endpoint)
        return nullptr;
    return std::unique_ptr<IcmpSocket>(new IcmpSocket(IcmpMode::Datagram, -1, std::move(endpoint), -1));
}

std::unique_ptr<IcmpSocket> IcmpSocket::openSender(std::uint16_t identifier, int &error) {
    // The same endpoint: what it sends, the receivers of its identifier read.
    return open(identifier, error);
}

int IcmpSocket::currentFd() const {
    return -1;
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
    return lastSendError;
}

int IcmpSocket::send(const IpAddress &to, const unsigned char *message, int length) {
    if (!to.isV4()) {
        lastSendError = EAFNOSUPPORT;
        return -1;
    }
    if (length < 8 || length - 8 > 0xffff) {
        lastSendError = EINVAL;
        return -1;
    }
    auto *pending = new Pending;
    pending->endpoint = m_endpoint;
    pending->destination = static_cast<IPAddr>(to.v4());
    std::memcpy(pending->header, message, 8);
    pending->data.assign(message + 8, message + length);
    pending->reply.resize(sizeof(ICMP_ECHO_REPLY) + pending->data.size() + 8 + sizeof(IO_STATUS_BLOCK) + 64);
    if (!::QueueUserAPC(issue, icmpThread(), reinterpret_cast<ULONG_PTR>(pending))) {
        lastSendError = EAGAIN;
        delete pending;
        return -1;
    }
    return length;
}

void IcmpSocket::interrupt() {
    {
        std::lock_guard<std::mutex> guard(queueLock);
        interrupted.insert(this);
    }
    queueChanged.notify_all();
}

void IcmpSocket::wake() {
    {
        std::lock_guard<std::mutex> guard(queueLock);
        wakeCalled.insert(this);
    }
    queueChanged.notify_all();
}

int IcmpSocket::takeWake() {
    // With queueLock held.
    if (interrupted.count(this))
        return 0;
    wakeCalled.erase(this);
    return woken;
}

int IcmpSocket::receive(unsigned char *buffer, int capacity, const IdentifierSource &expected, IcmpReceived *record,
                        std::int64_t deadline) {
    if (capacity <= 0)
        return -1;
    std::unique_lock<std::mutex> guard(queueLock);
    // The longest a wait may last before the deadline is looked at again.
    const auto until = [deadline](std::chrono::milliseconds most) {
        if (deadline < 0)
            return most;
        const std::int64_t left = std::max<std::int64_t>(deadline - clockNanoseconds(), 0);
        return std::min(most, std::chrono::milliseconds((left + 999'999) / 1'000'000));
    };
    for (;;) {
        if (interrupted.count(this) || wakeCalled.count(this))
            return takeWake();
        // While the identifier may still change, wake now and then to follow it.
        if (expected) {
            const std::uint16_t identifier = expected();
            if (!m_endpoint || m_endpoint->identifier != identifier) {
                guard.unlock();
                const bool followed = follow(identifier);
                guard.lock();
                if (!followed) {
                    if (deadline >= 0 && clockNanoseconds() >= deadline)
                        return timedOut;
                    queueChanged.wait_for(guard, until(std::chrono::milliseconds(200)));
                    continue;
                }
            }
        }
        if (!m_endpoint->replies.empty())
            break;
        if (deadline >= 0 && clockNanoseconds() >= deadline)
            return timedOut;
        queueChanged.wait_for(guard, until(std::chrono::milliseconds(expected ? 200 : 1000)));
    }
    std::vector<unsigned char> datagram = std::move(m_endpoint->replies.front());
    const std::int64_t arrival = m_endpoint->arrivals.front();
    m_endpoint->replies.pop_front();
    m_endpoint->arrivals.pop_front();
    guard.unlock();
    const int length = static_cast<int>(std::min<std::size_t>(datagram.size(), static_cast<std::size_t>(capacity)));
    std::memcpy(buffer, datagram.data(), static_cast<std::size_t>(length));
    if (record)
        describe(buffer, length, arrival, *record);
    return length;
}

} // namespace platform
