/*
 * Checks how settings travel between an INI file and the process-wide golbal() object. Tests run
 * on SettingsFolder, which gives each one a temporary folder and points the settings path into it.
 * A load test writes file bytes, fills golbal() with stale values, calls loadsettings() and
 * compares the fields; a save test sets fields, calls savemailsettings() or
 * saveadvancedsettings(), and compares the file's bytes, mode or neighbours. Tables drive the
 * common cases, and single tests cover paths, permissions and failures. The path, golbal() and the
 * umask belong to the whole process, so these tests cannot run in parallel threads.
 */
#include "engine/base64.h"
#include "engine/global_unit.h"
#include "engine/inifile.h"
#include "engine/resolve.h"
#include "engine/settingsfile.h"
#include "tests/core/testsupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode keeps "\r\n" and zero bytes as they stand, which the exact comparisons need. A
// missing file and an empty one both give an empty string, so a test that must tell them apart has
// to ask the file system.
std::string readbytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole content, while the mode of a file that already exists stays as it was. The
// stream closes when the function returns, so the bytes have left its buffer before the code under
// test opens the file.
void writebytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

unsigned modeof(const fs::path &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // private regular file has st_mode 0100600 and gives 0600. If stat failed, the zeroed struct
    // makes the result 0.
    return status.st_mode & 07777;
}

// Root passes the permission checks that some tests rely on, so those tests skip themselves when
// this holds. The effective user counts, since that is the one file access is checked against.
bool isroot() {
    return ::geteuid() == 0;
}

// A temporary folder per test with the settings file pointed into it; golbal() is filled with
// stale values first, so that a load that leaves a field alone shows, and is restored after.
class SettingsFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnvik-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp writes the real name over the X characters in pattern, so the folder can be
        // taken from it only after the call.
        m_folder = pattern;
        m_file = m_folder / settingsFileName;
        setSettingsPath(m_file.string());
        // Must come before makestale(), which overwrites these same three. The order has to match
        // the std::tie in TearDown: interval and datalength have the same type, so swapping them
        // would compile and restore each into the other.
        m_saved = {golbal().mailset, golbal().interval, golbal().datalength};
        makestale(true);
    }

    void TearDown() override {
        setSettingsPath("");
        std::tie(golbal().mailset, golbal().interval, golbal().datalength) = m_saved;
        std::error_code error;
        // Folders a test made read-only must be writable again to be removed.
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(m_folder, error))
            if (entry.is_directory(error))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        // Removing an entry needs write permission on its folder, not on the entry, so the loop
        // above widens folders and leaves a file of mode 0 alone. The iterator enters a folder on
        // its next step, after the body has already widened it.
        fs::remove_all(m_folder, error);
    }

    // The numbers and texts differ from the defaults in Loaded, so a field that a load skips fails
    // the comparison. A bool has no third value to serve as stale, hence the parameter: pass the
    // opposite of what the load should give. The list is positional and must follow the member
    // order of Tmailsetting.
    static void makestale(bool authentication) {
        Tmailsetting &m = golbal().mailset;
        m = {"stale server",  "stale from",   "stale to",      "stale subject", "stale text",
             "stale setting", authentication, "stale option1", "stale option2", 99};
        golbal().interval = 77;
        golbal().datalength = 66;
    }

    // Values the mail group is saved with in the write tests.
    static void setmailvalues() {
        // option1 and option2 are held in Base64 in memory and reach the file in that same form:
        // "user" becomes dXNlcg== in both. savetime is left out because savemailsettings() does
        // not write it, although it is a member of the same struct.
        Tmailsetting &m = golbal().mailset;
        m.smtpserver = "mail.example.com";
        m.sendfrom = "me@example.com";
        m.sendto = "a@example.com,b@example.com";
        m.subject = "New subject";
        m.emailtext = "body";
        m.sendsetting = "all";
        m.option1 = encodebase64("user");
        m.option2 = encodebase64("secret");
        m.authentication = false;
    }

    // The group that saveadvancedsettings() writes. savetime lives in mailset and goes to the
    // [mailsetting] section, but it is saved with this group.
    static void setadvancedvalues() {
        golbal().mailset.savetime = 15;
        golbal().datalength = 64;
        golbal().interval = 10;
    }

    // Lists one level, hidden names included, so a temporary file left beside the settings file
    // shows up. Sorting is needed because directory_iterator gives no fixed order.
    std::vector<std::string> entries(const fs::path &folder) const {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
    fs::path m_file;
    std::tuple<Tmailsetting, std::int32_t, std::int32_t> m_saved;
};

// ---- loading ----

struct Loaded {
    // The member defaults are what a load must give for a key the file lacks: empty texts,
    // authentication on, savetime 0, datalength 8 and interval 3. A case therefore names just the
    // fields that differ, and {} means all defaults. Designated initializers must keep the
    // declaration order, so moving a member here breaks the tables.
    std::string smtpserver{};
    std::string sendfrom{};
    std::string sendto{};
    std::string subject{};
    std::string emailtext{};
    std::string sendsetting{};
    std::string option1{};
    std::string option2{};
    bool authentication = true;
    std::int32_t savetime = 0;
    std::int32_t datalength = 8;
    std::int32_t interval = 3;
};

