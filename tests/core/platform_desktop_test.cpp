/*
 * Registers the file type and the autostart entry in throwaway folders, then compares the written
 * files with the expected text and lets desktop tools such as gio and xdg-mime read some of them;
 * the rest checks how a route tracer is found and its command line built. Both fixtures make a
 * folder named after process and test and redirect environment variables to it, so the code under
 * test reads and writes there. The variables belong to the whole process, and run() hands them on
 * to the tools it starts. Tests that loop over cases must empty the folders themselves between
 * turns.
 */
#include "platform/desktopintegration.h"
#include "platform/tracer.h"
#include "tests/core/testsupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. run() passes it on, so a started tool sees the
// environment as it is at that moment, with the values the fixture has set.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, not as an error. Comparisons with
// non-empty text and searches for it therefore also fail when the file was never made.
std::string contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes missing parent folders and replaces an earlier file. Inside this namespace the name hides
// the system call of the same name. It throws when a parent exists as a plain file.
void write(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// The mode is replaced by 0744, so the owner may run the file but group and others may not. The
// default script holds just the interpreter line and ends at once with success.
void makeexecutable(const fs::path &file, const std::string &script = "#!/bin/sh\n") {
    write(file, script);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Runs `argv` without a shell and returns its standard output, or nothing when it cannot start.
std::optional<std::string> run(const Strings &argv) {
    // out[0] is the reading end, out[1] the writing end.
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    // The actions run in the child in the order they are added: the writing end becomes standard
    // output, the reading end is closed, and error output is dropped so that it never mixes into
    // the result.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp wants writable char pointers, which a const argv cannot give. The pointers in
    // args lead into copies, so copies must stay unchanged until the spawn, and argv must hold at
    // least the program name.
    std::vector<std::string> copies = argv;
    std::vector<char *> args;
    for (std::string &arg : copies)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = -1;
    const int started = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    // The parent's own writing end must be closed before the loop below: while it is open, read
    // would wait for more instead of reporting the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    // Reading comes before waitpid, since a child with more output than the pipe holds would block
    // for ever if it were waited for first. The loop ends when the last process holding the
    // writing end closes it; after a failed start nobody holds it and read returns 0 at once.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    // Checked after the pipe is closed, so a failed start leaves no descriptor open. There is also
    // no child to wait for then.
    if (started != 0)
        return std::nullopt;
    // The child is reaped but its exit status is not passed on. A result with a value means that
    // the program started, not that it succeeded.
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

using testsupport::ScopedEnv;

// A home of its own for each test, with the XDG data and config folders inside it.
class DesktopTest : public ::testing::Test {
protected:
    // Only the home folder is made. The data and config folders stay missing, so the code under
    // test has to create them. The remove_all clears what an aborted run with the same process id
    // may have left.
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("tarnvik-desktop-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
        m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", (m_dir / "home").string()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", data().string()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config().string()));
    }
    void TearDown() override {
        // The overrides are dropped while the folder they name still exists.
        m_env.clear();
        // Folders made read-only by a test must be writable again to be removed.
        std::error_code ignored;
        // The iterator enters a folder when it moves on, after the loop body has run for it, so
        // the restored rights also open the way for the walk itself. The bits are added, and other
        // bits stay as they are.
        for (const auto &entry : fs::recursive_directory_iterator(m_dir, ignored))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir);
    }

    fs::path data() const { return m_dir / "data"; }
    fs::path config() const { return m_dir / "config"; }
    // The source that update-mime-database reads; what it generates, such as globs2 and icons,
    // lies two levels up in the mime folder.
    fs::path package() const { return data() / "mime/packages/tarnvik-spl.xml"; }
    fs::path association() const { return data() / "applications/tarnvik.desktop"; }
    fs::path mimeApps() const { return config() / "mimeapps.list"; }
    // The file name is the MIME type with its slash turned into a dash, which is also the icon
    // name the package XML gives.
    fs::path icon() const { return data() / "icons/hicolor/scalable/mimetypes/application-x-tarnvik-spl.svg"; }
    // Has the same file name as the association entry but lies below the config folder, so the two
    // are separate files with separate contents.
    fs::path autostart() const { return config() / "autostart/tarnvik.desktop"; }

    // Whether this user can write into a folder whose write bits are off (root can).
    bool permissionsbind() const {
        // Tried on a real folder instead of comparing user ids. The result is true when the
        // missing write bits do keep this user out, and false for root, whom access() lets write
        // anyway.
        const fs::path probe = m_dir / "probe";
        fs::create_directories(probe);
        fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec);
        const bool writable = ::access(probe.c_str(), W_OK) == 0;
        fs::permissions(probe, fs::perms::owner_all);
        return !writable;
    }

    fs::path m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// Just the text of this path matters: no test here puts a file there, and registration is still
