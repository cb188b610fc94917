#pragma once

// Looks list entries up without ever making the caller wait: address literals are answered at
// once, names by one background thread, and every answer is kept in a cache (an address for
// 60 s, a failure for 30 s). An expired entry keeps its old answer until the new one is in.

#include "engine/u_header.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct NameAnswer {
    enum class State { Pending, Resolved, Failed };
    State state = State::Pending;
    std::string address; // dotted IPv4 or canonical IPv6; set when Resolved

    bool operator==(const NameAnswer &) const = default;
};

class NameResolver {
public:
    using Lookup = std::function<void(const std::string &entry, tipdata &result)>;
    using Clock = std::function<std::uint32_t()>;
    // Called on the background thread each time answers are ready to be taken.
    using Notify = std::function<void()>;

    static constexpr std::uint32_t resolvedLifetime = 60000; // ms
    static constexpr std::uint32_t failedRetryAfter = 30000; // ms

    // `lookup` defaults to resolveip, `clock` to the tick count.
    explicit NameResolver(Notify notify, Lookup lookup = {}, Clock clock = {});
    // Never waits for a lookup in progress: the thread ends by itself once that lookup returns.
    ~NameResolver();
    NameResolver(const NameResolver &) = delete;
    NameResolver &operator=(const NameResolver &) = delete;

    // The cached answer for `entry`; unless `ask` is false, asks the background thread when
    // there is none yet or it has expired. Never blocks on a lookup.
    NameAnswer lookup(const std::string &entry, bool ask = true);
    // The answers that came in since the last call, oldest first, as (entry, answer).
    std::vector<std::pair<std::string, NameAnswer>> takeAnswers();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
