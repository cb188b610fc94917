// What IpAddress is without the system: making one and reading its IPv4 value. Parsing and
// writing the text are the back ends' (ipaddress_linux.cpp, ipaddress_win.cpp).

#include "platform/ipaddress.h"

#include <algorithm>
#include <cstring>

namespace platform {

IpAddress IpAddress::fromV4(std::uint32_t networkOrder) {
    IpAddress address;
    address.m_family = Family::v4;
    std::memcpy(address.m_bytes.data(), &networkOrder, 4);
    return address;
}

IpAddress IpAddress::fromV6(const std::array<std::uint8_t, 16> &bytes, std::uint32_t scope) {
    IpAddress address;
    address.m_family = Family::v6;
    address.m_bytes = bytes;
    address.m_scope = scope;
    return address;
}

std::uint32_t IpAddress::v4() const {
    if (m_family != Family::v4)
        return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, m_bytes.data(), 4);
    return value;
}

namespace {

IpAddress datagramAddress(const unsigned char *datagram, int length, int v4Offset, int v6Offset) {
    if (!datagram || length < 20)
        return {};
    // The version is the first byte's high half: 0x45 gives 4, 0x60 gives 6. Whatever is not 6 is
    // read as IPv4.
    if (datagram[0] >> 4 == 6) {
        // The destination is the last field, bytes 24 to 39, so 40 bytes cover either address.
        if (length < 40)
            return {};
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), datagram + v6Offset, 16);
        return IpAddress::fromV6(bytes);
    }
    std::uint32_t v4 = 0;
    std::memcpy(&v4, datagram + v4Offset, 4);
    return IpAddress::fromV4(v4);
}

} // namespace

IpAddress datagramSource(const unsigned char *datagram, int length) {
    return datagramAddress(datagram, length, 12, 8);
}

IpAddress datagramDestination(const unsigned char *datagram, int length) {
    return datagramAddress(datagram, length, 16, 24);
}

IpAddress IpAddress::unmapped() const {
    static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // Only the exact ::ffff:0:0/96 prefix counts. The result is built anew from the last four
    // bytes, so a scope is dropped.
    if (m_family != Family::v6 || !std::equal(mapped.begin(), mapped.end(), m_bytes.begin()))
        return *this;
    std::uint32_t v4 = 0;
    std::memcpy(&v4, m_bytes.data() + 12, 4);
    return fromV4(v4);
}

} // namespace platform
