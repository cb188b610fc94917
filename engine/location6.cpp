#include "engine/location6.h"

#include "platform/file.h"
#include "platform/ipaddress.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr std::size_t headerSize = 194;
constexpr std::size_t nameSize = 18;
constexpr std::size_t recordSize = 34;
// A table many times the size of today's is no table of ours.
constexpr std::size_t largestFile = 256u << 20;

// The number after `label` in the header's text, or -1.
long long headerNumber(std::string_view header, std::string_view label) {
    const auto at = header.find(label);
    if (at == std::string_view::npos)
        return -1;
    const char *begin = header.data() + at + label.size();
    long long value = -1;
    const auto [end, error] = std::from_chars(begin, header.data() + header.size(), value);
    return error == std::errc() && end != begin && *end == '\r' ? value : -1;
}

} // namespace

bool Ipv6LocationTable::read(const unsigned char *bytes, std::size_t size) {
    m_ranges.clear();
    m_names.clear();
    if (size < headerSize)
        return false;
    const std::string_view header(reinterpret_cast<const char *>(bytes), headerSize);
    if (!header.starts_with("Tarnvik IPv6 location table\r\n"))
        return false;
    const long long records = headerNumber(header, "\r\nrecords: ");
    const long long names = headerNumber(header, "\r\nnames: ");
    if (records < 0 || names < 0 || names > 0xffff ||
        static_cast<unsigned long long>(size - headerSize) !=
            static_cast<unsigned long long>(names) * nameSize + static_cast<unsigned long long>(records) * recordSize)
        return false;
    const unsigned char *at = bytes + headerSize;
    m_names.reserve(static_cast<std::size_t>(names));
    for (long long i = 0; i < names; ++i, at += nameSize) {
        // The bytes as stored, as the IPv4 table keeps its texts.
        const auto *end = static_cast<const unsigned char *>(std::memchr(at, 0, nameSize));
        m_names.emplace_back(reinterpret_cast<const char *>(at), end ? static_cast<std::size_t>(end - at) : nameSize);
    }
    m_ranges.reserve(static_cast<std::size_t>(records));
    for (long long i = 0; i < records; ++i, at += recordSize) {
        Range range;
        std::memcpy(range.first.data(), at, 16);
        std::memcpy(range.last.data(), at + 16, 16);
        range.name = static_cast<std::uint16_t>(at[32] << 8 | at[33]);
        // Every range must name a stored location, lie the right way round, and follow the one
        // before without overlapping it: the binary search relies on that.
        if (range.name >= m_names.size() || range.last < range.first ||
            (!m_ranges.empty() && !(m_ranges.back().last < range.first))) {
            m_ranges.clear();
            m_names.clear();
            return false;
        }
        m_ranges.push_back(range);
    }
    return true;
}

const std::string *Ipv6LocationTable::find(const Address &address) const {
    // The last range that starts at or before the address, if it reaches it.
    const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                                        [](const Address &a, const Range &range) { return a < range.first; });
    if (after == m_ranges.begin())
        return nullptr;
    const Range &range = *(after - 1);
    return address <= range.last ? &m_names[range.name] : nullptr;
}

Ipv6LocationTable &ipv6Locations() {
    static Ipv6LocationTable table;
    return table;
}

namespace {

std::string &pendingTable() {
    static std::string path; // the table still to be read; empty once read
    return path;
}

} // namespace

void useaddress6db(const std::string &path) {
    pendingTable() = path;
}

int loadaddress6db(const std::string &path) {
    pendingTable().clear();
    Ipv6LocationTable &table = ipv6Locations();
    table = Ipv6LocationTable();
    platform::SequentialFile file(path);
    const auto size = file.isOpen() ? file.size() : std::nullopt;
    if (!size || *size > largestFile)
        return -1;
    std::vector<unsigned char> bytes(*size);
    if (file.read(bytes.data(), bytes.size()) != static_cast<long long>(bytes.size()))
        return -1;
    return table.read(bytes.data(), bytes.size()) ? static_cast<int>(table.size()) : -1;
}

std::string findlocation6(std::string_view address) {
    if (!pendingTable().empty())
        loadaddress6db(std::string(pendingTable()));
    const Ipv6LocationTable &table = ipv6Locations();
    if (table.empty())
        return "IP column is empty";
    const auto parsed = platform::IpAddress::parse(address);
    if (!parsed || !parsed->isV6())
        return "Unkown IP";
    const std::string *location = table.find(parsed->bytes());
    return location ? *location : "Unkown IP";
}
