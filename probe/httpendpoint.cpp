#include "probe/httpendpoint.h"

#include "engine/worker.h"
#include "platform/connection.h"
#include "platform/log.h"
#include "platform/service.h"
#include "platform/text.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Accepted connections wait here for one of up to `threads` serving threads, made as they are
// needed. The accepting thread never waits: it hands each connection over at once, so the
// listening socket's short queue is emptied as fast as connections come, and a scraper that
// connects among hundreds of slow clients is taken in and served in its turn.
class Dispatcher {
public:
    using Serve = std::function<void(int socket, Clock::time_point accepted, bool othersWaiting)>;
    using Refuse = std::function<void(int socket)>;

    Dispatcher(std::size_t threads, std::size_t maxWaiting, Serve serve, Refuse refuse)
        : m_limit(threads), m_maxWaiting(maxWaiting), m_serve(std::move(serve)), m_refuse(std::move(refuse)) {}
    ~Dispatcher() { shutdown(); }

    void take(int socket) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_stopping && m_waiting.size() < m_maxWaiting) {
                m_waiting.push_back({socket, Clock::now()});
                if (m_waiting.size() > m_idle && m_threads.size() < m_limit)
                    m_threads.push_back(TaskWorker::run("tvk-serve", [this] { work(); }));
                else
                    m_work.notify_one();
                return;
            }
        }
        m_refuse(socket);
    }

    void shutdown() {
        std::vector<std::shared_ptr<TaskWorker>> threads;
        std::deque<Waiting> waiting;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
            threads.swap(m_threads);
            waiting.swap(m_waiting);
        }
        m_work.notify_all();
        // Connections still waiting are closed unanswered.
        for (const Waiting &w : waiting) {
            const platform::ServedConnection closing(w.socket, Clock::duration::zero(), Clock::duration::zero());
        }
        for (const auto &thread : threads)
            thread->join();
    }

private:
    struct Waiting {
        int socket;
        Clock::time_point accepted;
    };

    void work() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (true) {
            ++m_idle;
            m_work.wait(guard, [this] { return m_stopping || !m_waiting.empty(); });
            --m_idle;
            if (m_stopping)
                return;
            const Waiting next = m_waiting.front();
            m_waiting.pop_front();
            const bool othersWaiting = !m_waiting.empty();
            guard.unlock();
            m_serve(next.socket, next.accepted, othersWaiting);
            guard.lock();
        }
    }

    const std::size_t m_limit;
    const std::size_t m_maxWaiting;
    const Serve m_serve;
    const Refuse m_refuse;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Waiting> m_waiting;
    std::vector<std::shared_ptr<TaskWorker>> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// The library's task queue, run in its accepting thread: each task only hands its connection
// to the dispatcher (see GatedServer::process_and_close_socket).
class HandOver : public httplib::TaskQueue {
public:
    explicit HandOver(Dispatcher &dispatcher) : m_dispatcher(dispatcher) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { m_dispatcher.shutdown(); }

private:
    Dispatcher &m_dispatcher;
};

// Bytes of the request head as the server saw it: request line and header lines.
std::size_t headBytes(const httplib::Request &request) {
    std::size_t bytes = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto &[name, value] : request.headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

// A header line or value without the blanks and line end around it.
std::string_view withoutSpace(std::string_view text) {
    return platform::trimmed(text, " \t\r\n");
}

// The request head as it is passed on to the library, and what its framing allows.
struct CheckedHead {
    enum class Verdict { Pass, BadLength, TooLarge };
    Verdict verdict = Verdict::Pass;
    std::string head;         // without Range lines; with "Content-Length: 0" when no length is given
    std::size_t bodyRoom = 0; // bytes a body may have after the head as received
    bool chunked = false;
};

// Checks the head (request line, header lines, the closing empty line) before the library
// reads it. The probe answers every request with its whole body, so any Range line is
// dropped: the library would otherwise cut its answers into ranges, each a copy of the body.
// A length that is not a number, or more than the request's bytes allow, is refused here at
// once instead of being waited for; a request without a length and without chunks has no body.
CheckedHead checkHead(std::string_view received, std::size_t maxBytes) {
    CheckedHead out;
    out.head.reserve(received.size() + 20);
    out.bodyRoom = received.size() < maxBytes ? maxBytes - received.size() : 0;
    std::optional<std::uint64_t> length;
    bool transferEncoding = false;
    std::size_t at = 0;
    bool first = true;
    while (at < received.size()) {
        const std::size_t end = received.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? received.size() : end + 1;
        const std::string_view line = received.substr(at, next - at);
        at = next;
        if (first) {
            first = false;
            out.head += line;
            continue;
        }
        const std::string_view content = withoutSpace(line);
        if (content.empty()) {
            if (!transferEncoding && !length)
                out.head += "Content-Length: 0\r\n";
            out.head += line;
            break;
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (platform::equalsIgnoringCase(name, "range"))
            continue;
        if (platform::equalsIgnoringCase(name, "content-length")) {
            const std::string_view digits = withoutSpace(value);
            std::uint64_t n = 0;
            bool number = !digits.empty();
            for (const char c : digits) {
                if (c < '0' || c > '9') {
                    number = false;
                    break;
                }
                // Anything past the bound is too large; stop counting before it overflows.
                n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), std::uint64_t(1) << 40);
            }
            if (!number || (length && *length != n)) {
                out.verdict = CheckedHead::Verdict::BadLength;
                return out;
            }
            length = n;
        } else if (platform::equalsIgnoringCase(name, "transfer-encoding")) {
            if (!platform::equalsIgnoringCase(withoutSpace(value), "chunked")) {
                out.verdict = CheckedHead::Verdict::BadLength;
                return out;
            }
            transferEncoding = true;
            out.chunked = true;
        }
        out.head += line;
    }
    if (transferEncoding && length)
        out.verdict = CheckedHead::Verdict::BadLength;
    else if (length && *length > out.bodyRoom)
        out.verdict = CheckedHead::Verdict::TooLarge;
    return out;
}

