// Where the SMTP password goes, with an in-memory stand-in for the secret store: one that takes
// it, one that refuses, and one whose read at loading fails or is still under way. The real
// Secret Service is tested in tests/gui/platform/secretstore_test.cpp.

#include "engine/base64.h"
#include "engine/global_unit.h"
#include "engine/inifile.h"
#include "engine/settingsfile.h"
#include "engine/smtppassword.h"
#include "platform/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = platform::SecretResult::Status;

// Holds secrets in memory; every call is counted. `refuse` fails writes and removals; reads
// answer with `readStatus`, at once or when release() is called.
class StandInStore : public platform::SecretStore {
public:
    bool refuse = false;
    // Only failed changes the outcome. With any other value the entries decide, so a missing key
    // still answers notFound.
    Status readStatus = Status::ok;
    // Affects readInBackground alone; read() answers at once either way.
    bool holdReads = false;
    std::map<std::string, std::string> entries;
    // Counted before the refusal is checked, so a refused attempt counts too. A total of 0
    // therefore means that nothing was even tried.
    int writes = 0;
    int removals = 0;

    platform::SecretResult read(const std::string &key) override {
        std::lock_guard guard(m_lock);
        return answer(key);
    }
    platform::SecretResult write(const std::string &key, const std::string &secret) override {
        std::lock_guard guard(m_lock);
        ++writes;
        if (refuse)
            return failure();
        entries[key] = secret;
        return {Status::ok, {}, {}};
    }
    // Removing a key that is not there succeeds, as long as the store does not refuse.
    platform::SecretResult remove(const std::string &key) override {
        std::lock_guard guard(m_lock);
        ++removals;
        if (refuse)
            return failure();
        entries.erase(key);
        return {Status::ok, {}, {}};
    }
    void readInBackground(const std::string &key, std::function<void(platform::SecretResult)> done) override {
        std::unique_lock held(m_lock);
        if (!holdReads) {
            const platform::SecretResult result = answer(key);
            // The lock is dropped before the callback runs. The mutex is not recursive, so a
            // callback that used the store again would otherwise block itself.
            held.unlock();
            done(result);
            return;
        }
        // Keeps one read; a second one held back would replace it. The answer is worked out when
        // the closure runs, so it reflects the entries and readStatus of that moment and not those
        // of the request.
        m_waiting = [this, key, done] {
            platform::SecretResult result;
            {
                std::lock_guard guard(m_lock);
                result = answer(key);
            }
            done(result);
        };
    }
    // Answers the read held back, from a thread of its own as the real store does.
    void release() {
        std::function<void()> waiting;
        {
            std::lock_guard guard(m_lock);
            // Taken out under the lock but run without it, because the closure locks the mutex
            // itself.
            waiting = std::move(m_waiting);
        }
        // The join makes release() return only after the callback has finished. A read must be
        // waiting: calling an empty std::function throws, and an exception that leaves a thread
        // ends the program.
        std::thread(waiting).join();
    }

private:
    // The caller must hold m_lock; taking it here would deadlock. A failed readStatus wins over
    // the entries, so even a stored key cannot be read then.
    platform::SecretResult answer(const std::string &key) const {
        if (readStatus == Status::failed)
            return failure();
        const auto found = entries.find(key);
        if (found == entries.end())
            return {Status::notFound, {}, {}};
        return {Status::ok, found->second, {}};
    }
    static platform::SecretResult failure() {
        // A test looks for part of this text in the logged warning, so the two must change
        // together.
        return {Status::failed, {}, "Cannot create an item in a locked collection"};
    }

    std::mutex m_lock;
    std::function<void()> m_waiting;
};

