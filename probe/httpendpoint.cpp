#include "probe/httpendpoint.h"

#include "platform/connection.h"
#include "platform/log.h"
#include "platform/service.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Connections are served by up to `limit` threads, made as they are needed. When all are busy
// the accepting thread waits here, so no more than `limit` connections are taken in at once;
// the rest wait in the listening socket's queue.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(std::size_t limit) : m_limit(limit) {}
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_room.wait(guard, [this] { return m_stopping || m_busy < m_limit; });
        if (m_stopping)
            return;
        ++m_busy;
        m_tasks.push_back(std::move(fn));
        if (m_idle > 0)
            m_work.notify_one();
        else
            m_threads.emplace_back([this] { work(); });
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping && m_threads.empty())
                return;
            m_stopping = true;
        }
        m_work.notify_all();
        m_room.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            threads.swap(m_threads);
        }
        for (auto &t : threads)
            t.join();
    }

private:
    void work() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (true) {
            ++m_idle;
            m_work.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            if (m_tasks.empty())
                return;
            auto fn = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            fn();
            guard.lock();
            --m_busy;
            m_room.notify_one();
        }
    }

    const std::size_t m_limit;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_busy = 0; // queued or running
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// Bytes of the request head as the server saw it: request line and header lines.
std::size_t headBytes(const httplib::Request &request) {
    std::size_t bytes = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto &[name, value] : request.headers)
        bytes += name.size() + value.size() + 4;
    return bytes;
}

// The library's socket stream, with one deadline for the whole request in place of its
// per-read time-out: a client that sends a byte every few seconds is still cut off.
class GatedStream : public httplib::Stream {
public:
    explicit GatedStream(platform::ServedConnection &connection) : m_connection(connection) {}
    bool is_readable() const override { return m_connection.readable(); }
    bool is_writable() const override { return m_connection.writable(); }
    ssize_t read(char *ptr, size_t size) override { return m_connection.read(ptr, size); }
    ssize_t write(const char *ptr, size_t size) override { return m_connection.write(ptr, size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { m_connection.remote(ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { m_connection.local(ip, port); }
    socket_t socket() const override { return m_connection.socket(); }

private:
    platform::ServedConnection &m_connection;
};

// Reads each request head itself, within the request's time and size, before the library
// parses it; what the library reads after that (a body) shares the same deadline.
class GatedServer : public httplib::Server {
public:
    explicit GatedServer(HttpLimits limits) : m_limits(limits) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        platform::ServedConnection connection(sock, std::chrono::seconds(m_limits.timeoutSeconds),
                                              std::chrono::seconds(m_limits.timeoutSeconds));
        GatedStream stream(connection);
        switch (connection.readHead(m_limits.maxRequestBytes)) {
        case platform::ServedConnection::Head::Complete:
            break;
        case platform::ServedConnection::Head::LineTooLong:
            refuse(stream, "414 URI Too Long");
            return false;
        case platform::ServedConnection::Head::HeadTooLarge:
            refuse(stream, "431 Request Header Fields Too Large");
            return false;
        case platform::ServedConnection::Head::TimedOut:
            tlog::debug(tlog::Category::probe, "a request took longer than its time; closed");
            return false;
        case platform::ServedConnection::Head::Closed:
            return false;
        }
        bool closed = false;
        return process_request(stream, true, closed, nullptr);
    }

    static void refuse(httplib::Stream &stream, const std::string &status) {
        const std::string body = "request too large\n";
        stream.write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    HttpLimits m_limits;
};

} // namespace

struct HttpEndpoint::Runner {
    std::thread thread;
};

HttpEndpoint::HttpEndpoint(MetricsHandler metrics, PageHandler page, HttpLimits limits)
    : m_server(std::make_unique<GatedServer>(limits)), m_metrics(std::move(metrics)), m_page(std::move(page)),
      m_limits(limits), m_runner(std::make_unique<Runner>()) {
    httplib::Server &s = *m_server;
    const std::size_t connections = m_limits.maxConnections;
    s.new_task_queue = [connections] { return new BoundedPool(connections); };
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
    s.Get("/metrics", [this](const httplib::Request &request, httplib::Response &response) {
        const Response r = m_metrics(request.get_header_value("Accept"));
        response.set_content(r.body, r.contentType.c_str());
    });
    s.Get("/", [this](const httplib::Request &, httplib::Response &response) {
        const Response r = m_page();
        response.set_content(r.body, r.contentType.c_str());
    });
    s.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.status == 404)
            response.set_content("not found\n", "text/plain; charset=utf-8");
    });
}

HttpEndpoint::~HttpEndpoint() {
    stop();
    if (m_runner->thread.joinable())
        m_runner->thread.join();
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
    m_runner->thread = std::thread([this] { m_server->listen_after_bind(); });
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
