// Every writer of the program against real faults: a full file system, one with a single free
// page, a read-only one and a file that may not be changed. The old content must survive, no
// temporary file may stay behind, and the writer must say that it failed. The faults are real
// tmpfs mounts in a mount namespace of the test's own, so this suite needs root.

#include "engine/addressfile.h"
#include "engine/historystore.h"
#include "engine/inifile.h"
#include "engine/settingsfile.h"
#include "platform/appendfile.h"
#include "platform/desktopintegration.h"
#include "platform/file.h"

#include "engine/global_unit.h"
#include "tests/core/testsupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/fs.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

std::string contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << file;
}

Names entries(const fs::path &folder) {
    Names names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::ScopedEnv;

enum class Fault { none, full, onePage, readOnlyFolder, readOnlyFile };

const char *nameOf(Fault fault) {
    switch (fault) {
    case Fault::none:
        return "no fault";
    case Fault::full:
        return "full file system";
    case Fault::onePage:
        return "one free page";
    case Fault::readOnlyFolder:
        return "read-only file system";
    case Fault::readOnlyFile:
        return "immutable file";
    }
    return "?";
}

// One writer of the program: where its file lives below the mount, what was there before, how to
// run it, and what the file holds after a write that succeeded.
struct Writer {
    const char *name;
    fs::path file;                                  // below the mount
    std::string before;                             // the old content
    std::function<bool(const fs::path &mount)> run; // true when the writer reports success
    std::function<std::string()> after;             // the new content
};

// A big enough list that its log takes more than one page of the file system.
std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back(
            addressLogLine("198.18.1." + std::to_string(i % 250), "64", std::to_string(i), "return data length:   32"));
    return lines;
}

std::string logText(const std::vector<std::string> &lines) {
    std::string text;
    for (const auto &line : lines)
        text += line + "\r\n";
    return text;
}