// expected to succeed.
const std::string program = "/opt/tarnvik/bin/tarnvik";

TEST_F(DesktopTest, AssociationFilesAreWrittenExactly) {
    ASSERT_TRUE(platform::registerfiletype(program));

    EXPECT_EQ(contents(association()), "[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=Tarnvik\n"
                                       "Exec=\"/opt/tarnvik/bin/tarnvik\" %f\n"
                                       "MimeType=application/x-tarnvik-spl;\n"
                                       "NoDisplay=true\n"
                                       "Terminal=false\n");
    const std::string xml = contents(package());
    EXPECT_NE(xml.find("<mime-type type=\"application/x-tarnvik-spl\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<comment>spl File</comment>"), std::string::npos) << xml;
    // The searched text stops after the pattern, so further attributes of the glob element do not
    // matter.
    EXPECT_NE(xml.find("<glob pattern=\"*.spl\""), std::string::npos) << xml;
    EXPECT_EQ(contents(mimeApps()), "[Default Applications]\napplication/x-tarnvik-spl=tarnvik.desktop;\n");
    // The type names its icon, and the icon is in the user's icon theme: the packaged picture,
    // the green lamp.
    EXPECT_NE(xml.find("<icon name=\"application-x-tarnvik-spl\"/>"), std::string::npos) << xml;
    const std::string svg = contents(icon());
    // The built-in picture must equal the packaged file byte for byte; a change to one needs the
    // same change to the other.
    EXPECT_EQ(svg, platform::splIconSvg);
    EXPECT_EQ(svg, contents(fs::path(TARNVIK_SOURCE_DIR) / "desktop/icons/application-x-tarnvik-spl.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("#22c33c"), std::string::npos) << "the lamp is green";
}

TEST_F(DesktopTest, DefaultFoldersBelowHomeWhenVariablesAreUnsetOrRelative) {
    const fs::path home = m_dir / "home";
    for (const char *value : {"", "relative/folder"}) {
        SCOPED_TRACE(std::string("XDG variables: '") + value + "'");
        // These two cover the fixture's values for one turn and go at its end. The XDG base
        // directory rules treat an empty variable like an unset one and ignore relative paths, so
        // both values must lead below HOME.
        ScopedEnv dataenv("XDG_DATA_HOME", value);
        ScopedEnv configenv("XDG_CONFIG_HOME", value);
        // Without this, files from the first value would satisfy the checks for the second.
        fs::remove_all(home);
        fs::create_directories(home);
        ASSERT_TRUE(platform::registerfiletype(program));
        EXPECT_TRUE(fs::exists(home / ".local/share/applications/tarnvik.desktop"));
        EXPECT_TRUE(fs::exists(home / ".local/share/mime/packages/tarnvik-spl.xml"));
        EXPECT_TRUE(fs::exists(home / ".config/mimeapps.list"));
        ASSERT_TRUE(platform::setAutostart(true, program));
        EXPECT_TRUE(fs::exists(home / ".config/autostart/tarnvik.desktop"));
    }
}

// An installed copy (a packaged desktop entry in a system data folder starts this very program)
// leaves the MIME type and the entry to the package and removes the user's copies, which would
// shadow them; only the default application is written. Any other copy writes its own.
TEST_F(DesktopTest, InstalledProgramLeavesTypeAndEntryToThePackage) {
    struct Case {
        const char *name;
        const char *packagedexec; // nullptr: no packaged entry at all
        bool installed;
    };
    // The program in the Exec line counts as a whole path, without its quotes and without the
    // field code. "/opt/tarnvik/bin/tarnvik-old" begins with the expected path and must still be
    // taken for another program.
    const Case cases[] = {
        {"no packaged entry", nullptr, false},
        {"packaged entry starts this program", "Exec=/opt/tarnvik/bin/tarnvik %f", true},
        {"packaged entry starts it, quoted", "Exec=\"/opt/tarnvik/bin/tarnvik\" %F", true},
        {"packaged entry starts another program", "Exec=/usr/bin/tarnvik %f", false},
        {"a longer name is another program", "Exec=/opt/tarnvik/bin/tarnvik-old %f", false},
    };
    const fs::path system = m_dir / "system";
    // The packaged entry lies in the last of three folders, so the search has to get past a
    // missing folder and a relative one first.
    ScopedEnv dirs("XDG_DATA_DIRS", (m_dir / "empty").string() + ":relative:" + system.string());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(system);
        fs::remove_all(data());
        fs::remove_all(config());
        if (c.packagedexec)
            write(system / "applications/tarnvik.desktop",
                  std::string("[Desktop Entry]\nType=Application\nName=Tarnvik\n") + c.packagedexec + "\n");
        // What an earlier portable copy left behind.
        write(association(), "[Desktop Entry]\nNoDisplay=true\n");
        write(package(), "<mime-info/>\n");
        write(icon(), "<svg/>\n");
        ASSERT_TRUE(platform::registerfiletype(program));
        // All three files were planted above, so in the installed cases their absence can only
        // come from registration removing them.
        EXPECT_EQ(fs::exists(association()), !c.installed);
        EXPECT_EQ(fs::exists(package()), !c.installed);
        EXPECT_EQ(fs::exists(icon()), !c.installed);
        if (!c.installed) {
            // Existence proves little here because the planted entry was there before; the Exec
            // line shows that it was written anew.
            EXPECT_NE(contents(association()).find("Exec=\"/opt/tarnvik/bin/tarnvik\" %f"), std::string::npos);
        }
        EXPECT_EQ(contents(mimeApps()), "[Default Applications]\napplication/x-tarnvik-spl=tarnvik.desktop;\n");
    }
}

TEST_F(DesktopTest, ExecArgumentQuoting) {
    struct Case {
        const char *name;
        std::string path, expected;
    };
    // Two layers of escaping meet here. Quoting puts a backslash before a double quote, backtick,
    // dollar or backslash, and the string value then doubles each backslash: a"b becomes a\"b and
    // then a\\"b, and the one backslash in a\b ends as four. A line break belongs to the second
    // layer alone and gets a single backslash. A percent sign is doubled so that it is not read as
    // a field code.
    const Case cases[] = {
        {"plain path", "/usr/bin/tarnvik", R"("/usr/bin/tarnvik")"},
        {"blanks", "/opt/my apps/tarnvik", R"("/opt/my apps/tarnvik")"},
        {"single quote", "/opt/it's/tarnvik", R"("/opt/it's/tarnvik")"},
        {"double quote", R"(/opt/a"b/tarnvik)", R"("/opt/a\\"b/tarnvik")"},
        {"dollar", "/opt/$HOME/tarnvik", R"("/opt/\\$HOME/tarnvik")"},
        {"backtick", "/opt/`id`/tarnvik", R"("/opt/\\`id\\`/tarnvik")"},
        {"backslash", R"(/opt/a\b/tarnvik)", R"("/opt/a\\\\b/tarnvik")"},
        {"percent", "/opt/%f/tarnvik", R"("/opt/%%f/tarnvik")"},
        {"newline and tab", "/opt/a\nb\tc", R"("/opt/a\nb\tc")"},
        {"shell characters need no escape inside quotes", "/opt/;&|<>*?#()~/t", R"("/opt/;&|<>*?#()~/t")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::desktopExecArgument(c.path), c.expected);
    }
}

TEST_F(DesktopTest, ExecLineWithAwkwardPathIsWrittenQuoted) {
    const std::string awkward = "/opt/my \"tarnvik\" $x/tar nvik";
    ASSERT_TRUE(platform::registerfiletype(awkward));
    const std::string entry = contents(association());
    // The line breaks at both ends of the searched text make it match the complete Exec line.
    EXPECT_NE(entry.find("\nExec=\"/opt/my \\\\\"tarnvik\\\\\" \\\\$x/tar nvik\" %f\n"), std::string::npos) << entry;
    // The validator prints nothing for a valid entry, so a tool that could not start must not look
    // like empty output; "not run" makes that case fail.
    EXPECT_EQ(run({"desktop-file-validate", association().string()}).value_or("not run"), "");
}

// A reader of desktop entries (GLib, through gio launch) starts the program at a path full of
// blanks, quotes and shell characters, with the opened file as one argument.
TEST_F(DesktopTest, DesktopEntryStartsProgramAtAwkwardPathWithFileAsOneArgument) {
    ASSERT_TRUE(run({"gio", "help", "launch"})) << "gio (package libglib2.0-bin) is missing";
    // The dollar and backtick parts are literal characters of the folder name. Had a shell
    // expanded them on the way, the program would not be found.
    const fs::path folder = m_dir / "my apps 'single' \"double\" $HOME `id` \\back ;&|";
    const fs::path prog = folder / "tar nvik";
    const fs::path argvfile = m_dir / "argv";
    // The script writes its own path and its arguments, each ended by a zero byte, to a side file
    // and renames that when complete, so the waiting loop never sees half a file. The target
    // stands in single quotes inside the script, which is why it lies outside the folder with the
    // awkward name.
    makeexecutable(prog, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + argvfile.string() + ".part' && mv '" +
                             argvfile.string() + ".part' '" + argvfile.string() + "'\n");
    const fs::path opened = m_dir / "my list; rm -rf x.spl";
    write(opened, "127.0.0.1_\n");

    ASSERT_TRUE(platform::registerfiletype(prog.string()));
    // This proves only that gio itself started; whether the program ran is seen from the file it
    // writes.
    ASSERT_TRUE(run({"gio", "launch", association().string(), opened.string()}));

    // gio returns once the program is started; wait for what it writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // After 30 seconds the wait gives up without an error of its own, and the comparison below
    // fails on the empty contents.
    while (!fs::exists(argvfile) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    using namespace std::string_literals;
    // The s suffix keeps the zero byte; a plain "\0" literal would be added as an empty string.
    // Whole equality also rules out extra arguments and a file name split at its blanks.
    EXPECT_EQ(contents(argvfile), prog.string() + "\0"s + opened.string() + "\0"s);
}

TEST_F(DesktopTest, MimeDatabaseKnowsTheTypeAndItsDefaultApplication) {
    ASSERT_TRUE(platform::registerfiletype(program));
    // The update tools ran on the user's folders.
    EXPECT_NE(contents(data() / "mime/globs2").find("application/x-tarnvik-spl:*.spl"), std::string::npos);
    EXPECT_NE(contents(data() / "applications/mimeinfo.cache").find("application/x-tarnvik-spl=tarnvik.desktop;"),
              std::string::npos);
    // The MIME database gives the type the icon the program put into the user's icon theme.
    EXPECT_NE(contents(data() / "mime/icons").find("application/x-tarnvik-spl:application-x-tarnvik-spl"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(icon()));

    // xdg-mime answers through GLib's MIME reader under a GNOME-like desktop; generic mode would
    // fall back to file(1), which knows nothing of shared-mime-info.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    // Keeps GLib on its built-in local file access instead of a separate virtual file system
    // module.
    ScopedEnv localvfs("GIO_USE_VFS", "local");
    const fs::path list = m_dir / "some.spl";
    write(list, "10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r\r\n");
    EXPECT_EQ(run({"xdg-mime", "query", "filetype", list.string()}).value_or("not run"), "application/x-tarnvik-spl\n");
    EXPECT_EQ(run({"xdg-mime", "query", "default", "application/x-tarnvik-spl"}).value_or("not run"),
              "tarnvik.desktop\n");
}

TEST_F(DesktopTest, MimeappsListKeepsEveryOtherLine) {
    // Ends in a bare line feed, so the cases with CR LF ends or with no final line break spell the
    // line out themselves.
    const std::string ours = "application/x-tarnvik-spl=tarnvik.desktop;\n";
    struct Case {
        const char *name;
        // No value means that there is no file, which differs from a file that exists and is
        // empty.
        std::optional<std::string> before;
        std::string after;
    };
    // A new line goes after the last entry of the default section, before the blank line that
    // parts it from the next one. In the case with "# mine", one CR LF line among LF lines is not
    // enough for the added line to get CR LF.
    const Case cases[] = {
        {"no file", std::nullopt, "[Default Applications]\n" + ours},
        {"empty file", "", "[Default Applications]\n" + ours},
        {"other defaults and sections",
         "[Default Applications]\ntext/html=web.desktop;\n\n[Added Associations]\nimage/png=paint.desktop;\n",
         "[Default Applications]\ntext/html=web.desktop;\n" + ours +
             "\n[Added Associations]\nimage/png=paint.desktop;\n"},
        {"earlier default replaced in place",
         "[Default Applications]\napplication/x-tarnvik-spl=other.desktop;\ntext/html=web.desktop;\n",
         "[Default Applications]\n" + ours + "text/html=web.desktop;\n"},
        {"no default section", "[Added Associations]\nimage/png=paint.desktop;\n",
         "[Added Associations]\nimage/png=paint.desktop;\n\n[Default Applications]\n" + ours},
        {"our type in another section untouched", "[Added Associations]\napplication/x-tarnvik-spl=other.desktop;\n",
         "[Added Associations]\napplication/x-tarnvik-spl=other.desktop;\n\n[Default Applications]\n" + ours},
        {"comments, blanks and carriage returns kept",
         "# mine\r\n[Default Applications]\n  text/plain = edit.desktop ;\n",
         "# mine\r\n[Default Applications]\n  text/plain = edit.desktop ;\n" + ours},
        // No line end is added where the file had none.
        {"last line without line break", "[Default Applications]\ntext/html=web.desktop;",
         "[Default Applications]\ntext/html=web.desktop;\napplication/x-tarnvik-spl=tarnvik.desktop;"},
        {"earlier default on a last line without line break",
         "[Default Applications]\nx=y;\n"
         "application/x-tarnvik-spl=other.desktop;",
         "[Default Applications]\nx=y;\napplication/x-tarnvik-spl=tarnvik.desktop;"},
        {"our default already there without line break",
         "[Default Applications]\r\napplication/x-tarnvik-spl=tarnvik.desktop;",
         "[Default Applications]\r\napplication/x-tarnvik-spl=tarnvik.desktop;"},
        // A file of CR LF lines gets CR LF lines.
        {"carriage return line ends", "[Default Applications]\r\ntext/html=web.desktop;\r\n",
         "[Default Applications]\r\ntext/html=web.desktop;\r\napplication/x-tarnvik-spl=tarnvik.desktop;\r\n"},
        {"carriage return line ends, no default section", "[Added Associations]\r\nimage/png=paint.desktop;\r\n",
         "[Added Associations]\r\nimage/png=paint.desktop;\r\n\r\n[Default Applications]\r\n"
         "application/x-tarnvik-spl=tarnvik.desktop;\r\n"},
        {"carriage return line ends, the last without", "[Added Associations]\r\nimage/png=paint.desktop;",
         "[Added Associations]\r\nimage/png=paint.desktop;\r\n\r\n[Default Applications]\r\n"
         "application/x-tarnvik-spl=tarnvik.desktop;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own starting file. Removing a missing file is no error, which the
        // first turn relies on.
        fs::remove(mimeApps());
        if (c.before)
            write(mimeApps(), *c.before);
        ASSERT_TRUE(platform::registerfiletype(program));
        EXPECT_EQ(contents(mimeApps()), c.after);
        // A second start changes nothing more.
        ASSERT_TRUE(platform::registerfiletype(program));
        EXPECT_EQ(contents(mimeApps()), c.after);
    }
}

TEST_F(DesktopTest, AssociationIsWrittenAnewAtEveryStart) {
    ASSERT_TRUE(platform::registerfiletype(program));
    // Both files are spoiled and the program path changes, as after a move; registration must not
    // take existing files as a reason to skip writing.
    write(association(), "[Desktop Entry]\nExec=/somewhere/else %f\n");
    write(package(), "broken");
    ASSERT_TRUE(platform::registerfiletype("/new/place/tarnvik"));
    EXPECT_NE(contents(association()).find("\nExec=\"/new/place/tarnvik\" %f\n"), std::string::npos);
    EXPECT_NE(contents(package()).find("<comment>spl File</comment>"), std::string::npos);
}

// A step that cannot write ends the registration; the steps after it are not done.
TEST_F(DesktopTest, UnwritableFolderIsReportedAndLaterStepsAreSkipped) {
    struct Case {
        const char *name;
        fs::path blocked; // made a plain file, so that no folder can be made there
        bool packagewritten, entrywritten, mimeappswritten;
    };
    // The rows show the order of the steps: type package, desktop entry, then default application.
    // Blocking the applications folder, for example, leaves the package written and the other two
    // undone. In the last row the file "inside" forces mimeapps.list itself to be a folder.
    const Case cases[] = {
        {"data folder", data(), false, false, false},
        {"applications folder", data() / "applications", true, false, false},
        {"config folder", config(), true, true, false},
        {"mimeapps.list is a folder", mimeApps() / "inside", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::remove_all(config());
        write(c.blocked, "in the way");
        EXPECT_FALSE(platform::registerfiletype(program));
        // is_regular_file is needed rather than exists, because in the last case mimeapps.list
        // does exist, as a folder.
        EXPECT_EQ(fs::is_regular_file(package()), c.packagewritten);
        EXPECT_EQ(fs::is_regular_file(association()), c.entrywritten);
        EXPECT_EQ(fs::is_regular_file(mimeApps()), c.mimeappswritten);
    }
}

TEST_F(DesktopTest, ReadOnlyFolderIsReportedForAnUnprivilegedUser) {
    if (!permissionsbind())
        GTEST_SKIP() << "this user writes into read-only folders (root)";
    fs::create_directories(data());
    // The folder can be read and entered, but nothing can be created in it. TearDown gives the
    // rights back.
    fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(platform::registerfiletype(program));
    fs::create_directories(config());
    fs::permissions(config(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(platform::setAutostart(true, program));
    EXPECT_FALSE(platform::autostartExists());
}

TEST_F(DesktopTest, AutostartOnOffAndExists) {
    EXPECT_FALSE(platform::autostartExists());

    ASSERT_TRUE(platform::setAutostart(true, "/opt/my apps/tarnvik"));
    EXPECT_TRUE(platform::autostartExists());
    // Unlike the association entry, the Exec line has no %f, as no file is handed over at login.
    EXPECT_EQ(contents(autostart()), "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Tarnvik\n"
                                     "Exec=\"/opt/my apps/tarnvik\"\n"
                                     "Terminal=false\n");

    EXPECT_EQ(run({"desktop-file-validate", autostart().string()}).value_or("not run"), "");

    EXPECT_TRUE(platform::setAutostart(true, program)) << "writing over an existing entry";
    EXPECT_NE(contents(autostart()).find("\nExec=\"/opt/tarnvik/bin/tarnvik\"\n"), std::string::npos);

    EXPECT_TRUE(platform::setAutostart(false, program));
    EXPECT_FALSE(platform::autostartExists());
    EXPECT_FALSE(fs::exists(autostart()));

    // False also means that there was no entry to remove, so a caller cannot take it as a write
    // error alone.
    EXPECT_FALSE(platform::setAutostart(false, program)) << "nothing left to remove";
}

TEST_F(DesktopTest, AutostartEntryMadeByHandCounts) {
    // The entry counts by its existence: it has no Exec line and does not name the program, yet it
    // is reported and removed like a written one.
    write(autostart(), "[Desktop Entry]\n");
    EXPECT_TRUE(platform::autostartExists());
    EXPECT_TRUE(platform::setAutostart(false, program));
    EXPECT_FALSE(platform::autostartExists());
}

TEST_F(DesktopTest, AutostartInBlockedConfigFolderFails) {
    // The config folder's own path is taken by a plain file, so no autostart folder can be made
    // below it, and switching off finds nothing to remove.
    write(config(), "in the way");
    EXPECT_FALSE(platform::setAutostart(true, program));
    EXPECT_FALSE(platform::autostartExists());
    EXPECT_FALSE(platform::setAutostart(false, program));
}

// ---------------------------------------------------------------- route tracer

const std::string longentry(100000, 'a');

struct EntryCase {
    const char *name;
    std::string entry;
};

// Built from longentry, so that constant must stay defined above: within one source file such
// objects are initialised in the order they are written.
const EntryCase entries[] = {
    {"plain address", "127.0.0.1"},
    {"command separator", "; touch /tmp/x"},
    {"option", "-f"},
    {"double dash", "--"},
    {"command substitution", "$(id)"},
    {"blanks and quotes", "a b 'c' \"d\""},
    {"empty", ""},
    {"100 000 bytes", longentry},
};

// The entry must arrive unchanged as one list element, even when empty or 100 000 bytes long. The
// double dash before it ends the tracer's options, so "-f" is taken as a name to trace: the list
// ends in "--", "-f".
TEST(TracerCommand, EntryIsOneArgumentRightAfterDoubleDash) {
    // The tools are given by hand, so no PATH search takes part and the files need not exist. The
    // middle value decides whether "-hold" comes first in the arguments.
    const platform::TracerTools holding{"/usr/bin/x-terminal-emulator", true, "/usr/sbin/traceroute"};
    const platform::TracerTools closing{"/usr/bin/some-terminal", false, "/usr/bin/tracepath"};
    for (const EntryCase &c : entries) {
        SCOPED_TRACE(c.name);
        const platform::TracerCommand held = platform::tracerCommand(c.entry, holding);
        EXPECT_EQ(held.program, "/usr/bin/x-terminal-emulator");
        EXPECT_EQ(held.arguments, (Strings{"-hold", "-e", "/usr/sbin/traceroute", "--", c.entry}));

        const platform::TracerCommand closed = platform::tracerCommand(c.entry, closing);
        EXPECT_EQ(closed.program, "/usr/bin/some-terminal");
        EXPECT_EQ(closed.arguments, (Strings{"-e", "/usr/bin/tracepath", "--", c.entry}));
    }
}

// An empty program name is the sign that there is nothing to start, whichever of the two tools is
// missing.
TEST(TracerCommand, NothingToStartWithoutTerminalOrTracer) {
    EXPECT_TRUE(platform::tracerCommand("127.0.0.1", {"", false, "/usr/sbin/traceroute"}).program.empty());
    EXPECT_TRUE(platform::tracerCommand("127.0.0.1", {"/usr/bin/xterm", true, ""}).program.empty());
}

// Tools found on a PATH made of a test folder alone.
class TracerToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("tarnvik-tracer-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bin");
        // The relative entry comes first, so the search must pass over it to reach the test
        // folder.
        m_path = std::make_unique<ScopedEnv>("PATH", "relative/bin:" + bin().string());
    }
    void TearDown() override {
        m_path.reset();
        fs::remove_all(m_dir);
    }
    fs::path bin() const { return m_dir / "bin"; }

    fs::path m_dir;
    std::unique_ptr<ScopedEnv> m_path;
};

TEST_F(TracerToolsTest, TerminalChoice) {
    struct Case {
        const char *name;
        Strings executables;                                    // made in the PATH folder
        std::vector<std::pair<std::string, std::string>> links; // name in the PATH folder -> target
        // For a link this is the link's own name, not its target.
        std::string terminal;                                   // expected, relative to the PATH folder
        bool holds;
    };
    // Whether the terminal holds depends on where x-terminal-emulator leads: a link to lxterm
    // holds, while a plain file of that name or a link to another terminal does not. The targets
    // lie in "real", which is not on the PATH, so they can be reached through the link alone.
    const Case cases[] = {
        {"x-terminal-emulator before xterm", {"x-terminal-emulator", "xterm"}, {}, "x-terminal-emulator", false},
        {"xterm when there is no x-terminal-emulator", {"xterm"}, {}, "xterm", true},
        {"x-terminal-emulator leading to lxterm holds",
         {"real/lxterm"},
         {{"x-terminal-emulator", "real/lxterm"}},
         "x-terminal-emulator",
         true},
        {"x-terminal-emulator leading to another terminal does not hold",
         {"real/other-terminal"},
         {{"x-terminal-emulator", "real/other-terminal"}},
         "x-terminal-emulator",
         false},
        {"no terminal at all", {}, {}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin());
        fs::create_directories(bin() / "real");
        for (const std::string &name : c.executables)
            makeexecutable(bin() / name);
        for (const auto &[name, target] : c.links)
            fs::create_symlink(bin() / target, bin() / name);
        const platform::TracerTools tools = platform::findTracerTools();
        EXPECT_EQ(tools.terminal, c.terminal.empty() ? "" : (bin() / c.terminal).string());
        EXPECT_EQ(tools.terminalHolds, c.holds);
        // Here the command is asked for without tools, and it must stay empty even on a machine
        // that has a tracer.
        if (c.terminal.empty()) {
            EXPECT_TRUE(platform::tracerCommand("127.0.0.1").program.empty());
        }
    }
}

TEST_F(TracerToolsTest, FilesThatCannotRunAreSkipped) {
    write(bin() / "x-terminal-emulator", "not executable");
    makeexecutable(bin() / "xterm");
    // A folder normally carries execute bits too, so a check of those bits alone would accept it.
    fs::create_directories(bin() / "traceroute");
    EXPECT_EQ(platform::findTracerTools().terminal, (bin() / "xterm").string());
    // Only inequality can be asked for, as a traceroute in a system folder of this machine may be
    // found instead.
    EXPECT_NE(platform::findTracerTools().tracer, (bin() / "traceroute").string());
}

TEST_F(TracerToolsTest, TracerChoice) {
    makeexecutable(bin() / "tracepath");
    makeexecutable(bin() / "traceroute");
    EXPECT_EQ(platform::findTracerTools().tracer, (bin() / "traceroute").string()) << "traceroute before tracepath";

    fs::remove(bin() / "traceroute");
    // The expected result depends on the machine: a traceroute installed in one of these folders
    // is still preferred to the tracepath on the PATH.
    if (fs::exists("/usr/sbin/traceroute") || fs::exists("/sbin/traceroute")) {
        EXPECT_NE(platform::findTracerTools().tracer, (bin() / "tracepath").string())
            << "traceroute outside PATH still wins over tracepath";
    } else {
        EXPECT_EQ(platform::findTracerTools().tracer, (bin() / "tracepath").string());
    }
}

TEST_F(TracerToolsTest, TracerouteInSystemFolderFoundOutsidePath) {
    if (!fs::exists("/usr/sbin/traceroute"))
        GTEST_SKIP() << "no /usr/sbin/traceroute here";
    // The PATH of this fixture does not contain /usr/sbin, so the result shows that system folders
    // are searched as well.
    EXPECT_EQ(platform::findTracerTools().tracer, "/usr/sbin/traceroute");
}

} // namespace