// Compares golbal() as it is now, so call it straight after the load. EXPECT rather than ASSERT
// lets one run show all the wrong fields. requireEncryption, addressFamily and historyDays are not
// compared here; they have tests of their own.
void expectloaded(const Loaded &e) {
    const Tmailsetting &m = golbal().mailset;
    EXPECT_EQ(m.smtpserver, e.smtpserver);
    EXPECT_EQ(m.sendfrom, e.sendfrom);
    EXPECT_EQ(m.sendto, e.sendto);
    EXPECT_EQ(m.subject, e.subject);
    EXPECT_EQ(m.emailtext, e.emailtext);
    EXPECT_EQ(m.sendsetting, e.sendsetting);
    EXPECT_EQ(m.option1, e.option1);
    EXPECT_EQ(m.option2, e.option2);
    EXPECT_EQ(m.authentication, e.authentication);
    EXPECT_EQ(m.savetime, e.savetime);
    EXPECT_EQ(golbal().datalength, e.datalength);
    EXPECT_EQ(golbal().interval, e.interval);
}

struct LoadCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char *name;
    std::optional<std::string> file; // no file at all when empty
    Loaded expected;
};

std::string binarygarbage() {
    // The seed is fixed and the standard defines the sequence of mt19937, so each run gets the
    // same 4096 bytes and a failure can be repeated. The load must find no known key in them and
    // give plain defaults.
    std::mt19937 generator(20240611);
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Each value differs from its default in Loaded, for example interval 7 against 3 and
// authentication 0 against on, so a key that is not read shows. Other tests reuse the text to
// prove that a file was not read.
const std::string fullfile = "[mailsetting]\r\n"
                             "smtpserver=smtp.example.com\r\n"
                             "sendfrom=me@example.com\r\n"
                             "sendto=a@example.com,b@example.com\r\n"
                             "subject=Ping report\r\n"
                             "emailtext=Hello\r\n"
                             "sendsetting=Error code\r\n"
                             "option1=dXNlcg==\r\n"
                             "option2=c2VjcmV0\r\n"
                             "authentication=0\r\n"
                             "savetime=5\r\n"
                             "[Ping setting]\r\n"
                             "datalength=32\r\n"
                             "interval=7\r\n";

// The parameter comes in through WithParamInterface because SettingsFolder already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class SettingsLoad : public SettingsFolder, public testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, Values) {
    // Asks whether there is a text at all, not whether it is empty: "" writes a file of zero
    // bytes, while nullopt leaves no file.
    if (GetParam().file)
        writebytes(m_file, *GetParam().file);
    // The stale value is the opposite of the expected one, so a load that skips it shows.
    makestale(!GetParam().expected.authentication);
    loadsettings();
    expectloaded(GetParam().expected);
}

