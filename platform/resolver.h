#pragma once

// Looking a host name up in the system's resolver.

#include "platform/ipaddress.h"

#include <string>
#include <vector>

namespace platform {

struct NameLookup {
    int errorcode = 0;                // 0 on success; the resolver's code (or errno for a system error)
    std::vector<IpAddress> addresses; // in the system's order (RFC 6724), each once
    std::string canonical;            // the canonical name, or the name asked for when none is given
};

// Blocks until the system's resolver answers; safe from any thread. `family` none asks for
// both families; v4 or v6 for that one alone.
NameLookup lookupAddresses(const std::string &name, IpAddress::Family family = IpAddress::Family::none);

// The code a lookup gives for a name that does not exist.
int nameNotFoundCode();

} // namespace platform
