/*
 * Builds a complete plain-text e-mail from the mail settings and supplies the checks and address
 * parsing around it. composeMessage splits the body into lines, lets those lines decide the
 * transfer encoding, then writes the headers, a blank line and the body in that encoding. The
 * sender, recipients and subject pass through headerValue on their way into a header, so they
 * cannot bring a line break of their own. Nothing is kept between calls.
 */
#include "engine/mailmessage.h"

#include "engine/base64.h"
#include "platform/system.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace {

constexpr std::size_t maxLineLength = 998; // RFC 5321/5322 limit, CR LF not counted
constexpr std::size_t qpLineLength = 76;   // RFC 2045 limit for one encoded line
constexpr std::size_t wordBytes = 39;      // bytes per encoded word: 52 Base64 characters
constexpr char crlf[] = "\r\n";

bool isblank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    return platform::trimmed(text, platform::spaceTab);
}

bool isPrintableAscii(char c) {
    const auto code = static_cast<unsigned char>(c);
    return c == '\t' || (code >= 0x20 && code <= 0x7e);
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

bool isDomainName(std::string_view domain) {
    if (domain.empty() || domain.front() == '.' || domain.back() == '.')
        return false;
    for (const char c : domain) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void appendHex(std::string &out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '=';
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

// The To header's value: the pieces joined by ", ", folded before a piece that would make the
// line longer than 78 characters.
std::string recipientsValue(const std::vector<std::string> &pieces) {
    std::string value;
    std::size_t lineLength = 4; // "To: "
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = headerValue(pieces[i]);
        if (i > 0) {
            value += ',';
            ++lineLength;
            // The 1 is the space still to come; the comma is already counted. At 50 characters a
            // piece of 27 makes exactly 78 and stays, one of 28 is folded. After a fold that space
            // begins the new line, which marks it as a continuation.
            if (lineLength + 1 + piece.size() > 78) {
                value += "\r\n";
                lineLength = 0;
            }
            value += ' ';
            ++lineLength;
        }
        value += piece;
        lineLength += piece.size();
    }
    return value;
}

} // namespace

// Splits at commas outside quotes and angle brackets: "x, y" <p>, q gives two pieces, "x, y" <p>
// and q. Empty pieces are dropped, and an unclosed quote keeps the rest of the text in one piece.
std::vector<std::string> splitAddressList(std::string_view text) {
    std::vector<std::string> pieces;
    bool inQuotes = false;
    int angles = 0;
    std::size_t begin = 0;
    const auto take = [&](std::size_t end) {
        const auto piece = trimmed(text.substr(begin, end - begin));
        if (!piece.empty())
            pieces.emplace_back(piece);
        begin = end + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '\\')
                ++i; // an escaped character inside quotes
            else if (c == '"')
                inQuotes = false;
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == '<') {
            ++angles;
        } else if (c == '>' && angles > 0) {
            --angles;
        } else if (c == ',' && angles == 0) {
            take(i);
        }
    }
    take(text.size());
    return pieces;
}

std::string envelopeAddress(std::string_view piece) {
    // The last "<" is taken, so one inside a display name before the address does no harm. Without
    // a closed pair the whole trimmed piece is the address.
    const auto open = piece.rfind('<');
    if (open != std::string_view::npos) {
        const auto close = piece.find('>', open);
        if (close != std::string_view::npos)
            return std::string(trimmed(piece.substr(open + 1, close - open - 1)));
    }
    return std::string(trimmed(piece));
}

bool hasControlBytes(std::string_view text) {
    for (const char c : text) {
        // Unsigned, since bytes of UTF-8 text from 0x80 up would be negative in a signed char and
        // count as below 0x20.
        const auto code = static_cast<unsigned char>(c);
        if ((code < 0x20 && c != '\t') || code == 0x7f)
            return true;
    }
    return false;
}

bool isSafeEnvelopeAddress(std::string_view address) {
    // hasControlBytes lets a tab pass, so it is refused here by name, along with the brackets SMTP
    // puts around an address.
    return !hasControlBytes(address) && address.find_first_of("<>\t") == std::string_view::npos;
}

bool isSafeHostName(std::string_view host) {
    if (host.empty())
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// CR LF, a lone CR and a lone LF each end one line. "a\r\n\nb" gives "a", an empty line and "b",
// while a final line end adds no empty line after it.
std::vector<std::string> bodyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
        if (end < text.size() && text[end] == '\r' && begin < text.size() && text[begin] == '\n')
            ++begin;
    }
    return lines;
}

std::string headerValue(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0')
            value += c;
    }
    return value;
}

