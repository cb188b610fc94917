/*
 * Checks how address files are written and read, how a start and an end address expand into a
 * group, and how a host list is told from an address file. Functions that work on text alone run
 * through tables of named cases, with the case name in the failure trace. Functions that touch the
 * disk run in a folder the fixture makes for the test and removes afterwards. Logs are compared as
 * raw bytes, and some are read back by either reader, which ties the writer and the readers to one
 * format.
 */
#include "engine/addressfile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A folder of its own for each test, removed afterwards.
class AddressFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process number and the test name keep tests that run at the same time out of each
        // other's folder. Removing it first clears what an interrupted run with the same number
        // may have left behind.
        m_dir = fs::temp_directory_path() / ("tarnvik-addressfile-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string &name) const { return (m_dir / name).string(); }

    std::string write(const std::string &name, const std::string &bytes) const {
        // Binary mode puts CR and LF on disk exactly as given. The stream closes as the function
        // returns, so the file is complete when the caller uses the path.
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
        return path(name);
    }

    static std::string contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_dir;
};

// The two rows of a list after one reply and one time-out.
const std::string answeredLine = "10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r";
// The fixed pieces stay when a value is empty: no TTL leaves two blanks after "TTL", and no byte
// text leaves two plus two blanks before the CR.
const std::string timedOutLine = "10.0.0.2_   TTL  Timeout TimeOut    \r";