// Numbers may be decimal or hex with 0x or $: $1F loads as 31. A number that is missing,
// unparsable or too big for 32 bits gives the default, so datalength 2147483648 loads as 8 instead
// of wrapping. authentication is off only for a value of zero; "yes" and -1 leave it on. Texts are
// cut at 2047 bytes. A zero byte ends a value, so "ab\0cd" loads as "ab" and an interval that
// starts with one counts as empty; the s suffix keeps the bytes after it in the literal.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsLoad,
    testing::Values(
        LoadCase{"NoFile", std::nullopt, {}}, LoadCase{"EmptyFile", "", {}},
        LoadCase{"BlankLinesOnly", "\r\n\r\n  \n", {}},
        LoadCase{"AllKeys",
                 fullfile,
                 {.smtpserver = "smtp.example.com",
                  .sendfrom = "me@example.com",
                  .sendto = "a@example.com,b@example.com",
                  .subject = "Ping report",
                  .emailtext = "Hello",
                  .sendsetting = "Error code",
                  .option1 = "dXNlcg==",
                  .option2 = "c2VjcmV0",
                  .authentication = false,
                  .savetime = 5,
                  .datalength = 32,
                  .interval = 7}},
        LoadCase{"OnlyPingIntervalHex", "[Ping setting]\ninterval=0x0A\n", {.interval = 10}},
        LoadCase{"AuthenticationZero", "[mailsetting]\nauthentication=0\n", {.authentication = false}},
        LoadCase{"AuthenticationTwo", "[mailsetting]\nauthentication=2\n", {.authentication = true}},
        LoadCase{"AuthenticationYes", "[mailsetting]\nauthentication=yes\n", {.authentication = true}},
        LoadCase{"AuthenticationMinusOne", "[mailsetting]\nauthentication=-1\n", {.authentication = true}},
        LoadCase{"AuthenticationHexZero", "[mailsetting]\nauthentication=$0\n", {.authentication = false}},
        LoadCase{"SavetimeAbc", "[mailsetting]\nsavetime=abc\n", {.savetime = 0}},
        LoadCase{"SavetimeSet", "[mailsetting]\nsavetime=30\n", {.savetime = 30}},
        LoadCase{"EmptyDatalength", "[Ping setting]\ndatalength=\ninterval=4\n", {.datalength = 8, .interval = 4}},
        LoadCase{"DollarHex", "[Ping setting]\ndatalength=$1F\n", {.datalength = 31}},
        LoadCase{"NoRangeChecks", "[Ping setting]\ndatalength=-5\ninterval=0\n", {.datalength = -5, .interval = 0}},
        LoadCase{"SmallestInteger", "[Ping setting]\ndatalength=-2147483648\n", {.datalength = -2147483647 - 1}},
        LoadCase{"PastThirtyTwoBits", "[Ping setting]\ndatalength=2147483648\ninterval=4294967299\n", {}},
        LoadCase{"Quotes",
                 "[mailsetting]\nsubject=\"  Daily report  \"\nsendfrom='me@example.com'\n"
                 "[Ping setting]\ninterval=\"12\"\n",
                 {.sendfrom = "me@example.com", .subject = "  Daily report  ", .interval = 12}},
        LoadCase{"Blanks",
                 "  [mailsetting]  \n  smtpserver  =   mail.example.com \t \n[Ping setting]\n interval = 6 \n",
                 {.smtpserver = "mail.example.com", .interval = 6}},
        LoadCase{"NamesIgnoreCase",
                 "[MAILSETTING]\nSMTPServer=x.example.com\nSendSetting=all\n[ping SETTING]\nInterval=4\n",
                 {.smtpserver = "x.example.com", .sendsetting = "all", .interval = 4}},
        LoadCase{"LongValueCut",
                 "[mailsetting]\nemailtext=" + std::string(3000, 'x') + "\n",
                 {.emailtext = std::string(2047, 'x')}},
        LoadCase{"KeysInTheWrongSections", "[Ping setting]\nsubject=x\n[mailsetting]\ninterval=9\ndatalength=9\n", {}},
        LoadCase{"CommentsAndUnknownKeys",
                 "; saved by hand\n[mailsetting]\n;subject=old\nfoo=bar\nsubject=new\n",
                 {.subject = "new"}},
        LoadCase{
            "ZeroByteInValue", "[mailsetting]\nsubject=ab\0cd\n[Ping setting]\ninterval=\0 5\n"s, {.subject = "ab"}},
        LoadCase{"BinaryGarbage", binarygarbage(), {}},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF[mailsetting]\r\nsubject=s\r\n", {.subject = "s"}}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

// A file that exists but cannot be read is not treated like a missing one. The NoFile case loads
// with authentication on, while here it must be off; the other fields get the same defaults in
// both.
TEST_F(SettingsFolder, UnreadableFileFallsBackWithAuthenticationOff) {
    // A folder where the file should be cannot be read as a file.
    fs::create_directory(m_file);
    // True is the opposite of the expected value, so false can only come from the load itself.
    makestale(true);
    loadsettings();
    expectloaded({.authentication = false});
}

TEST_F(SettingsFolder, FileWithoutReadPermissionFallsBackWithAuthenticationOff) {
    if (isroot())
        GTEST_SKIP() << "root reads files whatever their mode";
    writebytes(m_file, fullfile);
    // fullfile also says authentication=0, so that field alone would not show whether the file was
    // read. The others do: interval must be the default 3, not the 7 in the file.
    fs::permissions(m_file, fs::perms::none);
    makestale(true);
    loadsettings();
    expectloaded({.authentication = false});
}

using testsupport::ScopedEnv;

struct DefaultPathCase {
    const char *name;
    bool filebeside;         // a settings file stands beside the program
    const char *confighome;  // XDG_CONFIG_HOME, or nullptr for unset
    bool relative;           // confighome as given, else below the test folder
    bool expectbeside;       // when the program's folder is writable
    const char *expectunder; // else the file is <test folder>/<this>/tarnvik/...
};

// Where the settings live without a chosen path: beside the program only for a portable copy
// (a file already there, in a writable folder), else in the user's configuration folder.
TEST_F(SettingsFolder, DefaultPathPrefersTheUsersConfigurationFolder) {
    // On Linux this link names the running program, whose folder is where a portable settings file
    // is looked for. That folder lies outside the temporary one, so an existing file there ends
    // the test early; the loop below would otherwise overwrite and delete it.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const fs::path beside = program.parent_path() / settingsFileName;
    if (fs::exists(beside))
        GTEST_SKIP() << beside << " exists already and is not the test's to remove";
    // Making a file in a folder takes both write and search permission. Where they are missing,
    // the portable case writes no file and expects the configuration folder like the other cases.
    const bool folderWritable = ::access(program.parent_path().c_str(), W_OK | X_OK) == 0;

    // With the test folder as T, the first row expects T/cfg/tarnvik/ and the second
    // T/home/.config/tarnvik/. The third passes the bare word "cfg", which is not an absolute path
    // and so must count as unset. The last column of the portable row is used only when the
    // program's folder is not writable.
    const DefaultPathCase cases[] = {
        {"no file anywhere, XDG_CONFIG_HOME set", false, "cfg", false, false, "cfg"},
        {"no file anywhere, XDG_CONFIG_HOME unset", false, nullptr, false, false, "home/.config"},
        {"relative XDG_CONFIG_HOME is ignored", false, "cfg", true, false, "home/.config"},
        {"portable copy beside the program", true, "cfg", false, true, "cfg"},
    };
    for (const DefaultPathCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> confighome;
        if (c.confighome)
            confighome = c.relative ? std::string(c.confighome) : (m_folder / c.confighome).string();
        // Both variables are set inside the loop body and must stay in scope until settingsPath()
        // has been compared. HOME is set in each case, so the fallback lands in the test folder
        // and not in the real home.
        const ScopedEnv home("HOME", (m_folder / "home").string());
        const ScopedEnv config("XDG_CONFIG_HOME", confighome);
        if (c.filebeside && folderWritable)
            writebytes(beside, fullfile);
        // An empty path drops the one SetUp chose and brings back the default search. It comes
        // after the variables and the portable file are in place, so the result does not depend on
        // whether the path is worked out here or in settingsPath().
        setSettingsPath("");
        const std::string expected = c.expectbeside && folderWritable
                                         ? beside.string()
                                         : (m_folder / c.expectunder / "tarnvik" / settingsFileName).string();
        EXPECT_EQ(settingsPath(), expected);
        std::error_code error;
        // Runs in each pass so that a portable copy neither changes the next case nor stays in the
        // program's folder. A file that is not there is no error for fs::remove.
        fs::remove(beside, error);
    }
    EXPECT_EQ(programFolder(), program.parent_path().string() + "/");
    // A chosen path wins over the default search again as soon as it is set.
    setSettingsPath(m_file.string());
    EXPECT_EQ(settingsPath(), m_file.string());
}

// The first save makes the configuration folder, and the next start reads the values back.
TEST_F(SettingsFolder, FirstSaveCreatesTheConfigurationFolder) {
    const fs::path program = fs::read_symlink("/proc/self/exe");
    if (fs::exists(program.parent_path() / settingsFileName))
        GTEST_SKIP() << "a settings file beside the test program would be used instead";
    // Neither "new" nor "config" exists yet, so the save has to make three levels of folders: new,
    // config and tarnvik.
    const ScopedEnv config("XDG_CONFIG_HOME", (m_folder / "new" / "config").string());
    setSettingsPath("");
    golbal().interval = 10;
    golbal().datalength = 64;
    golbal().mailset.savetime = 5;
    saveadvancedsettings();
    const fs::path saved = m_folder / "new" / "config" / "tarnvik" / settingsFileName;
    // Stops the test here if nothing was saved, since the mode check and the load below would then
    // fail for a reason that is harder to see.
    ASSERT_TRUE(fs::is_regular_file(saved));
    EXPECT_EQ(modeof(saved.parent_path()), 0700u);
    // Wipes the saved numbers from memory; without this the comparisons below would pass even if
    // the load did nothing.
    makestale(true);
    loadsettings();
    EXPECT_EQ(golbal().interval, 10);
    EXPECT_EQ(golbal().datalength, 64);
    EXPECT_EQ(golbal().mailset.savetime, 5);
}

// ---- saving ----

struct SaveCase {
    const char *name;
    std::optional<std::string> before; // no file at all when empty
    bool mailgroup;                    // savemailsettings, else saveadvancedsettings
    // Compared byte for byte with the whole file, so line ends, key order and lines the program
    // does not know all count.
    std::string after;
};

// Holds what a careless rewrite would lose: a comment, a key with a capital and blanks round its
// equals sign, an unknown key, blank lines, and a sendto in a foreign section. The [Ping setting]
// keys stand in the reverse of the order a new file gets.
const std::string handmadecrlf = "; Tarnvik settings\r\n"
                                 "[mailsetting]\r\n"
                                 "smtpserver=old.example.com\r\n"
                                 "Subject = Old subject\r\n"
                                 "unknownkey=keep me\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "sendto=not this one\r\n"
                                 "\r\n"
                                 "[Ping setting]\r\n"
                                 "interval=5\r\n"
                                 "datalength=64\r\n";

class SettingsSave : public SettingsFolder, public testing::WithParamInterface<SaveCase> {};

TEST_P(SettingsSave, FileText) {
    if (GetParam().before)
        writebytes(m_file, *GetParam().before);
    // Both groups get new values although one is saved. If a save touched the other group, that
    // would show: after a mail save the file must still say interval=5, not 10.
    setmailvalues();
    setadvancedvalues();
    if (GetParam().mailgroup)
        savemailsettings();
    else
        saveadvancedsettings();
    EXPECT_EQ(readbytes(m_file), GetParam().after);
    EXPECT_EQ(entries(m_folder), std::vector<std::string>{"tarnvik setting.ini"}) << "a temporary file was left";
}

// A key that exists keeps its line, spelling and blanks, and just the value changes: "Subject =
// Old subject" becomes "Subject = New subject". A missing key goes after the last non-blank line
// of its section, so sendfrom follows unknownkey and the blank line stays before [Other]. A
// missing section goes to the end of the file. A new file uses CR LF, while an existing one keeps
// its own line ends, and a last line without one gets it before more text follows.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsSave,
                         testing::Values(SaveCase{"MailIntoNewFile", std::nullopt, true,
                                                  "[mailsetting]\r\n"
                                                  "smtpserver=mail.example.com\r\n"
                                                  "sendfrom=me@example.com\r\n"
                                                  "sendto=a@example.com,b@example.com\r\n"
                                                  "subject=New subject\r\n"
                                                  "emailtext=body\r\n"
                                                  "sendsetting=all\r\n"
                                                  "option1=dXNlcg==\r\n"
                                                  "option2=c2VjcmV0\r\n"
                                                  "authentication=0\r\n"},
                                         SaveCase{"AdvancedIntoNewFile", std::nullopt, false,
                                                  "[mailsetting]\r\n"
                                                  "savetime=15\r\n"
                                                  "[Ping setting]\r\n"
                                                  "datalength=64\r\n"
                                                  "interval=10\r\n"},
                                         SaveCase{"MailKeepsOtherLinesOfCrLfFile", handmadecrlf, true,
                                                  "; Tarnvik settings\r\n"
                                                  "[mailsetting]\r\n"
                                                  "smtpserver=mail.example.com\r\n"
                                                  "Subject = New subject\r\n"
                                                  "unknownkey=keep me\r\n"
                                                  "sendfrom=me@example.com\r\n"
                                                  "sendto=a@example.com,b@example.com\r\n"
                                                  "emailtext=body\r\n"
                                                  "sendsetting=all\r\n"
                                                  "option1=dXNlcg==\r\n"
                                                  "option2=c2VjcmV0\r\n"
                                                  "authentication=0\r\n"
                                                  "\r\n"
                                                  "[Other]\r\n"
                                                  "sendto=not this one\r\n"
                                                  "\r\n"
                                                  "[Ping setting]\r\n"
                                                  "interval=5\r\n"
                                                  "datalength=64\r\n"},
                                         SaveCase{"AdvancedKeepsOtherLinesOfCrLfFile", handmadecrlf, false,
                                                  "; Tarnvik settings\r\n"
                                                  "[mailsetting]\r\n"
                                                  "smtpserver=old.example.com\r\n"
                                                  "Subject = Old subject\r\n"
                                                  "unknownkey=keep me\r\n"
                                                  "savetime=15\r\n"
                                                  "\r\n"
                                                  "[Other]\r\n"
                                                  "sendto=not this one\r\n"
                                                  "\r\n"
                                                  "[Ping setting]\r\n"
                                                  "interval=10\r\n"
                                                  "datalength=64\r\n"},
                                         SaveCase{"AdvancedIntoLfFileWithoutFinalLineEnd",
                                                  "# not a section\n[PING SETTING]\nINTERVAL=1", false,
                                                  "# not a section\n"
                                                  "[PING SETTING]\n"
                                                  "INTERVAL=10\n"
                                                  "datalength=64\n"
                                                  "[mailsetting]\n"
                                                  "savetime=15\n"}),
                         [](const testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsFolder, SavingTwiceLeavesOneSubjectLineWithTheSecond) {
    writebytes(m_file, handmadecrlf);
    golbal().mailset.subject = "First";
    savemailsettings();
    golbal().mailset.subject = "Second";
    savemailsettings();
    const std::string text = readbytes(m_file);
    std::size_t subjectlines = 0;
    std::istringstream lines(text);
    // Counts both spellings, because a save that failed to match the handwritten "Subject" would
    // add a line of its own beginning with "subject".
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Subject") || line.starts_with("subject"))
            ++subjectlines;
    EXPECT_EQ(subjectlines, 1u) << text;
    EXPECT_NE(text.find("Subject = Second\r\n"), std::string::npos) << text;
    const std::string pingSection = "[Ping setting]\r\ninterval=5\r\ndatalength=64\r\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap to a
    // huge position and substr would throw.
    ASSERT_GE(text.size(), pingSection.size());
    EXPECT_EQ(text.substr(text.size() - pingSection.size()), pingSection);
    loadsettings();
    EXPECT_EQ(golbal().mailset.subject, "Second");
}

// A value ends with its line, so a line break inside a text does not survive the file.
// sendsetting, option1, option2 and authentication are written after emailtext, which makes them
// the keys that a leftover line could disturb.
TEST_F(SettingsFolder, TwoLineEmailTextComesBackAsFirstLine) {
    setmailvalues();
    golbal().mailset.emailtext = "first line\r\nsecond line";
    golbal().mailset.sendsetting = "select log";
    savemailsettings();
    makestale(true);
    loadsettings();
    EXPECT_EQ(golbal().mailset.emailtext, "first line");
    // The keys written after it are not disturbed by the stray second line.
    EXPECT_EQ(golbal().mailset.sendsetting, "select log");
    EXPECT_EQ(golbal().mailset.option2, encodebase64("secret"));
    EXPECT_FALSE(golbal().mailset.authentication);
}

TEST_F(SettingsFolder, EverythingSavedLoadsBack) {
    setmailvalues();
    // Has the characters that matter to an INI reader: equals sign, semicolon, blank and quote.
    // Base64 hides them, but the 11 bytes encode to 16 characters ending in one "=" of padding, so
    // the reader must not cut a value at a later equals sign.
    golbal().mailset.option2 = encodebase64("p=ss; w0rd\"");
    setadvancedvalues();
    golbal().datalength = -3;
    // A copy, since makestale() overwrites the original before the comparison.
    const Tmailsetting mail = golbal().mailset;
    // Both saves go to one file, so the second must keep the keys the first wrote. The negative
    // datalength must come back as -3, because neither way applies a range check.
    savemailsettings();
    saveadvancedsettings();
    makestale(true);
    loadsettings();
    expectloaded({.smtpserver = mail.smtpserver,
                  .sendfrom = mail.sendfrom,
                  .sendto = mail.sendto,
                  .subject = mail.subject,
                  .emailtext = mail.emailtext,
                  .sendsetting = mail.sendsetting,
                  .option1 = mail.option1,
                  .option2 = mail.option2,
                  .authentication = false,
                  .savetime = 15,
                  .datalength = -3,
                  .interval = 10});
    EXPECT_EQ(decodebase64(golbal().mailset.option2), "p=ss; w0rd\"");
}

TEST_F(SettingsFolder, NewFileIsPrivateWhateverTheUmask) {
    // With an empty umask, a file created with the usual 0666 would keep all those bits, so 0600
    // can only come from the save itself. The umask belongs to the process and is put back before
    // the first assertion.
    const mode_t previous = ::umask(0);
    savemailsettings();
    ::umask(previous);
    ASSERT_TRUE(fs::exists(m_file));
    EXPECT_EQ(modeof(m_file), 0600u);
}

// "Require encryption" is off unless the file says otherwise; the key is written once it was
// turned on, and files that never had it stay without it.
TEST_F(SettingsFolder, RequireEncryptionRoundTrip) {
    setmailvalues();
    // Off, with no such key in the file: the save must leave the key out, and the load must take
    // its absence as off.
    golbal().mailset.requireEncryption = false;
    ASSERT_TRUE(savemailsettings());
    EXPECT_EQ(readbytes(m_file).find("requireencryption"), std::string::npos);
    loadsettings();
    EXPECT_FALSE(golbal().mailset.requireEncryption);

    golbal().mailset.requireEncryption = true;
    ASSERT_TRUE(savemailsettings());
    EXPECT_NE(readbytes(m_file).find("requireencryption=1\r\n"), std::string::npos);
    // Memory is set to the opposite first, so the true that follows must come from the file.
    golbal().mailset.requireEncryption = false;
    loadsettings();
    EXPECT_TRUE(golbal().mailset.requireEncryption);

    // Now the key is in the file and has to be rewritten as 0. Leaving it out of the save, as in
    // the first step, would keep the old 1 and turn the setting on again at the next load.
    golbal().mailset.requireEncryption = false;
    ASSERT_TRUE(savemailsettings());
    EXPECT_NE(readbytes(m_file).find("requireencryption=0\r\n"), std::string::npos);
    loadsettings();
    EXPECT_FALSE(golbal().mailset.requireEncryption);
}

// The family names resolve to: 4 or 6 from the file, anything else the system's order. It becomes
// the preferred family, which a family chosen on the command line overrides; the key is written
// once it was set, and files that never had it stay without it.
TEST_F(SettingsFolder, AddressFamilyIsReadWrittenAndPreferred) {
    using Family = platform::IpAddress::Family;
    const struct {
        const char *text;
        std::int32_t family;
        Family preferred;
    } cases[] = {
        {"[Ping setting]\naddressfamily=6\n", 6, Family::v6},    {"[Ping setting]\naddressfamily=4\n", 4, Family::v4},
        {"[Ping setting]\naddressfamily=0\n", 0, Family::none},  {"[Ping setting]\naddressfamily=5\n", 0, Family::none},
        {"[Ping setting]\naddressfamily=v6\n", 0, Family::none}, {"[Ping setting]\ninterval=4\n", 0, Family::none}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writebytes(m_file, c.text);
        // Neither 99 nor the family set on the next line is what the case expects: v6 is preferred
        // where v4 should result, and v4 otherwise. Both must therefore be replaced by the load,
        // also when the key is missing or has a value such as 5 or "v6".
        golbal().addressFamily = 99;
        setPreferredAddressFamily(Family::v4 == c.preferred ? Family::v6 : Family::v4);
        loadsettings();
        EXPECT_EQ(golbal().addressFamily, c.family);
        EXPECT_EQ(addressFamily(), c.preferred);
    }
    // The command line's choice wins while it is made; without it the setting holds again.
    setAddressFamily(Family::v4);
    EXPECT_EQ(addressFamily(), Family::v4);
    // Family::none withdraws the command line's choice. The last case of the loop left no
    // preference behind, so none is also the answer.
    setAddressFamily(Family::none);
    EXPECT_EQ(addressFamily(), Family::none);

    // Three saves in a row: 0 with no key in the file writes nothing, 6 adds the key, and going
    // back to 0 must write addressfamily=0, since the file would otherwise still say 6.
    writebytes(m_file, "[Ping setting]\r\ninterval=4\r\n");
    loadsettings();
    ASSERT_TRUE(saveadvancedsettings());
    EXPECT_EQ(readbytes(m_file).find("addressfamily"), std::string::npos);
    golbal().addressFamily = 6;
    ASSERT_TRUE(saveadvancedsettings());
    EXPECT_NE(readbytes(m_file).find("addressfamily=6\r\n"), std::string::npos);
    golbal().addressFamily = 0;
    ASSERT_TRUE(saveadvancedsettings());
    EXPECT_NE(readbytes(m_file).find("addressfamily=0\r\n"), std::string::npos);
    loadsettings();
    EXPECT_EQ(addressFamily(), Family::none);
}

// How long the history is kept: a year unless "[History] keepdays" says otherwise, 0 keeps none,
// and numbers beyond ten years or below 0 are held to the bounds. Written once it was changed.
TEST_F(SettingsFolder, HistoryDaysAreReadBoundedAndWrittenOnceChanged) {
    // The upper bound is 3650 days, ten times 365, so 99999 loads as 3650 and -5 as 0. A word is
    // not a number out of range: "many" gives the default of 365, not 0.
    const struct {
        const char *text;
        std::int32_t days;
    } cases[] = {{"[Ping setting]\ninterval=4\n", 365}, {"[History]\nkeepdays=30\n", 30},
                 {"[History]\nkeepdays=0\n", 0},        {"[History]\nkeepdays=-5\n", 0},
                 {"[History]\nkeepdays=99999\n", 3650}, {"[History]\nkeepdays=many\n", 365}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writebytes(m_file, c.text);
        // 7 is not expected by any case, so a load that leaves the field alone fails.
        golbal().historyDays = 7;
        loadsettings();
        EXPECT_EQ(golbal().historyDays, c.days);
    }
    writebytes(m_file, "[Ping setting]\r\ninterval=4\r\n");
    loadsettings();
    ASSERT_TRUE(saveadvancedsettings());
    EXPECT_EQ(readbytes(m_file).find("keepdays"), std::string::npos);
    golbal().historyDays = 90;
    ASSERT_TRUE(saveadvancedsettings());
    // The search includes the section header, so it also proves that the new section was made,
    // with the CR LF ends of the file, and that the key stands directly below it.
    EXPECT_NE(readbytes(m_file).find("[History]\r\nkeepdays=90\r\n"), std::string::npos);
    golbal().historyDays = 1;
    loadsettings();
    EXPECT_EQ(golbal().historyDays, 90);
}

// A subject with blanks and quotes at its edges comes back unchanged after a save and a load.
TEST_F(SettingsFolder, EdgeBlanksSurviveSaveAndLoad) {
    setmailvalues();
    // The reader trims blanks at the edges and takes off surrounding quotes, as the Blanks and
    // Quotes cases show. Written as they are, " Ping " would load as "Ping" and 'x' as x, so the
    // save has to protect such values.
    for (const std::string subject : {" Ping ", "\" Ping \"", "'x'", "Ping\t"}) {
        SCOPED_TRACE(subject);
        golbal().mailset.subject = subject;
        ASSERT_TRUE(savemailsettings());
        golbal().mailset.subject = "changed";
        ASSERT_TRUE(loadsettings());
        EXPECT_EQ(golbal().mailset.subject, subject);
    }
}

// The file may carry the mail password: after any save only its owner may read it.
TEST_F(SettingsFolder, EverySaveLeavesTheFilePrivate) {
    for (const unsigned mode : {0644u, 0640u, 0666u, 0600u}) {
        for (const bool mailgroup : {false, true}) {
            // The mode appears in decimal in a failure message: 0644 is shown as 420.
            SCOPED_TRACE(std::to_string(mode) + (mailgroup ? " mail" : " advanced"));
            writebytes(m_file, handmadecrlf);
            // Set outright because the mode writebytes() leaves depends on the umask, or on the
            // previous pass when the file already exists.
            ASSERT_EQ(::chmod(m_file.c_str(), mode), 0);
            EXPECT_TRUE(mailgroup ? savemailsettings() : saveadvancedsettings());
            EXPECT_EQ(modeof(m_file), 0600u);
            // Without this, a save that tightened the mode but wrote nothing would pass.
            EXPECT_NE(readbytes(m_file), handmadecrlf) << "not written";
        }
    }
}

TEST_F(SettingsFolder, SymbolicLinkStaysALinkAndTheTargetIsWritten) {
    const fs::path real = m_folder / "real.ini";
    writebytes(real, "[Ping setting]\ninterval=1\n");
    fs::create_symlink(real, m_file);
    setadvancedvalues();
    saveadvancedsettings();
    // A rename onto the link's own name would put a regular file in its place and leave the target
    // with the old text. The save must therefore work on the file the link points to.
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_EQ(readbytes(real), "[Ping setting]\ninterval=10\ndatalength=64\n[mailsetting]\nsavetime=15\n");
}

// A settings file over 1 MiB is refused before it is read: the load says so by name and starts
// from fixed values, and a save leaves the file alone rather than replace what it could not read.
TEST_F(SettingsFolder, FileOverTheBoundIsRefusedAndKeptByName) {
    struct Case {
        const char *name;
        std::size_t size;
        bool ok;
    };
    // The bound itself is still accepted, and one byte more is refused.
    for (const Case &c :
         {Case{"at the bound", maximumIniFile, true}, Case{"one byte over", maximumIniFile + 1, false}}) {
        SCOPED_TRACE(c.name);
        // Blank lines after one real key: the kind of file that once took gigabytes to read.
        std::string text = "[Ping setting]\ninterval=7\n";
        // The header and key take 26 bytes, and line feeds fill the rest up to the exact size.
        text.resize(c.size, '\n');
        writebytes(m_file, text);
        const platform::FileResult loaded = loadsettings();
        EXPECT_EQ(static_cast<bool>(loaded), c.ok);
        // 7 is the value in the file, while 3 is the default that a refused load must fall back
        // to.
        EXPECT_EQ(golbal().interval, c.ok ? 7 : 3);
        if (c.ok)
            continue;
        EXPECT_EQ(loaded.path, m_file.string());
        EXPECT_NE(loaded.reason.find("larger than"), std::string::npos) << loaded.reason;
        setadvancedvalues();
        // After the refused load, memory holds defaults. Writing them would destroy settings that
        // were never read, so the save must fail too, name the file and leave its bytes unchanged.
        const platform::FileResult saved = saveadvancedsettings();
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.path, m_file.string());
        EXPECT_EQ(readbytes(m_file), text);
        EXPECT_EQ(golbal().interval, 10) << "memory keeps what was set";
    }
}

