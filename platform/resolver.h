#pragma once

// Looking a host name up in the system's resolver (IPv4 only).

#include <string>

namespace platform {

struct NameLookup {
    int errorcode = 0;     // 0 on success; the resolver's code (or errno for a system error)
    std::string dotted;    // the first address, dotted
    std::string canonical; // the canonical name, or the name asked for when none is given
};

// Blocks until the system's resolver answers; safe from any thread.
NameLookup lookupIPv4(const std::string &name);

// The code a lookup gives for a name that does not exist.
int nameNotFoundCode();

} // namespace platform
