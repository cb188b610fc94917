#include "engine/addressfile.h"

#include "platform/text.h"

#include <algorithm>

namespace {

// Calls `each` with every line of `text`, without its end: CR LF is one line end, a lone CR
// or LF is one too.
template <typename Each> void forEachLine(std::string_view text, Each each) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = text.size();
        each(text.substr(begin, end - begin));
        begin = end + 1;
        if (end < text.size() && text[end] == '\r' && begin < text.size() && text[begin] == '\n')
            ++begin;
    }
}

// The entries `parse` finds in the file at `path`, read whole up to maximumAddressFile bytes.
std::vector<std::string> readEntries(const std::string &path, bool &ok, std::string *refusal,
                                     std::vector<std::string> (*parse)(std::string_view)) {
    const platform::ReadResult read = platform::readWholeFile(path, maximumAddressFile);
    ok = read.status == platform::ReadStatus::ok;
    if (refusal && read.status == platform::ReadStatus::tooLarge)
        *refusal = read.result.what();
    return ok ? parse(read.content) : std::vector<std::string>{};
}

} // namespace

std::vector<std::string> addressEntries(std::string_view text) {
    std::vector<std::string> entries;
    forEachLine(text, [&](std::string_view line) {
        if (line.size() > maximumAddressLine) {
            // Too long to be an entry: skipped, as a file of some other kind would be.
        } else if (const auto mark = line.find('_'); mark != std::string_view::npos && mark > 0)
            entries.emplace_back(line.substr(0, mark));
    });
    return entries;
}

std::vector<std::string> readAddressFile(const std::string &path, bool &ok, std::string *refusal) {
    return readEntries(path, ok, refusal, addressEntries);
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    return platform::trimmed(text, platform::horizontalSpace);
}

} // namespace

namespace {

// The host a plain list's line gives: blanks around it trimmed, nothing for an empty line or a
// comment line, and a "#" after a blank starting a comment.
std::string_view plainEntry(std::string_view line) {
    line = trimmed(line);
    if (line.empty() || line.front() == '#')
        return {};
    for (std::size_t i = 1; i < line.size(); ++i)
        if (line[i] == '#' && isBlank(line[i - 1]))
            return trimmed(line.substr(0, i));
    return line;
}

} // namespace

std::vector<std::string> hostListEntries(std::string_view text) {
    // Only what would be an entry decides: a "_" in a comment does not make an address file.
    bool addressFile = false;
    forEachLine(text, [&](std::string_view line) {
        addressFile = addressFile || plainEntry(line).find('_') != std::string_view::npos;
    });
    if (addressFile)
        return addressEntries(text);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string> entries;
    forEachLine(text, [&](std::string_view line) {
        if (const std::string_view entry = plainEntry(line); !entry.empty())
            entries.emplace_back(entry);
    });
    return entries;
}

std::vector<std::string> readHostList(const std::string &path, bool &ok, std::string *refusal) {
    return readEntries(path, ok, refusal, hostListEntries);
}

std::string addressLogLine(const std::string &caption, const std::string &ttl, const std::string &time,
                           const std::string &bytes) {
    std::string line;
    line.reserve(caption.size() + ttl.size() + time.size() + bytes.size() + 24);
    line += caption;
    line += "_   ";
    line += "TTL ";
    line += ttl;
    line += ' ';
    line += "Timeout ";
    line += time;
    line += "  ";
    line += bytes;
    line += "  ";
    line += '\r';
    return line;
}

platform::FileResult writeAddressLog(const std::string &path, const std::vector<std::string> &lines) {
    return platform::replaceFile(path, platform::crlfLines(lines));
}

std::optional<std::string> ipPrefixOf(const std::string &startText) {
    const auto dot = startText.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    return startText.substr(0, dot + 1);
}

namespace {

// Any value beyond these bounds behaves like the bound itself in a group, so long digit runs
// saturate instead of overflowing.
constexpr long long saturation = 1'000'000'000;

std::optional<long long> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), saturation);
    }
    return negative ? -value : value;
}

std::string_view withoutPrefix(const std::string &text, std::size_t n) {
    return n >= text.size() ? std::string_view{} : std::string_view(text).substr(n);
}

} // namespace

std::vector<std::string> expandGroup(const std::string &prefix, const std::string &startText,
                                     const std::string &endText, bool &ok) {
    // A field that does not begin with the prefix names another network: cutting the prefix's
    // length off it would give addresses the user never asked for, so it counts as unknown.
    if (!startText.starts_with(prefix) || !endText.starts_with(prefix)) {
        ok = false;
        return {};
    }
    const auto start = wholeNumber(withoutPrefix(startText, prefix.size()));
    const auto end = wholeNumber(withoutPrefix(endText, prefix.size()));
    ok = start && end;
    if (!ok)
        return {};
    long long first = *start;
    long long last = *end;
    if (last < first)
        std::swap(first, last);
    last = std::min(last, 255LL);
    first = std::max(first, 1LL);
    std::vector<std::string> rows;
    for (long long k = first; k <= last; ++k)
        rows.push_back(prefix + std::to_string(k));
    return rows;
}
