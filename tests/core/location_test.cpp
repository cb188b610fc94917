/*
 * Checks how an IPv4 or IPv6 address is placed in a named range. For IPv4, ipkey turns text into a
 * number, the loader fills the table in golbal().locations from a file of fixed-width records, and
 * findlocation looks a key up there. Files are built byte by byte in a temporary folder, so a test
 * can cut, damage or pad them at a chosen offset. The IPv4 loader appends to that shared table, so
 * tests clear it before a fresh load and again at the end. The IPv6 half builds its sorted table
 * in memory, writes it out, and asks findlocation6 by text.
 */
#include "engine/global_unit.h"
#include "engine/location6.h"
#include "engine/locationload.h"
#include "platform/ipaddress.h"
#include "tests/core/testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

namespace {

// The key is the exact number expected, or invalidKey where the text must be refused.
struct KeyCase {
    const char *text;
    std::int64_t key;
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, Key) {
    EXPECT_EQ(ipkey(GetParam().text), GetParam().key) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    IpKey, KeyTable,
    testing::Values(KeyCase{"1.2.3.4", 1002003004}, KeyCase{"192.168.0.1", 192168000001},
                    KeyCase{"001.002.003.004", 1002003004}, KeyCase{"", 0}, KeyCase{"1..2", 1000002},
                    KeyCase{"1.2.3", 1002003}, KeyCase{"255.255.255.255", 255255255255}, KeyCase{"0.0.0.0", 0},
                    KeyCase{"1.2.3.a", invalidKey}, KeyCase{"1.2.3.4 ", invalidKey}, KeyCase{"1.2. 3.4", invalidKey},
                    KeyCase{"1.2.3.4\t", invalidKey}, KeyCase{"   1", 1}, KeyCase{"+12.5", 12005}, KeyCase{"-99", -99},
                    KeyCase{"-1.2", invalidKey}, KeyCase{".", 0}, KeyCase{"+", invalidKey},
                    KeyCase{"1000.2.3.4", 1000002003004}, KeyCase{"9223372036854775807", 9223372036854775807},
                    KeyCase{"9223372036854775808", invalidKey},
                    KeyCase{"-9223372036854775808", -9223372036854775807 - 1},
                    KeyCase{"1.2.3.4.5.6.7", 1002003004005006007}, KeyCase{"1.2.3.4.5.6.7.8", invalidKey}));

TEST(IpKey, HugeAndHostileTextsAreInvalidNotFatal) {
    // The digits overflow 64 bits long before the text ends; the result must be invalidKey, not a
    // wrapped value.
    EXPECT_EQ(ipkey(std::string(100000, '9')), invalidKey);
    EXPECT_EQ(ipkey(std::string(100000, '.')), 0); // a hundred thousand empty parts are zeros
    // Zero times 1000 stays zero, so leading empty parts never overflow, however many there are;
    // only the final 1 counts.
    EXPECT_EQ(ipkey(std::string(100000, '.') + "1"), 1);
    // The length of 6 is given so that the zero byte and the text after it reach ipkey; as a plain
    // literal the string would end at "1.2", a valid text.
    EXPECT_EQ(ipkey(std::string("1.2\0.3", 6)), invalidKey);
    EXPECT_EQ(ipkey("\x01\x02\x7f\xff"), invalidKey);
}

// The loader's record readers: the fastest this processor runs, and the portable one.
constexpr LocationReader readers[] = {LocationReader::fastest, LocationReader::portable};

// A location table file of the program's layout, written to a temporary folder.
class LocationFile : public testing::Test {
protected:
    // The table is cleared first because loading appends to it. The process id and the test's name
    // in the path keep tests that run side by side from writing the same file.
    void SetUp() override {
        golbal().locations.clear();
        m_path = std::filesystem::temp_directory_path() /
                 ("tarnvik-location-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat");
    }
    void TearDown() override {
        std::filesystem::remove(m_path);
        golbal().locations.clear();
    }

    // Lays out one 110-byte record: first address at 0 to 14, a zero at 15, last address at 16 to
    // 30, location at 31 to 48, zeros to the end. Longer texts are cut to their field. Each
    // replace swaps equal lengths, so the record stays 110 bytes. No spare byte lies between the
    // last address and the location: a 15-character end address runs straight into the text.
    static std::string record(const std::string &first, const std::string &last, const std::string &location) {
        std::string r(110, '\0');
        r.replace(0, std::min<std::size_t>(first.size(), 15), first.substr(0, 15));
        r.replace(16, std::min<std::size_t>(last.size(), 15), last.substr(0, 15));
        r.replace(31, std::min<std::size_t>(location.size(), 18), location.substr(0, 18));
        return r;
    }

    // The header's content plays no part in these tests, only its 194 bytes; a smaller size makes
    // files that end inside the header.
    void write(const std::string &body, std::size_t header = 194) {
        std::ofstream out(m_path, std::ios::binary);
        out << std::string(header, 'H') << body;
    }

