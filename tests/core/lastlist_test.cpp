// The remembered list: what a last.spl may hold, the round trip through the file, the refusal
// of damaged files, and the rows kept for undoing a clear.

#include "engine/addressfile.h"
#include "engine/lastlist.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

class LastListTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("tarnvik-lastlist-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string &name) const { return (m_dir / name).string(); }

    static std::string contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

TEST_F(LastListTest, PathFollowsXdgStateHomeElseHome) {
    const char *oldstate = std::getenv("XDG_STATE_HOME");
    const std::string savedstate = oldstate ? oldstate : "";
    const char *oldhome = std::getenv("HOME");
    const std::string savedhome = oldhome ? oldhome : "";
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(lastListPath(), "/srv/state/tarnvik/last.spl");
    // A relative value is not a base folder: the home's default applies.
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(lastListPath(), "/home/someone/.local/state/tarnvik/last.spl");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(lastListPath(), "/home/someone/.local/state/tarnvik/last.spl");
    if (oldstate)
        ::setenv("XDG_STATE_HOME", savedstate.c_str(), 1);
    if (oldhome)
        ::setenv("HOME", savedhome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// Written as an address file into folders that do not exist yet, and read back unchanged,
// bytes that are not UTF-8 and blanks included.
TEST_F(LastListTest, WrittenListReadsBackInOrder) {
    const std::string file = path("state/tarnvik/last.spl");
    const Entries rows{"127.0.0.1", "localhost", " spaced name ", "caf\xe9.example", "10.0.0.1"};
    ASSERT_TRUE(writeLastList(file, rows));
    const std::string firstLine = "127.0.0.1_   TTL  Timeout     \r\r\n";
    EXPECT_EQ(contents(file).substr(0, firstLine.size()), firstLine);
    // Any address-file reader sees the same entries: "Import address from file" opens it too.
    bool ok = false;
    EXPECT_EQ(readAddressFile(file, ok), rows);
    EXPECT_TRUE(ok);
    const LastListRead read = readLastList(file);
    EXPECT_TRUE(read.ok) << read.reason;
    EXPECT_EQ(read.entries, rows);

    // An empty list is an empty file, read as an empty list.
    ASSERT_TRUE(writeLastList(file, {}));
    EXPECT_EQ(contents(file), "");
    EXPECT_TRUE(readLastList(file).ok);
    EXPECT_TRUE(readLastList(file).entries.empty());
}

TEST_F(LastListTest, MissingFileIsAnEmptyListWithoutComplaint) {
    const LastListRead read = readLastList(path("none/last.spl"));
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.entries.empty());
    EXPECT_TRUE(read.reason.empty());
}

// Damaged files are refused whole with a reason: nothing of them reaches the list.
TEST_F(LastListTest, DamagedTextIsRefusedWhole) {
    struct Case {
        const char *name;
        std::string text;
        const char *reason; // a part of the reason
    };
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.push_back(static_cast<char>((i * 7919 + 13) & 0xff));
    const std::string huge = "127.0.0.1_\r\n" + std::string(maximumAddressLine + 1, 'a') + "_\r\n";
    const Case cases[] = {
        {"binary garbage", garbage, "binary"},
        {"a NUL inside an entry", std::string("127.0.0.1_\r\n127.0\0.0.2_\r\n", 25), "binary"},
        {"an escape byte", "127.0.0.1_\r\n\x1b[31mred_\r\n", "binary"},
        {"a line over the limit", huge, "longer than"},
        {"a line over the limit without a line end", std::string(maximumAddressLine + 1, 'b'), "longer than"},
    };
    for (const Case &c : cases) {
        const LastListRead read = lastListEntries(c.text);
        EXPECT_FALSE(read.ok) << c.name;
        EXPECT_TRUE(read.entries.empty()) << c.name;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << c.name << ": " << read.reason;
    }
    // At the limit itself a line still counts; tabs belong to entries.
    const std::string longest(maximumAddressLine, 'c');
    const LastListRead atlimit = lastListEntries("x\ty_\r\n" + longest + "\r\n");
    EXPECT_TRUE(atlimit.ok) << atlimit.reason;
    EXPECT_EQ(atlimit.entries, Entries{"x\ty"});
}

TEST_F(LastListTest, UnreadableFilesAreRefusedWithTheSystemsReason) {
    // A folder in the file's place.
    fs::create_directories(path("folder/last.spl"));
    const LastListRead folder = readLastList(path("folder/last.spl"));
    EXPECT_FALSE(folder.ok);
    EXPECT_TRUE(folder.entries.empty());
    EXPECT_FALSE(folder.reason.empty());

    // Larger than any address file that is read.
    const std::string big = path("big.spl");
    {
        std::ofstream out(big, std::ios::binary);
        out << "127.0.0.1_\r\n";
    }
    fs::resize_file(big, maximumAddressFile + 1);
    const LastListRead large = readLastList(big);
    EXPECT_FALSE(large.ok);
    EXPECT_NE(large.reason.find("larger than"), std::string::npos) << large.reason;

    // Without read permission (root reads anything, so only as another user).
    if (::geteuid() != 0) {
        const std::string locked = path("locked.spl");
        ASSERT_TRUE(writeLastList(locked, {"127.0.0.1"}));
        ::chmod(locked.c_str(), 0);
        EXPECT_FALSE(readLastList(locked).ok);
    }
}

TEST_F(LastListTest, FailedWriteKeepsTheOldFileAndNamesIt) {
    const std::string file = path("last.spl");
    ASSERT_TRUE(writeLastList(file, {"127.0.0.1", "127.0.0.2"}));
    const std::string before = contents(file);
    // A folder where the file's folder should be: nothing can be written below it.
    const platform::FileResult blocked = writeLastList(path("last.spl/inner.spl"), {"x"});
    EXPECT_FALSE(blocked);
    EXPECT_NE(blocked.what().find("inner.spl"), std::string::npos) << blocked.what();
    EXPECT_EQ(contents(file), before);
}

TEST(ClearUndoTest, KeepsTheLastClearUntilForgottenOrTaken) {
    ClearUndo undo;
    EXPECT_FALSE(undo.available());
    EXPECT_FALSE(undo.take().has_value());

    undo.keep({"a", "b", "c"}, true);
    ASSERT_TRUE(undo.available());
    // An empty clear (the list had no rows) leaves the earlier clear undoable.
    undo.keep({}, false);
    std::optional<ClearUndo::Cleared> taken = undo.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->captions, (Entries{"a", "b", "c"}));
    EXPECT_TRUE(taken->wasRunning);
    // Taken once only.
    EXPECT_FALSE(undo.available());
    EXPECT_FALSE(undo.take().has_value());

    // A later clear replaces an earlier one; a change of the list forgets it.
    undo.keep({"a"}, false);
    undo.keep({"d", "e"}, false);
    EXPECT_EQ(undo.take()->captions, (Entries{"d", "e"}));
    undo.keep({"f"}, false);
    undo.forget();
    EXPECT_FALSE(undo.take().has_value());
}

} // namespace
