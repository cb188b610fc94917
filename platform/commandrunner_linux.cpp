#include "platform/commandrunner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// This process's environment as it is now.
std::vector<std::string> currentEnvironment() {
    std::vector<std::string> result;
    for (char **entry = environ; entry && *entry; ++entry)
        result.emplace_back(*entry);
    return result;
}

// `base` with `overrides` ("NAME=value") put in place of entries of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string> &base,
                                         const std::vector<std::string> &overrides) {
    const auto nameOf = [](const std::string &entry) { return std::string_view(entry).substr(0, entry.find('=')); };
    std::vector<std::string> result;
    result.reserve(base.size() + overrides.size());
    for (const std::string &entry : base) {
        const std::string_view name = nameOf(entry);
        if (std::none_of(overrides.begin(), overrides.end(),
                         [&name, &nameOf](const std::string &o) { return nameOf(o) == name; }))
            result.push_back(entry);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

CommandRunner::CommandRunner(std::size_t concurrent, std::chrono::milliseconds limit,
                             std::function<void(const RunOutcome &)> report)
    : m_concurrent(std::max<std::size_t>(concurrent, 1)), m_limit(limit), m_report(std::move(report)),
      m_environment(currentEnvironment()), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_thread = std::thread([this] { loop(); });
}

CommandRunner::~CommandRunner() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
        m_merged.clear();
    }
    wake();
    m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CommandRunner::submit(RunRequest request) {
    bool wakeUp = false;
    {
        std::lock_guard lock(m_mutex);
        auto same = request.key.empty()
                        ? m_waiting.end()
                        : std::find_if(m_waiting.begin(), m_waiting.end(),
                                       [&request](const RunRequest &w) { return w.key == request.key; });
        if (same != m_waiting.end()) {
            // The newer values take the older one's place in the line.
            RunOutcome merged;
            merged.how = RunOutcome::How::merged;
            merged.program = same->program;
            merged.key = same->key;
            m_merged.push_back(std::move(merged));
            *same = std::move(request);
            wakeUp = true;
        } else {
            // With others already waiting, the runner is full or already woken: a storm of
            // requests wakes it once.
            wakeUp = m_waiting.empty();
            m_waiting.push_back(std::move(request));
        }
    }
    if (wakeUp)
        wake();
}

void CommandRunner::wake() {
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
}

bool CommandRunner::start(RunRequest request) {
    std::vector<std::string> argvStrings;
    argvStrings.push_back(request.program);
    argvStrings.insert(argvStrings.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char *> argv = pointersTo(argvStrings);
    std::vector<std::string> environment = environmentWith(m_environment, request.environment);
    std::vector<char *> envp = pointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Nothing to read; and no descriptor of this program (sockets, files) goes with it.
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own: its process group can be ended whole, and it does not end with ours.
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &every);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);

    if (error != 0) {
        RunOutcome outcome;
        outcome.how = RunOutcome::How::notStarted;
        outcome.status = error;
        outcome.program = request.program;
        outcome.key = request.key;
        if (m_report)
            m_report(outcome);
        return false;
    }
    Running running;
    running.pid = pid;
    running.pidfd = openPidFd(pid);
    running.program = std::move(request.program);
    running.key = std::move(request.key);
    running.started = std::chrono::steady_clock::now();
    m_running.push_back(std::move(running));
    return true;
}

void CommandRunner::settle(Running &running) {
    if (running.pidfd >= 0)
        ::close(running.pidfd);
    running.pidfd = -1;
}

void CommandRunner::loop() {
    for (;;) {
        std::vector<RunRequest> toStart;
        std::vector<RunOutcome> merged;
        bool stopping = false;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            merged.swap(m_merged);
            while (!stopping && m_running.size() + toStart.size() < m_concurrent && !m_waiting.empty()) {
                toStart.push_back(std::move(m_waiting.front()));
                m_waiting.pop_front();
            }
        }
        if (stopping)
            break;
        for (const RunOutcome &outcome : merged)
            if (m_report)
                m_report(outcome);
        bool failed = false;
        for (RunRequest &request : toStart)
            failed = !start(std::move(request)) || failed;
        // A place that a failed start left free goes to the next in line at once.
        if (failed)
            continue;

        // Sleep until a command ends, one reaches its limit, or a request arrives.
        const auto now = std::chrono::steady_clock::now();
        std::vector<pollfd> watched{{m_wakeFd, POLLIN, 0}};
        int timeoutMs = -1;
        for (const Running &running : m_running) {
            if (running.pidfd >= 0)
                watched.push_back({running.pidfd, POLLIN, 0});
            else
                timeoutMs = timeoutMs < 0 ? 20 : std::min(timeoutMs, 20);
            if (!running.killed) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(running.started + m_limit - now).count();
                const int ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
                timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
            }
        }
        while (::poll(watched.data(), watched.size(), timeoutMs) < 0 && errno == EINTR) {
            // Interrupted by a signal: poll again.
        }
        std::uint64_t count = 0;
        (void)!::read(m_wakeFd, &count, sizeof count);

        const auto after = std::chrono::steady_clock::now();
        for (auto it = m_running.begin(); it != m_running.end();) {
            int status = 0;
            const pid_t reaped = ::waitpid(static_cast<pid_t>(it->pid), &status, WNOHANG);
            // ECHILD: someone else reaped it (a process that ignores SIGCHLD has its children
            // reaped by the kernel); it has ended all the same.
            if (reaped == 0 || (reaped < 0 && errno != ECHILD)) {
                if (!it->killed && after - it->started >= m_limit) {
                    // Still unreaped, so its id still names its group: the whole group ends.
                    ::kill(-static_cast<pid_t>(it->pid), SIGKILL);
                    it->killed = true;
                }
                ++it;
                continue;
            }
            RunOutcome outcome;
            outcome.program = it->program;
            outcome.key = it->key;
            outcome.pid = it->pid;
            outcome.lived = std::chrono::duration_cast<std::chrono::milliseconds>(after - it->started);
            if (it->killed) {
                outcome.how = RunOutcome::How::timedOut;
            } else if (reaped > 0 && WIFSIGNALED(status)) {
                outcome.how = RunOutcome::How::signalled;
                outcome.status = WTERMSIG(status);
            } else {
                outcome.how = RunOutcome::How::exited;
                outcome.status = reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            }
            settle(*it);
            it = m_running.erase(it);
            if (m_report)
                m_report(outcome);
        }
    }
    // Stopping: what still runs ends now, with its group.
    for (Running &running : m_running) {
        ::kill(-static_cast<pid_t>(running.pid), SIGKILL);
        while (::waitpid(static_cast<pid_t>(running.pid), nullptr, 0) < 0 && errno == EINTR) {
            // Interrupted by a signal: wait again.
        }
        settle(running);
    }
    m_running.clear();
}

} // namespace platform