    // Gives the loader's result: the number of entries in the whole table afterwards, or -1 when
    // the file cannot be read.
    int load() { return loadaddressdb(m_path.string()); }
    int load(LocationReader reader) { return loadaddressdbWith(m_path.string(), reader); }

    std::filesystem::path m_path;
};

TEST_F(LocationFile, LoadsRecordsInFileOrderWithTrimmedText) {
    // The first text has blanks before it and a blank and a control byte after it, all of which
    // must go. The second start address has leading zeros and must give the same key as 1.2.3.0.
    write(record("10.0.0.0", "10.255.255.255", "  Private net \x01") + record("001.002.003.000", "1.2.3.255", "Ex") +
          record("1.2.3.4", "1.2.3.4", "abcdefghijklmnopqrstuvwxyz"));
    ASSERT_EQ(load(), 3);
    const auto &t = golbal().locations;
    EXPECT_EQ(t[0].startip, 10000000000);
    EXPECT_EQ(t[0].endip, 10255255255);
    EXPECT_EQ(t[0].location, "Private net");
    EXPECT_EQ(t[1].startip, 1002003000);
    EXPECT_EQ(t[2].location, "abcdefghijklmnopqr"); // cut to its 18-byte field
}

TEST_F(LocationFile, FieldWithoutZeroFillsItsWidth) {
    // A 15-character address with no terminating zero: the next byte is not part of it.
    std::string r = record("111.222.111.222", "111.222.111.223", "X");
    // Byte 15 is normally zero. A reader that ran on into it would take the last part as 2227
    // instead of 222.
    r[15] = '7';
    write(r);
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(golbal().locations[0].startip, 111222111222);
}

// Every address field gives the key of its text as ipkey reads it, whichever way the loader
// reads it: the usual dotted form by its quick path, anything else by the general reading.
TEST_F(LocationFile, FieldKeysEqualTheGeneralReading) {
    // Most of these miss the usual form in one respect: too few or too many parts, an empty part,
    // a sign, a blank, a stray letter or too many digits. Parts past 255 are not refused:
    // "1.2.3.1000" gives 1002003 * 1000 + 1000 = 1002004000, the same key as 1.2.4.0.
    const std::vector<std::string> fields = {
        "0.0.0.0",   "255.255.255.255", "1.22.133.4",  "001.002.003.004", "9.99.199.255", "256.1.1.1", "1.2.3.256",
        "1.2.3.999", "1.2.3.1000",      "1234.1.1.1",  "1.2.3",           "1.2.3.4.5",    "1..2.3",    ".1.2.3",
        "1.2.3.",    "1.2.3.4x",        "1.2.3.4 ",    " 1.2.3.4",        "+1.2.3.4",     "-1",        "",
        "1",         "12.34",           "1.2.3.4.5.6", "000.000.000.000", "99.099.9.0"};
    std::string body;
    for (const std::string &field : fields)
        body += record(field, field, "T");
    // A 15-character field with no zero after it, and a short one with digits after its zero.
    std::string full = record("111.222.111.222", "1.2.3.4", "T");
    full[15] = '9';
    std::string tail = record("1.2.3.4", "5.6.7.8", "T");
    // The address takes bytes 0 to 6 and its zero is byte 7, so these two bytes lie behind the end
    // of the text and must not change the key.
    tail[8] = '7';
    tail[9] = '.';
    body += full + tail;
    write(body);
    for (const LocationReader reader : readers) {
        SCOPED_TRACE(reader == LocationReader::fastest ? "fastest reader" : "portable reader");
        // Without this the second reader's entries would follow the first's, and the indexes below
        // would check the first reader twice.
        golbal().locations.clear();
        // The two extra records are the full and the tail one, placed after all the listed fields.
        ASSERT_EQ(load(reader), static_cast<int>(fields.size() + 2));
        const auto &t = golbal().locations;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Comparing with ipkey instead of written-out numbers ties the loader to the general
            // reading, for refused texts as well as for valid ones.
            EXPECT_EQ(t[i].startip, ipkey(fields[i])) << '"' << fields[i] << '"';
            EXPECT_EQ(t[i].endip, ipkey(fields[i])) << '"' << fields[i] << '"';
        }
        EXPECT_EQ(t[fields.size()].startip, 111222111222);
        EXPECT_EQ(t[fields.size() + 1].startip, 1002003004);
        EXPECT_EQ(t[fields.size() + 1].endip, 5006007008);
    }
}

