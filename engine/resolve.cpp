#include "engine/resolve.h"

#include "engine/global_unit.h"
#include "engine/nameresolver.h"
#include "platform/icmp_socket.h"
#include "platform/resolver.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <optional>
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

std::atomic<platform::IpAddress::Family> chosenFamily{platform::IpAddress::Family::none};
std::atomic<platform::IpAddress::Family> preferredFamily{platform::IpAddress::Family::none};

// The IPv6 literal an entry holds: the entry itself, or the host of a web address, bracketed or
// not. Case is kept, as a zone names an interface.
std::optional<platform::IpAddress> ipv6Literal(std::string_view entry) {
    if (entry.find(':') == std::string_view::npos)
        return std::nullopt;
    if (const auto whole = platform::IpAddress::parse(entry); whole && whole->isV6())
        return whole;
    for (const std::string_view scheme : {"https://", "http://"})
        if (entry.size() > scheme.size() &&
            platform::equalsIgnoringCase(std::string(entry.substr(0, scheme.size())), std::string(scheme))) {
            entry.remove_prefix(scheme.size());
            break;
        }
    std::string_view host = entry;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = entry.substr(close + 1);
        // After the bracket only a port, a path, or nothing.
        if (!rest.empty() && rest.front() != ':' && rest.front() != '/')
            return std::nullopt;
        host = entry.substr(1, close - 1);
    } else if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        host = entry.substr(0, slash);
    }
    const auto address = platform::IpAddress::parse(host);
    return address && address->isV6() ? address : std::nullopt;
}

void refuse(tipdata &result) {
    tipdata refused;
    refused.status = -1;
    refused.errorcode = platform::nameNotFoundCode();
    result = refused;
}

} // namespace

void setAddressFamily(platform::IpAddress::Family family) {
    chosenFamily.store(family);
}

void setPreferredAddressFamily(platform::IpAddress::Family family) {
    preferredFamily.store(family);
}

platform::IpAddress::Family addressFamily() {
    const platform::IpAddress::Family chosen = chosenFamily.load();
    return chosen != platform::IpAddress::Family::none ? chosen : preferredFamily.load();
}

platform::IpAddress::Family familyNumbered(int family) {
    return family == 4   ? platform::IpAddress::Family::v4
           : family == 6 ? platform::IpAddress::Family::v6
                         : platform::IpAddress::Family::none;
}

bool resolveLiteral(const std::string &entry, tipdata &result) {
    if (entry.empty())
        return false;
    const platform::IpAddress::Family family = addressFamily();
    tipdata resolved;
    resolved.hostname = entry;
    resolved.alias = entry;
    platform::IpAddress address;
    if (entry.find_first_not_of("0123456789.") == std::string::npos) {
        resolved.ip = entry;
        resolved.addr = platform::parseIpv4(entry);
        if (resolved.addr != 0xffffffffu)
            address = platform::IpAddress::fromV4(resolved.addr);
    } else if (const auto literal = ipv6Literal(entry)) {
        address = literal->unmapped();
        resolved.ip = address.text();
        resolved.addr = address.v4();
    } else {
        return false;
    }
    // A literal of the other family than the one chosen is not pinged.
    if (address.family() != platform::IpAddress::Family::none && family != platform::IpAddress::Family::none &&
        address.family() != family) {
        refuse(result);
        return true;
    }
    result = resolved;
    return true;
}

void resolveip(const std::string &entry, tipdata &result) {
    if (entry.empty())
        return;
    std::lock_guard<std::mutex> guard(resolvelock);
    if (resolveLiteral(entry, result))
        return;
    tipdata resolved;

    const std::string name = hostPart(entry);
    if (isImpossible(name)) {
        refuse(result);
        return;
    }
    const platform::IpAddress::Family family = addressFamily();
    const platform::NameLookup lookup = platform::lookupAddresses(name, family);
    if (lookup.errorcode != 0) {
        resolved.status = -1;
        resolved.errorcode = lookup.errorcode;
        result = resolved;
        return;
    }
    // The first address in the system's order (RFC 6724, as /etc/gai.conf may tune it), of the
    // family chosen where one is.
    const platform::IpAddress address = lookup.addresses.front().unmapped();
    resolved.ip = address.text();
    resolved.addr = address.v4();
    resolved.hostname = lookup.canonical;
    // The resolver reports no alias list; a name that led to another canonical name is its alias.
    if (!platform::equalsIgnoringCase(resolved.hostname, name))
        resolved.alias = name;
    result = resolved;
}
