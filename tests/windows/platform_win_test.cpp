// The Windows back end against the system it runs on (Windows, or Wine on the test machine):
// replacing and reading files, appending to a log, folders, the clock, addresses, programs,
// and the ICMP service answering echo requests to 127.0.0.1.

#include "engine/icmp.h"
#include "platform/appendfile.h"
#include "platform/file.h"
#include "platform/icmp_socket.h"
#include "platform/ipaddress.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// A new folder under the user's local data folder for each run (a read-only file of an earlier
// run would be refused, as it should), removed with everything in it after the last test.
std::string runFolder() {
    // Computed on the first call and then kept: the clock is part of the name, so a fresh
    // computation would give the tests and the final removal different folders.
    static const std::string folder = platform::userDataFolder() + "\\tarnvik-test-" +
                                      std::to_string(platform::processId()) + "-" +
                                      std::to_string(platform::clockNanoseconds());
    return folder;
}

// Gives a test its own subfolder, so that a listing of it shows that test's files alone. A failure
// to make it is recorded, but the path is returned all the same.
std::string scratchFolder(const std::string &name) {
    const std::string folder = runFolder() + "\\" + name;
    EXPECT_TRUE(platform::makeFolders(folder)) << folder;
    return folder;
}

// GoogleTest calls TearDown() of a global environment once, after the last test has run.
class RemoveRunFolder : public testing::Environment {
public:
    void TearDown() override {
        namespace fs = std::filesystem;
        // Errors are collected and dropped, so a run whose tests made no folder ends quietly: the
        // iteration is then empty and there is nothing to remove.
        std::error_code ignored;
        const fs::path folder = fs::u8path(runFolder());
        // Read-only files are made writable first: Windows refuses to remove them otherwise.
        for (const auto &entry : fs::recursive_directory_iterator(folder, ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }
};
// The initializer registers the environment before main() starts the tests. GoogleTest owns the
// object and deletes it; the variable exists only to make the call happen.
testing::Environment *const removeRunFolder = testing::AddGlobalTestEnvironment(new RemoveRunFolder);

// The names in a folder, to see that no temporary file was left behind.
std::set<std::string> namesIn(const std::string &folder) {
    // A set, because the order in which a directory is listed is not specified. Subfolders are
    // listed by name but not entered.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        names.insert(entry.path().filename().string());
    return names;
}

// Reads with a limit of 1 << 20, or 1,048,576 bytes, well above the 100,000 the tests write. The
// read status is dropped; a test that cares about it calls readWholeFile() itself.
std::string contentOf(const std::string &path) {
    return platform::readWholeFile(path, 1 << 20).content;
}

TEST(WindowsFiles, ReplaceWritesNewAndReplacesOldWithoutLeavingTemporaryFiles) {
    const std::string folder = scratchFolder("replace");
    const std::string path = folder + "\\list.spl";
    // Makes sure the first replace creates the file, while the later ones overwrite it.
    std::remove(path.c_str());
    ASSERT_TRUE(platform::replaceFile(path, "first\r\n"));
    EXPECT_EQ(contentOf(path), "first\r\n");
    ASSERT_TRUE(platform::replaceFile(path, std::string(100000, 'x')));
    EXPECT_EQ(contentOf(path), std::string(100000, 'x'));
    // Empty content must leave an empty regular file, not remove it; the pathKind() check below
    // tells the two apart.
    ASSERT_TRUE(platform::replaceFile(path, ""));
    EXPECT_EQ(contentOf(path), "");
    EXPECT_EQ(platform::pathKind(path), platform::PathKind::regularFile);
    ASSERT_TRUE(platform::replaceFile(folder + "\\other", "o"));
    // A refused replace leaves no temporary file either.
    ASSERT_TRUE(platform::replaceFile(folder + "\\locked", "l", platform::ReplaceOptions{0444}));
    // This refusal has to come before the listing, which then shows whether it left a temporary
    // file.
    EXPECT_FALSE(platform::replaceFile(folder + "\\locked", "m"));
    // Only the files themselves are left: every temporary file was renamed or removed.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"list.spl", "locked", "other"}));
}

TEST(WindowsFiles, RefusalsNameTheFileAndLeaveItAsItWas) {
    const std::string folder = scratchFolder("refusals");
    const std::string readOnly = folder + "\\readonly.ini";
    // A mode without the owner's write bit makes the file read-only, which later replaces refuse.
    ASSERT_TRUE(platform::replaceFile(readOnly, "kept", platform::ReplaceOptions{0444}));
    const platform::FileResult refused = platform::replaceFile(readOnly, "new");
    EXPECT_FALSE(refused);
    // The result carries an errno value, the path concerned and a readable reason, and converts to
    // false on failure.
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(refused.path, readOnly);
    EXPECT_FALSE(refused.reason.empty());
    EXPECT_EQ(contentOf(readOnly), "kept");

    struct Case {
        const char *name;
        std::string path;
        int error;
    };
    // Replacing does not make parent folders: a missing one gives ENOENT, and the pathKind() check
    // after the loop confirms that it was not created on the way.
    const Case cases[] = {
        {"a folder", folder, EISDIR},
        {"a missing folder", folder + "\\missing\\file.ini", ENOENT},
    };
    for (const Case &c : cases) {
        const platform::FileResult result = platform::replaceFile(c.path, "x");
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name << ": " << result.what();
    }
    EXPECT_EQ(platform::pathKind(folder + "\\missing"), platform::PathKind::missing);
}

TEST(WindowsFiles, ReadsTellMissingFromTooLargeFromFolders) {
    const std::string folder = scratchFolder("reads");
    ASSERT_TRUE(platform::replaceFile(folder + "\\ten", "0123456789"));
    struct Case {
        std::string path;
        std::size_t limit;
        platform::ReadStatus status;
    };
    // The limit is inclusive: ten bytes pass with limit 10 and are too large with 9. A folder
    // counts as failed, not as missing.
    const Case cases[] = {
        {folder + "\\ten", 10, platform::ReadStatus::ok},
        {folder + "\\ten", 9, platform::ReadStatus::tooLarge},
        {folder + "\\none", 10, platform::ReadStatus::missing},
        {folder, 10, platform::ReadStatus::failed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::readWholeFile(c.path, c.limit).status, c.status) << c.path << " " << c.limit;
    EXPECT_EQ(platform::readWholeFile(folder + "\\ten", 10).content, "0123456789");

    platform::SequentialFile sequential(folder + "\\ten");
    ASSERT_TRUE(sequential.isOpen());
    EXPECT_EQ(sequential.size(), 10u);
    ASSERT_TRUE(sequential.skip(4));
    unsigned char bytes[16] = {};
    // Four of the ten bytes were skipped, so a read into the 16-byte buffer returns the remaining
    // 6, not an error.
    EXPECT_EQ(sequential.read(bytes, sizeof bytes), 6);
    EXPECT_EQ(std::memcmp(bytes, "456789", 6), 0);

    const platform::MappedFile mapped(folder + "\\ten");
    ASSERT_TRUE(mapped.isOpen());
    ASSERT_EQ(mapped.size(), 10u);
    EXPECT_EQ(std::memcmp(mapped.data(), "0123456789", 10), 0);
    // Releasing a range must not end the mapping: the last byte is read again afterwards.
    mapped.release(0, 10);
    EXPECT_EQ(mapped.data()[9], '9');
    EXPECT_FALSE(platform::MappedFile(folder).isOpen());
}

TEST(WindowsFiles, AppendWritesTheHeaderOnceAndMakesItsFolders) {
    const std::string folder = scratchFolder("append");
    const std::string path = folder + "\\new\\events.csv";
    std::remove(path.c_str());
    std::string reason;
    ASSERT_TRUE(platform::appendToFile(path, "a\r\n", "header\r\n", &reason)) << reason;
    // The same header is passed again, but the file already exists, so it must appear only once in
    // the content checked below.
    ASSERT_TRUE(platform::appendToFile(path, "b\r\n", "header\r\n", &reason, false)) << reason;
    EXPECT_EQ(contentOf(path), "header\r\na\r\nb\r\n");
    // A folder cannot be appended to; the reason has to name the path so that a user can tell
    // which file is meant.
    EXPECT_FALSE(platform::appendToFile(folder, "c", "", &reason));
    EXPECT_NE(reason.find(folder), std::string::npos) << reason;
}

TEST(WindowsPaths, KnownFoldersAreAbsoluteAndFolderOfKeepsDriveRoots) {
    for (const std::string &folder : {platform::homeFolder(), platform::userConfigFolder(), platform::userDataFolder(),
                                      platform::userStateFolder()}) {
        // Stops here on a shorter path, since the check below reads the two characters after the
        // drive letter.
        ASSERT_GE(folder.size(), 3u);
        EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
        EXPECT_TRUE(platform::folderWritable(folder)) << folder;
    }
    const std::string program = platform::programPath();
    EXPECT_EQ(platform::pathKind(program), platform::PathKind::regularFile) << program;
    // True only if the program's path begins with its folder: the first part is swapped for
    // programFolder() and must give the same string.
    EXPECT_EQ(platform::programFolder() + program.substr(platform::programFolder().size()), program);
    EXPECT_TRUE(platform::isExecutable(program));

    // A file in the root keeps the backslash, because "C:" alone means the current folder of that
    // drive. Forward slashes are kept as given, and a bare name yields ".".
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\a\\b.ini", "C:\\a"}, {"C:\\b.ini", "C:\\"}, {"C:/a/b.ini", "C:/a"}, {"b.ini", "."}};
    for (const auto &[path, folder] : cases)
        EXPECT_EQ(platform::folderOf(path), folder) << path;
    // Only an absolute path is accepted.
    EXPECT_FALSE(platform::makeFolders("relative\\folder"));
}

TEST(WindowsSystem, ClocksAgreeAndLocalTimeCarriesTheZonesOffset) {
    const std::int64_t before = platform::clockNanoseconds();
    const std::uint32_t tick = platform::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t after = platform::clockNanoseconds();
    EXPECT_GE(after - before, 20'000'000);
    // The tick is expected to be the low 32 bits of the clock in milliseconds. The tick is read
    // second, so it may be one ahead: 5,999,999 ns gives 5, and a tick taken just later may be 6.
    // Unsigned subtraction keeps this right when the counter wraps, and a tick behind the clock
    // would give a huge difference.
    EXPECT_LE(static_cast<std::uint32_t>(tick - static_cast<std::uint32_t>(before / 1000000)), 1u);

    // 2026-01-15 12:00:00.250 UTC in a zone an hour east of UTC, as the C runtime reads TZ.
    _putenv_s("TZ", "XXX-1");
    // The C runtime takes up a changed TZ when _tzset() is called.
    _tzset();
    const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1768478400250LL));
    // In TZ the sign counts westward, so -1 lies east and prints as +01:00: 12:00 UTC becomes
    // 13:00. The last three digits of the millisecond count are the .250.
    EXPECT_EQ(platform::iso8601(platform::localTime(moment)), "2026-01-15T13:00:00.250+01:00");
    // TZ belongs to the whole process, so the test's zone is taken away again before other tests
    // run.
    _putenv_s("TZ", "");
    _tzset();
}

TEST(WindowsAddresses, ZonesReadBackByTheSystemsInterfaceNames) {
    const auto scoped = platform::IpAddress::parse("fe80::1%1");
    ASSERT_TRUE(scoped);
    const std::string text = scoped->text();
    // Only the part up to the percent sign is fixed; what follows depends on the machine's
    // interfaces. rfind() with position 0 tests for a prefix.
    ASSERT_EQ(text.rfind("fe80::1%", 0), 0u) << text;
    // The text must parse back to an equal address, zone included.
    EXPECT_EQ(platform::IpAddress::parse(text), scoped) << text;
    EXPECT_FALSE(platform::IpAddress::parse("fe80::1%no-such-interface"));
}

// One echo request to 127.0.0.1 through the ICMP service, as the prober builds it.
TEST(WindowsIcmp, TheServiceAnswersWithOurIdentifierSequenceAndData) {
    ASSERT_NE(platform::icmpAccess().mode, platform::IcmpMode::None) << platform::icmpAccess().description;
    int error = 0;
    // Both sockets are opened with this identifier, which is how the receiver gets the replies to
    // what the sender sent.
    const std::uint16_t identifier = 0x4d2e;
    auto socket = platform::IcmpSocket::open(identifier, error);
    ASSERT_TRUE(socket) << error;
    auto sender = platform::IcmpSocket::openSender(identifier, error);
    ASSERT_TRUE(sender) << error;

    // The 8 is the ICMP header, followed by 4, 32 or 1000 bytes of data.
    for (const int length : {8 + 4, 8 + 32, 8 + 1000}) {
        unsigned char message[maximum_message + 8] = {};
        buildRequest(message, length, identifier, platform::tickCount());
        // Differs with the length, so a reply to an earlier round cannot pass for this one. Length
        // 12 gives 0x010e, stored low byte first as 0e 01.
        const std::uint16_t sequence = static_cast<std::uint16_t>(0x0102 + length);
        message[6] = static_cast<unsigned char>(sequence & 0xff);
        message[7] = static_cast<unsigned char>(sequence >> 8);
        // The sequence was changed after buildRequest(), so the checksum is computed anew, and its
        // own field must be zero while that is done.
        message[2] = message[3] = 0;
        const std::uint16_t sum = checksum(message, static_cast<std::size_t>(length));
        message[2] = static_cast<unsigned char>(sum & 0xff);
        message[3] = static_cast<unsigned char>(sum >> 8);
        // Sent by the sender, read by the receiver of the same identifier.
        ASSERT_EQ(sender->send(*platform::IpAddress::parse("127.0.0.1"), message, length), length);

        unsigned char datagram[2048];
        platform::IcmpReceived record;
        const int got = socket->receive(
            datagram, sizeof datagram, [identifier] { return identifier; }, &record);
        // The datagram starts with the 20-byte IPv4 header, so a message of 12 bytes arrives as
        // 32; record.size below counts the message alone.
        ASSERT_EQ(got, 20 + length);
        EXPECT_EQ(record.source.text(), "127.0.0.1");
        EXPECT_GT(record.ttl, 0);
        // Type 0 is an echo reply; the request itself would have type 8.
        EXPECT_EQ(record.type, 0);
        EXPECT_EQ(record.code, 0);
        EXPECT_EQ(record.identifier, identifier);
        EXPECT_EQ(record.sequence, sequence);
        EXPECT_EQ(record.size, length);
        EXPECT_GT(record.arrival, 0);
        // The echoed data is the request's, and the reply's checksum holds.
        EXPECT_EQ(std::memcmp(datagram + 28, message + 8, static_cast<std::size_t>(length - 8)), 0);
        // Summing a message with its checksum in place gives 0 when it is intact. The message
        // starts at offset 20, its data at 28.
        EXPECT_EQ(checksum(datagram + 20, static_cast<std::size_t>(length)), 0);
    }

    // An IPv6 destination is refused on this socket; the error is read before another call can
    // change it.
    EXPECT_EQ(socket->send(*platform::IpAddress::parse("::1"), nullptr, 8), -1);
    EXPECT_EQ(platform::IcmpSocket::lastError(), EAFNOSUPPORT);

    // A receive with nothing to read ends when interrupted, and every later one at once.
    std::thread waiter([&] {
        unsigned char datagram[64];
        EXPECT_EQ(socket->receive(datagram, sizeof datagram), 0);
    });
    // Gives the thread time to block in receive(). Should it be slower, the interrupt still holds
    // and its receive returns 0 at once, so the join cannot hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket->interrupt();
    // The thread uses the socket by reference, so it must have ended before the socket goes away.
    waiter.join();
    unsigned char datagram[64];
    // The interrupt is not used up by the first receive that it ends.
    EXPECT_EQ(socket->receive(datagram, sizeof datagram), 0);
}

} // namespace
