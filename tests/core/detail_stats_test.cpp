// The detail window's display-free texts: statistics labels, log lines, comma text, periodic
// log names and the packet dump.

#include "engine/detaillog.h"
#include "engine/mailreport.h"
#include "engine/packetdump.h"
#include "engine/pingstat.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Spells the padding of a label as a count, so that a difference of one blank can be read in the
// table below.
std::string blanks(int count) {
    return std::string(static_cast<std::size_t>(count), ' ');
}

// Six numbers of one type in a row: the order is sent, received, minimum, maximum, total, packet
// size, and the compiler can't notice a swap.
Tpingstat stat(std::int32_t sent, std::int32_t received, std::int32_t minimum, std::int32_t maximum, std::int32_t total,
               std::int32_t size) {
    Tpingstat s;
    s.sentcount = sent;
    s.recvcount = received;
    s.mintime = minimum;
    s.maxtime = maximum;
    s.totaltime = total;
    s.packetsize = size;
    return s;
}

// ---- statistics labels ----

struct LabelCase {
    const char *name;
    Tpingstat input;
    // Filled by position in the table below, so its texts must stand in the order in which
    // StatisticsLabels declares its fields.
    StatisticsLabels expected;
};

class StatisticsLabelsTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(StatisticsLabelsTest, GivesEveryLabelText) {
    // Compares label by label instead of as a whole, so a failure names the one that differs.
    const StatisticsLabels labels = statisticsLabels(GetParam().input);
    const StatisticsLabels &expected = GetParam().expected;
    EXPECT_EQ(labels.sent, expected.sent);
    EXPECT_EQ(labels.received, expected.received);
    EXPECT_EQ(labels.aspeed, expected.aspeed);
    EXPECT_EQ(labels.lost, expected.lost);
    EXPECT_EQ(labels.Minum, expected.Minum);
    EXPECT_EQ(labels.Maxum, expected.Maxum);
    EXPECT_EQ(labels.Average, expected.Average);
    EXPECT_EQ(labels.psize, expected.psize);
}