TEST_F(SettingsFolder, FolderThatCannotExistFailsSilentlyAndKeepsMemory) {
    // A regular file where the folder should be: no process, root included, can create in it.
    const fs::path plain = m_folder / "plain";
    writebytes(plain, "not a folder");
    // The path runs through a regular file, so neither the folder nor the settings file can be
    // made. The fixture's m_file plays no part here.
    setSettingsPath((plain / settingsFileName).string());
    setmailvalues();
    setadvancedvalues();
    const Tmailsetting mail = golbal().mailset;
    const platform::FileResult mailsaved = savemailsettings();
    const platform::FileResult advancedsaved = saveadvancedsettings();
    // Neither save throws; the failure comes back in the result, which converts to false and
    // carries the path and a reason that is not empty.
    for (const auto &saved : {mailsaved, advancedsaved}) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.path, (plain / settingsFileName).string());
        EXPECT_FALSE(saved.reason.empty());
    }
    EXPECT_EQ(readbytes(plain), "not a folder");
    EXPECT_EQ(entries(m_folder), std::vector<std::string>{"plain"});
    // A failed save must not roll back or clear golbal(), so the user's values stay in use for the
    // rest of the run.
    EXPECT_EQ(golbal().mailset.subject, mail.subject);
    EXPECT_EQ(golbal().mailset.option2, mail.option2);
    EXPECT_EQ(golbal().mailset.savetime, 15);
    EXPECT_EQ(golbal().interval, 10);
    EXPECT_EQ(golbal().datalength, 64);
}

