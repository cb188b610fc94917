#include "platform/resolver.h"

#include "platform/text.h"
#include "platform/wintext.h"

#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

NameLookup lookupIPv4(const std::string &name) {
    NameLookup lookup;
    if (!win::startWinsock()) {
        lookup.errorcode = WSANOTINITIALISED;
        return lookup;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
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
    const auto *address = reinterpret_cast<const sockaddr_in *>(answer->ai_addr);
    unsigned char bytes[4];
    std::memcpy(bytes, &address->sin_addr, 4);
    lookup.dotted = dottedAddress(bytes);
    lookup.canonical = answer->ai_canonname ? win::narrow(answer->ai_canonname) : name;
    ::FreeAddrInfoW(answer);
    return lookup;
}

int nameNotFoundCode() {
    return WSAHOST_NOT_FOUND;
}

} // namespace platform
