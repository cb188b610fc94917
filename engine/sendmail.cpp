#include "engine/sendmail.h"

#include "engine/base64.h"
#include "engine/mailmessage.h"
#include "engine/smtppassword.h"
#include "engine/worker.h"

#include "platform/log.h"
#include "platform/system.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// libcurl is started once per process, on first use, from whichever thread comes first; it is
// never cleaned up, since a delivery may run until the process ends.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct EasyDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;

void append(StringList &list, const std::string &text) {
    curl_slist *grown = curl_slist_append(list.get(), text.c_str());
    if (!grown)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

// What one delivery reads from and writes to while libcurl runs.
struct Exchange {
    std::string message;   // the whole message, sent as it stands
    std::size_t sent = 0;  // bytes of it handed to libcurl
    std::string lastreply; // the server's last reply line
    std::string partial;   // a reply line not yet complete
    bool loginRequired = false;
    bool loggedIn = false; // an AUTH command went out
    bool refusedUnauthenticated = false;
    char errors[CURL_ERROR_SIZE] = {};

    // The reply limit, kept by a watchdog: libcurl waits once more for the reply to QUIT after
    // a reply that never came, which would double the wait.
    std::atomic<std::int64_t> lastActivity{0}; // steady-clock milliseconds of the last traffic
    std::mutex socketLock;                     // guards socket against its closing
    int socket = -1;
    bool stalled = false;
};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int socketOpened(void *userData, curl_socket_t fd, curlsocktype purpose) {
    auto *exchange = static_cast<Exchange *>(userData);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const std::lock_guard lock(exchange->socketLock);
        exchange->socket = fd;
        exchange->lastActivity = nowMs();
    }
    return CURL_SOCKOPT_OK;
}

int socketClosing(void *userData, curl_socket_t fd) {
    auto *exchange = static_cast<Exchange *>(userData);
    const std::lock_guard lock(exchange->socketLock);
    if (exchange->socket == fd)
        exchange->socket = -1;
    return platform::closeSocket(fd);
}

// Ends the connection once no byte has gone either way for longer than the reply limit.
class Watchdog {
public:
    Watchdog(Exchange &exchange, std::chrono::milliseconds limit)
        : m_exchange(exchange), m_limit(limit.count()), m_thread(TaskWorker::run("tvk-mail-watch", [this] { run(); })) {
    }
    ~Watchdog() {
        {
            const std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread->join();
    }

private:
    void run() {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; })) {
            const std::int64_t last = m_exchange.lastActivity;
            if (last == 0 || nowMs() - last <= m_limit)
                continue;
            const std::lock_guard socketLock(m_exchange.socketLock);
            if (m_exchange.socket >= 0 && !m_exchange.stalled) {
                m_exchange.stalled = true;
                platform::shutdownSocket(m_exchange.socket);
            }
        }
    }

    Exchange &m_exchange;
    const std::int64_t m_limit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::shared_ptr<TaskWorker> m_thread;
};

std::size_t readMessage(char *buffer, std::size_t size, std::size_t count, void *userData) {
    auto *exchange = static_cast<Exchange *>(userData);
    const std::size_t room = size * count;
    const std::size_t left = exchange->message.size() - exchange->sent;
    const std::size_t n = left < room ? left : room;
    std::memcpy(buffer, exchange->message.data() + exchange->sent, n);
    exchange->sent += n;
    return n;
}

// Keeps the last line the server sent, so that a failure can quote it, and notes whether a login
// command went out.
int watchReplies(CURL *, curl_infotype type, char *data, std::size_t size, void *userData) {
    auto *exchange = static_cast<Exchange *>(userData);
    if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT ||
        type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT)
        exchange->lastActivity = nowMs();
    if (type == CURLINFO_HEADER_OUT) {
        if (size >= 5 && std::memcmp(data, "AUTH ", 5) == 0)
            exchange->loggedIn = true;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN)
        return 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            if (!exchange->partial.empty())
                exchange->lastreply = std::move(exchange->partial);
            exchange->partial.clear();
        } else if (static_cast<unsigned char>(c) >= 0x20 && exchange->partial.size() < 512) {
            exchange->partial += c;
        }
    }
    return 0;
}

// Runs once the connection is set up (greeting, EHLO, STARTTLS and the login are done) and before
// the first command of the mail: a login that was asked for but did not happen stops everything
// here, so that no sender, recipient or text reaches such a server.
int beforeMail(void *userData, char *, char *, int, int) {
    auto *exchange = static_cast<Exchange *>(userData);
    if (exchange->loginRequired && !exchange->loggedIn) {
        exchange->refusedUnauthenticated = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

template <typename Value> void setOpt(CURL *handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK)
        throw std::runtime_error("libcurl option refused");
}

// The failure's text: libcurl's own words, and the server's reply when it was a refusal.
std::string failureText(CURLcode code, const Exchange &exchange) {
    std::string text = exchange.errors[0] ? exchange.errors : curl_easy_strerror(code);
    const std::string &reply = exchange.lastreply;
    if (!reply.empty() && (reply.front() == '4' || reply.front() == '5'))
        text += " (" + reply + ")";
    return text;
}

} // namespace

std::string sendmail(Tmailsetting settings) {
    return sendmail(std::move(settings), SmtpTransport{});
}

