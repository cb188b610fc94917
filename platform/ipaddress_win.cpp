#include "platform/ipaddress.h"

#include "platform/icmp_socket.h"
#include "platform/wintext.h"

#include <cstdlib>
#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, whose types it uses.
#include <iphlpapi.h>

namespace platform {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > 46 + 256)
        return std::nullopt;
    std::string whole(text);
    if (whole.find(':') == std::string::npos) {
        // Read as every IPv4 entry is read; all ones is what that reading refuses.
        const std::uint32_t v4 = parseIpv4(whole);
        if (v4 == 0xffffffffu)
            return std::nullopt;
        return fromV4(v4);
    }
    std::uint32_t scope = 0;
    if (const auto percent = whole.find('%'); percent != std::string::npos) {
        const std::string zone = whole.substr(percent + 1);
        whole.resize(percent);
        if (zone.empty())
            return std::nullopt;
        // A zone is an interface's index; Windows also knows interfaces by their names.
        char *end = nullptr;
        const unsigned long index = std::strtoul(zone.c_str(), &end, 10);
        if (*end == '\0' && index != 0 && index <= 0xffffffffUL)
            scope = static_cast<std::uint32_t>(index);
        else
            scope = ::if_nametoindex(zone.c_str());
        if (scope == 0)
            return std::nullopt;
    }
    win::startWinsock();
    in6_addr v6{};
    if (::inet_pton(AF_INET6, whole.c_str(), &v6) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    return fromV6(bytes, scope);
}

std::string IpAddress::text() const {
    if (m_family == Family::v4)
        return std::to_string(m_bytes[0]) + '.' + std::to_string(m_bytes[1]) + '.' + std::to_string(m_bytes[2]) + '.' +
               std::to_string(m_bytes[3]);
    if (m_family != Family::v6)
        return {};
    // The RFC 5952 form written here rather than by the system, whose forms differ between
    // versions: lower case, no leading zeros, the longest run of two or more zero groups (the
    // first of equal runs) as "::", and the IPv4-mapped form for ::ffff:0:0/96.
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<std::uint16_t>(m_bytes[2 * i] << 8 | m_bytes[2 * i + 1]);
    const bool mapped =
        groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xffff;
    const int count = mapped ? 6 : 8;
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < count;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < count && groups[j] == 0)
            ++j;
        if (j - i > bestLength && j - i >= 2) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string result;
    char hex[8];
    for (int i = 0; i < count; ++i) {
        if (i == bestStart) {
            result += "::";
            i += bestLength - 1;
            continue;
        }
        if (!result.empty() && result.back() != ':')
            result += ':';
        std::snprintf(hex, sizeof hex, "%x", groups[i]);
        result += hex;
    }
    if (mapped) {
        if (result.back() != ':')
            result += ':';
        result += std::to_string(m_bytes[12]) + '.' + std::to_string(m_bytes[13]) + '.' + std::to_string(m_bytes[14]) +
                  '.' + std::to_string(m_bytes[15]);
    }
    if (m_scope != 0) {
        char name[IF_MAX_STRING_SIZE + 1] = {};
        result += '%';
        result += ::if_indextoname(m_scope, name) ? std::string(name) : std::to_string(m_scope);
    }
    return result;
}

} // namespace platform