// Texts are read once per distinct field: fields that trim to one text share it, and fields
// that differ only after their zero byte still give the text before it.
TEST_F(LocationFile, TextsTrimAndShareAcrossRecords) {
    // "Same" ends at byte 34 and its zero is byte 35. The 'x' at byte 37 makes the raw field
    // differ from the first record's while the text stays equal.
    std::string after = record("3.0.0.0", "3.0.0.255", "Same");
    after[31 + 6] = 'x';
    write(record("1.0.0.0", "1.0.0.255", "Same") + record("2.0.0.0", "2.0.0.255", "  Same ") + after +
          record("4.0.0.0", "4.0.0.255", "Other") + record("5.0.0.0", "5.0.0.255", "Same"));
    ASSERT_EQ(load(), 5);
    const auto &t = golbal().locations;
    // Record 3 is left out: it is the one with another text, and it stands between records that
    // share theirs.
    for (std::size_t i : {0, 1, 2, 4})
        EXPECT_EQ(t[i].location, "Same") << i;
    EXPECT_EQ(t[3].location, "Other");
    EXPECT_EQ(findlocation(ipkey("3.0.0.7")), "Same");
    EXPECT_EQ(findlocation(ipkey("4.0.0.7")), "Other");
}

// Every dotted shape the loader reads by position (one to three digits in each of the four
// parts), filled with digits at the edges that matter: leading zeros, the part's largest
// value, and values past 255 that are no address; each gives the key ipkey gives.
TEST_F(LocationFile, EveryDottedShapeGivesTheGeneralReading) {
    // Per part length: texts of that length.
    const std::vector<std::vector<std::string>> fills = {
        {"0", "7", "9"}, {"00", "05", "42", "99"}, {"000", "007", "099", "199", "255", "256", "300", "999"}};
    std::vector<std::string> fields;
    // The shape number is read as four base-3 digits, each a part's length less one, which gives 3
    // * 3 * 3 * 3 = 81 shapes. Shape 5 has the digits 0, 0, 1, 2, so its parts are one, one, two
    // and three digits long.
    for (unsigned shape = 0; shape < 81; ++shape) {
        const unsigned lengths[4] = {shape / 27, shape / 9 % 3, shape / 3 % 3, shape % 3};
        // Eight variants match the longest list, so every text of each list appears in every part;
        // shorter lists simply repeat.
        for (std::size_t variant = 0; variant < 8; ++variant) {
            std::string field;
            for (unsigned part = 0; part < 4; ++part) {
                const auto &choices = fills[lengths[part]];
                field += (part ? "." : "") + choices[(variant + part * 3) % choices.size()];
            }
            fields.push_back(field);
        }
    }
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i)
        body += record(fields[i], fields[fields.size() - 1 - i], "T");
    write(body);
    for (const LocationReader reader : readers) {
        SCOPED_TRACE(reader == LocationReader::fastest ? "fastest reader" : "portable reader");
        golbal().locations.clear();
        ASSERT_EQ(load(reader), static_cast<int>(fields.size()));
        const auto &t = golbal().locations;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            ASSERT_EQ(t[i].startip, ipkey(fields[i])) << '"' << fields[i] << '"';
            ASSERT_EQ(t[i].endip, ipkey(fields[fields.size() - 1 - i])) << '"' << fields[fields.size() - 1 - i] << '"';
        }
    }
}

// Location fields that look alike to a quick comparison but trim to different texts, or to
// the same: the text is what stays after trimming, byte for byte.
TEST_F(LocationFile, TextsThatLookAlikeStayApart) {
    // The field is the raw bytes put into the record, at most 18; the text is what must be left of
    // them.
    struct TextCase {
        std::string field;
        std::string text;
    };
    // Neighbours differ by case, by a blank or by the last byte, and some texts return later in
    // the list, so a reader that reuses an earlier text on a partial match gives a wrong one here.
    const std::vector<TextCase> cases = {
        {"Norway", "Norway"},
        {"norway", "norway"},   // the previous one in other case
        {"NORWAY ", "NORWAY"},  // and again, with a blank after
        {" Norway", "Norway"},  // the first one with a blank before
        {"Nor way", "Nor way"}, // a blank inside stays
        {"", ""},               // an empty field
        {std::string(18, ' '), ""},
        {"\x01\t Norway\r\n", "Norway"}, // control characters trim like blanks
        {"", ""},
        {"Norway", "Norway"},
        {std::string("Nor\0way", 7), "Nor"}, // the text ends at its zero byte
        {"abcdefghijklmnopqr", "abcdefghijklmnopqr"},
        {"abcdefghijklmnopqR", "abcdefghijklmnopqR"}, // differs in its last byte only
    };
    std::string body;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string r = record(std::to_string(i) + ".0.0.0", std::to_string(i) + ".0.0.255", "");
        // The replaced stretch has the field's own length, so the record keeps its 110 bytes and a
        // zero byte inside the field stays where it is.
        r.replace(31, cases[i].field.size(), cases[i].field);
        body += r;
    }
    write(body);
    ASSERT_EQ(load(), static_cast<int>(cases.size()));
    const auto &t = golbal().locations;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(t[i].location, cases[i].text) << i;
        // Each record has its own first address part, so the look-up reaches exactly that record.
        // An empty text is still a hit: it comes back as "", not as the answer for an unknown
        // address.
        EXPECT_EQ(findlocation(ipkey(std::to_string(i) + ".0.0.9")), cases[i].text) << i;
    }
}