TEST(AddressFileLogLine, PiecesInOrder) {
    struct Case {
        const char *name;
        std::string caption, ttl, time, bytes, expected;
    };
    // The byte case gives its length, 7, because the text holds a zero byte at which a plain C
    // string would end. Its own underscore stays in the line, followed by the one that the
    // function adds.
    const Case cases[] = {
        {"answered row", "10.0.0.1", "128", "15", "return data length:   32", answeredLine},
        {"timed-out row", "10.0.0.2", "", "TimeOut", "", timedOutLine},
        {"row never answered", "host", "", "", "", "host_   TTL  Timeout     \r"},
        {"empty caption", "", "1", "2", "3", "_   TTL 1 Timeout 2  3  \r"},
        {"caption kept byte for byte", std::string("a b_\xff\0c", 7), "", "", "",
         std::string("a b_\xff\0c", 7) + "_   TTL  Timeout     \r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addressLogLine(c.caption, c.ttl, c.time, c.bytes), c.expected);
    }
}

TEST_F(AddressFileTest, LogEndsEveryLineWithCrCrLf) {
    const auto file = path("log.spl");
    ASSERT_TRUE(writeAddressLog(file, {answeredLine, timedOutLine}));
    // The line already ends in CR and the writer adds CR LF, so the file holds CR CR LF, after the
    // last line too.
    EXPECT_EQ(contents(file), answeredLine + "\r\n" + timedOutLine + "\r\n");
}

TEST_F(AddressFileTest, EmptyListGivesEmptyFile) {
    const auto file = path("empty.spl");
    ASSERT_TRUE(writeAddressLog(file, {}));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(AddressFileTest, LogReplacesAnExistingFile) {
    // The old text is longer than the new log, so a writer that did not cut the file would leave a
    // tail that the comparison catches.
    const auto file = write("old.spl", "a much longer text than the new log holds\r\n");
    ASSERT_TRUE(writeAddressLog(file, {timedOutLine}));
    EXPECT_EQ(contents(file), timedOutLine + "\r\n");
}

TEST_F(AddressFileTest, LogToMissingFolderFails) {
    // The writer does not make the missing folder; it reports the failure through its result.
    EXPECT_FALSE(writeAddressLog(path("no-such-folder/log.spl"), {answeredLine}));
}

TEST_F(AddressFileTest, SavedLogReadsBackAsItsEntries) {
    const auto file = path("log.spl");
    ASSERT_TRUE(writeAddressLog(file, {answeredLine, timedOutLine}));
    bool ok = false;
    // Reading CR CR LF gives an empty line after each row. It has no underscore and so adds no
    // entry.
    EXPECT_EQ(readAddressFile(file, ok), (Lines{"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(ok);
}

TEST(AddressFileEntries, ReadingRules) {
    struct Case {
        const char *name;
        std::string text;
        Lines expected;
    };
    // An entry is the text before a line's first underscore; a line without one, or starting with
    // one, gives nothing. In "a_\n\rb_" the LF and the CR each end a line, so the reader sees
    // "a_", an empty line and "b_". The garbage case states its length, 12, because it begins with
    // a zero byte; its middle line has no underscore and drops out.
    const Case cases[] = {
        {"empty text", "", {}},
        {"entries without underscore give nothing", "10.0.0.1\nexample.org\r\n", {}},
        {"cut at the first underscore", "my_host_name_x\r\n", {"my"}},
        {"underscore first gives nothing", "_10.0.0.1\n", {}},
        {"text after the underscore ignored", "a_b\nc_\n", {"a", "c"}},
        {"CR LF, lone CR and lone LF mixed", "a_\r\nb_\rc_\nd_\r\n", {"a", "b", "c", "d"}},
        {"CR LF is one line end", "a\r\nb_\r\n", {"b"}},
        {"LF CR is two line ends", "a_\n\rb_", {"a", "b"}},
        {"last line without a line end", "a_\nb_", {"a", "b"}},
        {"CR CR LF gives an empty line", "a_  \r\r\nb_  \r\r\n", {"a", "b"}},
        {"no trimming", " a b \t_x\n", {" a b \t"}},
        {"no validation", "not an address!_\n", {"not an address!"}},
        {"duplicates kept", "a_\na_\n", {"a", "a"}},
        {"IPv6 rows keep their colons, brackets and zones",
         "2001:2::1_   TTL 64 Timeout 0  \r\r\n[::1]:8080_   TTL  Timeout TimeOut    \r\r\nfe80::1%lo_   TTL \r\r\n",
         {"2001:2::1", "[::1]:8080", "fe80::1%lo"}},
        {"garbage bytes",
         std::string("\0\xff\x01\x7f_z\n\xfe\xfd\r\x80_", 12),
         {std::string("\0\xff\x01\x7f", 4), "\x80"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addressEntries(c.text), c.expected);
    }
}

// A line up to the 64 KiB bound is one entry; a longer one is skipped and the lines after it
// still count.
TEST_F(AddressFileTest, LinesOverTheBoundAreSkipped) {
    // The bound counts the "_x" but not the line end: bound - 2 plus 2 characters is exactly the
    // bound and is kept, while bound - 1 plus 2 is one over and is skipped. The 100000 characters
    // that follow are over it as well, and "d" shows that reading resumes at the next line.
    const std::string atBound = std::string(maximumAddressLine - 2, 'a');
    const std::string overBound = std::string(maximumAddressLine - 1, 'b');
    const auto file =
        write("long.spl", atBound + "_x\r\n" + overBound + "_x\r\n" + std::string(100000, 'c') + "\r\nd_\r\n");
    bool ok = false;
    EXPECT_EQ(readAddressFile(file, ok), (Lines{atBound, "d"}));
    EXPECT_TRUE(ok);
}

// A file over 64 MiB is refused before it is read, with its name and the reason; one at the
// bound is read. Sparse files, so the test costs no disk space.
TEST_F(AddressFileTest, FileOverTheBoundIsRefused) {
    struct Case {
        const char *name;
        std::size_t size;
        bool ok;
    };
    for (const Case &c :
         {Case{"at the bound", maximumAddressFile, true}, Case{"one byte over", maximumAddressFile + 1, false}}) {
        SCOPED_TRACE(c.name);
        const auto file = write("big.spl", "127.0.0.1_\r\n");
        // Growing the file fills it with zero bytes. They form one long line without an
        // underscore, so the address at the start remains the sole entry.
        fs::resize_file(file, c.size);
        // Starts as the opposite of the expected value, so a reader that never sets it fails the
        // check.
        bool ok = !c.ok;
        std::string why;
        const Lines entries = readAddressFile(file, ok, &why);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(entries, Lines{"127.0.0.1"});
        } else {
            EXPECT_TRUE(entries.empty());
            EXPECT_NE(why.find(file), std::string::npos) << why;
            EXPECT_NE(why.find("larger than"), std::string::npos) << why;
        }
    }
}

// Bytes that are not UTF-8 come back from a read as they stand, and a log written from them
// holds them unchanged.
TEST_F(AddressFileTest, ForeignBytesSurviveReadAndWrite) {
    // These bytes cannot be UTF-8: \xff never occurs in it, and \xc3 needs a continuation byte
    // where "(" stands. A reader or writer that decoded the text would change them.
    const std::string entry = "h\xf6st\xff\xc3(";
    const auto file = write("latin.spl", entry + "_\r\n");
    bool ok = false;
    const Lines entries = readAddressFile(file, ok);
    ASSERT_EQ(entries, Lines{entry});
    const auto log = path("log.spl");
    ASSERT_TRUE(writeAddressLog(log, {addressLogLine(entries[0], "", "", "")}));
    EXPECT_EQ(contents(log), entry + "_   TTL  Timeout     \r\r\n");
}

TEST_F(AddressFileTest, EmptyFileReadsAsNoEntries) {
    bool ok = false;
    EXPECT_TRUE(readAddressFile(write("empty.spl", ""), ok).empty());
    // An empty file is a successful read with no entries; the flag is what tells it from a file
    // that could not be read.
    EXPECT_TRUE(ok);
}

TEST_F(AddressFileTest, UnreadablePathFails) {
    // The second path is the test's own folder. It exists, and some systems let a stream open it,
    // so a check for existence or for opening alone would not be enough.
    for (const auto &file : {path("missing.spl"), m_dir.string()}) {
        SCOPED_TRACE(file);
        bool ok = true;
        EXPECT_TRUE(readAddressFile(file, ok).empty());
        EXPECT_FALSE(ok);
    }
}

TEST(GroupPrefix, UpToAndIncludingLastDot) {
    struct Case {
        const char *name;
        std::string start;
        std::optional<std::string> expected;
    };
    // A missing dot gives nullopt and not an empty string, because expandGroup() accepts an empty
    // prefix and would take the two for the same thing.
    const Case cases[] = {
        {"full address", "192.168.1.10", "192.168.1."},
        {"ends in a dot", "10.0.", "10.0."},
        {"dot only", ".", "."},
        {"no dot", "10", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ipPrefixOf(c.start), c.expected);
    }
}

// Both ends are included, so 10 to 20 gives eleven rows; a first number above the last gives none.
Lines run(const std::string &prefix, int first, int last) {
    Lines rows;
    for (int k = first; k <= last; ++k)
        rows.push_back(prefix + std::to_string(k));
    return rows;
}

TEST(GroupExpand, Rows) {
    struct Case {
        const char *name;
        std::string prefix, start, end;
        Lines expected;
    };
    // The numbers are what follows the prefix. They are put in ascending order first, then the
    // start is raised to 1 and the end lowered to 255: 300 and 253 become 253 to 300, then 253 to
    // 255. With 300 and 400 the capped end lies below the start, so no row is left. The
    // twenty-digit end does not fit in 64 bits and still has to count as a large number, not as an
    // error.
    const Case cases[] = {
        {"ascending run", "192.168.1.", "192.168.1.10", "192.168.1.20", run("192.168.1.", 10, 20)},
        {"descending run is swapped", "10.0.0.", "10.0.0.9", "10.0.0.3", run("10.0.0.", 3, 9)},
        {"end above 255 is capped", "10.0.0.", "10.0.0.250", "10.0.0.260", run("10.0.0.", 250, 255)},
        {"end far above 255 is capped", "10.0.0.", "10.0.0.254", "10.0.0.99999999999999999999",
         run("10.0.0.", 254, 255)},
        {"start 0 becomes 1", "192.168.1.", "192.168.1.0", "192.168.1.3", run("192.168.1.", 1, 3)},
        {"start above 255 adds nothing", "10.0.0.", "10.0.0.300", "10.0.0.400", {}},
        {"swapped, then capped", "10.0.0.", "10.0.0.300", "10.0.0.253", run("10.0.0.", 253, 255)},
        {"whole byte range", "10.0.0.", "10.0.0.0", "10.0.0.999", run("10.0.0.", 1, 255)},
        {"single address", "10.0.0.", "10.0.0.5", "10.0.0.5", {"10.0.0.5"}},
        {"leading zeros are decimal", "10.0.0.", "10.0.0.008", "10.0.0.010", run("10.0.0.", 8, 10)},
        {"empty prefix", "", "5", "7", {"5", "6", "7"}},
        {"negative start becomes 1", "", "-3", "2", {"1", "2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(expandGroup(c.prefix, c.start, c.end, ok), c.expected);
        // Holds for the case without rows too: numbers out of range are no failure, unlike text
        // that is not a number.
        EXPECT_TRUE(ok);
    }
}

TEST(GroupExpand, UnknownNumbers) {
    struct Case {
        const char *name;
        std::string prefix, start, end;
    };
    // Both fields must begin with the prefix, and the rest must be a whole number to its last
    // character. "xxxxxxx4" has as many characters before its digit as "10.1.2." is long, so
    // cutting by length alone would read 4 to 6 and accept it. The case " 5" is there because
    // common number conversions skip a leading blank.
    const Case cases[] = {
        {"dot left in the end number", "10.0.0.", "10.0.0.1", "10.0.0.1.20"},
        // The end number text would be "20" of another network: refused, not 10.0.0.1 to 10.0.0.20.
        {"end field in another network", "10.0.0.", "10.0.0.1", "10.0.1.20"},
        {"start field in another network", "10.0.0.", "10.0.1.1", "10.0.0.20"},
        {"fields of other text", "10.1.2.", "xxxxxxx4", "yyyyyyy6"},
        {"empty end number", "10.0.0.", "10.0.0.1", "10.0.0."},
        {"empty start number", "10.0.0.", "10.0.0.", "10.0.0.5"},
        {"fields shorter than the prefix", "10.0.0.", "10.0", "10"},
        {"both fields empty", "", "", ""},
        {"letters", "10.0.0.", "10.0.0.a", "10.0.0.5"},
        {"letters after digits", "10.0.0.", "10.0.0.1", "10.0.0.5x"},
        {"sign only", "", "-", "5"},
        {"blank", "", " 5", "6"},
        {"fraction", "", "5", "6.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_TRUE(expandGroup(c.prefix, c.start, c.end, ok).empty());
        EXPECT_FALSE(ok);
    }
}

} // namespace

TEST(HostListEntries, ReadingRules) {
    struct Case {
        const char *name;
        std::string text;
        Lines expected;
    };
    // A "#" starts a comment at the beginning of a line or after a blank, which is why "a#b" stays
    // whole. Comments have to go before the search for an underscore, or "host   # my_note" would
    // turn the list into an address file and lose both hosts. Once the text counts as an address
    // file, "plain-line" gives nothing, as it has no underscore.
    const Case cases[] = {
        {"one host per line", "198.18.0.1\nexample.org\r\nlocalhost\r", {"198.18.0.1", "example.org", "localhost"}},
        {"comments and blank lines skipped", "# lab\n\n  \t\n127.0.0.1\n  # indented comment\n", {"127.0.0.1"}},
        {"blanks around a host trimmed", "  127.0.0.1 \t\r\n", {"127.0.0.1"}},
        {"comment after the host", "127.0.0.2   # second loopback\n", {"127.0.0.2"}},
        {"a # inside a word stays", "a#b\n", {"a#b"}},
        {"byte-order mark ignored", "\xEF\xBB\xBFhost-a\nhost-b", {"host-a", "host-b"}},
        {"non-ASCII kept as bytes", "h\xC3\xB6st\n", {"h\xC3\xB6st"}},
        {"duplicates kept", "a\na\n", {"a", "a"}},
        {"IPv6 entries in every written form",
         "::1\n[2001:2::1]:8080\nfe80::1%lo  # link-local, with its zone\nhttp://[2001:db8::1]:8080/x\r\n",
         {"::1", "[2001:2::1]:8080", "fe80::1%lo", "http://[2001:db8::1]:8080/x"}},
        {"empty text", "", {}},
        // A "_" in an entry's line makes it an address file, read exactly as before.
        {"address file keeps its rules", "10.0.0.1_   TTL 64\nplain-line\r\n", {"10.0.0.1"}},
        {"address file whose first line is blank", "\r\n127.0.0.1_   TTL  Timeout     \r\n", {"127.0.0.1"}},
        // Comments never decide the format.
        {"an underscore in a comment line", "# old_style\nhost\n", {"host"}},
        {"an underscore in a comment after a host", "host   # my_note\n127.0.0.2\n", {"host", "127.0.0.2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostListEntries(c.text), c.expected);
    }
}

TEST_F(AddressFileTest, HostListFromFile) {
    bool ok = false;
    EXPECT_EQ(readHostList(write("hosts.txt", "# hosts\n127.0.0.1\n\n127.0.0.2\n"), ok),
              (Lines{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(ok);
    // A saved log is an address file and reads back as its entries.
    const auto log = path("log.spl");
    ASSERT_TRUE(writeAddressLog(log, {answeredLine, timedOutLine}));
    EXPECT_EQ(readHostList(log, ok), (Lines{"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(ok);
    // The flag is still true from the read before, so this also shows that a failure clears it.
    EXPECT_TRUE(readHostList(path("missing.txt"), ok).empty());
    EXPECT_FALSE(ok);
}