// In the worked example 8 of 10 came back, so 20% are lost and the average is 240 / 8 = 30 ms.
// Positive speeds here equal 1024 divided by that whole average, cut: 1024 / 30 gives 34, 1024 /
// 11 gives 93, 1024 / 6 gives 170. With nothing received, average and speed read -1 and the loss
// is a fixed 100%, which also avoids dividing by zero sent. An average of 5 / 10 = 0 gives "-1
// Kbps", a total of 0 "-1 ms". Four received of three sent reads 0%, not a negative loss. The last
// row multiplies 1999999999 by 100, beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Detail, StatisticsLabelsTest,
    ::testing::Values(
        LabelCase{"worked_example",
                  stat(10, 8, 20, 45, 240, 32),
                  {"Sent:" + blanks(7) + "10", "Received:" + blanks(8) + "8",
                   "Approximate speed:" + blanks(5) + "34 Kbps", "Lost:" + blanks(8) + "20% (lost)",
                   "Minum:" + blanks(7) + "20" + blanks(2) + "ms", "Maxum:" + blanks(8) + "45" + blanks(2) + "ms",
                   "Average:" + blanks(9) + "30" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "32" + blanks(2) + "Byte"}},
        LabelCase{"nothing_sent_nor_received",
                  stat(0, 0, 0, 0, 0, 0),
                  {"Sent:" + blanks(7) + "0", "Received:" + blanks(8) + "0", "Approximate speed:" + blanks(8) + "-1 ms",
                   "Lost:" + blanks(9) + "100%(lost)", "Minum:" + blanks(7) + "0" + blanks(2) + "ms",
                   "Maxum:" + blanks(8) + "0" + blanks(2) + "ms", "Average:" + blanks(7) + "-1" + blanks(2) + "ms",
                   "Packet size:" + blanks(1) + "0" + blanks(2) + "Byte"}},
        LabelCase{"sent_but_nothing_received",
                  stat(5, 0, 0, 0, 0, 0),
                  {"Sent:" + blanks(7) + "5", "Received:" + blanks(8) + "0", "Approximate speed:" + blanks(8) + "-1 ms",
                   "Lost:" + blanks(9) + "100%(lost)", "Minum:" + blanks(7) + "0" + blanks(2) + "ms",
                   "Maxum:" + blanks(8) + "0" + blanks(2) + "ms", "Average:" + blanks(7) + "-1" + blanks(2) + "ms",
                   "Packet size:" + blanks(1) + "0" + blanks(2) + "Byte"}},
        LabelCase{"received_one_more_than_sent",
                  stat(3, 4, 10, 12, 44, 32),
                  {"Sent:" + blanks(7) + "3", "Received:" + blanks(8) + "4",
                   "Approximate speed:" + blanks(5) + "93 Kbps", "Lost:" + blanks(8) + "0% (lost)",
                   "Minum:" + blanks(7) + "10" + blanks(2) + "ms", "Maxum:" + blanks(8) + "12" + blanks(2) + "ms",
                   "Average:" + blanks(9) + "11" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "32" + blanks(2) + "Byte"}},
        LabelCase{"average_below_one_millisecond",
                  stat(10, 10, 0, 1, 5, 84),
                  {"Sent:" + blanks(7) + "10", "Received:" + blanks(8) + "10",
                   "Approximate speed:" + blanks(8) + "-1 Kbps", "Lost:" + blanks(8) + "0% (lost)",
                   "Minum:" + blanks(7) + "0" + blanks(2) + "ms", "Maxum:" + blanks(8) + "1" + blanks(2) + "ms",
                   "Average:" + blanks(9) + "0" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "84" + blanks(2) + "Byte"}},
        LabelCase{"received_but_no_time_at_all",
                  stat(4, 4, 0, 0, 0, 32),
                  {"Sent:" + blanks(7) + "4", "Received:" + blanks(8) + "4", "Approximate speed:" + blanks(8) + "-1 ms",
                   "Lost:" + blanks(8) + "0% (lost)", "Minum:" + blanks(7) + "0" + blanks(2) + "ms",
                   "Maxum:" + blanks(8) + "0" + blanks(2) + "ms", "Average:" + blanks(9) + "0" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "32" + blanks(2) + "Byte"}},
        LabelCase{"loss_measured_against_sent",
                  stat(10, 2, 5, 7, 12, 32),
                  {"Sent:" + blanks(7) + "10", "Received:" + blanks(8) + "2",
                   "Approximate speed:" + blanks(5) + "170 Kbps", "Lost:" + blanks(8) + "80% (lost)",
                   "Minum:" + blanks(7) + "5" + blanks(2) + "ms", "Maxum:" + blanks(8) + "7" + blanks(2) + "ms",
                   "Average:" + blanks(9) + "6" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "32" + blanks(2) + "Byte"}},
        LabelCase{"loss_percentage_beyond_32_bits",
                  stat(2000000000, 1, 1, 1, 1, 32),
                  {"Sent:" + blanks(7) + "2000000000", "Received:" + blanks(8) + "1",
                   "Approximate speed:" + blanks(5) + "1024 Kbps", "Lost:" + blanks(8) + "99% (lost)",
                   "Minum:" + blanks(7) + "1" + blanks(2) + "ms", "Maxum:" + blanks(8) + "1" + blanks(2) + "ms",
                   "Average:" + blanks(9) + "1" + blanks(3) + "ms",
                   "Packet size:" + blanks(1) + "32" + blanks(2) + "Byte"}}),
    [](const ::testing::TestParamInfo<LabelCase> &info) { return std::string(info.param.name); });

// ---- counting ----

TEST(DetailCounting, ResetZeroesEveryField) {
    // Six different non-zero values, so a field the reset leaves out shows up as its own number.
    Tpingstat s = stat(1, 2, 3, 4, 5, 6);
    resetStatistics(s);
    EXPECT_EQ(s.sentcount, 0);
    EXPECT_EQ(s.recvcount, 0);
    EXPECT_EQ(s.mintime, 0);
    EXPECT_EQ(s.maxtime, 0);
    EXPECT_EQ(s.totaltime, 0);
    EXPECT_EQ(s.packetsize, 0);
}

