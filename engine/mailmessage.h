#pragma once

// The report mail as it goes over SMTP: the recipients, the body lines, the headers and the
// whole message text. Pure functions, no network; sendmail (sendmail.h) puts them on the wire.

#include "engine/u_header.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The addresses of a recipient text: pieces separated by commas (a comma inside double quotes or
// angle brackets does not separate), blanks around each piece dropped, empty pieces skipped.
std::vector<std::string> splitAddressList(std::string_view text);

// The address for the SMTP envelope: what stands inside the last "<...>" of the piece, or else
// the whole piece, without blanks around it.
std::string envelopeAddress(std::string_view piece);

// Whether `text` holds a control byte other than a tab: CR, LF and the others below 32, or 127.
bool hasControlBytes(std::string_view text);

// Whether an envelope address may go into an SMTP command: no control bytes, no tab and no
// angle brackets.
bool isSafeEnvelopeAddress(std::string_view address);

// Whether `host` is a host name or dotted address made only of letters, digits, ".", "-" and "_",
// so that it cannot change the meaning of the server address it is put into.
bool isSafeHostName(std::string_view host);

// The body lines of `text`: it is cut at every CR, every LF and every CR LF pair; a line break at
// the very end adds no empty line, and an empty text has no lines.
std::vector<std::string> bodyLines(std::string_view text);

// A header value with CR, LF and NUL removed, so that no setting can start another header line.
std::string headerValue(std::string_view text);

// The Subject header's value: the text itself when it is printable ASCII and fits on one line;
// otherwise RFC 2047 encoded words (UTF-8, Base64), folded onto continuation lines.
std::string subjectValue(std::string_view subject);

// `when` as an RFC 5322 date in local time with its offset: "Tue, 05 Mar 2024 14:03:07 +0100".
std::string rfc5322Date(std::time_t when);

// A new Message-ID value, "<time.random@domain>", the domain taken from the sender's address when
// it is a plain domain name.
std::string makeMessageId(std::string_view sendfrom, std::time_t when);

// "7bit" when every body line is printable ASCII (tabs allowed) of at most 998 bytes, else
// "quoted-printable".
std::string transferEncoding(const std::vector<std::string> &lines);

// The lines in quoted-printable form (RFC 2045): at most 76 characters per encoded line.
std::string quotedPrintable(const std::vector<std::string> &lines);

// The whole message: Date, From, To, Subject, Message-ID and the MIME headers (text/plain,
// UTF-8), a blank line and the body lines of settings.emailtext; every line ends in CR LF.
std::string composeMessage(const Tmailsetting &settings, std::string_view date, std::string_view messageId);
