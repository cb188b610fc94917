#pragma once

// Runs the user's commands (the alert command) on a thread of its own: never more than a few at
// once, the rest waiting in order, and each ended with its whole process group once it has run
// for its time limit. The caller never waits for a process to start or to end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct RunRequest {
    std::string program; // a full path; started without a shell
    std::vector<std::string> arguments;
    // "NAME=value" entries set for the command on top of this process's environment (as it
    // was when the runner was made).
    std::vector<std::string> environment;
    // A request that waits while a newer one with the same non-empty key arrives is replaced by
    // it (the two are merged): the command runs once, with the newer values.
    std::string key;
};

struct RunOutcome {
    enum class How {
        exited,     // ended by itself; `status` is its exit status
        signalled,  // ended by a signal not sent here; `status` is the signal
        timedOut,   // ran for its whole limit and was ended here, with its process group
        notStarted, // could not be started; `status` is the error number
        merged,     // never started: a newer request with the same key took its place
    };
    How how = How::exited;
    int status = 0;
    std::string program;
    std::string key;
    std::int64_t pid = 0;
    std::chrono::milliseconds lived{0}; // from its start to its end
};

class CommandRunner {
public:
    // At most `concurrent` commands run at once (at least one); each is ended after `limit`.
    // `report` is called on the runner's own thread for every request once it is settled.
    CommandRunner(std::size_t concurrent, std::chrono::milliseconds limit,
                  std::function<void(const RunOutcome &)> report);
    // Ends every command still running (their process groups) and drops the waiting ones,
    // reporting neither.
    ~CommandRunner();
    CommandRunner(const CommandRunner &) = delete;
    CommandRunner &operator=(const CommandRunner &) = delete;

    // Queues a command; returns at once.
    void submit(RunRequest request);

    std::size_t concurrent() const { return m_concurrent; }
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    struct Running {
        std::int64_t pid = 0;
        int pidfd = -1;
        std::string program;
        std::string key;
        std::chrono::steady_clock::time_point started;
        bool killed = false;
    };

    void loop();
    bool start(RunRequest request); // false when it could not be started (reported)
    void settle(Running &running);
    void wake();

    const std::size_t m_concurrent;
    const std::chrono::milliseconds m_limit;
    std::function<void(const RunOutcome &)> m_report;
    const std::vector<std::string> m_environment; // read once, on the thread that made the runner
    int m_wakeFd = -1;

    std::mutex m_mutex;
    std::deque<RunRequest> m_waiting; // guarded by m_mutex
    std::vector<RunOutcome> m_merged; // guarded by m_mutex: to report from the runner's thread
    bool m_stopping = false;          // guarded by m_mutex

    std::vector<Running> m_running; // the runner's thread only
    std::thread m_thread;
};

} // namespace platform