// Files that end exactly at a page's end, the last record cut at various places: the loader
// reads every record to the file's last byte and not past it.
TEST_F(LocationFile, FilesOfWholePagesLoadToTheirLastByte) {
    for (std::size_t pages = 1; pages <= 8; ++pages) {
        golbal().locations.clear();
        const std::size_t size = pages * 4096;
        std::string body;
        for (std::size_t i = 0; body.size() < size - 194; ++i)
            body += record("1.0.0." + std::to_string(i % 256), "255.255.255.255", "Last of a page");
        // The loop stops at or past the wanted length, and this cut leaves the last record whole
        // or partial, as the page size decides.
        body.resize(size - 194);
        write(body);
        ASSERT_EQ(std::filesystem::file_size(m_path), size);
        // Divides rounding up, as a partial record counts too. One page leaves 4096 - 194 = 3902
        // bytes: 35 whole records and 52 bytes of another, so 36 entries.
        const std::size_t expected = (size - 194 + 109) / 110;
        ASSERT_EQ(load(), static_cast<int>(expected)) << pages;
        const Tsockaddr last = golbal().locations[expected - 1];
        const std::size_t cut = (size - 194) % 110;
        // The location field ends at byte 49 (31 + 18), so from there on both fields must be
        // whole. Pages 4, 5 and 8 leave 20, 46 and 14 bytes, and only their count is checked.
        if (cut == 0 || cut >= 49) {
            EXPECT_EQ(last.endip, 255255255255) << pages;
            EXPECT_EQ(last.location, "Last of a page") << pages;
        }
    }
}

// A file that cannot be read in place (a pipe) is read a piece at a time into the same table.
TEST_F(LocationFile, PipeGivesTheSameTableAsAFile) {
    std::string body;
    // About 2.2 MB of records, far more than a pipe holds by default, so the data has to arrive in
    // many reads, with records split between them.
    for (std::size_t i = 0; i < 20000; ++i)
        body += record(std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0.0",
                       std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".255.255",
                       i % 3 ? "Piped" : " Other ");
    // The last record stops after 60 bytes, past its location field. It still counts, which makes
    // 20001 entries.
    body += record("9.9.9.9", "9.9.9.9", "Cut").substr(0, 60);
    write(body);
    const int count = load();
    ASSERT_EQ(count, 20001);
    // Keeps a copy, since the shared table is cleared for the load from the pipe.
    const LocationTable fromfile = golbal().locations;
    golbal().locations.clear();

    const std::filesystem::path fifo = m_path.string() + ".fifo";
    ASSERT_EQ(std::system(("/usr/bin/mkfifo '" + fifo.string() + "'").c_str()), 0);
    // Opening a pipe for writing waits until a reader opens it, so the writer needs a thread of
    // its own; on one thread the test would hang before the load starts.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << std::string(194, 'H') << body;
    });
    const int piped = loadaddressdb(fifo.string());
    // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
    // thread that is not joined ends the whole program.
    writer.join();
    std::filesystem::remove(fifo);
    ASSERT_EQ(piped, count);
    const auto &t = golbal().locations;
    for (std::size_t i = 0; i < fromfile.size(); ++i) {
        ASSERT_EQ(t[i].startip, fromfile[i].startip) << i;
        ASSERT_EQ(t[i].endip, fromfile[i].endip) << i;
        ASSERT_EQ(t[i].location, fromfile[i].location) << i;
    }
}

TEST_F(LocationFile, AppendsToWhatIsThereAndCountsTheWhole) {
    write(record("1.0.0.0", "1.0.0.255", "A"));
    // The second load of the same file adds its record again, without looking for duplicates, and
    // returns the table's size, not the one record it added.
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(load(), 2);
}

TEST_F(LocationFile, HeaderOnlyFileGivesEmptyTable) {
    write("");
    EXPECT_EQ(load(), 0);
    // An empty table has an answer of its own, different from the one for an address that no range
    // holds.
    EXPECT_EQ(findlocation(ipkey("1.2.3.4")), "IP column is empty");
}

TEST_F(LocationFile, EmptyAndShortFilesGiveEmptyTable) {
    write("", 0);
    EXPECT_EQ(load(), 0);
    write("", 100);
    EXPECT_EQ(load(), 0);
}

