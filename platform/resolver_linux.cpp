/*
 * Turns one blocking getaddrinfo call into a NameLookup. The requested family becomes a hint, and
 * the answer list is copied into IpAddress values without duplicates before it is freed.
 */
#include "platform/resolver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

NameLookup lookupAddresses(const std::string &name, IpAddress::Family family) {
    NameLookup lookup;
    addrinfo hints{};
    hints.ai_family = family == IpAddress::Family::v4   ? AF_INET
                      : family == IpAddress::Family::v6 ? AF_INET6
                                                        : AF_UNSPEC;
    // With no socket type given, getaddrinfo may repeat each address once per type; naming one
    // avoids that.
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *answer = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
        // EAI_SYSTEM only says that errno holds the cause, so errno is read before any other call
        // can change it.
        lookup.errorcode = rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
        if (answer)
            ::freeaddrinfo(answer);
        return lookup;
    }
    for (const addrinfo *a = answer; a; a = a->ai_next) {
        IpAddress address;
        if (a->ai_family == AF_INET) {
            std::uint32_t v4 = 0;
            std::memcpy(&v4, &reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr, 4);
            address = IpAddress::fromV4(v4);
        } else if (a->ai_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &v6->sin6_addr, 16);
            // The scope id tells apart equal link-local addresses on different interfaces.
            address = IpAddress::fromV6(bytes, v6->sin6_scope_id);
        } else {
            continue;
        }
        if (std::find(lookup.addresses.begin(), lookup.addresses.end(), address) == lookup.addresses.end())
            lookup.addresses.push_back(address);
    }
    // getaddrinfo sets the canonical name in the first entry only.
    lookup.canonical = answer->ai_canonname ? answer->ai_canonname : name;
    ::freeaddrinfo(answer);
    // An answer holding only other families also counts as not found.
    if (lookup.addresses.empty())
        lookup.errorcode = EAI_NONAME;
    return lookup;
}

int nameNotFoundCode() {
    return EAI_NONAME;
}

} // namespace platform