// Gives each test its own folder, settings path, store and warning list. The path, store and log
// sink are set through free functions and outlive the fixture, so TearDown has to undo them. The
// settings in golbal() are not reset here; each test loads its file before it touches them.
class PasswordKeeping : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarnvik-password-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
        // string and afterwards holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_file = (m_folder / settingsFileName).string();
        setSettingsPath(m_file);
        m_store = std::make_shared<StandInStore>();
        setPasswordStore(m_store);
        // The sink captures this fixture and must be removed before it is destroyed. It copies the
        // message, since a string_view does not own its text.
        tlog::setSink([this](tlog::Category, tlog::Level level, std::string_view message) {
            if (level == tlog::Level::warning)
                m_warnings.emplace_back(message);
        });
    }
    void TearDown() override {
        tlog::setSink({});
        setPasswordStore(nullptr);
        setSettingsPath("");
        fs::remove_all(m_folder);
    }

    // Takes a complete line with its CR LF, or an empty string for a file that does not mention
    // option2 at all. That is not the same as an empty option2, which records that there is no
    // password.
    void writeFile(const std::string &option2Line) {
        std::ofstream out(m_file, std::ios::binary | std::ios::trunc);
        out << "[mailsetting]\r\nsmtpserver=mail.example.test\r\noption1=dXNlcg==\r\n"
            << option2Line << "authentication=1\r\n";
    }
    std::string fileText() const {
        std::ifstream in(m_file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    unsigned mode() const {
        struct stat status {};
        // The mask drops the file type and keeps the permission bits. If the file cannot be
        // examined the result is 0, which fails the comparison with 0600.
        return ::stat(m_file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    fs::path m_folder;
    std::string m_file;
    std::shared_ptr<StandInStore> m_store;
    std::vector<std::string> m_warnings;
};

TEST_F(PasswordKeeping, ASaveMovesThePasswordOfAnOldFileIntoTheStore) {
    writeFile("option2=" + encodebase64("secret") + "\r\n");
    ASSERT_TRUE(loadsettings());
    // Loading takes the password from the file into memory; it moves to the store at the next
    // save.
    EXPECT_EQ(golbal().mailset.option2, encodebase64("secret"));
    ASSERT_TRUE(savemailsettings());
    // The store gets the decoded password, while the file and option2 carry it in base64.
    EXPECT_EQ(m_store->entries[passwordKey(m_file)], "secret");
    EXPECT_EQ(fileText().find("option2"), std::string::npos) << fileText();
    EXPECT_NE(fileText().find("option1=dXNlcg==\r\n"), std::string::npos);
    EXPECT_EQ(mode(), 0600u);
    EXPECT_TRUE(m_warnings.empty());

    ASSERT_TRUE(loadsettings());
    EXPECT_EQ(golbal().mailset.option2, "");
    // After the reload the memory copy is empty, so this answer can only come from the store,
    // encoded again for the caller.
    EXPECT_EQ(passwordFor(golbal().mailset.option2, 1s), encodebase64("secret"));
}

TEST_F(PasswordKeeping, ARefusingStoreLeavesThePasswordInTheFileAndSaysSo) {
    m_store->refuse = true;
    writeFile("");
    ASSERT_TRUE(loadsettings());
    golbal().mailset.option2 = encodebase64("new one");
    ASSERT_TRUE(savemailsettings());
    EXPECT_NE(fileText().find("option2=" + encodebase64("new one") + "\r\n"), std::string::npos) << fileText();
    EXPECT_EQ(mode(), 0600u);
    // Stops the test if the count is wrong, so that the element access below does not read past an
    // empty list.
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_NE(m_warnings[0].find("kept in the settings file"), std::string::npos) << m_warnings[0];
    EXPECT_NE(m_warnings[0].find("locked collection"), std::string::npos) << m_warnings[0];
    ASSERT_TRUE(loadsettings());
    EXPECT_EQ(golbal().mailset.option2, encodebase64("new one"));
}

// A read that failed at loading leaves the password unknown: saving the other settings must not
// put an empty password over the one the store holds.
TEST_F(PasswordKeeping, AnUnreadStoreIsNotOverwrittenWithNothing) {
    m_store->entries[passwordKey(m_file)] = "kept";
    // Has to be set before loading, because loading is what starts the read.
    m_store->readStatus = Status::failed;
    writeFile("");
    ASSERT_TRUE(loadsettings());
    EXPECT_FALSE(storedPasswordKnown(0ms));
    EXPECT_EQ(passwordFor("", 0ms), "");
    golbal().mailset.smtpserver = "other.example.test";
    ASSERT_TRUE(savemailsettings());
    // Neither a write nor a removal was attempted. A removal would have been just as harmful, as
    // it would drop the entry the program could not see.
    EXPECT_EQ(m_store->writes + m_store->removals, 0);
    EXPECT_EQ(m_store->entries[passwordKey(m_file)], "kept");
    // No option2 line may appear, not even an empty one, since that would record the password as
    // cleared.
    EXPECT_EQ(fileText().find("option2"), std::string::npos) << fileText();
    EXPECT_NE(fileText().find("smtpserver=other.example.test"), std::string::npos);
    ASSERT_FALSE(m_warnings.empty());
    EXPECT_NE(m_warnings.back().find("left as it is"), std::string::npos) << m_warnings.back();

    // A password typed meanwhile does go to the store.
    golbal().mailset.option2 = encodebase64("typed");
    ASSERT_TRUE(savemailsettings());
    EXPECT_EQ(m_store->entries[passwordKey(m_file)], "typed");
}

// Loading does not wait for the store; whoever needs the password waits for the answer.
TEST_F(PasswordKeeping, AReadUnderWayIsWaitedForByWhoeverNeedsIt) {
    m_store->entries[passwordKey(m_file)] = "later";
    m_store->holdReads = true;
    writeFile("");
    ASSERT_TRUE(loadsettings());
    EXPECT_FALSE(storedPasswordKnown(0ms));
    EXPECT_EQ(passwordFor("", 0ms), "");
    std::string waited;
    // The order of the two threads does not matter: if release() comes first, the answer is
    // already there when the sender asks. The ten seconds are an upper limit, and the result is
    // read only after the join.
    std::thread sender([&waited] { waited = passwordFor("", 10s); });
    m_store->release();
    sender.join();
    EXPECT_EQ(waited, encodebase64("later"));
    EXPECT_TRUE(storedPasswordKnown(0ms));
    // A password in memory is the one used.
    EXPECT_EQ(passwordFor(encodebase64("typed"), 0ms), encodebase64("typed"));
}

// A cleared password leaves the store, and the file says "none" itself.
TEST_F(PasswordKeeping, AClearedPasswordIsWrittenAsEmpty) {
    m_store->entries[passwordKey(m_file)] = "old";
    writeFile("");
    ASSERT_TRUE(loadsettings());
    // Makes sure the store's answer has arrived. That is what separates this save from the one
    // after a failed read: the old password is known, so an empty option2 means cleared.
    EXPECT_EQ(passwordFor("", 1s), encodebase64("old"));
    golbal().mailset.option2.clear();
    ASSERT_TRUE(savemailsettings());
    EXPECT_EQ(m_store->entries.count(passwordKey(m_file)), 0u);
    EXPECT_NE(fileText().find("option2=\r\n"), std::string::npos) << fileText();
    EXPECT_EQ(passwordFor("", 0ms), "");
}

// Without a store (the headless modes, the core) nothing changes: the file keeps the password.
TEST_F(PasswordKeeping, WithoutAStoreTheFileKeepsThePassword) {
    // Drops the store that SetUp installed.
    setPasswordStore(nullptr);
    writeFile("");
    ASSERT_TRUE(loadsettings());
    golbal().mailset.option2 = encodebase64("pw");
    ASSERT_TRUE(savemailsettings());
    EXPECT_NE(fileText().find("option2=cHc=\r\n"), std::string::npos) << fileText();
    EXPECT_EQ(mode(), 0600u);
    // Having no store is a normal setup and not a refusal, so the password stays in the file
    // without a warning.
    EXPECT_TRUE(m_warnings.empty());
    EXPECT_EQ(passwordFor("", 0ms), "");
}

// Both spellings of the key go, with their line endings, while the same key in another section
// stays.
TEST(Ini, RemoveKeyTakesEveryLineOfItAndLeavesTheRest) {
    IniFile file = IniFile::fromText("[mailsetting]\r\noption2=a\r\nOPTION2 = b\r\nsubject=x\r\n[Other]\r\noption2=c");
    file.removeKey("MailSetting", "option2");
    EXPECT_FALSE(file.hasKey("mailsetting", "option2"));
    EXPECT_TRUE(file.hasKey("other", "option2"));
    EXPECT_EQ(file.text(), "[mailsetting]\r\nsubject=x\r\n[Other]\r\noption2=c");
    file.removeKey("other", "option2");
    // Removing the last line also takes the line break before it, so a text that had no final line
    // ending still has none.
    EXPECT_EQ(file.text(), "[mailsetting]\r\nsubject=x\r\n[Other]");
    file.writeString("mailsetting", "option2", "");
    // hasKey tells an empty value from a missing key, which readString could not do with an empty
    // fallback.
    EXPECT_TRUE(file.hasKey("mailsetting", "option2"));
}

} // namespace