TEST_F(LocationFile, MissingFileIsMinusOne) {
    // The folder in this path does not exist, so the open itself fails. -1 sets this apart from
    // the 0 of a file that holds no records.
    EXPECT_EQ(loadaddressdb((m_path.parent_path() / "no-such-folder" / "address.dat").string()), -1);
    EXPECT_EQ(loadaddressdb(m_path.parent_path().string()), -1); // a folder cannot be read as a file
    EXPECT_TRUE(golbal().locations.empty());
}

TEST_F(LocationFile, TruncatedLastRecordStillGivesAnEntry) {
    const std::string full = record("2.0.0.0", "2.0.0.255", "Two");
    // The cuts fall inside the start address, the end address, the location and the unused rest.
    // Even one byte gives an entry; the text is checked only from 49 on, where its field is
    // complete.
    for (std::size_t cut : {1, 10, 20, 35, 48, 49, 60, 109}) {
        golbal().locations.clear();
        write(record("1.0.0.0", "1.0.0.255", "One") + full.substr(0, cut));
        ASSERT_EQ(load(), 2) << "cut " << cut;
        if (cut >= 49) {
            EXPECT_EQ(golbal().locations[1].location, "Two");
        }
    }
}

TEST_F(LocationFile, GarbageBytesLoadWithoutHarm) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(11);
    // Fifty whole records and 37 bytes of another, hence 51 entries.
    std::string body(110 * 50 + 37, '\0');
    for (char &c : body)
        c = static_cast<char>(random());
    write(body);
    ASSERT_EQ(load(), 51);
    for (const auto &entry : golbal().locations)
        EXPECT_LE(entry.location.size(), 18u);
    (void)findlocation(ipkey("1.2.3.4"));
}

TEST_F(LocationFile, InvalidBoundsFollowTheKeyRules) {
    write(record("x", "5.0.0.0", "Opens low") + record("6.0.0.0", "6.0.0.255 ", "Never"));
    ASSERT_EQ(load(), 2);
    EXPECT_EQ(golbal().locations[0].startip, invalidKey);
    EXPECT_EQ(golbal().locations[1].endip, invalidKey);
    EXPECT_EQ(findlocation(ipkey("4.9.9.9")), "Opens low");
    EXPECT_EQ(findlocation(invalidKey), "Opens low");
    EXPECT_EQ(findlocation(ipkey("6.0.0.1")), "Unkown IP");
}

struct LookupCase {
    const char *address;
    const char *location;
};

class Lookup : public testing::TestWithParam<LookupCase> {
protected:
    // Fills the table directly, without a file. "Ten" stands before the range it wholly contains,
    // so the table's order decides, not the narrower fit.
    void SetUp() override {
        auto &t = golbal().locations;
        t.clear();
        t.push_back({ipkey("10.0.0.0"), ipkey("10.255.255.255"), "Ten"});
        t.push_back({ipkey("10.1.0.0"), ipkey("10.1.255.255"), "Inner, later"});
        t.push_back({ipkey("127.0.0.0"), ipkey("127.255.255.255"), "Loopback"});
    }
    void TearDown() override { golbal().locations.clear(); }
};

TEST_P(Lookup, FirstContainingRangeWins) {
    EXPECT_EQ(findlocation(ipkey(GetParam().address)), GetParam().location);
}

INSTANTIATE_TEST_SUITE_P(FindLocation, Lookup,
                         testing::Values(LookupCase{"10.1.2.3", "Ten"}, LookupCase{"10.0.0.0", "Ten"},
                                         LookupCase{"10.255.255.255", "Ten"}, LookupCase{"9.255.255.255", "Unkown IP"},
                                         LookupCase{"11.0.0.0", "Unkown IP"}, LookupCase{"127.0.0.1", "Loopback"},
                                         LookupCase{"not an address", "Unkown IP"}));

TEST(FindLocation, EmptyTableSaysSo) {
    // Cleared here because this test has no fixture to do it.
    golbal().locations.clear();
    EXPECT_EQ(findlocation(ipkey("127.0.0.1")), "IP column is empty");
}

// The binary search over disjoint ranges gives the scan's answer for every key: range edges
// and one past them, gaps, overlaps (the first range in table order wins), reversed ranges,
// keys that are no address, and a table holding a range whose keys are no address at all.
std::vector<std::int64_t> probeKeys(const LocationTable &table) {
    std::vector<std::int64_t> keys{invalidKey, -1, 0, 1, 10000000999, 255255255255, 255255255256, 999999999999999};
    for (const Tsockaddr &entry : table)
        for (const std::int64_t edge : {entry.startip, entry.endip})
            for (const std::int64_t delta : {-1000, -1, 0, 1, 1000})
                keys.push_back(edge + delta);
    return keys;
}

