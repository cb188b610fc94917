#include "engine/resolve.h"

#include "engine/global_unit.h"
#include "engine/nameresolver.h"
#include "platform/icmp_socket.h"
#include "platform/resolver.h"
#include "platform/text.h"

#include <string_view>

namespace {

// The host part of a name entry: upper case, without a web scheme, a path or a port.
std::string hostPart(const std::string &entry) {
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
bool isImpossible(const std::string &name) {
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
    if (resolveDotted(entry, result))
        return;
    tipdata resolved;

    const std::string name = hostPart(entry);
    if (isImpossible(name)) {
        resolved.status = -1;
        resolved.errorcode = platform::nameNotFoundCode();
        result = resolved;
        return;
    }
    const platform::NameLookup lookup = platform::lookupIPv4(name);
    if (lookup.errorcode != 0) {
        resolved.status = -1;
        resolved.errorcode = lookup.errorcode;
        result = resolved;
        return;
    }
    resolved.ip = lookup.dotted;
    resolved.addr = platform::parseIpv4(resolved.ip);
    resolved.hostname = lookup.canonical;
    // The resolver reports no alias list; a name that led to another canonical name is its alias.
    if (!platform::equalsIgnoringCase(resolved.hostname, name))
        resolved.alias = name;
    result = resolved;
}
