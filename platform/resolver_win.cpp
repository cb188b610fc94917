#include "platform/resolver.h"

#include "platform/wintext.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

NameLookup lookupAddresses(const std::string &name, IpAddress::Family family) {
    NameLookup lookup;
    if (!win::startWinsock()) {
        lookup.errorcode = WSANOTINITIALISED;
        return lookup;
    }
    ADDRINFOW hints{};
    hints.ai_family = family == IpAddress::Family::v4   ? AF_INET
                      : family == IpAddress::Family::v6 ? AF_INET6
                                                        : AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    ADDRINFOW *answer = nullptr;
    // The wide call: names are UTF-8 here, and the narrow one reads the ANSI code page.
    const int rc = ::GetAddrInfoW(win::wide(name).c_str(), nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
        lookup.errorcode = rc != 0 ? rc : WSAHOST_NOT_FOUND;
        if (answer)
            ::FreeAddrInfoW(answer);
        return lookup;
    }
    for (const ADDRINFOW *a = answer; a; a = a->ai_next) {
        IpAddress address;
        if (a->ai_family == AF_INET) {
            std::uint32_t v4 = 0;
            std::memcpy(&v4, &reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr, 4);
            address = IpAddress::fromV4(v4);
        } else if (a->ai_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &v6->sin6_addr, 16);
            address = IpAddress::fromV6(bytes, v6->sin6_scope_id);
        } else {
            continue;
        }
        if (std::find(lookup.addresses.begin(), lookup.addresses.end(), address) == lookup.addresses.end())
            lookup.addresses.push_back(address);
    }
    lookup.canonical = answer->ai_canonname ? win::narrow(answer->ai_canonname) : name;
    ::FreeAddrInfoW(answer);
    // This back end pings IPv4 only (the ICMP service is not used for IPv6 here): without a
    // chosen family, a name's IPv4 addresses come first, each family in the system's order.
    if (family == IpAddress::Family::none)
        std::stable_partition(lookup.addresses.begin(), lookup.addresses.end(),
                              [](const IpAddress &address) { return address.isV4(); });
    if (lookup.addresses.empty())
        lookup.errorcode = WSAHOST_NOT_FOUND;
    return lookup;
}

int nameNotFoundCode() {
    return WSAHOST_NOT_FOUND;
}

} // namespace platform
