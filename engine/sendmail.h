#pragma once

// Delivery of the report mail over SMTP with libcurl.

#include "engine/u_header.h"

#include <chrono>
#include <functional>
#include <string>

// Where and how long delivery may take. sendmail(settings) uses these defaults: port 25, and a
// server that does not answer is given up within 15 s (TCP connect, greeting and login), a reply
// that does not come within 30 s ends the exchange, and no delivery takes longer than 60 s.
// Other values are for tests, which cannot listen on port 25 and must not wait that long.
struct SmtpTransport {
    long port = 25;
    std::chrono::milliseconds connectTimeout{15'000}; // connect, greeting, EHLO and AUTH
    std::chrono::seconds replyTimeout{30};            // longest wait for one reply; also the stall limit
    std::chrono::milliseconds totalTimeout{60'000};   // the whole exchange
    std::string caFile; // certificates to trust instead of the system's; for tests with their own
};

// The result texts of the encryption and login rules.
inline constexpr char noLoginOfferedText[] = "The SMTP server offers no login; the mail was not sent";

// Sends settings.emailtext to the addresses of settings.sendto and returns the result text:
// "Successfully delivered" once the server has taken the message; one of "SMTP server is
// empty", "Authentication option is empty", "Send from address is empty" and "sendto address is
// empty" (tested in this order, before any connection); "Other unkown error" when the mail cannot
// be prepared; otherwise the failure's own text (libcurl's error text, with the server's reply
// when it gave one). With `authentication` on, it logs in with AUTH LOGIN as
// decodebase64(option1) with the password decodebase64(option2) (an empty option2: the password
// kept in the secret store, see engine/smtppassword.h); a server that offers no login
// then gets no mail at all (noLoginOfferedText), nothing is sent before the login. The
// connection is encrypted with STARTTLS whenever the server offers it, and with
// `requireencryption` a server that does not offer it gets nothing. Blocks until done; safe to
// call from any thread. Nothing in `settings` outside this call changes.
std::string sendmail(Tmailsetting settings);
std::string sendmail(Tmailsetting settings, const SmtpTransport &transport);

// Delivers a mail with the program's delivery (sendmail) unless a test replaced it, and returns
// the result text. The close report and the alerts deliver through here.
std::string deliverMail(const Tmailsetting &settings);
void setMailHook(std::function<std::string(const Tmailsetting &)> hook);
