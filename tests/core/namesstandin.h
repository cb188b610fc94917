#pragma once

// A stand-in for the name cache that the monitoring rules ask: dotted entries answer
// themselves, names in `known` answer once they have been asked for (like the cache, a name
// not yet asked for is not known), and other names stay pending.

#include "engine/monitorrules.h"
#include "engine/nameresolver.h"
#include "engine/resolve.h"

#include <map>
#include <set>
#include <string>

namespace testsupport {

struct Names {
    std::map<std::string, NameAnswer> known;
    std::set<std::string> asked;
    MonitorRules::Lookup lookup() {
        return [this](const std::string &entry, bool ask) {
            if (ask)
                asked.insert(entry);
            tipdata dotted;
            if (resolveLiteral(entry, dotted))
                return NameAnswer{NameAnswer::State::Resolved, dotted.ip};
            const auto found = known.find(entry);
            return found == known.end() || !asked.count(entry) ? NameAnswer{} : found->second;
        };
    }
};

} // namespace testsupport