TEST(DetailCounting, SentCycleAddsOne) {
    // Counting a sent cycle leaves the received count alone; the two move independently, which is
    // how received can run ahead of sent in the label table.
    Tpingstat s = stat(41, 7, 0, 0, 0, 0);
    countSentCycle(s);
    EXPECT_EQ(s.sentcount, 42);
    EXPECT_EQ(s.recvcount, 7);
}

// The times are in order of arrival, which matters for the minimum: the first reply has to set it,
// later ones may just lower it.
struct TimesCase {
    const char *name;
    std::vector<std::int32_t> times;
    std::int32_t mintime;
    std::int32_t maxtime;
    std::int32_t totaltime;
};

class AcceptedDatagramTest : public ::testing::TestWithParam<TimesCase> {};

TEST_P(AcceptedDatagramTest, KeepsMinimumMaximumAndTotal) {
    // Starts from a default Tpingstat, so the test also relies on its fields beginning at zero.
    Tpingstat s;
    // Raised before each call, so every datagram has its own size: three replies bring 31, 32 and
    // 33. The expected packet size is thus the last one, not the first, the largest time or a sum.
    std::int32_t bytes = 30;
    for (const std::int32_t t : GetParam().times)
        countAcceptedDatagram(s, ++bytes, t);
    EXPECT_EQ(s.recvcount, static_cast<std::int32_t>(GetParam().times.size()));
    EXPECT_EQ(s.packetsize, bytes);
    EXPECT_EQ(s.mintime, GetParam().mintime);
    EXPECT_EQ(s.maxtime, GetParam().maxtime);
    EXPECT_EQ(s.totaltime, GetParam().totaltime);
}

// A minimum of 0 can't serve as the sign for "no reply yet": with {10, 0, 20} that reading would
// let the 20 replace the real 0. The first reply has to be told in some other way, or {17} would
// keep the initial 0 as its minimum.
INSTANTIATE_TEST_SUITE_P(Detail, AcceptedDatagramTest,
                         ::testing::Values(TimesCase{"first_reply_sets_minimum", {17}, 17, 17, 17},
                                           TimesCase{"smaller_reply_lowers_minimum", {30, 12, 25}, 12, 30, 67},
                                           // A 0 ms reply is a real minimum and stays one.
                                           TimesCase{"zero_then_larger_keeps_zero", {10, 0, 20}, 0, 20, 30},
                                           TimesCase{"zero_first_stays_minimum", {0, 5, 3}, 0, 5, 8},
                                           TimesCase{"zero_as_last_reply", {10, 0}, 0, 10, 10}),
                         [](const ::testing::TestParamInfo<TimesCase> &info) { return std::string(info.param.name); });

// Two times 2147483000 is 4294966000, past the largest signed 32-bit value. The sum has to be
// capped before it is stored, since overflow of a signed integer is undefined and would in
// practice turn the total, and with it the average, negative.
TEST(DetailCounting, TotalStopsAtTheLargest32BitValue) {
    Tpingstat s;
    countAcceptedDatagram(s, 32, 2147483000);
    countAcceptedDatagram(s, 32, 2147483000);
    EXPECT_EQ(s.totaltime, 2147483647);
}

// ---- log lines and comma text ----

TEST(DetailLog, LineJoinsCaptionAndCells) {
    // The arguments are four texts in the order caption, TTL, round trip, bytes; a swap would
    // compile, so the test gives each a different value.
    EXPECT_EQ(detailLogLine("2005-3-12 14:05:33", "57", "31", "32"),
              "2005-3-12 14:05:33  TTL 57 Timeout 31 Return bytes 32");
}

