#pragma once

// An IP address of either family, as the ICMP sockets take and report it. Held in network
// byte order; no system type appears here, so the core and every back end share it.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class IpAddress {
public:
    enum class Family : std::uint8_t { none, v4, v6 };

    IpAddress() = default;
    // An IPv4 address in network byte order, as it lies in a datagram's header.
    static IpAddress fromV4(std::uint32_t networkOrder);
    // An IPv6 address's 16 bytes, with the interface index of a link-local zone (0: none).
    static IpAddress fromV6(const std::array<std::uint8_t, 16> &bytes, std::uint32_t scope = 0);
    // A literal: dotted IPv4 ("127.0.0.1"), or IPv6 in any valid form with an optional zone
    // ("fe80::1%eth0"). Nothing for anything else, host names included.
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return m_family; }
    bool isV4() const { return m_family == Family::v4; }
    bool isV6() const { return m_family == Family::v6; }
    // The IPv4 address in network byte order; 0 for any other family.
    std::uint32_t v4() const;
    const std::array<std::uint8_t, 16> &bytes() const { return m_bytes; }
    std::uint32_t scope() const { return m_scope; }
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it holds; any other
    // address as it is.
    IpAddress unmapped() const;

    // Dotted IPv4, or IPv6 in its canonical form (RFC 5952) with "%zone" when scoped; empty for
    // no address.
    std::string text() const;

    friend bool operator==(const IpAddress &, const IpAddress &) = default;
    friend std::strong_ordering operator<=>(const IpAddress &, const IpAddress &) = default;

private:
    Family m_family = Family::none;
    std::array<std::uint8_t, 16> m_bytes{}; // IPv4 in the first four
    std::uint32_t m_scope = 0;
};

// The source or the destination of a datagram as the ICMP sockets hand it up: behind an IPv4
// header, or the 40-byte IPv6 header laid in front of an ICMPv6 message. No address when the
// datagram is too short for its header.
IpAddress datagramSource(const unsigned char *datagram, int length);
IpAddress datagramDestination(const unsigned char *datagram, int length);

} // namespace platform
