/*
 * Answers address literals on the calling thread and hands names to one background thread through
 * a queue. A lookup returns what the cache holds at that moment, and the thread later writes its
 * result to both the cache and a list of answers, then calls the notify callback. The owner
 * collects that list with takeAnswers. Both sides share one state block, which the thread co-owns,
 * so it outlives the resolver while a lookup is still running.
 */
#include "engine/nameresolver.h"

#include "engine/global_unit.h"
#include "engine/resolve.h"
#include "engine/worker.h"
#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/system.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

struct NameResolver::Shared {
    struct Entry {
        NameAnswer answer;
        std::uint32_t since = 0; // tick of the answer
        // True from queueing until the answer is stored, so an entry is never queued twice at
        // once.
        bool queued = false;
    };

    std::mutex lock;
    std::mutex notifyLock; // held while `notify` runs, so the owner can drop it safely
    std::condition_variable wake;
    std::map<std::string, Entry> cache;
    std::deque<std::string> queue;
    std::vector<std::pair<std::string, NameAnswer>> answers;
    bool stopping = false;
    Notify notify;
    Lookup resolve;
    Clock clock;

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            const std::string entry = queue.front();
            queue.pop_front();
            guard.unlock();
            tipdata result;
            // Runs without the lock, so callers can still read the cache during a slow lookup.
            try {
                resolve(entry, result);
            } catch (...) {
                tlog::caught(tlog::Category::engine, "looking up a name failed");
                // Drops anything half filled in; the status of -1 then makes this a Failed answer.
                result = tipdata{};
                result.status = -1;
            }
            guard.lock();
            if (stopping)
                return;
            Entry &slot = cache[entry];
            slot.queued = false;
            slot.since = clock();
            slot.answer = !result.ip.empty() && result.status == 0 ? NameAnswer{NameAnswer::State::Resolved, result.ip}
                                                                   : NameAnswer{NameAnswer::State::Failed, {}};
            answers.emplace_back(entry, slot.answer);
            guard.unlock();
            {
                // Taken only after `lock` is released, so the callback may call takeAnswers
                // without a deadlock.
                std::lock_guard<std::mutex> calling(notifyLock);
                if (notify)
                    notify();
            }
            guard.lock();
        }
    }
};

NameResolver::NameResolver(Notify notify, Lookup lookup, Clock clock) : m_shared(std::make_shared<Shared>()) {
    m_shared->notify = std::move(notify);
    m_shared->resolve = lookup ? std::move(lookup) : Lookup(resolveip);
    m_shared->clock = clock ? std::move(clock) : Clock(platform::tickCount);
    // Never joined: a lookup may hang on a silent name server, and the owner must not wait for it.
    TaskWorker::run("tvk-resolver", [shared = m_shared] { shared->run(); });
}

NameResolver::~NameResolver() {
    {
        // Waits for a callback already running; once the pointer is cleared, none can start.
        std::lock_guard<std::mutex> calling(m_shared->notifyLock);
        m_shared->notify = nullptr;
    }
    std::lock_guard<std::mutex> guard(m_shared->lock);
    // Names still queued are abandoned, and a lookup in progress has its result discarded.
    m_shared->stopping = true;
    m_shared->wake.notify_all();
}

NameAnswer NameResolver::lookup(const std::string &entry, bool ask) {
    tipdata literal;
    if (resolveLiteral(entry, literal))
        return literal.status == 0 ? NameAnswer{NameAnswer::State::Resolved, literal.ip}
                                   : NameAnswer{NameAnswer::State::Failed, {}};
    if (entry.empty())
        return {NameAnswer::State::Failed, {}};
    std::lock_guard<std::mutex> guard(m_shared->lock);
    // Uses find, so merely asking what is known adds no cache entry; an unknown name reads as
    // Pending.
    if (!ask) {
        const auto known = m_shared->cache.find(entry);
        return known == m_shared->cache.end() ? NameAnswer{} : known->second.answer;
    }
    auto [slot, added] = m_shared->cache.try_emplace(entry);
    Shared::Entry &cached = slot->second;
    bool expired = added;
    if (!added && !cached.queued && cached.answer.state != NameAnswer::State::Pending) {
        // Unsigned subtraction survives the tick count wrapping: since 4294967290 and now 10 give
        // an age of 16.
        const std::uint32_t age = m_shared->clock() - cached.since;
        const std::uint32_t lifetime =
            cached.answer.state == NameAnswer::State::Resolved ? resolvedLifetime : failedRetryAfter;
        expired = age >= lifetime;
    }
    if (expired && !cached.queued) {
        cached.queued = true;
        m_shared->queue.push_back(entry);
        m_shared->wake.notify_one();
    }
    return cached.answer;
}

std::vector<std::pair<std::string, NameAnswer>> NameResolver::takeAnswers() {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return std::exchange(m_shared->answers, {});
}