TEST_F(SettingsFolder, ReadOnlyFolderFailsSilentlyAndKeepsFileAndMemory) {
    if (isroot())
        GTEST_SKIP() << "root writes into read-only folders";
    const fs::path locked = m_folder / "locked";
    fs::create_directory(locked);
    const fs::path file = locked / settingsFileName;
    writebytes(file, handmadecrlf);
    // The file itself keeps its normal mode, but nothing can be created beside it. The save must
    // then leave the old text whole, with no half-written or temporary file. TearDown makes the
    // folder writable again.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    setSettingsPath(file.string());
    setmailvalues();
    savemailsettings();
    EXPECT_EQ(readbytes(file), handmadecrlf);
    EXPECT_EQ(entries(locked), std::vector<std::string>{"tarnvik setting.ini"});
    EXPECT_EQ(golbal().mailset.subject, "New subject");
}

TEST_F(SettingsFolder, ReadOnlyFileIsNotReplaced) {
    if (isroot())
        GTEST_SKIP() << "root writes read-only files";
    writebytes(m_file, handmadecrlf);
    // On POSIX a rename needs permission on the folder, not on the file it replaces, so swapping
    // in a new file would succeed here. The save has to respect the mode of the file itself.
    fs::permissions(m_file, fs::perms::owner_read);
    setmailvalues();
    savemailsettings();
    EXPECT_EQ(readbytes(m_file), handmadecrlf);
}