std::string subjectValue(std::string_view subject) {
    const std::string clean = headerValue(subject);
    // sizeof counts the terminating null, hence the minus 1: the header name takes 9, leaving 989
    // characters for an unencoded subject.
    bool plain = clean.size() + sizeof "Subject: " - 1 <= maxLineLength;
    for (const char c : clean)
        plain = plain && isPrintableAscii(c);
    if (plain)
        return clean;

    std::string value;
    std::size_t begin = 0;
    while (begin < clean.size()) {
        // 39 bytes make 52 Base64 characters, 64 with the 12 of the markers, so a word fits the 75
        // that the mail standards allow.
        std::size_t end = std::min(begin + wordBytes, clean.size());
        // Each encoded word holds whole UTF-8 characters; a longer run of continuation bytes
        // than a character can have is cut where it stands.
        std::size_t cut = end;
        // A three-byte character at 38 to 40 would be split at 39; cut steps back to 38 and the
        // character opens the next word.
        while (cut > begin && cut < clean.size() && isContinuationByte(clean[cut]) && end - cut < 3)
            --cut;
        if (cut > begin)
            end = cut;
        // Mail readers drop the fold between two encoded words, so the space does not enter the
        // subject.
        if (!value.empty())
            value += "\r\n ";
        value += "=?UTF-8?B?";
        value += encodebase64(std::string_view(clean).substr(begin, end - begin));
        value += "?=";
        begin = end;
    }
    return value;
}

std::string rfc5322Date(std::time_t when) {
    static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const platform::LocalTime local = platform::localTime(std::chrono::system_clock::from_time_t(when));
    const int offset = local.utcOffsetMinutes;
    // Hours and minutes come from the magnitude and the sign is written apart: an offset of -210
    // gives -0330.
    const int magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[local.weekday % 7], local.day,
                  months[(local.month - 1) % 12], local.year, local.hour, local.minute, local.second,
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string makeMessageId(std::string_view sendfrom, std::time_t when) {
    const std::string address = envelopeAddress(sendfrom);
    const auto at = address.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
    // A missing "@" leaves the domain empty, which isDomainName refuses. The .invalid ending is
    // reserved and belongs to no real host.
    if (!isDomainName(domain))
        domain = "tarnvik.invalid";
    std::random_device device;
    // Two 32-bit draws fill 64 bits, so messages made in the same second are all but certain to
    // get different identifiers.
    const std::uint64_t random = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%016llx", static_cast<long long>(when),
                  static_cast<unsigned long long>(random));
    return "<" + std::string(text) + "@" + domain + ">";
}

// The answer is 7bit only if every line is within 998 bytes and holds just printable ASCII and
// tabs; one other byte moves the whole body to quoted-printable. An empty body is 7bit.
std::string transferEncoding(const std::vector<std::string> &lines) {
    for (const auto &line : lines) {
        if (line.size() > maxLineLength)
            return "quoted-printable";
        for (const char c : line) {
            if (!isPrintableAscii(c))
                return "quoted-printable";
        }
    }
    return "7bit";
}

std::string quotedPrintable(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &line : lines) {
        std::size_t lineLength = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            const bool last = i + 1 == line.size();
            std::string token;
            // Blanks stay as they are except at the end of a line, where transport may drop them.
            if (c == '=' || (!isPrintableAscii(c)) || (last && isblank(c)))
                appendHex(token, static_cast<unsigned char>(c));
            else
                token = c;
            // Room for the "=" of a soft line break.
            if (lineLength + token.size() > qpLineLength - 1) {
                // The break goes before the token, so an escape is not split: at 73 characters
                // "=C3" would reach 76 and leave no room, while at 72 it still fits.
                out += "=\r\n";
                lineLength = 0;
            }
            out += token;
            lineLength += token.size();
        }
        out += crlf;
    }
    return out;
}

std::string composeMessage(const Tmailsetting &settings, std::string_view date, std::string_view messageId) {
    const std::vector<std::string> lines = bodyLines(settings.emailtext);
    const std::string encoding = transferEncoding(lines);

    std::string message;
    message += "Date: " + headerValue(date) + crlf;
    message += "From: " + headerValue(trimmed(settings.sendfrom)) + crlf;
    message += "To: " + recipientsValue(splitAddressList(settings.sendto)) + crlf;
    message += "Subject: " + subjectValue(settings.subject) + crlf;
    message += "Message-ID: " + headerValue(messageId) + crlf;
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: " + encoding + crlf;
    message += crlf;
    // transferEncoding has found these lines short and plain enough to go out unchanged. Both
    // branches end a line with CR LF.
    if (encoding == "7bit") {
        for (const auto &line : lines) {
            message += line;
            message += crlf;
        }
    } else {
        message += quotedPrintable(lines);
    }
    return message;
}