LocationTable overlappingTable() {
    LocationTable t;
    const auto add = [&t](const char *first, const char *last, const char *text) {
        t.push_back({ipkey(first), ipkey(last), text});
    };
    add("10.0.0.0", "10.255.255.255", "Ten");
    add("10.1.0.0", "10.1.255.255", "Inner, later");
    // Starts below "Ten" and ends inside it, so it answers only for the part "Ten" does not cover,
    // although it starts lower.
    add("9.255.255.0", "10.0.0.255", "Straddle");
    add("127.0.0.0", "127.255.255.255", "Loopback");
    add("127.0.0.1", "127.0.0.1", "Shadowed");
    add("200.0.0.0", "200.0.0.10", "??");
    add("200.0.0.20", "200.0.0.30", "B");
    add("200.0.0.5", "200.0.0.25", "Bridge");
    add("0.0.0.0", "0.0.0.0", "Zero");
    add("255.255.255.255", "255.255.255.255", "Top");
    // The start is above the end, so no key lies inside.
    add("50.0.0.10", "50.0.0.5", "Reversed");
    add("60.0.0.0", "60.0.0.255", "??");
    return t;
}

// The scan serves as the reference. Both must miss or both must hit, and on a hit the texts must
// be equal.
TEST(LocationSearch, AgreesWithTheScanOnEveryProbe) {
    const LocationTable t = overlappingTable();
    for (const std::int64_t key : probeKeys(t)) {
        const std::string *searched = t.find(key);
        const std::string *scanned = t.findByScan(key);
        ASSERT_EQ(searched == nullptr, scanned == nullptr) << key;
        if (searched) {
            EXPECT_EQ(*searched, *scanned) << key;
        }
    }
}

TEST(LocationSearch, FirstRangeWinsWhereRangesOverlap) {
    golbal().locations = overlappingTable();
    const std::pair<const char *, const char *> cases[] = {
        {"9.255.255.0", "Straddle"}, {"10.0.0.0", "Ten"},
        {"10.1.2.3", "Ten"},         {"127.0.0.1", "Loopback"},
        {"200.0.0.7", "??"},         {"200.0.0.15", "Bridge"},
        {"200.0.0.22", "B"},         {"200.0.0.26", "B"},
        {"200.0.0.31", "Unkown IP"}, {"0.0.0.0", "Zero"},
        {"255.255.255.255", "Top"},  {"50.0.0.7", "Unkown IP"},
        {"60.0.0.9", "??"},          {"not an address", "Unkown IP"}};
    for (const auto &[address, location] : cases)
        EXPECT_EQ(findlocation(ipkey(address)), location) << address;
    golbal().locations.clear();
}

TEST(LocationSearch, RangesWithKeysThatAreNoAddressAreScanned) {
    LocationTable t = overlappingTable();
    // 300 is more than an address part can be, yet ipkey gives it an ordinary key, so the range
    // must still be found.
    t.push_back({ipkey("300.0.0.0"), ipkey("300.0.0.9"), "Odd"});
    t.push_back({invalidKey, ipkey("1.0.0.0"), "Invalid start"});
    // The helper's table has twelve entries, so the first one added has index 12; its keys and
    // text must come back as they were put in.
    EXPECT_EQ(t[12].startip, ipkey("300.0.0.0"));
    EXPECT_EQ(t[12].location, "Odd");
    ASSERT_NE(t.find(ipkey("300.0.0.5")), nullptr);
    EXPECT_EQ(*t.find(ipkey("300.0.0.5")), "Odd");
    // The probes are made after the two ranges were added, so the edges of those ranges are tried
    // as well.
    for (const std::int64_t key : probeKeys(t)) {
        const std::string *searched = t.find(key);
        const std::string *scanned = t.findByScan(key);
        ASSERT_EQ(searched == nullptr, scanned == nullptr) << key;
        if (searched) {
            EXPECT_EQ(*searched, *scanned) << key;
        }
    }
}

TEST(GeneratedTable, SearchAgreesWithTheScanAndStaysSmall) {
    const std::string path = testsupport::env("TARNVIK_ADDRESS_DAT");
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        GTEST_SKIP() << "TARNVIK_ADDRESS_DAT names no address.dat this user can reach";
    golbal().locations.clear();
    ASSERT_GT(loadaddressdb(path), 100000);
    const LocationTable &t = golbal().locations;
    // More than 100000 records of 110 bytes are over 11 million bytes, while 8 MiB is 8388608, so
    // the table must take less room than its file.
    EXPECT_LT(t.memoryBytes(), 8u * 1024 * 1024);
    std::vector<std::int64_t> keys;
    // Takes every 997th entry, since findByScan may walk the table for each key; both edges and
    // the keys just outside them are tried.
    for (std::size_t i = 0; i < t.size(); i += 997) {
        const Tsockaddr entry = t[i];
        for (const std::int64_t key : {entry.startip - 1, entry.startip, entry.endip, entry.endip + 1})
            keys.push_back(key);
    }
    // A fixed seed and arithmetic that wraps at 32 bits give the same 500 addresses on each run.
    // The first value is 7 * 134775813 + 1 = 943430692, whose four bytes read 56.59.156.36.
    std::uint32_t seed = 7;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 134775813u + 1u;
        keys.push_back(ipkey(std::to_string(seed >> 24) + '.' + std::to_string(seed >> 16 & 0xFF) + '.' +
                             std::to_string(seed >> 8 & 0xFF) + '.' + std::to_string(seed & 0xFF)));
    }
    for (const std::int64_t key : keys) {
        const std::string *searched = t.find(key);
        const std::string *scanned = t.findByScan(key);
        ASSERT_EQ(searched == nullptr, scanned == nullptr) << key;
        if (searched) {
            ASSERT_EQ(*searched, *scanned) << key;
        }
    }
    golbal().locations.clear();
}

