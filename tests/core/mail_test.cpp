// The mail report: comma text, report lines, the close-time decision, the message text, and
// delivery to a real SMTP server (aiosmtpd, started by the fixture on 127.0.0.1).

#include "engine/base64.h"
#include "engine/mailmessage.h"
#include "engine/mailreport.h"
#include "engine/sendmail.h"
#include "platform/descriptor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Tests the mail code from pure text functions up to whole deliveries over loopback TCP. The early
// tests are mostly tables of cases that compare exact strings. The later ones run sendmail against
// a bare socket or a python child process, then judge the outcome by the returned text and, with
// the child, by the files it wrote into its folder. Two fixtures keep such children alive for a
// whole suite and empty their folders in SetUp, so a test that loops over cases calls SetUp again
// before each one. The environment declared here is handed to those children.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The two rows of the worked example: one answered, one timed out.
const AddressRow answeredRow{"10.0.0.1", {"128", "15", "return data length:   32"}};
// The cells are TTL, time and reply text, in that order. A timed-out row has its word in the time
// cell and leaves the other two empty.
const AddressRow timedOutRow{"10.0.0.2", {"", "TimeOut", ""}};
// Built as address, "_   TTL ", first cell, " Timeout ", second cell, two blanks, third cell, two
// blanks and a CR. The CR belongs to the line, which matters later: it forces quotes in the comma
// text and breaks the line in the mail body.
const std::string answeredLine = "10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r";
// Empty cells keep the blanks around them: two blanks follow TTL, and the two pairs after the time
// cell meet as four blanks before the CR.
const std::string timedOutLine = "10.0.0.2_   TTL  Timeout TimeOut    \r";

// Reads the whole file as bytes, CR LF included. A file that cannot be opened gives an empty
// string, not an error; count() relies on that for counters not yet written.
std::string readFile(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header block of a raw message, cut into its lines.
Lines headerlines(const std::string &raw) {
    Lines lines;
    // Without a blank line find returns npos and the whole text is taken as headers.
    const auto end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, end);
    std::size_t begin = 0;
    while (begin <= head.size()) {
        auto next = head.find("\r\n", begin);
        // The last header line has no CR LF left in head, because the cut fell just before it. It
        // ends at head.size(), and begin then moves past the end and stops the loop.
        if (next == std::string::npos)
            next = head.size();
        lines.push_back(head.substr(begin, next - begin));
        begin = next + 2;
    }
    return lines;
}

