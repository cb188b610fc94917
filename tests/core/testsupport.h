#pragma once

// What the core tests know of where they run: inside the test lab namespace (no way out, its
// own resolver files, the test hosts on 198.18.0.0/15) and with which ICMP access.

#include "platform/icmp_socket.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace testsupport {

inline std::string env(const char *name, const char *fallback = "") {
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

// Name lookups may only run inside the lab: outside it they would reach the real resolver.
inline bool inlab() {
    return env("TARNVIK_LAB") == "1";
}

// The ICMP access the run was set up for: "raw", "datagram" or "none"; empty when not set.
inline std::string expectedaccess() {
    return env("TARNVIK_EXPECT_ICMP");
}

inline bool canping() {
    return platform::icmpaccess().mode != platform::IcmpMode::None;
}

} // namespace testsupport

#define REQUIRE_LAB()                                                                                                  \
    do {                                                                                                               \
        if (!testsupport::inlab())                                                                                     \
            GTEST_SKIP() << "runs only inside the test lab namespace (ctest sets it up)";                              \
    } while (0)