// Follows a chunked body as its bytes pass, so that a chunk larger than the room left is
// refused when its size arrives rather than waited for.
class ChunkFraming {
public:
    explicit ChunkFraming(std::size_t room) : m_room(room) {}

    // False once the body is malformed or larger than the room.
    bool feed(const char *data, std::size_t size) {
        for (std::size_t i = 0; i < size && m_good; ++i)
            step(data[i]);
        return m_good;
    }

private:
    void step(char c) {
        switch (m_state) {
        case State::Size:
            if (const int digit = hexDigit(c); digit >= 0) {
                m_digits = true;
                m_left = m_left * 16 + static_cast<std::uint64_t>(digit);
                m_good = m_left <= m_room;
            } else if (c == ';') {
                m_state = State::Extension;
            } else if (c == '\n') {
                endOfSize();
            } else if (c != '\r' && c != ' ' && c != '\t') {
                m_good = false;
            }
            break;
        case State::Extension:
            if (c == '\n')
                endOfSize();
            break;
        case State::Data:
            if (--m_left == 0)
                m_state = State::DataEnd;
            break;
        case State::DataEnd:
            if (c == '\n')
                m_state = State::Size;
            else if (c != '\r')
                m_good = false;
            break;
        case State::Trailer:
            if (c == '\n') {
                if (m_lineEmpty)
                    m_state = State::Done;
                m_lineEmpty = true;
            } else if (c != '\r') {
                m_lineEmpty = false;
            }
            break;
        case State::Done:
            break;
        }
    }

