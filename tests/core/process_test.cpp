#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StartDetached : public testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("tarnvik-process-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Writes each argument on a line of its own into the file named by its first argument.
        m_script = (m_folder / "record args").string();
        std::ofstream(m_script) << "#!/bin/sh\nout=$1\nshift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                   "\"$out.part\" && mv \"$out.part\" \"$out\"\n";
        ::chmod(m_script.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The file's content once it appears; empty after a generous deadline.
    static std::string waitFor(const fs::path &path) {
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
    EXPECT_FALSE(fs::exists(planted));
}

TEST_F(StartDetached, AProgramThatCannotRunIsAFailure) {
    EXPECT_FALSE(platform::startDetached((m_folder / "no such program").string(), {}));
    const std::string plain = (m_folder / "not executable").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    EXPECT_FALSE(platform::startDetached(plain, {}));
    EXPECT_FALSE(platform::isExecutable(plain));
    EXPECT_TRUE(platform::isExecutable(m_script));
}

TEST(FindExecutable, SearchesPathThenTheExtraFolders) {
    EXPECT_EQ(platform::findExecutable("sh"), platform::findExecutable("sh", {"/nonexistent"}));
    EXPECT_FALSE(platform::findExecutable("sh").empty());
    EXPECT_TRUE(platform::findExecutable("tarnvik-no-such-program").empty());
}