// Takes everything after the first blank line, with its line breaks untouched. A message without a
// blank line has no body here, so a broken header block shows up as an empty string.
std::string bodyof(const std::string &raw) {
    const auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Compares without regard to case, as mail header names are case-insensitive. Folded continuation
// lines start with a blank and so do not match a header name.
int countstarting(const Lines &lines, const std::string &prefix) {
    int n = 0;
    for (const auto &line : lines) {
        if (line.size() >= prefix.size() && strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0)
            ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Comma text and report lines

TEST(CommaText, QuotingAndJoining) {
    struct Case {
        const char *name;
        Lines lines;
        std::string expected;
    };
    // Bytes 1 to 32, the comma and the double quote put a text in quotes; byte 0 and the bytes
    // from 33 up otherwise do not. An empty text is quoted only when it is alone, since it would
    // else look like the empty list; among several the commas keep its place. The byte 0 case
    // passes a length of 3 because a plain C string would end after the "a".
    const Case cases[] = {
        {"empty list", {}, ""},
        {"one empty text", {""}, "\"\""},
        {"plain texts unchanged", {"abc", "10.0.0.1"}, "abc,10.0.0.1"},
        {"empty text among several", {"a", "", "b"}, "a,,b"},
        {"two empty texts", {"", ""}, ","},
        {"space quotes", {"a b"}, "\"a b\""},
        {"comma quotes", {"a,b"}, "\"a,b\""},
        {"double quote doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {"lone double quote", {"\""}, "\"\"\"\""},
        {"carriage return quotes", {"x\r"}, "\"x\r\""},
        {"byte 1 quotes", {std::string("a\x01")}, std::string("\"a\x01\"")},
        {"byte 32 quotes", {"a "}, "\"a \""},
        {"byte 33 does not", {"a!"}, "a!"},
        {"byte 0 does not", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
        {"high bytes do not", {"\xe4\xf6\xff"}, "\xe4\xf6\xff"},
        {"single quote does not", {"it's"}, "it's"},
        {"worked example", {answeredLine, timedOutLine}, "\"" + answeredLine + "\",\"" + timedOutLine + "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commatext(c.lines), c.expected);
    }
}

TEST(AddressReport, LineOfEachRow) {
    struct Case {
        const char *name;
        AddressRow row;
        std::string expected;
    };
    // Cells that are absent count as empty and cells after the third are dropped, so a row of any
    // length gives a complete line. The host stands as given, colons of an IPv6 address included.
    const Case cases[] = {
        {"answered row", answeredRow, answeredLine},
        {"timed-out row", timedOutRow, timedOutLine},
        {"row without cells", {"host", {}}, "host_   TTL  Timeout     \r"},
        {"row with one cell", {"host", {"64"}}, "host_   TTL 64 Timeout     \r"},
        {"extra cells ignored", {"h", {"1", "2", "3", "4"}}, "h_   TTL 1 Timeout 2  3  \r"},
        {"IPv6 row",
         {"2001:2::1", {"64", "0", "return data length:   32"}},
         "2001:2::1_   TTL 64 Timeout 0  return data length:   32  \r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addressReportLine(c.row), c.expected);
    }
    // The report keeps the order of the rows, one line for each.
    EXPECT_EQ(addressReport({answeredRow, timedOutRow}), (Lines{answeredLine, timedOutLine}));
    EXPECT_TRUE(addressReport({}).empty());
}

// ---------------------------------------------------------------------------------------------
// The close-time decision

TEST(CloseReport, SendSettingTable) {
    const std::string stored = "stored text";
    // With "all" the expected text is the comma text of the row lines, so this case also ties the
    // decision to the two functions tested above.
    const std::string report = commatext({answeredLine, timedOutLine});
    struct Case {
        const char *name;
        std::string sendsetting;
        std::vector<AddressRow> rows;
        std::string emailtext;
        bool send;
    };
    // Only the exact texts "all", "nothing" and "" have a meaning of their own. Other values, even
    // "ALL" or "all " with a blank, send the stored text unchanged. An empty row list under "all"
    // still sends, with an empty body that replaces the stored text.
    const Case cases[] = {
        {"all composes the report", "all", {answeredRow, timedOutRow}, report, true},
        {"all with an empty list sends an empty body", "all", {}, "", true},
        {"Error code mails the stored text", "Error code", {answeredRow}, stored, true},
        {"select log mails the stored text", "select log", {answeredRow}, stored, true},
        {"nothing sends nothing", "nothing", {answeredRow}, stored, false},
        {"empty sends nothing", "", {answeredRow}, stored, false},
        {"ALL is another text", "ALL", {answeredRow}, stored, true},
        {"All is another text", "All", {answeredRow}, stored, true},
        {"NOTHING is another text", "NOTHING", {answeredRow}, stored, true},
        {"blank is another text", " ", {answeredRow}, stored, true},
        {"all with a blank is another text", "all ", {answeredRow}, stored, true},
        {"unknown value", "weekly", {answeredRow}, stored, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tmailsetting settings;
        settings.sendsetting = c.sendsetting;
        settings.emailtext = stored;
        const CloseReport plan = planCloseReport(settings, c.rows);
        EXPECT_EQ(plan.emailtext, c.emailtext);
        EXPECT_EQ(plan.send, c.send);
    }
}

TEST(CloseReport, RunUpdatesTheEmailTextAndSendsACopy) {
    Tmailsetting settings;
    settings.sendsetting = "all";
    settings.emailtext = "old";
    // Optional, so that a sender that was not called can be told from one that got empty settings.
    std::optional<Tmailsetting> seen;
    const auto result = runCloseReport(settings, {answeredRow}, [&](Tmailsetting copy) {
        seen = copy;
        return std::string("sent");
    });
    // The sender's return text comes back unchanged as the result.
    EXPECT_EQ(result, std::optional<std::string>("sent"));
    // A single line still gets quotes, because its blanks and its CR demand them.
    EXPECT_EQ(settings.emailtext, "\"" + answeredLine + "\"");
    ASSERT_TRUE(seen.has_value());
    // The copy must be made after the new text is stored; a copy taken earlier would carry "old"
    // into the mail.
    EXPECT_EQ(seen->emailtext, settings.emailtext);
}

TEST(CloseReport, RunWithoutMailCallsNoSender) {
    // Both values that mean no mail are tried: the word and the empty setting.
    for (const char *value : {"nothing", ""}) {
        SCOPED_TRACE(value);
        Tmailsetting settings;
        settings.sendsetting = value;
        settings.emailtext = "kept";
        bool called = false;
        const auto result = runCloseReport(settings, {answeredRow}, [&](Tmailsetting) {
            called = true;
            return std::string();
        });
        // No value at all, as opposed to an empty text, tells the caller that no delivery was
        // tried.
        EXPECT_FALSE(result.has_value());
        EXPECT_FALSE(called);
        // When nothing is sent the stored text must survive, although there was a row to report.
        EXPECT_EQ(settings.emailtext, "kept");
    }
}

// ---------------------------------------------------------------------------------------------
// The message text

TEST(MailMessage, BodyLines) {
    struct Case {
        const char *name;
        std::string text;
        Lines expected;
    };
    // A break ends a line rather than separating two, so one break at the end adds nothing while
    // "a\r\n\r\n" gives "a" and an empty line. CR LF counts as one break, but LF CR is two. In the
    // worked example the CR of each report line sits before the closing quote, so that quote opens
    // the next line and two rows become three body lines.
    const Case cases[] = {
        {"empty text", "", {}},
        {"one line", "abc", {"abc"}},
        {"break at the end adds nothing", "abc\r\n", {"abc"}},
        {"lone CR at the end adds nothing", "abc\r", {"abc"}},
        {"lone LF at the end adds nothing", "abc\n", {"abc"}},
        {"one break alone", "\r\n", {""}},
        {"two breaks at the end", "a\r\n\r\n", {"a", ""}},
        {"CR, LF and CR LF", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"worked example",
         "\"" + answeredLine + "\",\"" + timedOutLine + "\"",
         {"\"" + answeredLine.substr(0, answeredLine.size() - 1),
          "\",\"" + timedOutLine.substr(0, timedOutLine.size() - 1), "\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bodyLines(c.text), c.expected);
    }
}

TEST(MailMessage, RecipientList) {
    struct Case {
        const char *name;
        std::string text;
        Lines pieces;
        Lines envelope;
    };
    const Case cases[] = {
        {"one address", "a@example.test", {"a@example.test"}, {"a@example.test"}},
        {"two with blanks",
         " a@example.test ,\tb@example.test ",
         {"a@example.test", "b@example.test"},
         {"a@example.test", "b@example.test"}},
        {"empty pieces skipped", ",a@x.test,,", {"a@x.test"}, {"a@x.test"}},
        {"only blanks and commas", " , ,", {}, {}},
        {"name and angle address", "Bob <b@x.test>", {"Bob <b@x.test>"}, {"b@x.test"}},
        {"comma inside quotes",
         "\"Doe, Jo\" <j@x.test>, k@x.test",
         {"\"Doe, Jo\" <j@x.test>", "k@x.test"},
         {"j@x.test", "k@x.test"}},
        {"comma inside angles", "<a,b@x.test>", {"<a,b@x.test>"}, {"a,b@x.test"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Lines pieces = splitAddressList(c.text);
        EXPECT_EQ(pieces, c.pieces);
        // The envelope list is built piece by piece, in the same order, so that both forms are
        // checked from one input.
        Lines envelope;
        for (const auto &piece : pieces)
            envelope.push_back(envelopeAddress(piece));
        EXPECT_EQ(envelope, c.envelope);
    }
}

TEST(MailMessage, UnsafeNamesAndAddresses) {
    EXPECT_TRUE(isSafeHostName("127.0.0.1"));
    EXPECT_TRUE(isSafeHostName("mail-1.example_test.org"));
    // A slash, an at sign, a colon or a question mark would change the meaning of a server address
    // built from the name. Brackets fail too, so an IPv6 literal in that form is refused.
    for (const char *host : {"", "a b", "host/path", "user@host", "host:25", "host?x", "h\r\n", "[::1]"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(isSafeHostName(host));
    }
    EXPECT_TRUE(isSafeEnvelopeAddress("a@example.test"));
    // SMTP puts the address between angle brackets on one command line. A line break would start a
    // further command and a bracket would end the address early; tab and byte 127 are refused as
    // well.
    for (const char *address : {"a@x\r\nRCPT TO:<b@y>", "a@x\n", "a\t@x", "a<b@x", "a>@x", "a\x7f@x"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(isSafeEnvelopeAddress(address));
    }
}

TEST(MailMessage, HeaderValuesHoldNoLineBreak) {
    // The break is removed and nothing is put in its place, so the text on both sides joins into
    // "HiBcc".
    EXPECT_EQ(headerValue("Hi\r\nBcc: victim@x"), "HiBcc: victim@x");
    // The length of 7 is needed to get past the null byte: a, CR, b, LF, c, null, d. Four
    // characters remain.
    EXPECT_EQ(headerValue(std::string("a\rb\nc\0d", 7)), "abcd");
    EXPECT_EQ(subjectValue("Hi\r\nBcc: victim@x"), "HiBcc: victim@x");
    // Short printable ASCII goes out as it is; the encoded form is left to the subjects of the
    // next test.
    EXPECT_EQ(subjectValue("Plain subject"), "Plain subject");
    EXPECT_EQ(subjectValue(""), "");
}

TEST(MailMessage, EncodedSubjectWords) {
    struct Case {
        const char *name;
        std::string subject;
    };
    // The umlaut text is written as two literals because a hex escape takes as many hex digits as
    // follow, and the "e" after \x9f would be read as one. The last case is plain ASCII, yet 1200
    // characters are too long for one line, so it must be encoded too.
    const Case cases[] = {
        {"umlauts", "Gr\xc3\xbc\xc3\x9f"
                    "e aus K\xc3\xb6ln"},
        {"control byte", "a\x01z"},
        {"long non-ASCII", std::string(60, 'x') + "\xe2\x82\xac" + std::string(60, 'y') + "\xe2\x82\xac"},
        {"too long for one line", std::string(1200, 's')},
    };
    // One encoded word and nothing else: charset UTF-8, base64, and at least one character of
    // data. Its only group is the data.
    const std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]+)\?=)");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = subjectValue(c.subject);
        std::string decoded;
        std::size_t begin = 0;
        while (begin <= value.size()) {
            // Words are joined by CR LF and a blank, the folding of a header, so each turn of the
            // loop takes one word.
            auto end = value.find("\r\n ", begin);
            if (end == std::string::npos)
                end = value.size();
            const std::string line = value.substr(begin, end - begin);
            std::smatch match;
            // Must stop the test here, since the group read below exists only after a match.
            ASSERT_TRUE(std::regex_match(line, match, word)) << line;
            // An encoded word may have at most 75 characters. The frame takes 12 of them, which
            // leaves room for 60 base64 characters, or 45 bytes of text, so longer subjects need
            // several words.
            EXPECT_LE(line.size(), 75u);
            const std::string bytes = decodebase64(match[1].str());
            // Each word holds whole characters: it starts with no continuation byte.
            ASSERT_FALSE(bytes.empty());
            // UTF-8 continuation bytes have 10 as their top bits. A euro sign is e2 82 ac: a word
            // starting with e2 gives c0 and passes, one starting with 82 gives 80 and fails.
            EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xc0, 0x80);
            decoded += bytes;
            // Steps over CR, LF and the blank. After the last word end is the size of the value,
            // so begin lands beyond it and the loop ends.
            begin = end + 3;
        }
        EXPECT_EQ(decoded, c.subject);
    }
}

TEST(MailMessage, DateFormat) {
    // Only the shape is checked, not the value: a two-digit day, English names, and a signed
    // four-digit zone offset. The seconds pattern lets a leap second through.
    const std::regex format(
        R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
        R"([0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4})");
    for (const std::time_t when : {std::time_t{0}, std::time_t{951782400}, std::time(nullptr)}) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(std::regex_match(rfc5322Date(when), format)) << rfc5322Date(when);
    }
}

TEST(MailMessage, MessageIdDomain) {
    // A number, a dot, 16 lower-case hex digits and a domain, within angle brackets. The group
    // picks out the domain, the only part compared with a fixed text.
    const std::regex format(R"(<[0-9]+\.[0-9a-f]{16}@([A-Za-z0-9.-]+)>)");
    struct Case {
        const char *name;
        std::string sendfrom, domain;
    };
    // The domain comes from the sender address, with or without a display name. If there is none,
    // or it holds characters such as a blank that do not belong in one, a fixed domain takes its
    // place, so the id stays well formed whatever the sender field says.
    const Case cases[] = {
        {"plain address", "me@example.test", "example.test"},
        {"name and address", "Me <me@mail.example.test>", "mail.example.test"},
        {"no domain", "me", "tarnvik.invalid"},
        {"odd domain", "me@exa mple>", "tarnvik.invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::smatch match;
        const std::string id = makeMessageId(c.sendfrom, 1700000000);
        ASSERT_TRUE(std::regex_match(id, match, format)) << id;
        EXPECT_EQ(match[1].str(), c.domain);
    }
    // Sender and time are equal in both calls, so the ids can differ only through something made
    // anew for each call. Two mails in the same second must not share an id.
    EXPECT_NE(makeMessageId("a@b.test", 1), makeMessageId("a@b.test", 1));
}

TEST(MailMessage, QuotedPrintable) {
    struct Case {
        const char *name;
        Lines lines;
        std::string expected;
    };
    // An encoded line holds at most 76 characters, the "=" of a soft break included: 80 letters
    // become 75 plus "=", then 5. An encoded byte stays whole, so after 74 letters =FF moves to
    // the next line. Blanks and tabs are encoded only at a line end. A dot may come first after a
    // soft break and is left as it is here; doubling it is a matter for the transfer.
    const Case cases[] = {
        {"plain line", {"abc"}, "abc\r\n"},
        {"equals sign", {"a=b"}, "a=3Db\r\n"},
        {"high bytes", {"\xc3\xa4"}, "=C3=A4\r\n"},
        {"blank at the end", {"a "}, "a=20\r\n"},
        {"tab at the end", {"a\t"}, "a=09\r\n"},
        {"blank inside kept", {"a b"}, "a b\r\n"},
        {"lone dot kept", {"."}, ".\r\n"},
        {"empty line", {""}, "\r\n"},
        {"soft break", {std::string(80, 'x')}, std::string(75, 'x') + "=\r\n" + std::string(5, 'x') + "\r\n"},
        {"dot first after a soft break",
         {"\xc3\xa4" + std::string(69, 'x') + ".=."},
         "=C3=A4" + std::string(69, 'x') + "=\r\n.=3D.\r\n"},
        {"encoded byte not split", {std::string(74, 'x') + "\xff"}, std::string(74, 'x') + "=\r\n=FF\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedPrintable(c.lines), c.expected);
    }
    // Plain text, tabs and lines of up to 998 bytes go as 7bit, 998 being the longest line SMTP
    // allows without its CR LF. One byte more, a high byte or a control byte turns the whole text
    // to quoted-printable.
    EXPECT_EQ(transferEncoding({"plain", "\ttab", ""}), "7bit");
    EXPECT_EQ(transferEncoding({std::string(998, 'x')}), "7bit");
    EXPECT_EQ(transferEncoding({std::string(999, 'x')}), "quoted-printable");
    EXPECT_EQ(transferEncoding({"\xc3\xa4"}), "quoted-printable");
    EXPECT_EQ(transferEncoding({std::string("\x01")}), "quoted-printable");
}

TEST(MailMessage, ComposedHeadersAndBody) {
    Tmailsetting settings;
    settings.sendfrom = "Tarnvik <from@example.test>";
    settings.sendto = "a@example.test, b@example.test";
    settings.subject = "Report\r\nBcc: victim@x";
    // Mixes a lone CR, a lone LF and CR LF, with a line that is only a dot, to show that the
    // composed text uses CR LF throughout.
    settings.emailtext = "one\rtwo\n.\r\n";
    // Date and message id are passed in, so the header block can be compared whole, order
    // included.
    const std::string raw = composeMessage(settings, "Tue, 05 Mar 2024 14:03:07 +0100", "<1.2@example.test>");
    const Lines head = headerlines(raw);
    const Lines expected = {
        "Date: Tue, 05 Mar 2024 14:03:07 +0100",   "From: Tarnvik <from@example.test>",
        "To: a@example.test, b@example.test",      "Subject: ReportBcc: victim@x",
        "Message-ID: <1.2@example.test>",          "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 7bit",
    };
    EXPECT_EQ(head, expected);
    // The dot line is not doubled in the composed text, and the final break adds no empty line.
    EXPECT_EQ(bodyof(raw), "one\r\ntwo\r\n.\r\n");
    // No bare CR or LF anywhere.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            // For a CR as the very last byte, raw[raw.size()] is the string's null character, so
            // the check fails cleanly without reading past the end.
            EXPECT_EQ(raw[i + 1], '\n') << "at " << i;
        }
        if (raw[i] == '\n') {
            EXPECT_EQ(raw[i - 1], '\r') << "at " << i;
        }
    }
}

TEST(MailMessage, LongRecipientListIsFolded) {
    Tmailsetting settings;
    // Twenty addresses of 23 or 24 characters come to 470 without separators, far more than one
    // line takes. The comma after the last one leaves an empty piece, which adds no recipient.
    for (int i = 0; i < 20; ++i)
        settings.sendto += "recipient" + std::to_string(i) + "@example.test,";
    const Lines head = headerlines(composeMessage(settings, "d", "<m@x>"));
    int toLines = 0;
    bool inTo = false;
    for (const auto &line : head) {
        // 78 characters is the line length that the mail format recommends; it is checked for all
        // header lines, not just the To lines.
        EXPECT_LE(line.size(), 78u) << line;
        // The flag turns on at "To: ", stays on over continuation lines, which begin with a blank,
        // and turns off at the next header.
        if (line.rfind("To: ", 0) == 0)
            inTo = true;
        else if (line.empty() || line[0] != ' ')
            inTo = false;
        // Adds 1 for the To line and for each of its continuations.
        toLines += inTo;
    }
    // More than one line proves that folding took place; the length check alone would also pass if
    // recipients were lost.
    EXPECT_GT(toLines, 1);
}

// ---------------------------------------------------------------------------------------------
// Sockets that count connections or refuse them

// A TCP socket on 127.0.0.1 and a free port: listening (connections are completed by the kernel
// and wait to be accepted, which nobody does) or only bound (connections are refused).
class LocalSocket {
public:
    // Binds to port 0, which lets the kernel pick a free port, and asks for the number afterwards.
    // No error is thrown: a failed step leaves the port at 0, and the tests check that before they
    // use it.
    explicit LocalSocket(bool listening) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The order matters: getsockname can name the port only after bind. A socket that is bound
        // but not listening keeps its port from being taken by others while connections to it are
        // refused.
        if (m_fd.get() < 0 || ::bind(m_fd.get(), reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            (listening && ::listen(m_fd.get(), 16) != 0) ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        // The kernel gives the port in network byte order.
        m_port = ntohs(address.sin_port);
    }

    long port() const { return m_port; }

    // Connections made to it so far, taken off its queue.
    int acceptPending() const {
        int n = 0;
        // Pending connections make a listening socket readable, so poll can look for them.
        pollfd ready{m_fd.get(), POLLIN, 0};
        // A timeout of 0 asks without waiting; accept4 on an empty queue would block. Since
        // accepted connections leave the queue, a second call counts only newer ones.
        while (::poll(&ready, 1, 0) == 1) {
            const int client = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            ::close(client);
            ++n;
        }
        return n;
    }

private:
    platform::Descriptor m_fd;
    // 0 means that the socket could not be set up.
    long m_port = 0;
};

// Short limits so that no test waits long for a server that does not answer.
SmtpTransport quick(long port) {
    SmtpTransport transport;
    transport.port = port;
    // Each single wait lies below the total of 5 s, which bounds the exchange as a whole.
    transport.connectTimeout = 2000ms;
    transport.replyTimeout = 2s;
    transport.totalTimeout = 5000ms;
    return transport;
}

// The same two texts go to the python server as arguments and, in base64, into the settings, so
// both sides agree on the login.
const std::string testUser = "tester";
// Holds a blank, so the tests also show that such a password comes through the encoding whole.
const std::string testPassword = "s3cret pass";

// Settings with which a delivery succeeds. Tests change single fields afterwards, so a failure can
// be put down to that change.
Tmailsetting baseSettings(bool authentication) {
    Tmailsetting settings;
    settings.smtpserver = "127.0.0.1";
    settings.sendfrom = "monitor@example.test";
    settings.sendto = "admin@example.test";
    settings.subject = "Tarnvik report";
    settings.emailtext = "line one\r\nline two";
    settings.sendsetting = "all";
    settings.authentication = authentication;
    // The options hold user name and password in base64. Without authentication they keep their
    // defaults.
    if (authentication) {
        settings.option1 = encodebase64(testUser);
        settings.option2 = encodebase64(testPassword);
    }
    return settings;
}

TEST(MailDeliveryChecks, EmptyFieldsStopBeforeAnyConnection) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Tmailsetting &);
        std::string expected;
    };
    // The checks run in the order server, login, sender, recipient, and the first one that fails
    // gives the text; cases that clear several fields pin that order. Empty and malformed fields
    // have different texts. " , " is not empty but yields no piece, whereas "<>" is a piece with
    // an empty address, so these two differ as well.
    const Case cases[] = {
        {"server empty", [](Tmailsetting &s) { s.smtpserver.clear(); }, "SMTP server is empty"},
        {"server tested first",
         [](Tmailsetting &s) {
             s.smtpserver.clear();
             s.option1.clear();
             s.sendfrom.clear();
             s.sendto.clear();
         },
         "SMTP server is empty"},
        {"user name empty", [](Tmailsetting &s) { s.option1.clear(); }, "Authentication option is empty"},
        {"password empty", [](Tmailsetting &s) { s.option2.clear(); }, "Authentication option is empty"},
        {"login before sender",
         [](Tmailsetting &s) {
             s.option1.clear();
             s.sendfrom.clear();
         },
         "Authentication option is empty"},
        {"sender empty", [](Tmailsetting &s) { s.sendfrom.clear(); }, "Send from address is empty"},
        {"sender empty without login",
         [](Tmailsetting &s) {
             // With authentication off the empty user name is no error, so the check moves on to
             // the sender.
             s.authentication = false;
             s.option1.clear();
             s.sendfrom.clear();
         },
         "Send from address is empty"},
        {"sender before recipient",
         [](Tmailsetting &s) {
             s.sendfrom.clear();
             s.sendto.clear();
         },
         "Send from address is empty"},
        {"recipient empty", [](Tmailsetting &s) { s.sendto.clear(); }, "sendto address is empty"},
        {"server name that would change the address", [](Tmailsetting &s) { s.smtpserver = "127.0.0.1/x"; },
         "Invalid SMTP server name"},
        {"line break in the sender", [](Tmailsetting &s) { s.sendfrom = "a@x.test\r\nRCPT TO:<v@x.test>"; },
         "Invalid send from address"},
        {"line break in a recipient", [](Tmailsetting &s) { s.sendto = "a@x.test\r\nRCPT TO:<v@x.test>"; },
         "Invalid sendto address"},
        {"recipient text of commas only", [](Tmailsetting &s) { s.sendto = " , "; }, "No recipient address in sendto"},
        {"empty angle address", [](Tmailsetting &s) { s.sendto = "a@x.test, <>"; }, "Invalid sendto address"},
    };
    // One listener serves all cases. Each must leave its queue empty, so a connection shows up in
    // the case that made it.
    LocalSocket listener(true);
    ASSERT_NE(listener.port(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from fresh, valid settings with the login on, so that the option checks are
        // reached and no change carries over.
        Tmailsetting settings = baseSettings(true);
        c.change(settings);
        EXPECT_EQ(sendmail(settings, quick(listener.port())), c.expected);
        EXPECT_EQ(listener.acceptPending(), 0);
    }
}

TEST(MailDeliveryChecks, SilentServerGivesUp) {
    // The kernel completes the connection, but nothing ever answers: the delivery gives up with a
    // failure text. The same socket counts that connection, as it would count one above.
    LocalSocket listener(true);
    ASSERT_NE(listener.port(), 0);
    const std::string result = sendmail(baseSettings(false), quick(listener.port()));
    EXPECT_NE(result, "Successfully delivered");
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(listener.acceptPending(), 1);
}

TEST(MailDeliveryChecks, RefusedPortGivesAFailureText) {
    // Bound but not listening, so the connection is refused at once and no other program can take
    // the port during the test.
    LocalSocket bound(false);
    ASSERT_NE(bound.port(), 0);
    const std::string result = sendmail(baseSettings(false), quick(bound.port()));
    EXPECT_NE(result, "Successfully delivered");
    // A refused connection must give a text of its own, not the catch-all one. The exact words are
    // left open.
    EXPECT_NE(result, "Other unkown error");
    EXPECT_FALSE(result.empty());
}

TEST(MailDeliveryChecks, DefaultTransportIsPort25WithBoundedWaits) {
    const SmtpTransport transport;
    // The other tests set their own port and limits, so the defaults are checked only here.
    EXPECT_EQ(transport.port, 25);
    EXPECT_EQ(transport.connectTimeout, 15s);
    EXPECT_EQ(transport.replyTimeout, 30s);
    EXPECT_EQ(transport.totalTimeout, 60s);
}

// ---------------------------------------------------------------------------------------------
// Delivery to a real SMTP server

// One message as the test server stored it.
struct Received {
    // The envelope sender, not the From header.
    std::string from;
    // The envelope recipients, in the order of the server's record.
    Lines rcpt;
    std::string auth; // "MECHANISM login", empty without a login
    // Headers and body as stored, before any decoding.
    std::string raw;
    std::string body;    // decoded from its transfer encoding by the server's mail parser
    std::string subject; // decoded, UTF-8
    bool tls = false;    // came over STARTTLS
};

// A running smtp_server.py: its folder, its port, or why it could not start.
struct SmtpServerProcess {
    fs::path folder;
    // -1 when there is no child to stop.
    pid_t pid = -1;
    int stdinfd = -1; // write end of the server's standard input
    // Stays 0 until the child has reported its port.
    long port = 0;
    // Empty after a good start; the fixtures check it before each test.
    std::string problem;

    // Starts the child and waits until it can be reached. These failures are reported in problem
    // and leave port at 0. stop() is needed after a failed start too, as the folder and a pipe end
    // may remain.
    void start(const std::string &name, const std::vector<std::string> &options = {}) {
        // The name keeps the servers of one run apart and the process id keeps concurrent runs
        // apart. An id can be used again, so what an earlier run left there is removed first.
        folder = fs::temp_directory_path() / ("tarnvik-mail-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path script = TARNVIK_SMTP_SERVER;
        // Tested up front, because a missing script would otherwise only show as a child that ends
        // without a port.
        if (::access(script.c_str(), R_OK) != 0) {
            problem = "cannot read " + script.string();
            return;
        }
        // Its standard output brings the port; its standard input stays open as long as this
        // process lives, so the server ends with it however the tests end.
        int out[2];
        int in[2];
        // With close-on-exec the child gets only the copies made by dup2 below. If it, or a server
        // started later, inherited the write end of its standard input, that input would not end
        // when this process does.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
            problem = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        // The script takes folder, user name and password by position, then the options. -B keeps
        // python from writing bytecode files next to the script.
        std::vector<std::string> args = {"/usr/bin/python3", "-B",     script.string(),
                                         folder.string(),    testUser, testPassword};
        args.insert(args.end(), options.begin(), options.end());
        // Holds pointers into args, so args must be complete before this and stay unchanged until
        // the spawn.
        std::vector<char *> argv;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, hence the full path in args. It returns the error
        // number instead of setting errno.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        // The parent's copies of the child's pipe ends are closed next. With out[1] still open
        // here, read could not report the end of the output when the child dies, and the wait
        // would last the full 30 s.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        stdinfd = in[1];
        if (spawned != 0) {
            // A failed spawn leaves pid undefined, and stop() signals any pid above 0.
            pid = -1;
            ::close(out[0]);
            problem = "cannot start /usr/bin/python3";
            return;
        }
        // Wait up to 30 s for "PORT n".
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Short polls of 200 ms let the deadline be checked even if nothing arrives. The text may
        // come in pieces, so reading goes on until a line break is there.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&ready, 1, 200) != 1)
                continue;
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // 0 means that the child closed its output, usually because it ended; waiting longer
            // would bring nothing.
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            problem = "the SMTP test server did not start (is python3-aiosmtpd installed for /usr/bin/python3?)";
            return;
        }
        // Skips the five characters of "PORT "; atol stops at the line break, so "PORT 40123\n"
        // gives 40123.
        port = std::atol(line.c_str() + 5);
    }

    // Signals the child, waits for its end, and only then deletes the folder, as a running server
    // could still write into it. The fields are reset, so a second call, or one on a server that
    // was not started, does no harm.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (stdinfd >= 0) {
            ::close(stdinfd);
            stdinfd = -1;
        }
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Reads a counter file that the server keeps in its folder. A missing file counts as 0, the
    // normal state right after the folder was emptied.
    int count(const char *name) const {
        const std::string text = readFile(folder / name);
        return text.empty() ? 0 : std::atoi(text.c_str());
    }

    // Deletes the contents but keeps the folder, which the running server goes on using. The
    // counter files go as well, so counts begin at 0 for each test.
    void empty() const {
        for (const auto &entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
    }

    // The messages in the order the server took them. Its numbering goes on across tests; SetUp
    // empties the folder, so only this test's messages are there.
    std::vector<Received> received() const {
        std::vector<int> numbers;
        for (const auto &entry : fs::directory_iterator(folder)) {
            // A message is a group of files with the same number: .env, .eml, .body and .subject.
            // The .env file stands for the group, so each message is listed once.
            if (entry.path().extension() == ".env")
                numbers.push_back(std::atoi(entry.path().stem().c_str()));
        }
        // Directory order is unspecified. Sorting numbers rather than names puts 10 after 9.
        std::sort(numbers.begin(), numbers.end());
        std::vector<Received> messages;
        for (const int n : numbers) {
            const fs::path base = folder / std::to_string(n);
            Received message;
            std::istringstream env(readFile(base.string() + ".env"));
            // One entry per line, with a five-character prefix cut off. rcpt may occur several
            // times and is collected; the word tls stands alone.
            for (std::string line; std::getline(env, line);) {
                if (line.rfind("from ", 0) == 0)
                    message.from = line.substr(5);
                else if (line.rfind("rcpt ", 0) == 0)
                    message.rcpt.push_back(line.substr(5));
                else if (line.rfind("auth ", 0) == 0)
                    message.auth = line.substr(5);
                else if (line == "tls")
                    message.tls = true;
            }
            message.raw = readFile(base.string() + ".eml");
            message.body = readFile(base.string() + ".body");
            message.subject = readFile(base.string() + ".subject");
            messages.push_back(std::move(message));
        }
        return messages;
    }
};

// The aiosmtpd server of smtp_server.py, one for the whole suite.
class MailDelivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server.start("plain");
        s_folder = s_server.folder;
        s_port = s_server.port;
        s_problem = s_server.problem;
    }

    static void TearDownTestSuite() { s_server.stop(); }

    // Stops a test with the reason if the server did not start, then empties the folder. Tests
    // that loop over cases call it again, since otherwise the mail of the case before would still
    // be counted.
    void SetUp() override {
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        ASSERT_GT(s_port, 0);
        for (const auto &entry : fs::directory_iterator(s_folder))
            fs::remove_all(entry.path());
    }

    static std::string send(const Tmailsetting &settings) { return sendmail(settings, quick(s_port)); }

    static int connections() { return s_server.count("connections"); }

    static std::vector<Received> received() { return s_server.received(); }

    // Static, because the framework makes a new fixture object for each test while the server must
    // outlive them all.
    static inline SmtpServerProcess s_server;
    static inline fs::path s_folder;
    static inline long s_port = 0;
    static inline std::string s_problem;
};

TEST_F(MailDelivery, WithAndWithoutLogin) {
    struct Case {
        const char *name;
        bool authentication;
        std::string auth;
    };
    const Case cases[] = {
        {"no login", false, ""},
        {"AUTH LOGIN, although the server offers PLAIN too", true, "LOGIN " + testUser},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(send(baseSettings(c.authentication)), "Successfully delivered");
        const auto messages = received();
        // Has to stop the test here, since the first message is read below.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].from, "monitor@example.test");
        EXPECT_EQ(messages[0].rcpt, (Lines{"admin@example.test"}));
        EXPECT_EQ(messages[0].auth, c.auth);
        EXPECT_EQ(messages[0].subject, "Tarnvik report");
        // The text in the settings has no break at its end; the message gets one.
        EXPECT_EQ(bodyof(messages[0].raw), "line one\r\nline two\r\n");
        const Lines head = headerlines(messages[0].raw);
        for (const char *name : {"Date: ", "Message-ID: ", "From: ", "To: ", "Subject: ", "MIME-Version: ",
                                 "Content-Type: ", "Content-Transfer-Encoding: "}) {
            SCOPED_TRACE(name);
            // Exactly one: neither missing nor added a second time on the way.
            EXPECT_EQ(countstarting(head, name), 1);
        }
    }
}

TEST_F(MailDelivery, WorkedExampleArrivesAsThreeBodyLines) {
    Tmailsetting settings = baseSettings(true);
    settings.sendsetting = "all";
    // Must not arrive: under "all" the report takes its place before the copy is sent.
    settings.emailtext = "replaced";
    const auto result =
        runCloseReport(settings, {answeredRow, timedOutRow}, [](Tmailsetting copy) { return send(copy); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "Successfully delivered");
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    // Each report line ends in its own CR, which together with the LF added here is the CR LF on
    // the wire. The quote and comma between the texts open the second line, and the last quote
    // stands alone on the third.
    const std::string expected = "\"" + answeredLine + "\n" + "\",\"" + timedOutLine + "\n" + "\"\r\n";
    EXPECT_EQ(bodyof(messages[0].raw), expected);
    // The text is plain ASCII and goes as 7bit, so the decoded body equals the raw one.
    EXPECT_EQ(messages[0].body, expected);
}

TEST_F(MailDelivery, TwoRecipients) {
    struct Case {
        const char *name;
        std::string sendto;
        std::string toHeader;
    };
    // However the setting is spaced, the header joins the pieces with a comma and one blank, while
    // the envelope gets bare addresses.
    const Case cases[] = {
        {"comma and blank, one with a name", "first@example.test, Second One <second@example.test>",
         "To: first@example.test, Second One <second@example.test>"},
        {"tabs around, empty piece at the end", "\tfirst@example.test\t,second@example.test,",
         "To: first@example.test, second@example.test"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Tmailsetting settings = baseSettings(false);
        settings.sendto = c.sendto;
        EXPECT_EQ(send(settings), "Successfully delivered");
        const auto messages = received();
        // One message with two recipients, not one message for each.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rcpt, (Lines{"first@example.test", "second@example.test"}));
        const Lines head = headerlines(messages[0].raw);
        EXPECT_NE(std::find(head.begin(), head.end(), c.toHeader), head.end());
    }
}

TEST_F(MailDelivery, WrongPasswordIsAFailure) {
    Tmailsetting settings = baseSettings(true);
    settings.option2 = encodebase64("wrong");
    const std::string result = send(settings);
    EXPECT_NE(result, "Successfully delivered");
    // The server's refusal is quoted.
    EXPECT_NE(result.find("535"), std::string::npos) << result;
    EXPECT_TRUE(received().empty());
}

TEST_F(MailDelivery, SubjectCannotAddAHeader) {
    Tmailsetting settings = baseSettings(false);
    settings.subject = "Hi\r\nBcc: victim@x";
    settings.sendfrom = "monitor@example.test";
    EXPECT_EQ(send(settings), "Successfully delivered");
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    const Lines head = headerlines(messages[0].raw);
    // The word itself is still in the message, inside the subject, so what counts is whether a
    // line starts with it.
    EXPECT_EQ(countstarting(head, "Bcc:"), 0);
    EXPECT_EQ(countstarting(head, "Subject:"), 1);
    EXPECT_EQ(messages[0].subject, "HiBcc: victim@x");
    // The address in the subject must not become a recipient either.
    EXPECT_EQ(messages[0].rcpt, (Lines{"admin@example.test"}));
}

TEST_F(MailDelivery, BodyLinesArriveIntact) {
    struct Case {
        const char *name;
        std::string emailtext;
        std::string body; // as decoded by the server's mail parser
        std::string encoding;
    };
    // Well over the 998 bytes of an SMTP line, so this text can arrive whole only through an
    // encoding with soft breaks.
    const std::string longLine(3000, 'L');
    // In SMTP a line with a single dot ends the message, so leading dots are doubled for the
    // transfer and restored by the server. A slip in that would cut "before\r\n.\r\nafter" at the
    // dot or leave an extra dot in the body. The last case has its dot at a line start only after
    // encoding. An empty text gives an empty body, without a break.
    const Case cases[] = {
        {"a lone dot line", "before\r\n.\r\nafter", "before\r\n.\r\nafter\r\n", "7bit"},
        {"dots at line starts", ".\n..\n.x", ".\r\n..\r\n.x\r\n", "7bit"},
        {"only a dot", ".", ".\r\n", "7bit"},
        {"empty text", "", "", "7bit"},
        {"blanks at line ends", "a  \r\nb\t", "a  \r\nb\t\r\n", "7bit"},
        {"UTF-8 text",
         "Gr\xc3\xbc\xc3\x9f"
         "e\r\n\xe2\x82\xac 5",
         "Gr\xc3\xbc\xc3\x9f"
         "e\r\n\xe2\x82\xac 5\r\n",
         "quoted-printable"},
        {"a line longer than SMTP allows", longLine + "\r\nend", longLine + "\r\nend\r\n", "quoted-printable"},
        {"a dot first on an encoded line", "\xc3\xa4" + std::string(69, 'x') + ".=.",
         "\xc3\xa4" + std::string(69, 'x') + ".=.\r\n", "quoted-printable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Tmailsetting settings = baseSettings(false);
        settings.emailtext = c.emailtext;
        EXPECT_EQ(send(settings), "Successfully delivered");
        const auto messages = received();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].body, c.body);
        EXPECT_EQ(countstarting(headerlines(messages[0].raw), "Content-Transfer-Encoding: " + c.encoding), 1);
        // Under quoted-printable the raw body holds the encoded form, so there only the decoded
        // body can be compared.
        if (c.encoding == "7bit") {
            EXPECT_EQ(bodyof(messages[0].raw), c.body);
        }
    }
}

TEST_F(MailDelivery, NonAsciiSubjectArrivesDecoded) {
    Tmailsetting settings = baseSettings(false);
    // 103 bytes in UTF-8. At 45 bytes for each encoded word that takes at least three, so the
    // server's parser must also join them without a gap.
    settings.subject = "Bericht f\xc3\xbcr K\xc3\xb6ln " + std::string(80, 'x') + " \xe2\x82\xac";
    EXPECT_EQ(send(settings), "Successfully delivered");
    const auto messages = received();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].subject, settings.subject);
}

TEST_F(MailDelivery, EmptyFieldsMakeNoConnection) {
    Tmailsetting settings = baseSettings(true);
    settings.sendto.clear();
    EXPECT_EQ(send(settings), "sendto address is empty");
    // No connection means no counter file, which reads as 0.
    EXPECT_EQ(connections(), 0);
    // A delivery that does go out is counted.
    EXPECT_EQ(send(baseSettings(true)), "Successfully delivered");
    EXPECT_EQ(connections(), 1);
}

// ---------------------------------------------------------------------------------------------
// Encryption, the login rule and the reply limit, against servers made for each case: one that
// offers STARTTLS (with a certificate made here) and the login only after it, one that offers
// no login, and one that takes the message text and never answers it.

class MailSecurity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_certfolder = fs::temp_directory_path() / ("tarnvik-mail-cert-" + std::to_string(::getpid()));
        fs::create_directories(s_certfolder);
        const std::string cert = (s_certfolder / "cert.pem").string();
        const std::string key = (s_certfolder / "key.pem").string();
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    key + "' -out '" + cert + "' >/dev/null 2>&1";
        // Without a certificate no server is started. SetUp then fails each test with this text,
        // and the teardown can still call stop() on the unstarted servers.
        if (std::system(command.c_str()) != 0) {
            s_problem = "openssl could not make a certificate";
            return;
        }
        s_tls.start("tls", {"--tls", cert, key});
        s_plain.start("plainsec");
        s_nologin.start("nologin", {"--no-login"});
        s_stall.start("stall", {"--stall-after-data"});
        // If several servers fail, the last text is kept; one is enough to stop the tests.
        for (const SmtpServerProcess *server : {&s_tls, &s_plain, &s_nologin, &s_stall})
            if (!server->problem.empty())
                s_problem = server->problem;
    }

    static void TearDownTestSuite() {
        for (SmtpServerProcess *server : {&s_tls, &s_plain, &s_nologin, &s_stall})
            server->stop();
        // Comes after the servers have stopped, as one of them was given these files.
        fs::remove_all(s_certfolder);
    }

    void SetUp() override {
        ASSERT_TRUE(s_problem.empty()) << s_problem;
        for (const SmtpServerProcess *server : {&s_tls, &s_plain, &s_nologin, &s_stall})
            server->empty();
    }

    static SmtpTransport transportFor(const SmtpServerProcess &server) {
        SmtpTransport transport = quick(server.port);
        // The certificate is self-signed, so it serves as its own authority. It is set for the
        // plain servers too, which offer no encryption and so do not need it.
        transport.caFile = (s_certfolder / "cert.pem").string();
        return transport;
    }

    static inline fs::path s_certfolder;
    static inline SmtpServerProcess s_tls, s_plain, s_nologin, s_stall;
    static inline std::string s_problem;
};

