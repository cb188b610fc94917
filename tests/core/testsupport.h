#pragma once

// What the core tests know of where they run: inside the test lab namespace (no way out, its
// own resolver files, the test hosts on 198.18.0.0/15) and with which ICMP access.

#include "platform/icmp_socket.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable (or, given none, removes it) for one scope and puts the old
// value back after it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<std::string> &value) : m_name(name) {
        if (const char *old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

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

inline bool canPing() {
    return platform::icmpAccess().mode != platform::IcmpMode::None;
}

} // namespace testsupport

#define REQUIRE_LAB()                                                                                                  \
    do {                                                                                                               \
        if (!testsupport::inlab())                                                                                     \
            GTEST_SKIP() << "runs only inside the test lab namespace (ctest sets it up)";                              \
    } while (0)
