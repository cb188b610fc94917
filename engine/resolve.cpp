#include "engine/global_unit.h"
#include "engine/nameresolver.h"
#include "platform/icmp_socket.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>

namespace {

// The host part of a name entry: upper case, without a web scheme, a path or a port.
std::string hostpart(const std::string &entry) {
    std::string name = entry;
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // Only a scheme at the very start is cut; one inside a path or query is part of it.
    for (const std::string_view scheme : {"HTTPS://", "HTTP://"}) {
        if (name.starts_with(scheme)) {
            name.erase(0, scheme.size());
            break;
        }
    }
    if (const auto slash = name.find('/'); slash != std::string::npos)
        name.erase(slash);
    if (const auto colon = name.rfind(':'); colon != std::string::npos && colon + 1 < name.size() &&
                                            name.find_first_not_of("0123456789", colon + 1) == std::string::npos)
        name.erase(colon);
    return name;
}

// Names a resolver can never answer; they are refused without a query.
bool isimpossible(const std::string &name) {
    if (name.empty() || name.size() > 253)
        return true;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

void resolveip(const std::string &entry, tipdata &result) {
    if (entry.empty())
        return;
    std::lock_guard<std::mutex> guard(resolvelock);
    if (resolvedotted(entry, result))
        return;
    tipdata resolved;

    const std::string name = hostpart(entry);
    if (isimpossible(name)) {
        resolved.status = -1;
        resolved.errorcode = EAI_NONAME;
        result = resolved;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *answer = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
        resolved.status = -1;
        resolved.errorcode = rc == EAI_SYSTEM ? errno : rc;
        if (answer)
            ::freeaddrinfo(answer);
        result = resolved;
        return;
    }
    const auto *address = reinterpret_cast<const sockaddr_in *>(answer->ai_addr);
    unsigned char bytes[4];
    std::memcpy(bytes, &address->sin_addr, 4);
    resolved.ip = std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' + std::to_string(bytes[2]) + '.' +
                  std::to_string(bytes[3]);
    resolved.addr = platform::parseipv4(resolved.ip);
    resolved.hostname = answer->ai_canonname ? answer->ai_canonname : name;
    // The resolver reports no alias list; a name that led to another canonical name is its alias.
    if (::strcasecmp(resolved.hostname.c_str(), name.c_str()) != 0)
        resolved.alias = name;
    ::freeaddrinfo(answer);
    result = resolved;
}
