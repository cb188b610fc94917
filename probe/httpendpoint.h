#pragma once

// The probe's HTTP side: GET /metrics and GET /, 404 for anything else. Requests are read and
// parsed by cpp-httplib; this adds the limits a service exposed to a network needs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

struct HttpLimits {
    std::size_t maxConnections = 64; // served at once; further ones wait their turn
    std::size_t maxRequestBytes = 8192;
    int timeoutSeconds = 5; // reading a request, writing a response, an idle keep-alive
    // Connections taken in and waiting for a serving thread; fewer when the limit of open files
    // leaves less room. Beyond it a new connection is answered 503 at once.
    std::size_t maxWaiting = 4096;
    // Connections served at once from one source address; a further one is answered 429.
    std::size_t perSource = 16;
    // While connections wait for a thread, a request has 1 s from its connection, and at
    // least this long once its turn has come: a scraper sends its head right after connecting,
    // so it is there when its turn comes, while a client that trickles its bytes is cut off
    // early and gives its thread to the next.
    int busyHeadMilliseconds = 100;
};

class HttpEndpoint {
public:
    struct Response {
        std::string contentType;
        std::string body;
    };
    using MetricsHandler = std::function<Response(std::string_view accept)>;
    using PageHandler = std::function<Response()>;

    HttpEndpoint(MetricsHandler metrics, PageHandler page, HttpLimits limits = {});
    ~HttpEndpoint();

    // Binds to `host`:`port` (port 0: one the system picks) and serves on a thread of its own.
    bool start(const std::string &host, int port, std::string &error);
    // Stops accepting; connections being served end on their own within the time-out.
    void stop();
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    MetricsHandler m_metrics;
    PageHandler m_page;
    HttpLimits m_limits;
    int m_port = 0;
    struct Runner;
    std::unique_ptr<Runner> m_runner;
};

// Splits "ADDRESS:PORT" ("[v6]:PORT" for IPv6); false when it is not such a text.
bool splitListenAddress(const std::string &text, std::string &host, int &port);