class SaveFaults : public testing::TestWithParam<Fault> {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0)
            return;
        // The mounts stay inside this process: a namespace of its own, nothing shared back.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    }

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting the faulty file systems needs root";
        std::string pattern = (fs::temp_directory_path() / "tarnvik-savefault-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_mount = m_root / "mnt";
        fs::create_directories(m_mount);
        ASSERT_EQ(::mount("tarnvik-fault", m_mount.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
            << std::strerror(errno);
        m_mounted = true;
    }

    void TearDown() override {
        if (!m_immutable.empty())
            setImmutable(m_immutable, false);
        m_immutable.clear();
        if (m_mounted)
            ::umount2(m_mount.c_str(), MNT_DETACH);
        m_mounted = false;
        setSettingsPath({});
        if (!m_root.empty())
            fs::remove_all(m_root);
        m_root.clear();
    }

    static void setImmutable(const fs::path &file, bool on) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << file;
        int flags = 0;
        ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
        ::close(fd);
    }

    // Fills the mount with a filler file until no byte more fits; with `leave`, frees that many
    // bytes again.
    void fill(std::size_t leave) {
        const fs::path filler = m_mount / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0)
                break;
            size += n;
        }
        ASSERT_EQ(errno, ENOSPC);
        if (leave) {
            ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(leave)), 0);
        }
        ::close(fd);
    }

    void apply(Fault fault, const fs::path &file) {
        switch (fault) {
        case Fault::none:
            break;
        case Fault::full:
            fill(0);
            break;
        case Fault::onePage:
            fill(4096);
            break;
        case Fault::readOnlyFolder:
            ASSERT_EQ(::mount(nullptr, m_mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
                << std::strerror(errno);
            break;
        case Fault::readOnlyFile:
            setImmutable(file, true);
            m_immutable = file;
            break;
        }
    }

    std::vector<Writer> writers() {
        const std::vector<std::string> lines = logLines();
        std::vector<Writer> all;
        // The platform's writer itself, with a content of several pages.
        all.push_back({"replaceFile", "plain.txt", std::string(3000, 'o'),
                       [](const fs::path &mount) {
                           return static_cast<bool>(
                               platform::replaceFile((mount / "plain.txt").string(), std::string(20000, 'n')));
                       },
                       [] { return std::string(20000, 'n'); }});
        // The address log: the old log has 199 rows, the new one 200.
        all.push_back({"address log", "list.spl", logText({lines.begin(), lines.end() - 1}),
                       [lines](const fs::path &mount) {
                           return static_cast<bool>(writeAddressLog((mount / "list.spl").string(), lines));
                       },
                       [lines] { return logText(lines); }});
        // The settings file, with a mail text long enough to need a second page.
        const std::string oldsettings = "[mailsetting]\r\nsubject=old\r\nemailtext=" + std::string(3000, 'e') +
                                        "\r\n[Ping setting]\r\ninterval=5\r\n";
        all.push_back({"settings", "tarnvik setting.ini", oldsettings,
                       [](const fs::path &mount) {
                           setSettingsPath((mount / "tarnvik setting.ini").string());
                           Tmailsetting &m = golbal().mailset;
                           m = Tmailsetting{};
                           m.subject = "new";
                           m.emailtext = std::string(9000, 'm');
                           return static_cast<bool>(savemailsettings());
                       },
                       [oldsettings] {
                           IniFile file = IniFile::fromText(oldsettings);
                           const Tmailsetting &m = golbal().mailset;
                           for (const auto &[key, value] :
                                {std::pair<const char *, std::string>{"smtpserver", m.smtpserver},
                                 {"sendfrom", m.sendfrom},
                                 {"sendto", m.sendto},
                                 {"subject", m.subject},
                                 {"emailtext", m.emailtext},
                                 {"sendsetting", m.sendsetting},
                                 {"option1", m.option1},
                                 {"option2", m.option2}})
                               file.writeString(mailSection, key, value);
                           file.writeBool(mailSection, "authentication", m.authentication);
                           return file.text();
                       }});
        // The user's mimeapps.list, without our entry yet; the other files of the association
        // go to a data folder outside the mount.
        const std::string usermimeapps =
            "[Default Applications]\n" + std::string(5000, '#') + "\ntext/html=web.desktop;\n";
        const fs::path data = m_root / "data";
        all.push_back({"mimeapps.list", "config/mimeapps.list", usermimeapps,
                       [data](const fs::path &mount) {
                           const ScopedEnv config("XDG_CONFIG_HOME", (mount / "config").string());
                           const ScopedEnv datahome("XDG_DATA_HOME", data.string());
                           const ScopedEnv path("PATH", "/nonexistent"); // no update tools
                           return platform::registerfiletype("/opt/tarnvik/tarnvik");
                       },
                       [usermimeapps] { return usermimeapps + "application/x-tarnvik-spl=tarnvik.desktop;\n"; }});
        // The event log, appended to: a line longer than the free page, so that a full file
        // system takes only the part that fits the file's last page.
        const std::string header = "time,host,from,to,last time (ms),loss (%)\r\n";
        const std::string oldevents = header + "2026-12-13T18:15:08.120+00:00,198.18.1.2,up,down,,100.0\r\n";
        const std::string event = "2026-12-13T18:15:09.310+00:00," + std::string(9000, 'h') + ",up,down,,100.0\r\n";
        all.push_back({"event log", "data/events.csv", oldevents,
                       [header, event](const fs::path &mount) {
                           std::string reason;
                           return platform::appendToFile((mount / "data" / "events.csv").string(), event, header,
                                                         &reason);
                       },
                       [oldevents, event] { return oldevents + event; }});
        // The auto-start entry, for a program whose path is long enough to need two pages.
        const std::string program = "/opt/" + std::string(6000, 'p') + "/tarnvik";
        all.push_back({"autostart entry", "config/autostart/tarnvik.desktop", "[Desktop Entry]\nExec=/old/tarnvik\n",
                       [program](const fs::path &mount) {
                           const ScopedEnv config("XDG_CONFIG_HOME", (mount / "config").string());
                           return platform::setAutostart(true, program);
                       },
                       [program] {
                           return "[Desktop Entry]\nType=Application\nName=Tarnvik\nExec=" +
                                  platform::desktopExecArgument(program) + "\nTerminal=false\n";
                       }});
        return all;
    }

    fs::path m_root, m_mount, m_immutable;
    bool m_mounted = false;
};

TEST_P(SaveFaults, OldContentSurvivesAndTheFailureIsReported) {
    const Fault fault = GetParam();
    const Tmailsetting savedmail = golbal().mailset;
    for (const Writer &writer : writers()) {
        SCOPED_TRACE(std::string(writer.name) + ", " + nameOf(fault));
        // A fresh file system for each writer.
        TearDown();
        SetUp();
        const fs::path file = m_mount / writer.file;
        write(file, writer.before);
        apply(fault, file);
        const Names before = entries(file.parent_path());
        const bool reported = writer.run(m_mount);
        if (fault == Fault::none) {
            EXPECT_TRUE(reported);
            EXPECT_EQ(contents(file), writer.after());
            EXPECT_EQ(entries(file.parent_path()), before);
        } else {
            EXPECT_FALSE(reported) << "a failed write must not pass for a success";
            EXPECT_EQ(contents(file), writer.before) << "the old file must stay whole";
            EXPECT_EQ(entries(file.parent_path()), before) << "no temporary file may stay behind";
        }
    }
    golbal().mailset = savedmail;
}

INSTANTIATE_TEST_SUITE_P(Writers, SaveFaults,
                         testing::Values(Fault::none, Fault::full, Fault::onePage, Fault::readOnlyFolder,
                                         Fault::readOnlyFile),
                         [](const testing::TestParamInfo<Fault> &info) {
                             std::string name = nameOf(info.param);
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// The failure names the file and gives the system's reason.
TEST_P(SaveFaults, FailureNamesFileAndReason) {
    const Fault fault = GetParam();
    if (fault == Fault::none)
        GTEST_SKIP() << "nothing fails";
    const fs::path file = m_mount / "named.txt";
    write(file, "old");
    apply(fault, file);
    const platform::FileResult result = platform::replaceFile(file.string(), std::string(20000, 'n'));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.path, file.string());
    const std::string expected = fault == Fault::readOnlyFolder ? "Read-only file system"
                                 : fault == Fault::readOnlyFile ? "Operation not permitted"
                                                                : "No space left on device";
    EXPECT_NE(result.reason.find(expected), std::string::npos) << result.reason;
    EXPECT_NE(result.what().find(file.string()), std::string::npos);
}

// The history on a file system that fills up: the run goes on, the user is told, what was
// written stays readable, and the minutes that could not be written go in once there is room.
class HistoryOnAFullDisk : public SaveFaults {};

TEST_F(HistoryOnAFullDisk, MinutesWaitInMemoryAndGoInOnceThereIsRoom) {
    // Room for the file, its journal and its shared memory, and then some.
    ASSERT_EQ(::mount(nullptr, m_mount.c_str(), nullptr, MS_REMOUNT, "size=1m"), 0) << std::strerror(errno);
    constexpr std::int64_t start = 1765843200000; // a whole minute
    std::int64_t now = start;
    HistoryStore::Options options;
    options.path = (m_mount / "history.db").string();
    options.clock = [&now] { return now; };
    auto store = std::make_unique<HistoryStore>(options);
    auto feedMinute = [&](int minute) {
        for (int host = 0; host < 50; ++host)
            for (int i = 0; i < 20; ++i)
                store->replied({"host" + std::to_string(host), "198.18.5." + std::to_string(host)},
                               start + minute * 60000 + i * 3000, 1.0 + host * 0.01);
        now = start + (minute + 1) * 60000 + 6000;
        store->flush(now);
        store->sync();
    };
    feedMinute(0);
    ASSERT_EQ(store->message(), "");
    ASSERT_EQ(store->rows("host7", 60, 0, start / 1000 + 86400).size(), 1u);

    fill(0);
    for (int minute = 1; minute <= 3; ++minute)
        feedMinute(minute);
    EXPECT_NE(store->message().find("wait in memory"), std::string::npos) << store->message();
    EXPECT_NE(store->message().find(options.path), std::string::npos) << "the message names the file";
    EXPECT_NE(store->message().find("disk is full"), std::string::npos) << "and the reason";
    EXPECT_EQ(store->waitingRows(), 150u) << "three minutes of 50 hosts";
    EXPECT_EQ(store->rows("host7", 60, 0, start / 1000 + 86400).size(), 1u) << "what was written stays";

    fs::remove(m_mount / "filler");
    feedMinute(4);
    EXPECT_EQ(store->message(), "") << "the message goes once the rows are written";
    EXPECT_EQ(store->waitingRows(), 0u);
    for (const char *host : {"host0", "host49"}) {
        const auto rows = store->rows(host, 60, 0, start / 1000 + 86400);
        ASSERT_EQ(rows.size(), 5u) << host << ": no minute lost";
        for (const HistorySummary &row : rows)
            EXPECT_EQ(row.answered, 20u);
    }
    store.reset();
}

} // namespace
