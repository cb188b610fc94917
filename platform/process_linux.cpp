/*
 * Searches folders for a program and launches it by forking twice. The middle process starts a
 * session, reports the grandchild's id through one pipe and exits, while the grandchild calls exec
 * and uses a second pipe to report failure. The caller reaps the middle process, then reads the id
 * and the exec outcome in that order.
 */
#include "platform/process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Collects exactly `size` bytes across short reads and interruptions. End of file before that
// gives false, which startDetached relies on to recognise a successful exec.
bool readAll(int fd, void *buffer, std::size_t size) {
    auto *bytes = static_cast<char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool isExecutable(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findExecutable(const std::string &name, const std::vector<std::string> &extraFolders) {
    std::vector<std::string> folders;
    const char *path = std::getenv("PATH");
    const std::string list = path ? path : "";
    std::string::size_type start = 0;
    // The bound includes list.size() so that a last or sole entry is still handled. For "/bin" end
    // becomes 4 and start 5, which ends the loop; an unset PATH gives one empty entry, which is
    // dropped.
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string folder = list.substr(start, end - start);
        // Relative folders would make the choice depend on the current folder; they are skipped.
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
        start = end + 1;
    }
    folders.insert(folders.end(), extraFolders.begin(), extraFolders.end());
    for (const std::string &folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (isExecutable(candidate))
            return candidate;
    }
    return "";
}

// Between fork and exec only async-signal-safe calls are made, since other threads may hold
// locks at the fork.
bool startDetached(const std::string &program, const std::vector<std::string> &arguments, std::int64_t *pid) {
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // Pointers are taken only once `strings` is complete, because a later push_back could move the
    // texts and leave them dangling.
    for (std::string &text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // pidPipe carries the grandchild's id; errorPipe carries exec's errno, or closes at exec.
    std::array<int, 2> pidPipe{};
    std::array<int, 2> errorPipe{};
    if (::pipe2(pidPipe.data(), O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errorPipe.data(), O_CLOEXEC) != 0) {
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return false;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pidPipe[0]);
        ::close(errorPipe[0]);
        ::setsid();
        // The middle process exits right after this fork, so the grandchild is orphaned and its
        // eventual exit is not this process's to reap.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // A blocked signal mask and an ignored SIGPIPE both survive exec, so they are reset
            // here or the new program would inherit them.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &standard, nullptr);
            // No descriptor of this program (sockets, files) goes on into the started program.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execv(argv[0], argv.data());
            // Reached only when exec failed. The descriptors were marked close-on-exec rather than
            // closed, so the error pipe still works here.
            const int error = errno;
            (void)!::write(errorPipe[1], &error, sizeof error);
            ::_exit(127);
        }
        const pid_t reported = grandchild;
        (void)!::write(pidPipe[1], &reported, sizeof reported);
        ::_exit(0);
    }

    ::close(pidPipe[1]);
    ::close(errorPipe[1]);
    // The parent's write ends had to be closed first, or the reads below would never see end of
    // file.
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            // Interrupted by a signal: wait again.
        }
        pid_t grandchild = -1;
        int error = 0;
        // A failed second fork reports -1, which the sign check rejects.
        if (readAll(pidPipe[0], &grandchild, sizeof grandchild) && grandchild > 0) {
            // The sense is inverted: a complete errno means exec failed, while end of file without
            // data means exec closed the pipe.
            started = !readAll(errorPipe[0], &error, sizeof error);
            if (started && pid)
                *pid = grandchild;
        }
    }
    ::close(pidPipe[0]);
    ::close(errorPipe[0]);
    return started;
}

} // namespace platform