TEST(DetailLog, LineWithEmptyCells) {
    // Empty cells drop out but the words and blanks around them stay, so the line keeps its form,
    // including the blank at its end.
    EXPECT_EQ(detailLogLine("", "", "", ""), "  TTL  Timeout  Return bytes ");
}

// The lines are joined into a single comma text, in which a line is quoted when it holds a blank,
// a control character, a comma or a quote.
struct CommaCase {
    const char *name;
    std::vector<std::string> lines;
    std::string expected;
};

class CommaTextTest : public ::testing::TestWithParam<CommaCase> {};

TEST_P(CommaTextTest, JoinsAndQuotes) {
    EXPECT_EQ(commatext(GetParam().lines), GetParam().expected);
}

// No lines at all and one empty line must give different texts, so a lone empty line is written as
// a pair of quotes; among several the commas already show it and it stays bare, as in "a,,b".
// Detail log lines hold blanks and are therefore always quoted. Inside quotes a quote is doubled.
INSTANTIATE_TEST_SUITE_P(Detail, CommaTextTest,
                         ::testing::Values(CommaCase{"no_lines", {}, ""}, CommaCase{"one_empty_line", {""}, "\"\""},
                                           CommaCase{"plain_texts_unquoted", {"a", "b"}, "a,b"},
                                           CommaCase{"log_lines_quoted", {"A 1", "B 2"}, "\"A 1\",\"B 2\""},
                                           CommaCase{"quote_doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
                                           CommaCase{"comma_quoted", {"a,b"}, "\"a,b\""},
                                           CommaCase{"control_character_quoted", {"a\tb"}, "\"a\tb\""},
                                           CommaCase{"empty_among_several", {"a", "", "b"}, "a,,b"}),
                         [](const ::testing::TestParamInfo<CommaCase> &info) { return std::string(info.param.name); });

// ---- periodic log names ----

LogStamp at(int hour, int minute, int second, int millisecond) {
    // The date is fixed at 2023-03-15, so the tests vary just the time of day.
    LogStamp stamp;
    stamp.year = 2023;
    stamp.month = 3;
    stamp.day = 15;
    stamp.hour = hour;
    stamp.minute = minute;
    stamp.second = second;
    stamp.millisecond = millisecond;
    return stamp;
}

TEST(PeriodicLogName, IsFixedFormWithTextExtension) {
    PeriodicLogNames names;
    // Each part is filled with zeros to a fixed width, the milliseconds to three digits: 9:05:07
    // and 42 ms give 09.05.07.042. Dots stand where a time would have colons, which Windows does
    // not allow in file names.
    EXPECT_EQ(names.next(at(9, 5, 7, 42)), "2023-03-15 09.05.07.042.txt");
}

TEST(PeriodicLogName, HoldsNoCharacterAFileSystemRefuses) {
    PeriodicLogNames names;
    // Uses the real clock through localStamp, so the characters are checked on a stamp as the
    // program makes it and not just on hand-filled fields.
    const std::string name = names.next(localStamp(std::chrono::system_clock::now()));
    EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
}

TEST(PeriodicLogName, SuccessiveSavesInOneMillisecondDiffer) {
    // One object serves all five calls because the memory of names given out lives in it; a new
    // object for each call would return the same name five times.
    PeriodicLogNames names;
    std::set<std::string> seen;
    // insert reports in its second member whether the name was new. The first name has no suffix
    // and the second ends in -2, placed before the extension so that the file is still a .txt.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(seen.insert(names.next(at(23, 59, 59, 999))).second);
    EXPECT_TRUE(seen.count("2023-03-15 23.59.59.999-2.txt"));
}

TEST(PeriodicLogName, SkipsANameAlreadyTaken) {
    PeriodicLogNames names;
    // Plays a name that exists already, for instance from an earlier run. The object itself has
    // given out nothing yet, so the suffix can come from this answer alone.
    const auto taken = [](const std::string &name) { return name == "2023-03-15 10.00.00.000.txt"; };
    EXPECT_EQ(names.next(at(10, 0, 0, 0), taken), "2023-03-15 10.00.00.000-2.txt");
}

TEST(PeriodicLogName, SortsInTimeOrder) {
    PeriodicLogNames names;
    // The leading zero carries this test: "09.59" sorts before "10.00", whereas "9.59" would sort
    // after it. Plain text order of a folder listing is then the order of time.
    const std::string earlier = names.next(at(9, 59, 59, 999));
    const std::string later = names.next(at(10, 0, 0, 0));
    EXPECT_LT(earlier, later);
}

TEST(PeriodicLogName, SuccessiveRealSavesDiffer) {
    PeriodicLogNames names;
    // The two calls may fall into the same millisecond or not; the names must differ either way,
    // by the stamp or by the suffix.
    const std::string first = names.next(localStamp(std::chrono::system_clock::now()));
    const std::string second = names.next(localStamp(std::chrono::system_clock::now()));
    EXPECT_NE(first, second);
}

// ---- packet dump ----

TEST(PacketDump, NothingAcceptedShowsZeros) {
    // Eight bytes to a line, each written as two digits and a blank, so the line ends in a blank.
    // Four such lines between two rules of 40 signs show 32 bytes in six lines, whatever was
    // received.
    const std::string zeros = "Ping data:" + std::string("00 00 00 00 00 00 00 00 ");
    const std::vector<std::string> expected{std::string(40, '='), zeros, zeros, zeros, zeros, std::string(40, '=')};
    // With a length of 0 the pointer must not be read, as there is no packet behind it.
    EXPECT_EQ(packetDumpLines(nullptr, 0), expected);
}

TEST(PacketDump, TwelveByteReplyLeavesTheRestZero) {
    // Twelve bytes fill the first line and half of the second; the missing 20 are shown as 00 and
    // may not be read from behind the array. Values such as 0xab and 0xff check for capital hex
    // digits.
    const unsigned char icmp[12] = {0x00, 0x00, 0xab, 0xcd, 0x34, 0x12, 0x00, 0x00, 0x10, 0x20, 0x30, 0xff};
    const std::vector<std::string> lines = packetDumpLines(icmp, sizeof icmp);
    // Stops the test here if the count is wrong, because indexing lines below would otherwise
    // reach outside the vector.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Ping data:00 00 AB CD 34 12 00 00 ");
    EXPECT_EQ(lines[2], "Ping data:10 20 30 FF 00 00 00 00 ");
    EXPECT_EQ(lines[3], "Ping data:00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(lines[4], "Ping data:00 00 00 00 00 00 00 00 ");
}

TEST(PacketDump, FieldLines) {
    // Filled the way describereply leaves a result: the type field already holds type and code
    // together, the code field the words.
    Tdecordbuf fields;
    fields.icmptype = "Type 0 Code 0";
    fields.icmpcode = "Reply message";
    fields.source = "127.0.0.1";
    fields.destination = "127.0.0.1";
    fields.bytes = "32";
    fields.rtt = "0";
    fields.ttl = "64";
    fields.data = "UUUU";
    const InfoLabelTexts texts = infoLabelTexts(fields);
    // The uneven blanks and the spelling "Picket" are part of the expected text. The unit "ms" is
    // added by the label, while the round trip arrives as a bare number.
    EXPECT_EQ(texts.Label1, "Icmp type:  Type 0 Code 0    Icmp code description:   Reply message");
    EXPECT_EQ(texts.Label2, "Icmp Sourceip:  127.0.0.1    Icmp DestIP:127.0.0.1");
    EXPECT_EQ(texts.Label3, "Picket size:    32    Timeout:0ms    TTL:64");
    EXPECT_EQ(texts.Label4, "Datastr:UUUU");
}

TEST(PacketDump, LoadErrorText) {
    // The largest 32-bit number must print as it is: passed through a signed 32-bit integer it
    // would read -1. The hyphen in front is a separator, not a sign.
    EXPECT_EQ(loadErrorText(4294967295ul), "Load data error: Error code-4294967295");
}

} // namespace
