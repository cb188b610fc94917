#include "platform/resolver.h"

#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

NameLookup lookupIPv4(const std::string &name) {
    NameLookup lookup;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *answer = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
        lookup.errorcode = rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
        if (answer)
            ::freeaddrinfo(answer);
        return lookup;
    }
    const auto *address = reinterpret_cast<const sockaddr_in *>(answer->ai_addr);
    unsigned char bytes[4];
    std::memcpy(bytes, &address->sin_addr, 4);
    lookup.dotted = dottedAddress(bytes);
    lookup.canonical = answer->ai_canonname ? answer->ai_canonname : name;
    ::freeaddrinfo(answer);
    return lookup;
}

int nameNotFoundCode() {
    return EAI_NONAME;
}

} // namespace platform