TEST_F(MailSecurity, StartTlsWheneverOfferedAndRequiredOnlyWhenSet) {
    struct Case {
        const char *name;
        SmtpServerProcess *server;
        bool authentication;
        bool require;
        bool delivered;
        bool tls;
    };
    // The columns after the server are login, encryption required, mail delivered and mail sent
    // over TLS. TLS is used whenever the server offers it, even if the setting does not ask for
    // it; the setting matters only where there is no offer, and then stops the mail.
    const Case cases[] = {
        {"plain server, login, encryption not required", &s_plain, true, false, true, false},
        {"plain server, no login, encryption not required", &s_plain, false, false, true, false},
        {"plain server, encryption required", &s_plain, true, true, false, false},
        {"STARTTLS server, login after TLS", &s_tls, true, false, true, true},
        {"STARTTLS server, no login", &s_tls, false, false, true, true},
        {"STARTTLS server, encryption required", &s_tls, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Tmailsetting settings = baseSettings(c.authentication);
        settings.requireEncryption = c.require;
        const std::string result = sendmail(settings, transportFor(*c.server));
        const auto messages = c.server->received();
        if (!c.delivered) {
            EXPECT_EQ(result, "The SMTP server offers no encryption (STARTTLS); the mail was not sent");
            EXPECT_TRUE(messages.empty());
            // The refusal must come before the mail exchange begins, not after the server has seen
            // a sender.
            EXPECT_EQ(c.server->count("mailcommands"), 0);
            continue;
        }
        EXPECT_EQ(result, "Successfully delivered");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].tls, c.tls);
        // On the STARTTLS server the login is offered only after encryption, so a recorded login
        // also shows the order of the two steps.
        EXPECT_EQ(messages[0].auth, c.authentication ? "LOGIN " + testUser : "");
        EXPECT_EQ(bodyof(messages[0].raw), "line one\r\nline two\r\n");
    }
}