TEST(GeneratedTable, PlacesAddressesFromTheBuiltFile) {
    const std::string path = testsupport::env("TARNVIK_ADDRESS_DAT");
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        GTEST_SKIP() << "TARNVIK_ADDRESS_DAT names no address.dat this user can reach";
    golbal().locations.clear();
    const int count = loadaddressdb(path);
    // The division rounds down while the loader counts a partial record, so equality also shows
    // that the file ends on a whole record.
    EXPECT_EQ(static_cast<std::uintmax_t>(count), (std::filesystem::file_size(path) - 194) / 110);
    EXPECT_GT(count, 100000);
    // Loopback and the benchmark range belong to no country.
    EXPECT_EQ(findlocation(ipkey("127.0.0.1")), "Unkown IP");
    EXPECT_EQ(findlocation(ipkey("198.18.1.2")), "Unkown IP");
    // Every range is well formed and every location is short, trimmed text.
    for (const auto &entry : golbal().locations) {
        // An invalid start would leave a range open downwards, and a reversed one would never
        // match, so neither may appear in the built file.
        ASSERT_NE(entry.startip, invalidKey);
        ASSERT_LE(entry.startip, entry.endip);
        ASSERT_FALSE(entry.location.empty());
        ASSERT_LE(entry.location.size(), 18u);
    }
    golbal().locations.clear();
}

} // namespace

namespace {

// An address6.dat in memory: the header, the names, the ranges as given.
struct Range6 {
    const char *first;
    const char *last;
    // Index into the list of names, counted from 0.
    std::uint16_t name;
};

// Builds the file's bytes: a 194-byte header, 18 bytes per name, then 34 per range (two 16-byte
// addresses and a 2-byte name index). Three names and four ranges make 194 + 54 + 136 = 384 bytes.
// A negative claimedRecords writes the true count; another value lets the header disagree with the
// data.
std::vector<unsigned char> table6(const std::vector<std::string> &names, const std::vector<Range6> &ranges,
                                  long long claimedRecords = -1) {
    std::string header = "Tarnvik IPv6 location table\r\nsource: test\r\nrecords: " +
                         std::to_string(claimedRecords < 0 ? static_cast<long long>(ranges.size()) : claimedRecords) +
                         "\r\nnames: " + std::to_string(names.size()) + "\r\n";
    header.resize(194, '\0');
    std::vector<unsigned char> bytes(header.begin(), header.end());
    for (const std::string &name : names) {
        std::string field = name.substr(0, 18);
        field.resize(18, '\0');
        bytes.insert(bytes.end(), field.begin(), field.end());
    }
    for (const Range6 &range : ranges) {
        for (const char *address : {range.first, range.last}) {
            // The result is used without a check, so the ranges given must hold texts that parse
            // as IPv6 addresses.
            const auto parsed = platform::IpAddress::parse(address);
            bytes.insert(bytes.end(), parsed->bytes().begin(), parsed->bytes().end());
        }
        // The index is stored with its high byte first: name 2 becomes the bytes 0 and 2.
        bytes.push_back(static_cast<unsigned char>(range.name >> 8));
        bytes.push_back(static_cast<unsigned char>(range.name & 0xff));
    }
    return bytes;
}

// The second name is exactly 18 characters long, so it fills its field and no zero byte ends it.
const std::vector<std::string> names6 = {"Japan", "Eighteen letters x", "Far end"};
// Sorted and without overlap, as the loader demands. The second and third ranges touch at ::ff and
// ::100 but have different names, and the last one reaches the highest address there is.
const std::vector<Range6> ranges6 = {
    {"2001:2::", "2001:2:0:ffff:ffff:ffff:ffff:ffff", 0},
    {"2001:db8::", "2001:db8::ff", 1},
    {"2001:db8::100", "2001:db8::1ff", 0},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2}};

