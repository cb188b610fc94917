/*
 * Runs platform::startDetached, findExecutable and CommandRunner against real shell scripts in a
 * temporary folder. The scripts leave their evidence in files: the arguments they got, or their
 * process ids. The tests poll for those files and compare the contents, or look the ids up in
 * /proc to see what still lives. For the runner, a callback gathers outcomes under a mutex and
 * wakes the waiting test, so a test submits first, waits for a number of outcomes, and only then
 * reads the files.
 */
#include "platform/commandrunner.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder and a recording script. The script's name contains a space, so a
// start that split its command line into words would not find it.
class StartDetached : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // reuse the same path, which is why leftovers are removed first.
        m_folder = fs::temp_directory_path() / ("tarnvik-process-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Writes each argument on a line of its own into the file named by its first argument.
        m_script = (m_folder / "record args").string();
        // Output goes to "$out.part" and is renamed when complete, so a reader that sees the final
        // name never gets half the lines. The shift drops the output path itself: for out, "x" and
        // "" the file holds "x\n\n", an empty argument still taking a line.
        std::ofstream(m_script) << "#!/bin/sh\nout=$1\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                   "\"$out.part\" && mv \"$out.part\" \"$out\"\n";
        ::chmod(m_script.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The file's content once it appears; empty after a generous deadline.
    static std::string waitFor(const fs::path &path) {
        // 500 rounds of 10 ms, about 5 s. If the file never comes, the stream below fails to open
        // and the result is empty, the same as for an empty file.
        for (int i = 0; i < 500 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_folder;
    std::string m_script;
};

} // namespace

TEST_F(StartDetached, ArgumentsArriveExactlyAndNoShellReadsThem) {
    const fs::path out = m_folder / "args";
    const fs::path planted = m_folder / "planted";
    // The first argument is the output path, which the script consumes. Several of the others
    // would create the planted file if a shell interpreted them.
    const std::vector<std::string> arguments{out.string(),
                                             "198.18.1.2; touch " + planted.string(),
                                             "\"quoted\" 'single'",
                                             "two  words",
                                             "$(touch " + planted.string() + ")",
                                             "`touch " + planted.string() + "`",
                                             ""};
    std::int64_t pid = 0;
    ASSERT_TRUE(platform::startDetached(m_script, arguments, &pid));
    EXPECT_GT(pid, 0);
    std::string expected;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        expected += arguments[i] + "\n";
    EXPECT_EQ(waitFor(out), expected);
    // Meaningful only after waitFor: a shell would run the command substitutions before the
    // script, so by the time the output exists they would have left their file.
    EXPECT_FALSE(fs::exists(planted));
}

TEST_F(StartDetached, AProgramThatCannotRunIsAFailure) {
    EXPECT_FALSE(platform::startDetached((m_folder / "no such program").string(), {}));
    const std::string plain = (m_folder / "not executable").string();
    // The content is a valid script, so the missing execute permission (mode 0644) is what must
    // make the start fail.
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    EXPECT_FALSE(platform::startDetached(plain, {}));
    EXPECT_FALSE(platform::isExecutable(plain));
    EXPECT_TRUE(platform::isExecutable(m_script));
}

TEST(FindExecutable, SearchesPathThenTheExtraFolders) {
    // The extra folder does not exist and sh is expected on the PATH, so naming it must not change
    // the answer. The next check rules out two equal but empty results.
    EXPECT_EQ(platform::findExecutable("sh"), platform::findExecutable("sh", {"/nonexistent"}));
    EXPECT_FALSE(platform::findExecutable("sh").empty());
    EXPECT_TRUE(platform::findExecutable("tarnvik-no-such-program").empty());
}

namespace {

using namespace std::chrono_literals;
using How = platform::RunOutcome::How;

// True while the process exists and has not ended (an ended one waiting to be reaped is a zombie).
bool alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The stat line reads "pid (name) state ...", and the name may itself hold spaces or
    // parentheses, hence the last ')'. In "412 (a) b) S 1" the state is the S two characters after
    // it. For a process that is gone the file does not open, the text stays empty and the answer
    // is false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A file that does not exist yet gives an empty list, so callers may poll before any command has
// written.
std::vector<long> pidsIn(const std::filesystem::path &file) {
    std::vector<long> pids;
    std::ifstream in(file);
    for (long pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// A runner whose outcomes are collected, to be waited for.
class Runs {
public:
    // Outcomes are kept in the order the callback delivers them, which the merging test relies on.
    Runs(std::size_t atOnce, std::chrono::milliseconds limit)
        : runner(atOnce, limit, [this](const platform::RunOutcome &outcome) {
              std::lock_guard lock(m_mutex);
              m_outcomes.push_back(outcome);
              m_changed.notify_all();
          }) {}

    // The outcomes once there are `count` of them (or what came within a generous deadline).
    std::vector<platform::RunOutcome> waitFor(std::size_t count, std::chrono::seconds deadline = 60s) {
        std::unique_lock lock(m_mutex);
        // A count of 0 is met at once, so waitFor(0, 0s) is a plain look at what has come so far.
        // After a timeout the list is shorter than asked, so callers check its size before
        // indexing.
        m_changed.wait_for(lock, deadline, [this, count] { return m_outcomes.size() >= count; });
        return m_outcomes;
    }

    platform::CommandRunner runner;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<platform::RunOutcome> m_outcomes;
};

class CommandRunnerTest : public StartDetached {
protected:
    // A command that notes its own id and that of a child in its process group, then hangs.
    std::string hanging() {
        const std::string path = (m_folder / "hang").string();
        // A non-interactive sh leaves its background sleep in its own process group, so ending the
        // shell alone would leave the sleep running. Appending lets several runs share both files,
        // and the child's id is written last.
        std::ofstream(path) << "#!/bin/sh\necho $$ >> '" << (m_folder / "started").string()
                            << "'\nsleep 300 &\necho $! >> '" << (m_folder / "children").string() << "'\nwait\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

} // namespace

TEST_F(CommandRunnerTest, ArgumentsAndEnvironmentArriveExactlyWithNothingElseOpen) {
    const std::string script = (m_folder / "report").string();
    const fs::path out = m_folder / "out";
    // Its arguments, two variables, and the descriptors it holds (0, 1 and 2 only, the first
    // reading nothing).
    std::ofstream(script) << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                             "printf 'host=%s\\n' \"$TARNVIK_HOST\"; printf 'home=%s\\n' \"$HOME\"\n"
                             "ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; head -c 10 | wc -c; } > '"
                          << out.string() << ".part' && mv '" << out.string() << ".part' '" << out.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    Runs runs(2, 10s);
    runs.runner.submit({script, {"--", "-rf", "--help", "two words", ""}, {"TARNVIK_HOST=-rf", "HOME=/nowhere"}, ""});
    const auto outcomes = runs.waitFor(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].how, How::exited);
    EXPECT_EQ(outcomes[0].status, 0);
    // ls opens one more (3) to list its own descriptors.
    EXPECT_EQ(waitFor(out), "--\n-rf\n--help\ntwo words\n\nhost=-rf\nhome=/nowhere\n0 1 2 3 \n0\n");
}

TEST_F(CommandRunnerTest, AStormRunsAFewAtOnceAndEndsEachWithItsGroupAtItsLimit) {
    const std::string command = hanging();
    constexpr std::size_t atOnce = 3;
    constexpr auto limit = 1500ms;
    // Twelve commands, three at a time, make four batches of 1.5 s: about 6 s, well inside the 60
    // s deadline below.
    constexpr std::size_t storm = 12;
    Runs runs(atOnce, limit);
    for (std::size_t i = 0; i < storm; ++i)
        runs.runner.submit({command, {std::to_string(i)}, {}, "host " + std::to_string(i)});

    // Watch the commands alive, until every one has been settled.
    std::size_t mostAlive = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (runs.waitFor(0, 0s).size() < storm && std::chrono::steady_clock::now() < end) {
        const auto started = pidsIn(m_folder / "started");
        // A sample every 5 ms can miss a short peak. The later check for at least 1 shows that the
        // sampling saw commands at all, so the upper bound is not met by an empty count.
        mostAlive = std::max<std::size_t>(mostAlive, std::count_if(started.begin(), started.end(), alive));
        std::this_thread::sleep_for(5ms);
    }
    const auto outcomes = runs.waitFor(storm, 1s);
    ASSERT_EQ(outcomes.size(), storm);
    // Each run appends its id once, so twelve ids mean that no request was dropped or run twice.
    EXPECT_EQ(pidsIn(m_folder / "started").size(), storm);
    EXPECT_LE(mostAlive, atOnce);
    EXPECT_GE(mostAlive, 1u);
    for (const auto &outcome : outcomes) {
        EXPECT_EQ(outcome.how, How::timedOut) << outcome.key;
        EXPECT_GE(outcome.lived, limit) << outcome.key;
        // Ended at its limit: late only by a busy machine's scheduling.
        EXPECT_LT(outcome.lived, limit + 1500ms) << outcome.key;
    }
    // The children they left in their process groups ended with them.
    std::this_thread::sleep_for(200ms);
    // Each child sleeps for 300 s, so one found ended here did not finish by itself. One not yet
    // reaped counts as ended too.
    for (const long child : pidsIn(m_folder / "children"))
        EXPECT_FALSE(alive(child)) << child;
}

TEST_F(CommandRunnerTest, AWaitingRequestIsMergedIntoANewerOneWithTheSameKey) {
    const std::string command = hanging();
    const fs::path out = m_folder / "args";
    Runs runs(1, 1000ms);
    // The one place is taken by a hanging command; the rest wait.
    runs.runner.submit({command, {}, {}, "busy"});
    runs.runner.submit({m_script, {(out.string() + "-a"), "down"}, {}, "a"});
    runs.runner.submit({m_script, {(out.string() + "-b"), "down"}, {}, "b"});
    // Merging needs the older "a" to be still waiting, so these submissions must land within the
    // 1000 ms that "busy" holds the only place. The merged outcome therefore comes first, before
    // the time-out of "busy".
    runs.runner.submit({m_script, {(out.string() + "-a"), "up"}, {}, "a"});
    const auto outcomes = runs.waitFor(4);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].how, How::merged);
    EXPECT_EQ(outcomes[0].key, "a");
    EXPECT_EQ(outcomes[1].how, How::timedOut);
    EXPECT_EQ(outcomes[1].key, "busy");
    // "a" keeps its place in the line, with the newer values.
    EXPECT_EQ(outcomes[2].key, "a");
    EXPECT_EQ(outcomes[2].how, How::exited);
    EXPECT_EQ(outcomes[3].key, "b");
    EXPECT_EQ(waitFor(out.string() + "-a"), "up\n");
    EXPECT_EQ(waitFor(out.string() + "-b"), "down\n");
}

TEST_F(CommandRunnerTest, ProgramsThatCannotStartAreReportedAndTheRestRun) {
    const std::string plain = (m_folder / "not executable").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    const fs::path out = m_folder / "after";
    // With a single place, the third request can run only if each failed start gives its place
    // back.
    Runs runs(1, 10s);
    runs.runner.submit({(m_folder / "no such program").string(), {}, {}, "1"});
    runs.runner.submit({plain, {}, {}, "2"});
    runs.runner.submit({m_script, {out.string(), "ran"}, {}, "3"});
    const auto outcomes = runs.waitFor(3);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].how, How::notStarted);
    // For a program that did not start, status carries the errno value instead of an exit status.
    EXPECT_EQ(outcomes[0].status, ENOENT);
    EXPECT_EQ(outcomes[1].how, How::notStarted);
    EXPECT_EQ(outcomes[1].status, EACCES);
    EXPECT_EQ(outcomes[2].how, How::exited);
    EXPECT_EQ(waitFor(out), "ran\n");
}

TEST_F(CommandRunnerTest, EndingTheRunnerEndsWhatStillRuns) {
    const std::string command = hanging();
    {
        // The 300 s limit is far beyond the test's length, so what ends the command is the
        // runner's destruction at the end of this block.
        Runs runs(2, 300s);
        runs.runner.submit({command, {}, {}, "1"});
        // The script writes the child's id after its own, so once this file has an entry, both
        // loops below have an id to check.
        for (int i = 0; i < 500 && pidsIn(m_folder / "children").empty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(pidsIn(m_folder / "children").size(), 1u);
    }
    std::this_thread::sleep_for(200ms);
    for (const long pid : pidsIn(m_folder / "started"))
        EXPECT_FALSE(alive(pid));
    for (const long pid : pidsIn(m_folder / "children"))
        EXPECT_FALSE(alive(pid));
}
