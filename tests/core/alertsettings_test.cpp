/*
 * Checks how alert rules and choices travel between INI text and an AlertSettings value. The tests
 * parse text held in memory, read the settings from it and compare them with literal values; the
 * round trip also writes them and parses the result again. Numbers outside their range are
 * expected at the nearest limit after reading, while a missing key or a text that is no number
 * leaves the default. checkAlertSettings is tested apart: it answers with an empty string or a
 * message, and it may change the settings it is given.
 */
#include "engine/alertsettings.h"
#include "engine/inifile.h"

#include <gtest/gtest.h>

#include <string>

TEST(AlertSettings, DefaultsWithoutASection) {
    // The text does hold a section, only not the one for alerts, so the values below can come from
    // nothing but the defaults.
    const AlertSettings settings = readAlertSettings(IniFile::fromText("[Ping setting]\r\ninterval=3\r\n"));
    EXPECT_EQ(settings.rules.downAfter, 3);
    EXPECT_EQ(settings.rules.upAfter, 2);
    EXPECT_EQ(settings.rules.holdMs, 60'000);
    EXPECT_EQ(settings.rules.degradedAboveMs, 0);
    EXPECT_TRUE(settings.choices.notify);
    EXPECT_FALSE(settings.choices.sound);
    EXPECT_FALSE(settings.choices.mail);
    EXPECT_EQ(settings.choices.mailMode, MailMode::eachChange);
    EXPECT_EQ(settings.choices.command, "");
}

TEST(AlertSettings, RoundTripKeepsEveryValueAndOtherLines) {
    IniFile file = IniFile::fromText("[Ping setting]\r\ninterval=10\r\n");
    // The values set here all differ from the defaults, so a field that is not written or not read
    // comes back as its default and fails the test.
    AlertSettings settings;
    settings.rules.downAfter = 5;
    settings.rules.upAfter = 4;
    settings.rules.holdMs = 120'000;
    settings.rules.degradedAboveMs = 250;
    settings.rules.degradedLossPercent = 20;
    // The order is notify, sound, mail, mail mode, command. The path holds a space and must come
    // back whole.
    settings.choices = AlertChoices{false, true, true, MailMode::digest, "/usr/local/bin/on change"};
    writeAlertSettings(file, settings);
    // Parsing the text again, instead of reading from the same object, shows that the values
    // survive as file content.
    const IniFile again = IniFile::fromText(file.text());
    EXPECT_EQ(again.readInteger("Ping setting", "interval", 0), 10);
    const AlertSettings back = readAlertSettings(again);
    EXPECT_EQ(back.rules.downAfter, 5);
    EXPECT_EQ(back.rules.upAfter, 4);
    EXPECT_EQ(back.rules.holdMs, 120'000);
    EXPECT_EQ(back.rules.degradedAboveMs, 250);
    EXPECT_EQ(back.rules.degradedLossPercent, 20);
    EXPECT_FALSE(back.choices.notify);
    EXPECT_TRUE(back.choices.sound);
    EXPECT_TRUE(back.choices.mail);
    EXPECT_EQ(back.choices.mailMode, MailMode::digest);
    EXPECT_EQ(back.choices.command, "/usr/local/bin/on change");
}

// The expected numbers are those after reading: the file gives the hold time in seconds, holdMs is
// in milliseconds. Cases that leave out lossPercent expect 0.
struct BoundCase {
    const char *name;
    const char *file;
    int downAfter;
    int upAfter;
    long long holdMs;
    double degradedMs;
    int lossPercent = 0;
};

class AlertBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(AlertBounds, NumbersOutsideTheirRangeAreClamped) {
    const AlertSettings settings = readAlertSettings(IniFile::fromText(GetParam().file));
    EXPECT_EQ(settings.rules.downAfter, GetParam().downAfter);
    EXPECT_EQ(settings.rules.upAfter, GetParam().upAfter);
    EXPECT_EQ(settings.rules.holdMs, GetParam().holdMs);
    EXPECT_EQ(settings.rules.degradedAboveMs, GetParam().degradedMs);
    EXPECT_EQ(settings.rules.degradedLossPercent, GetParam().lossPercent);
}

// The counts stop at 1 and 100, the other values at 0 and their own upper limit: 99999999 seconds
// becomes 3'600'000 ms, one hour. The hexadecimal number is read as a number, since it ends at 100
// and not at the default 2. An empty value counts as no number.
INSTANTIATE_TEST_SUITE_P(
    Settings, AlertBounds,
    testing::Values(BoundCase{"Negative",
                              "[Alerts]\ndownafter=-4\nupafter=-1\nholdseconds=-60\ndegradedms=-5\n"
                              "degradedloss=-10\n",
                              1, 1, 0, 0, 0},
                    BoundCase{"Zero", "[Alerts]\ndownafter=0\nupafter=0\n", 1, 1, 60'000, 0},
                    BoundCase{"Huge",
                              "[Alerts]\ndownafter=2147483647\nupafter=0x7fffffff\nholdseconds=99999999\n"
                              "degradedms=99999999\ndegradedloss=250\n",
                              100, 100, 3'600'000, 60'000, 100},
                    BoundCase{"NotANumber", "[Alerts]\ndownafter=many\nupafter=\n", 3, 2, 60'000, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AlertSettings, ACommandMustBeAProgramGivenByItsFullPath) {
    AlertSettings settings;
    EXPECT_EQ(checkAlertSettings(settings), "");
    settings.choices.command = "/bin/sh";
    EXPECT_EQ(checkAlertSettings(settings), "");
    settings.choices.command = "sh";
    EXPECT_NE(checkAlertSettings(settings).find("full path"), std::string::npos);
    settings.choices.command = "/nonexistent/on-change";
    EXPECT_NE(checkAlertSettings(settings).find("/nonexistent/on-change"), std::string::npos);
    // This file exists but is not executable, so it passes the test for existence and must fail
    // the next one.
    settings.choices.command = "/etc/passwd";
    EXPECT_NE(checkAlertSettings(settings).find("not a program"), std::string::npos);
    // A number out of range is no error: the call raises -3 to 1 in the settings passed to it and
    // still returns an empty string.
    settings.rules.downAfter = -3;
    settings.choices.command = "";
    EXPECT_EQ(checkAlertSettings(settings), "");
    EXPECT_EQ(settings.rules.downAfter, 1);
}

// The loss rule is written only once it was on: a file of a user who never chose it keeps its lines.
TEST(AlertSettings, TheLossRuleIsWrittenOnlyOnceItWasOn) {
    IniFile file = IniFile::fromText("[Alerts]\r\ndownafter=3\r\n");
    AlertSettings settings = readAlertSettings(file);
    writeAlertSettings(file, settings);
    EXPECT_FALSE(file.hasKey("Alerts", "degradedloss"));
    settings.rules.degradedLossPercent = 25;
    writeAlertSettings(file, settings);
    EXPECT_EQ(readAlertSettings(file).rules.degradedLossPercent, 25);
    settings.rules.degradedLossPercent = 0;
    writeAlertSettings(file, settings);
    // The fallback of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(file.readInteger("Alerts", "degradedloss", -1), 0) << "turned off again, it says so";
}
