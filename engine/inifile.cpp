#include "engine/inifile.h"

#include "platform/file.h"
#include "platform/text.h"

#include <system_error>

namespace {

bool isblank(char c) {
    return c == ' ' || c == '\t';
}

bool isBlankLine(std::string_view body) {
    for (const char c : body)
        if (!isblank(c))
            return false;
    return true;
}

std::string_view trim(std::string_view text) {
    return platform::trimmed(text, platform::spaceTab);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;
    std::size_t valueAt = 0; // offset of the value in the line, after "="
};

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// What one line holds: a section header "[name]", a key "name=value", or anything else
// (blank lines, comments starting with ";", lines without "=").
Parsed parseLine(std::string_view body, bool firstLine) {
    std::size_t start = 0;
    // Editors may put a UTF-8 mark in front of the first line; it is not part of its name.
    if (firstLine && body.starts_with(byteOrderMark))
        start = byteOrderMark.size();
    while (start < body.size() && isblank(body[start]))
        ++start;
    if (start == body.size() || body[start] == ';')
        return {};
    if (body[start] == '[') {
        const std::size_t close = body.find(']', start + 1);
        if (close == std::string_view::npos)
            return {};
        return {Kind::Section, trim(body.substr(start + 1, close - start - 1)), 0};
    }
    const std::size_t equals = body.find('=', start);
    if (equals == std::string_view::npos)
        return {};
    const std::string_view name = trim(body.substr(start, equals - start));
    if (name.empty())
        return {};
    return {Kind::Key, name, equals + 1};
}

[[noreturn]] void failWith(const platform::FileResult &result) {
    throw std::system_error(result.error, std::generic_category(), result.what());
}

// Whether a value needs quotes to read back as it was written: the reader drops blanks around
// a value and one pair of enclosing quotes.
bool needsQuotes(std::string_view value) {
    if (value.empty())
        return false;
    const auto edge = [](char c) { return isblank(c) || c == '"' || c == '\''; };
    return edge(value.front()) || edge(value.back());
}

} // namespace

std::optional<std::int32_t> parseIniInteger(std::string_view text) {
    std::size_t i = 0;
    int base = 10;
    bool negative = false;
    if (text.starts_with("0x")) {
        base = 16;
        i = 2;
    } else if (text.starts_with('$')) {
        base = 16;
        i = 1;
    } else if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = lower(text[i]);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

IniFile IniFile::fromText(std::string text) {
    IniFile file;
    file.setText(text);
    return file;
}

std::optional<IniFile> IniFile::load(const std::string &path) {
    platform::ReadResult read = platform::readWholeFile(path, maximumIniFile);
    if (read.status == platform::ReadStatus::missing)
        return std::nullopt;
    if (read.status != platform::ReadStatus::ok)
        failWith(read.result);
    return fromText(std::move(read.content));
}

void IniFile::setText(std::string_view text) {
    m_lines.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        m_lines.push_back({std::string(text.substr(start, i - start)), std::string(text.substr(i, length))});
        i += length - 1;
        start = i + 1;
    }
    if (start < text.size())
        m_lines.push_back({std::string(text.substr(start)), {}});
}

std::string IniFile::text() const {
    std::string text;
    for (const Line &line : m_lines) {
        text += line.body;
        text += line.ending;
    }
    return text;
}

std::string IniFile::newline() const {
    for (const Line &line : m_lines)
        if (!line.ending.empty())
            return line.ending;
    return "\r\n";
}

// The first line holding `key` in any section named `section`.
std::optional<std::size_t> IniFile::findKey(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Parsed parsed = parseLine(m_lines[i].body, i == 0);
        if (parsed.kind == Kind::Section)
            inSection = sameName(parsed.name, section);
        else if (inSection && parsed.kind == Kind::Key && sameName(parsed.name, key))
            return i;
    }
    return std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const std::optional<std::size_t> at = findKey(section, key);
    if (!at)
        return std::string(fallback);
    const std::string &body = m_lines[*at].body;
    std::string_view value = std::string_view(body).substr(parseLine(body, *at == 0).valueAt);
    // Values are C strings to the rest of the program: a zero byte ends them.
    value = trim(value.substr(0, value.find('\0')));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, maximumIniValue));
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return findKey(section, key).has_value();
}

void IniFile::removeKey(std::string_view section, std::string_view key) {
    while (const std::optional<std::size_t> at = findKey(section, key)) {
        // A last line without a line end passes its missing end on to the line before it.
        if (m_lines[*at].ending.empty() && *at > 0 && *at + 1 == m_lines.size())
            m_lines[*at - 1].ending.clear();
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*at));
    }
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key, std::int32_t fallback) const {
    return parseIniInteger(readString(section, key, {})).value_or(fallback);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    // A value is one line: what follows a line break would be read back as keys or sections of
    // its own (a second line "[Ping setting]" then "interval=0" would change the interval), and
    // only the first line is ever read back anyway.
    value = value.substr(0, value.find_first_of("\r\n"));
    std::string quoted;
    if (needsQuotes(value)) {
        quoted = "\"" + std::string(value) + "\"";
        value = quoted;
    }
    const std::string ending = newline();
    if (const std::optional<std::size_t> at = findKey(section, key)) {
        // Keep the key as it is spelt and the blanks after "=", replace the rest.
        std::string &body = m_lines[*at].body;
        std::size_t keep = parseLine(body, *at == 0).valueAt;
        while (keep < body.size() && isblank(body[keep]))
            ++keep;
        body.replace(keep, std::string::npos, value);
    } else {
        const std::string keyLine = std::string(key) + "=" + std::string(value);
        // After the last non-blank line of the first section of that name, so that blank
        // lines before the next section stay where they are.
        std::optional<std::size_t> after;
        bool inSection = false;
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const Parsed parsed = parseLine(m_lines[i].body, i == 0);
            if (parsed.kind == Kind::Section) {
                if (after)
                    break;
                inSection = sameName(parsed.name, section);
                if (inSection)
                    after = i;
            } else if (inSection && !isBlankLine(m_lines[i].body)) {
                after = i;
            }
        }
        if (after) {
            if (m_lines[*after].ending.empty())
                m_lines[*after].ending = ending;
            m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*after) + 1, Line{keyLine, ending});
        } else {
            if (!m_lines.empty() && m_lines.back().ending.empty())
                m_lines.back().ending = ending;
            m_lines.push_back({"[" + std::string(section) + "]", ending});
            m_lines.push_back({keyLine, ending});
        }
    }
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::save(const std::string &path) const {
    // The file may hold the mail password: only its owner reads it, whatever it was before.
    const platform::FileResult written = platform::replaceFile(path, text(), {.mode = 0600});
    if (!written)
        failWith(written);
}