class Ipv6Location : public testing::Test {
protected:
    void SetUp() override {
        m_path = std::filesystem::temp_directory_path() / ("tarnvik-address6-" + std::to_string(::getpid()) + ".dat");
    }
    // The IPv6 table is shared by the whole program and outlives the fixture, so it is dropped
    // along with the file.
    void TearDown() override {
        std::filesystem::remove(m_path);
        loadaddress6db("");
    }
    int load(const std::vector<unsigned char> &bytes) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the loader opens it.
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return loadaddress6db(m_path.string());
    }
    std::filesystem::path m_path;
};

// Edges, one past them, gaps, and texts that are no IPv6 address.
TEST_F(Ipv6Location, FindsTheRangeHoldingTheAddress) {
    ASSERT_EQ(load(table6(names6, ranges6)), 4);
    struct Case {
        const char *address;
        const char *location;
    };
    // 2001:2:1:: is one past the end of the first range, and the address starting 2001:1:ffff is
    // one before its start. Upper-case digits must find the same range as lower-case ones.
    for (const Case &c :
         {Case{"2001:2::", "Japan"}, Case{"2001:2::1:2", "Japan"}, Case{"2001:2:0:ffff:ffff:ffff:ffff:ffff", "Japan"},
          Case{"2001:2:1::", "Unkown IP"}, Case{"2001:1:ffff:ffff:ffff:ffff:ffff:ffff", "Unkown IP"},
          Case{"2001:db8::ff", "Eighteen letters x"}, Case{"2001:db8::100", "Japan"},
          Case{"2001:db8::200", "Unkown IP"}, Case{"::", "Unkown IP"}, Case{"::1", "Unkown IP"},
          Case{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "Far end"}, Case{"2001:DB8::80", "Eighteen letters x"},
          Case{"127.0.0.1", "Unkown IP"}, Case{"not an address", "Unkown IP"}, Case{"", "Unkown IP"}}) {
        EXPECT_EQ(findlocation6(c.address), c.location) << c.address;
    }
}

// A table named at start-up is read when an IPv6 address is first placed.
TEST_F(Ipv6Location, ANamedTableIsReadAtTheFirstLookUp) {
    // This load writes the file and shows that it is valid; the table is then dropped, so the
    // look-up below has to read the file again by its name.
    ASSERT_EQ(load(table6(names6, ranges6)), 4);
    loadaddress6db("");
    useaddress6db(m_path.string());
    EXPECT_EQ(findlocation6("2001:2::1"), "Japan");
    // With the file gone, the second answer can come only from the table kept in memory.
    std::filesystem::remove(m_path);
    EXPECT_EQ(findlocation6("2001:db8::1"), "Eighteen letters x") << "read once, kept";
}

// A file that is not such a table loads nothing, and says so; a missing one likewise.
TEST_F(Ipv6Location, RefusesWhatIsNoTable) {
    auto unsorted = ranges6;
    std::swap(unsorted[0], unsorted[1]);
    auto overlapping = ranges6;
    // ::80 lies inside the range before it, which ends at ::ff, while the starts are still in
    // ascending order.
    overlapping[2].first = "2001:db8::80";
    auto reversed = ranges6;
    std::swap(reversed[1].first, reversed[1].last);
    auto badName = ranges6;
    // There are three names, 0 to 2, so 3 is the first index outside the list.
    badName[1].name = 3;
    auto wrongHeader = table6(names6, ranges6);
    wrongHeader[0] = 'X';
    auto cut = table6(names6, ranges6);
    cut.pop_back();
    const std::pair<const char *, std::vector<unsigned char>> cases[] = {
        {"unsorted", table6(names6, unsorted)},
        {"overlapping", table6(names6, overlapping)},
        {"reversed range", table6(names6, reversed)},
        {"name out of the list", table6(names6, badName)},
        {"another header", wrongHeader},
        {"a byte short", cut},
        {"more records claimed", table6(names6, ranges6, 5)},
        {"empty file", {}},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        // A good table is loaded before each case, so the empty answer below shows that the
        // refused load removed it and not that there was none.
        ASSERT_EQ(load(table6(names6, ranges6)), 4);
        EXPECT_EQ(load(bytes), -1);
        EXPECT_EQ(findlocation6("2001:2::1"), "IP column is empty") << "the old table is gone";
    }
    EXPECT_EQ(loadaddress6db((m_path.parent_path() / "no-such-folder" / "address6.dat").string()), -1);
}

// The table the build makes from the installed ranges reads whole.
TEST(Ipv6LocationBuilt, TheBuiltTableLoads) {
    const char *v4 = std::getenv("TARNVIK_ADDRESS_DAT");
    if (!v4)
        GTEST_SKIP() << "TARNVIK_ADDRESS_DAT names no built table";
    // The IPv6 table is expected in the same folder as the IPv4 file that the variable names.
    const auto path = std::filesystem::path(v4).parent_path() / "address6.dat";
    EXPECT_GT(loadaddress6db(path.string()), 1000) << path;
    EXPECT_EQ(findlocation6("::1"), "Unkown IP");
    loadaddress6db("");
}

} // namespace