    void endOfSize() {
        if (!m_digits) {
            m_good = false;
            return;
        }
        m_room -= m_left;
        m_digits = false;
        m_lineEmpty = true;
        m_state = m_left == 0 ? State::Trailer : State::Data;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    enum class State { Size, Extension, Data, DataEnd, Trailer, Done };
    State m_state = State::Size;
    std::uint64_t m_room;
    std::uint64_t m_left = 0;
    bool m_digits = false;
    bool m_lineEmpty = true;
    bool m_good = true;
};

// The library's socket stream, with one deadline for the whole request in place of its
// per-read time-out: a client that sends a byte every few seconds is still cut off. The head
// the library reads is the checked one; the body may not pass its room.
class GatedStream : public httplib::Stream {
public:
    GatedStream(platform::ServedConnection &connection, CheckedHead checked, std::string afterHead)
        : m_connection(connection), m_headSize(checked.head.size()), m_first(std::move(checked.head)),
          m_bodyRoom(checked.bodyRoom), m_chunked(checked.chunked), m_chunks(checked.bodyRoom) {
        m_first += afterHead;
    }
    bool is_readable() const override { return m_at < m_first.size() || m_connection.readable(); }
    bool is_writable() const override { return m_connection.writable(); }
    ssize_t read(char *ptr, size_t size) override {
        if (m_refused)
            return -1;
        if (m_at < m_first.size()) {
            const std::size_t n = std::min(size, m_first.size() - m_at);
            std::copy_n(m_first.data() + m_at, n, ptr);
            const std::size_t headPart = m_at < m_headSize ? std::min(n, m_headSize - m_at) : 0;
            m_at += n;
            return passBody(ptr + headPart, n - headPart) ? static_cast<ssize_t>(n) : -1;
        }
        const ssize_t got = m_connection.read(ptr, size);
        if (got > 0 && !passBody(ptr, static_cast<std::size_t>(got)))
            return -1;
        return got;
    }
    ssize_t write(const char *ptr, size_t size) override { return m_connection.write(ptr, size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { m_connection.remote(ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { m_connection.local(ip, port); }
    socket_t socket() const override { return m_connection.socket(); }

private:
    bool passBody(const char *data, std::size_t size) {
        if (size == 0)
            return true;
        m_bodyBytes += size;
        if (m_bodyBytes > m_bodyRoom || (m_chunked && !m_chunks.feed(data, size)))
            m_refused = true;
        return !m_refused;
    }

    platform::ServedConnection &m_connection;
    const std::size_t m_headSize;
    std::string m_first; // the checked head, then the bytes that came after it
    std::size_t m_at = 0;
    const std::size_t m_bodyRoom;
    std::size_t m_bodyBytes = 0;
    const bool m_chunked;
    ChunkFraming m_chunks;
    bool m_refused = false;
};

void refuse(platform::ServedConnection &connection, const char *status, const std::string &body) {
    const std::string text =
        std::string("HTTP/1.1 ") + status +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    connection.write(text.data(), text.size());
}

// Room for waiting connections within the limit of open files: the serving threads' own
// connections and a reserve for pinging, reading figures and logging stay free.
std::size_t waitingRoom(const HttpLimits &limits) {
    const double maxFds = platform::processFigures().maxFds;
    const double reserve = static_cast<double>(limits.maxConnections) + 128;
    if (maxFds <= 0)
        return limits.maxWaiting;
    const double room = maxFds > reserve + 64 ? maxFds - reserve : 64;
    return std::min(limits.maxWaiting, static_cast<std::size_t>(room));
}

// Serves each connection on a thread of the dispatcher: reads the request head itself, within
// the request's time and size, checks it, and only then lets the library parse it; what the
// library reads after that (a body) shares the same deadline.
class GatedServer : public httplib::Server {
public:
    explicit GatedServer(HttpLimits limits)
        : m_limits(limits), m_dispatcher(
                                limits.maxConnections, waitingRoom(limits),
                                [this](int socket, Clock::time_point accepted, bool othersWaiting) {
                                    serve(socket, accepted, othersWaiting);
                                },
                                [](int socket) {
                                    platform::ServedConnection connection(socket, Clock::duration::zero(),
                                                                          std::chrono::milliseconds(100));
                                    refuse(connection, "503 Service Unavailable", "too many connections\n");
                                }) {
        new_task_queue = [this] { return new HandOver(m_dispatcher); };
    }
    ~GatedServer() override { m_dispatcher.shutdown(); }

private:
    // Called by the library's accepting thread for each connection it takes in.
    bool process_and_close_socket(socket_t sock) override {
        m_dispatcher.take(sock);
        return true;
    }

    void serve(int socket, Clock::time_point accepted, bool othersWaiting) {
        const auto full = std::chrono::seconds(m_limits.timeoutSeconds);
        const auto now = Clock::now();
        // Time for the request from when it was taken in; while others wait, 1 s of it, and
        // never less than the short time once its turn has come.
        const Clock::duration allowed = othersWaiting ? std::min<Clock::duration>(full, std::chrono::seconds(1)) : full;
        const Clock::duration requestTime = std::max<Clock::duration>(
            accepted + allowed - now, std::chrono::milliseconds(m_limits.busyHeadMilliseconds));
        platform::ServedConnection connection(socket, requestTime, full);

        std::string source;
        int port = 0;
        connection.remote(source, port);
        if (!enterSource(source)) {
            refuse(connection, "429 Too Many Requests", "too many connections from one address\n");
            return;
        }
        struct Leave {
            GatedServer &server;
            const std::string &source;
            ~Leave() { server.leaveSource(source); }
        } leave{*this, source};

        switch (connection.readHead(m_limits.maxRequestBytes)) {
        case platform::ServedConnection::Head::Complete:
            break;
        case platform::ServedConnection::Head::LineTooLong:
            refuse(connection, "414 URI Too Long", "request too large\n");
            return;
        case platform::ServedConnection::Head::HeadTooLarge:
            refuse(connection, "431 Request Header Fields Too Large", "request too large\n");
            return;
        case platform::ServedConnection::Head::TimedOut:
            tlog::debug(tlog::Category::probe, "a request took longer than its time; closed");
            return;
        case platform::ServedConnection::Head::Closed:
            return;
        }

        // readHead keeps what it read: the whole head, perhaps followed by the start of a body.
        std::string received;
        std::size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            char chunk[4096];
            const ssize_t got = connection.read(chunk, sizeof chunk);
            if (got <= 0)
                return;
            const std::size_t searchFrom = received.size() >= 2 ? received.size() - 2 : 0;
            received.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t i = std::max<std::size_t>(searchFrom, 1); i < received.size(); ++i) {
                if (received[i] == '\n' &&
                    (received[i - 1] == '\n' || (i >= 2 && received[i - 1] == '\r' && received[i - 2] == '\n'))) {
                    headEnd = i + 1;
                    break;
                }
            }
        }
        CheckedHead checked = checkHead(std::string_view(received).substr(0, headEnd), m_limits.maxRequestBytes);
        switch (checked.verdict) {
        case CheckedHead::Verdict::Pass:
            break;
        case CheckedHead::Verdict::BadLength:
            refuse(connection, "400 Bad Request", "bad request length\n");
            return;
        case CheckedHead::Verdict::TooLarge:
            refuse(connection, "413 Payload Too Large", "request too large\n");
            return;
        }
        GatedStream stream(connection, std::move(checked), received.substr(headEnd));
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }

    bool enterSource(const std::string &source) {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        std::size_t &count = m_sources[source];
        if (count >= m_limits.perSource)
            return false;
        ++count;
        return true;
    }

    void leaveSource(const std::string &source) {
        std::lock_guard<std::mutex> guard(m_sourcesLock);
        const auto found = m_sources.find(source);
        if (found != m_sources.end() && --found->second == 0)
            m_sources.erase(found);
    }

    HttpLimits m_limits;
    std::mutex m_sourcesLock;
    std::unordered_map<std::string, std::size_t> m_sources; // connections being served per address
    Dispatcher m_dispatcher;
};

} // namespace

struct HttpEndpoint::Runner {
    std::shared_ptr<TaskWorker> thread; // the accepting thread
};

HttpEndpoint::HttpEndpoint(MetricsHandler metrics, PageHandler page, HttpLimits limits)
    : m_server(std::make_unique<GatedServer>(limits)), m_metrics(std::move(metrics)), m_page(std::move(page)),
      m_limits(limits), m_runner(std::make_unique<Runner>()) {
    httplib::Server &s = *m_server;
    // Address reuse for a quick restart, but not the library's default port sharing, which
    // would let a second probe bind the same port and take half the scrapes.
    s.set_socket_options([](int socket) { platform::reuseAddressOnly(socket); });
    s.set_read_timeout(m_limits.timeoutSeconds, 0);
    s.set_write_timeout(m_limits.timeoutSeconds, 0);
    // One request per connection: a scraper reconnects at its next scrape, and no idle
    // connection holds one of the few serving threads between scrapes; a refused request
    // ends its connection at once.
    s.set_keep_alive_max_count(1);
    s.set_keep_alive_timeout(m_limits.timeoutSeconds);
    s.set_payload_max_length(m_limits.maxRequestBytes);
    const std::size_t maxBytes = m_limits.maxRequestBytes;
    // Each header line is held to 8 KiB by the library itself; the head as a whole is held to
    // the same here, before any handler runs.
    s.set_pre_routing_handler([maxBytes](const httplib::Request &request, httplib::Response &response) {
        if (headBytes(request) + request.body.size() <= maxBytes)
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 431;
        response.set_header("Connection", "close");
        response.set_content("request too large\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // The body moves into the response: a large exposition is held once, not copied.
    s.Get("/metrics", [this](const httplib::Request &request, httplib::Response &response) {
        Response r = m_metrics(request.get_header_value("Accept"));
        response.body = std::move(r.body);
        response.set_header("Content-Type", r.contentType);
    });
    s.Get("/", [this](const httplib::Request &, httplib::Response &response) {
        Response r = m_page();
        response.body = std::move(r.body);
        response.set_header("Content-Type", r.contentType);
    });
    s.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.status == 404)
            response.set_content("not found\n", "text/plain; charset=utf-8");
    });
}

HttpEndpoint::~HttpEndpoint() {
    stop();
    if (m_runner->thread)
        m_runner->thread->join();
}

bool HttpEndpoint::start(const std::string &host, int port, std::string &error) {
    if (port == 0)
        m_port = m_server->bind_to_any_port(host);
    else
        m_port = m_server->bind_to_port(host, port) ? port : -1;
    if (m_port <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    m_runner->thread = TaskWorker::run("tvk-listen", [this] { m_server->listen_after_bind(); });
    return true;
}

void HttpEndpoint::stop() {
    m_server->stop();
}

bool splitListenAddress(const std::string &text, std::string &host, int &port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon + 6 < text.size())
        return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;
    }
    port = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        port = port * 10 + (text[i] - '0');
    }
    return port <= 65535;
}