std::string sendmail(Tmailsetting settings, const SmtpTransport &transport) {
    // A password kept in the secret store is taken from there; a read still under way at
    // start-up is waited for (this runs off the window's thread).
    if (settings.authentication)
        settings.option2 = passwordFor(settings.option2, std::chrono::seconds(10));
    // The empty-field checks, in this order, before anything goes out.
    if (settings.smtpserver.empty())
        return "SMTP server is empty";
    if (settings.authentication && (settings.option1.empty() || settings.option2.empty()))
        return "Authentication option is empty";
    if (settings.sendfrom.empty())
        return "Send from address is empty";
    if (settings.sendto.empty())
        return "sendto address is empty";

    if (!isSafeHostName(settings.smtpserver))
        return "Invalid SMTP server name";
    // Control bytes are refused in the whole text, not only in the part inside "<...>", so that
    // a line break cannot smuggle another address into the envelope.
    const std::string sender = envelopeAddress(settings.sendfrom);
    if (hasControlBytes(settings.sendfrom) || !isSafeEnvelopeAddress(sender))
        return "Invalid send from address";
    if (hasControlBytes(settings.sendto))
        return "Invalid sendto address";
    const std::vector<std::string> recipients = splitAddressList(settings.sendto);
    if (recipients.empty())
        return "No recipient address in sendto";
    for (const auto &piece : recipients) {
        const std::string address = envelopeAddress(piece);
        if (address.empty() || !isSafeEnvelopeAddress(address))
            return "Invalid sendto address";
    }

    Exchange exchange;
    EasyHandle handle;
    StringList rcpt;
    try {
        if (!curlReady())
            return "Other unkown error";
        handle.reset(curl_easy_init());
        if (!handle)
            return "Other unkown error";
        CURL *h = handle.get();

        const std::time_t now = std::time(nullptr);
        exchange.message = composeMessage(settings, rfc5322Date(now), makeMessageId(settings.sendfrom, now));
        for (const auto &piece : recipients)
            append(rcpt, "<" + envelopeAddress(piece) + ">");

        const std::string url = "smtp://" + settings.smtpserver + ":" + std::to_string(transport.port);
        setOpt(h, CURLOPT_URL, url.c_str());
        setOpt(h, CURLOPT_PROTOCOLS_STR, "smtp");
        setOpt(h, CURLOPT_PROXY, ""); // never through a proxy named in the environment
        setOpt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        setOpt(h, CURLOPT_NOSIGNAL, 1L);
        setOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transport.connectTimeout.count()));
        setOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(transport.totalTimeout.count()));
        setOpt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(transport.replyTimeout.count()));
        setOpt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOpt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(transport.replyTimeout.count()));
        setOpt(h, CURLOPT_ERRORBUFFER, exchange.errors);
        // STARTTLS whenever offered, or required; the certificate and the name are checked.
        setOpt(h, CURLOPT_USE_SSL, static_cast<long>(settings.requireEncryption ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        if (!transport.caFile.empty())
            setOpt(h, CURLOPT_CAINFO, transport.caFile.c_str());
        exchange.loginRequired = settings.authentication;
        setOpt(h, CURLOPT_SOCKOPTFUNCTION, socketOpened);
        setOpt(h, CURLOPT_SOCKOPTDATA, &exchange);
        setOpt(h, CURLOPT_CLOSESOCKETFUNCTION, socketClosing);
        setOpt(h, CURLOPT_CLOSESOCKETDATA, &exchange);
        setOpt(h, CURLOPT_PREREQFUNCTION, beforeMail);
        setOpt(h, CURLOPT_PREREQDATA, &exchange);
        if (settings.authentication) {
            const std::string user = decodebase64(settings.option1);
            const std::string password = decodebase64(settings.option2);
            setOpt(h, CURLOPT_USERNAME, user.c_str()); // libcurl keeps its own copies
            setOpt(h, CURLOPT_PASSWORD, password.c_str());
            setOpt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        }
        setOpt(h, CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
        setOpt(h, CURLOPT_MAIL_RCPT, rcpt.get());
        setOpt(h, CURLOPT_UPLOAD, 1L);
        setOpt(h, CURLOPT_READFUNCTION, readMessage);
        setOpt(h, CURLOPT_READDATA, &exchange);
        setOpt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.message.size()));
        // The debug hook only sees the server's replies; nothing is printed.
        setOpt(h, CURLOPT_DEBUGFUNCTION, watchReplies);
        setOpt(h, CURLOPT_DEBUGDATA, &exchange);
        setOpt(h, CURLOPT_VERBOSE, 1L);
    } catch (...) {
        tlog::caught(tlog::Category::engine, "the mail could not be set up");
        return "Other unkown error";
    }

    // Connect, log in, send and say goodbye; the handle's clean-up closes what is still open.
    CURLcode code;
    {
        const Watchdog watchdog(exchange, transport.replyTimeout);
        code = curl_easy_perform(handle.get());
        // The connection closes with the handle; the watchdog must be gone before it.
        handle.reset();
    }
    if (exchange.refusedUnauthenticated)
        return noLoginOfferedText;
    if (code == CURLE_OK)
        return "Successfully delivered";
    if (exchange.stalled)
        return "The SMTP server did not answer within " + std::to_string(transport.replyTimeout.count()) + " s";
    if (code == CURLE_USE_SSL_FAILED)
        return "The SMTP server offers no encryption (STARTTLS); the mail was not sent";
    std::string text = failureText(code, exchange);
    return text.empty() ? "Other unkown error" : text;
}

namespace {

std::function<std::string(const Tmailsetting &)> &mailHook() {
    static std::function<std::string(const Tmailsetting &)> hook;
    return hook;
}

} // namespace

std::string deliverMail(const Tmailsetting &settings) {
    if (const auto &hook = mailHook())
        return hook(settings);
    return sendmail(settings);
}

void setMailHook(std::function<std::string(const Tmailsetting &)> hook) {
    mailHook() = std::move(hook);
}
