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
    std::size_t maxConnections = 64; // served at once; further ones wait to be accepted
    std::size_t maxRequestBytes = 8192;
    int timeoutSeconds = 5; // reading a request, writing a response, an idle keep-alive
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
