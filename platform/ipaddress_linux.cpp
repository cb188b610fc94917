/*
 * Converts addresses between text and the stored network-order bytes with the system's own calls.
 * A colon decides the family when reading: text without one goes to parseIpv4, the rest to
 * inet_pton once its zone is cut off. Writing goes the other way and puts the zone back, by
 * interface name where there is one.
 */
#include "platform/ipaddress.h"

#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE)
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
        // inet_pton takes no zone: "fe80::1%eth0" leaves "fe80::1" here and "eth0" in zone.
        whole.resize(percent);
        if (zone.empty())
            return std::nullopt;
        // Names come first, so an interface named "3" wins over index 3.
        scope = ::if_nametoindex(zone.c_str());
        if (scope == 0) {
            // A zone may also be given by its index.
            char *end = nullptr;
            const unsigned long index = std::strtoul(zone.c_str(), &end, 10);
            // The whole zone must be a number: "3x" stops at the x. The upper bound keeps the cast
            // below from cutting off bits where unsigned long has 64.
            if (*end != '\0' || index == 0 || index > 0xffffffffUL)
                return std::nullopt;
            scope = static_cast<std::uint32_t>(index);
        }
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, whole.c_str(), &v6) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6, 16);
    return fromV6(bytes, scope);
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (m_family == Family::v4) {
        in_addr v4{};
        std::memcpy(&v4, m_bytes.data(), 4);
        return ::inet_ntop(AF_INET, &v4, buffer, sizeof buffer) ? buffer : std::string();
    }
    if (m_family != Family::v6)
        return {};
    in6_addr v6{};
    std::memcpy(&v6, m_bytes.data(), 16);
    // glibc writes the RFC 5952 form: lower case, the longest run of zero groups shortened.
    std::string result = ::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) ? buffer : std::string();
    // An index without an interface is written as its number, which parse also accepts.
    if (m_scope != 0 && !result.empty()) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += ::if_indextoname(m_scope, name) ? std::string(name) : std::to_string(m_scope);
    }
    return result;
}

} // namespace platform