TEST_F(SettingsFolder, FileThatCannotBeReadIsNotReplaced) {
    fs::create_directory(m_file);
    // A file inside gives the folder content that must survive: an empty folder could be removed
    // and made again without the test noticing.
    writebytes(m_file / "inside", "x");
    setmailvalues();
    savemailsettings();
    EXPECT_TRUE(fs::is_directory(m_file));
    EXPECT_EQ(readbytes(m_file / "inside"), "x");
    EXPECT_EQ(entries(m_folder), std::vector<std::string>{"tarnvik setting.ini"});
}

// A missing file, or a missing folder above it, gives an empty optional; something that is there
// but cannot be read throws. loadsettings() shows the same split, with authentication on in the
// first case and off in the second.
TEST_F(SettingsFolder, IniLoadTellsMissingFromUnreadable) {
    EXPECT_FALSE(IniFile::load(m_file.string()).has_value());
    EXPECT_FALSE(IniFile::load((m_folder / "no folder" / "x.ini").string()).has_value());
    fs::create_directory(m_file);
    EXPECT_THROW(IniFile::load(m_file.string()), std::system_error);
}

TEST_F(SettingsFolder, IniSaveThatFailsLateLeavesNoTemporaryFile) {
    // The temporary file is written, but cannot be renamed over a folder.
    fs::create_directory(m_file);
    writebytes(m_file / "inside", "x");
    // The text comes from memory, so no earlier read of the path can fail first and the error has
    // to arise in the save. Unlike the settings functions, which return a result, IniFile::save
    // throws.
    EXPECT_THROW(IniFile::fromText("[s]\nk=v\n").save(m_file.string()), std::system_error);
    // The one entry is the folder made above; any temporary file must have been removed before the
    // exception left save().
    EXPECT_EQ(entries(m_folder), std::vector<std::string>{"tarnvik setting.ini"});
    EXPECT_EQ(readbytes(m_file / "inside"), "x");
}

} // namespace