// A certificate that cannot be trusted stops the delivery rather than fall back to plain text.
TEST_F(MailSecurity, UntrustedCertificateSendsNothing) {
    // Built from quick() rather than transportFor(), to put another file in place of the matching
    // certificate.
    SmtpTransport transport = quick(s_tls.port);
    transport.caFile = (s_certfolder / "key.pem").string(); // no certificate in it
    const std::string result = sendmail(baseSettings(true), transport);
    // The exact words are left open; that it fails and that nothing arrives is what counts.
    EXPECT_NE(result, "Successfully delivered");
    EXPECT_TRUE(s_tls.received().empty());
    EXPECT_EQ(s_tls.count("mailcommands"), 0);
}

// With authentication on, a server that offers no login gets nothing: no sender, no recipient,
// no text; without it the same server takes the mail.
TEST_F(MailSecurity, NoLoginOfferedSendsNothing) {
    EXPECT_EQ(sendmail(baseSettings(true), transportFor(s_nologin)), noLoginOfferedText);
    // One connection shows that the decision was made on the server's own offer, not from the
    // settings alone.
    EXPECT_EQ(s_nologin.count("connections"), 1);
    EXPECT_EQ(s_nologin.count("mailcommands"), 0);
    EXPECT_TRUE(s_nologin.received().empty());

    EXPECT_EQ(sendmail(baseSettings(false), transportFor(s_nologin)), "Successfully delivered");
    // The folder was not emptied in between, so exactly one message also confirms that the first
    // attempt left none.
    EXPECT_EQ(s_nologin.received().size(), 1u);
}

// A server that takes the text and never answers it is given up at the reply limit, well before
// the limit of the whole exchange.
TEST_F(MailSecurity, UnansweredTextEndsAtTheReplyLimit) {
    SmtpTransport transport = transportFor(s_stall);
    // The two limits lie far apart, 3 s against 30 s, so the time taken tells which of them ended
    // the wait.
    transport.replyTimeout = 3s;
    transport.totalTimeout = 30000ms;
    // A steady clock, so that a change of the system time cannot upset the measurement.
    const auto start = std::chrono::steady_clock::now();
    const std::string result = sendmail(baseSettings(false), transport);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, "The SMTP server did not answer within 3 s");
    // The exchange did get as far as the mail commands, so the wait that ended was not the one for
    // the greeting.
    EXPECT_EQ(s_stall.count("mailcommands"), 1);
    // Waiting once more for the reply to QUIT would make it twice the limit.
    EXPECT_LT(took, 5s) << "the wait went on past the reply limit";
}

} // namespace
