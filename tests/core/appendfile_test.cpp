/*
 * Exercises platform::appendToFile against real files: creating folders, the header, permissions,
 * a full disk and a path that cannot exist. Each test works in a scratch folder that the fixture
 * makes and removes. The full-disk test mounts a small tmpfs over that folder, which the fixture
 * has to detach before it cleans up.
 */
#include "platform/appendfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads in binary, so that line ends are compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string contentOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AppendFile : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        m_folder = fs::temp_directory_path() / ("tarnvik-append-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        // The unmount comes first, because a folder with something mounted on it cannot be
        // removed. MNT_DETACH works even while a file in it is still open.
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        fs::remove_all(m_folder);
    }

    fs::path m_folder;
    bool m_mounted = false;
};

} // namespace

TEST_F(AppendFile, MakesFoldersWritesTheHeaderOnceAndKeepsTheFilePrivate) {
    // Neither "data" nor "tarnvik" exists yet.
    const fs::path path = m_folder / "data" / "tarnvik" / "events.csv";
    std::string reason;
    ASSERT_TRUE(platform::appendToFile(path.string(), "a\r\n", "h\r\n", &reason)) << reason;
    ASSERT_TRUE(platform::appendToFile(path.string(), "b\r\n", "h\r\n", &reason)) << reason;
    EXPECT_EQ(contentOf(path), "h\r\na\r\nb\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AppendFile, AFullDiskIsReportedAndWhatWasThereStays) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ASSERT_EQ(::mount("tarnvik-test", m_folder.c_str(), "tmpfs", 0, "size=64k"), 0);
    // Set only after the mount succeeded, so that TearDown never detaches what was not mounted.
    m_mounted = true;
    const fs::path path = m_folder / "events.csv";
    std::string reason;
    ASSERT_TRUE(platform::appendToFile(path.string(), "first\r\n", "h\r\n", &reason)) << reason;
    {
        // The loop offers 64 * 4096 bytes, 256 KiB for a disk of 64 KiB, and ends when a write
        // fails. The block closes the stream before the next append.
        std::ofstream filler(m_folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block;
    }
    // The file's last page has room for part of the line: that part must not stay.
    EXPECT_FALSE(platform::appendToFile(path.string(), std::string(8192, 'y') + "\r\n", "h\r\n", &reason));
    EXPECT_NE(reason.find("events.csv"), std::string::npos) << reason;
    EXPECT_NE(reason.find("No space left"), std::string::npos) << reason;
    // The file holds 10 bytes, so 4086 of a 4096-byte page were free for the start of the refused
    // line.
    EXPECT_EQ(contentOf(path), "h\r\nfirst\r\n");
    // A new file that cannot take even its header is not left behind, empty or in part.
    const fs::path fresh = m_folder / "fresh.csv";
    EXPECT_FALSE(platform::appendToFile(fresh.string(), std::string(8192, 'z'), "h\r\n", &reason, false));
    EXPECT_FALSE(fs::exists(fresh));
    // Once there is room again the next line starts on a line of its own.
    fs::remove(m_folder / "filler");
    ASSERT_TRUE(platform::appendToFile(path.string(), "second\r\n", "h\r\n", &reason)) << reason;
    EXPECT_EQ(contentOf(path), "h\r\nfirst\r\nsecond\r\n");
}

TEST_F(AppendFile, AFolderThatIsAFileIsReported) {
    // The temporary stream closes at the end of this statement, leaving a plain file where a
    // folder is needed.
    std::ofstream(m_folder / "plain") << "x";
    std::string reason;
    EXPECT_FALSE(platform::appendToFile((m_folder / "plain" / "events.csv").string(), "a", "", &reason));
    EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
}
