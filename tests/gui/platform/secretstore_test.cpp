// The SMTP password and a real Secret Service (gnome-keyring on a private session bus, started
// by with-keyring.sh): an unlocked store takes the password and the settings file loses it; a
// locked store, one without a collection and a missing bus leave it in the file, mode 0600, and
// the log says why. In every state the mail to the test SMTP server logs in with it.

#include "engine/base64.h"
#include "engine/global_unit.h"
#include "engine/sendmail.h"
#include "engine/settingsfile.h"
#include "engine/smtppassword.h"
#include "platform/log.h"
#include "platform/secretstore.h"
#include "settings/mailsetting.h"
#include "tests/gui/support/guisupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString smtpUser = QStringLiteral("keeper");
// Blanks, quotes, a semicolon and an equals sign are easily changed by settings files and command
// lines; any such change would show in the comparisons or at the login.
const std::string smtpPassword = "pass word; \"quoted\" =";

std::string bytes(const QString &text) {
    return text.toStdString();
}

// The replacement text appears in the failure messages, where an empty string would not tell an
// unreadable file from an empty one.
QByteArray fileText(const std::string &path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read)");
}

// Cuts off the file type, so 0100600 becomes 0600. A failed stat gives 0, which matches no
// expected mode.
unsigned modeOf(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Opens a new store object on each call, so the checks do not read through the object that did the
// saving.
std::shared_ptr<platform::SecretStore> freshStore() {
    return platform::openDesktopSecretStore("Tarnvik tests", 5s);
}

} // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void anOldFileIsReadAndTheNextSaveMovesThePassword();
    void aClearedPasswordLeavesTheStore();
    void theDialogShowsAndSavesTheStoredPassword();

private:
    // Only "unlocked" expects the password in the store; with any other state the tests expect it
    // to stay in the file.
    bool storeExpected() const { return m_state == QStringLiteral("unlocked"); }
    std::string sendMail();
    std::vector<std::string> warnings();

    QString m_state;
    QTemporaryDir m_folder;
    std::string m_path;
    QString m_mailFolder;
    QProcess m_server;
    long m_port = 0;
    // Guards m_warnings, which the log sink fills from whichever thread logs.
    std::mutex m_logLock;
    std::vector<std::string> m_warnings;
};

void SecretStoreTest::initTestCase() {
    m_state = qEnvironmentVariable("TARNVIK_KEYRING");
    if (m_state.isEmpty())
        QSKIP("run by the test command through with-keyring.sh");
    QVERIFY(m_folder.isValid());
    m_path = bytes(m_folder.filePath(QStringLiteral("tarnvik setting.ini")));
    // Points the program's settings at the temporary folder; this has to happen before anything is
    // loaded or saved.
    setSettingsPath(m_path);
    tlog::setSink([this](tlog::Category, tlog::Level level, std::string_view message) {
        if (level == tlog::Level::warning) {
            std::lock_guard guard(m_logLock);
            m_warnings.emplace_back(message);
        }
    });

    m_mailFolder = m_folder.filePath(QStringLiteral("mail"));
    QVERIFY(QDir().mkpath(m_mailFolder));
    QString error;
    m_port = startSmtpServer(m_server, QStringLiteral(TARNVIK_SMTP_SERVER), m_mailFolder, smtpUser,
                             QString::fromStdString(smtpPassword), error);
    QVERIFY2(m_port > 0, qPrintable(error));
}

void SecretStoreTest::cleanupTestCase() {
    setPasswordStore(nullptr);
    setSettingsPath({});
    // The sink holds a pointer to this object, so it must be gone before the object is.
    tlog::setSink({});
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
}

void SecretStoreTest::init() {
    {
        // The block ends the lock early. std::mutex is not recursive, so a warning logged on this
        // thread further down would otherwise block forever in the sink.
        std::lock_guard guard(m_logLock);
        m_warnings.clear();
    }
    // sendMail() reads 1.env, which must not be left over from an earlier test.
    for (const QString &name : QDir(m_mailFolder).entryList(QDir::Files))
        QFile::remove(QDir(m_mailFolder).filePath(name));
    // The removal has to succeed only where the store is usable; in the other states its failure
    // is expected.
    QVERIFY(freshStore()->remove(passwordKey(m_path)) || !storeExpected());
    // A settings file as the program wrote it before: the password in Base64, readable by all.
    QFile file(QString::fromStdString(m_path));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("[mailsetting]\r\nsmtpserver=127.0.0.1\r\nsendfrom=monitor@example.test\r\n"
                          "sendto=admin@example.test\r\nsubject=Stored password\r\nemailtext=hello\r\n"
                          "sendsetting=all\r\noption1=") +
               QByteArray::fromStdString(encodebase64(bytes(smtpUser))) +
               "\r\noption2=" + QByteArray::fromStdString(encodebase64(smtpPassword)) + "\r\nauthentication=1\r\n");
    file.close();
    // Set explicitly, because truncating an existing file keeps its mode, which the previous test
    // left at 0600. Starting from 0644 shows that the save itself tightens it.
    QVERIFY(::chmod(m_path.c_str(), 0644) == 0);
}

// Returns a copy, so the caller can look through it without holding the lock.
std::vector<std::string> SecretStoreTest::warnings() {
    std::lock_guard guard(m_logLock);
    return m_warnings;
}

// Mails the settings in memory, as the close report does, and returns the server's record.
std::string SecretStoreTest::sendMail() {
    SmtpTransport transport;
    transport.port = m_port;
    transport.connectTimeout = 5000ms;
    transport.replyTimeout = 5s;
    transport.totalTimeout = 10000ms;
    const std::string result = sendmail(golbal().mailset, transport);
    // A failure is returned as text instead of being asserted, so that a test can also expect a
    // certain refusal.
    if (result != "Successfully delivered")
        return "not delivered: " + result;
    QFile envelope(QDir(m_mailFolder).filePath(QStringLiteral("1.env")));
    return envelope.open(QIODevice::ReadOnly) ? envelope.readAll().toStdString() : "no 1.env";
}

void SecretStoreTest::anOldFileIsReadAndTheNextSaveMovesThePassword() {
    const std::string stored = encodebase64(smtpPassword);
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());
    // Loading alone moves nothing: the password is still in option2, in its Base64 form.
    QCOMPARE(golbal().mailset.option2, stored);

    QVERIFY(savemailsettings());
    QCOMPARE(modeOf(m_path), 0600u);
    const QByteArray text = fileText(m_path);
    QVERIFY2(text.contains("smtpserver=127.0.0.1\r\n") && text.contains("authentication=1\r\n"), text.constData());
    // The store holds the plain password, while the file and option2 hold Base64, hence the
    // different expected values in the two branches.
    const platform::SecretResult inStore = freshStore()->read(passwordKey(m_path));
    if (storeExpected()) {
        QVERIFY2(!text.contains("option2"), text.constData());
        QVERIFY2(inStore, inStore.reason.c_str());
        QCOMPARE(inStore.secret, smtpPassword);
        QVERIFY(warnings().empty());
    } else {
        QVERIFY2(text.contains("option2=" + QByteArray::fromStdString(stored) + "\r\n"), text.constData());
        QVERIFY(!inStore);
        const std::vector<std::string> logged = warnings();
        QCOMPARE(logged.size(), std::size_t{1});
        QVERIFY2(logged[0].find("kept in the settings file") != std::string::npos, logged[0].c_str());
    }

    // The next start: the password comes from wherever it went, and the mail logs in with it.
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());
    // With a usable store the file no longer has the password, so option2 is empty after loading.
    // passwordFor() must give the same Base64 text in either case.
    QCOMPARE(golbal().mailset.option2, storeExpected() ? std::string{} : stored);
    QCOMPARE(passwordFor(golbal().mailset.option2, 5s), stored);
    const std::string envelope = sendMail();
    QVERIFY2(envelope.find("auth LOGIN keeper\n") != std::string::npos, envelope.c_str());
}

void SecretStoreTest::aClearedPasswordLeavesTheStore() {
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());
    // This first save puts the password where it belongs in this state, so that the second one
    // really has something to clear.
    QVERIFY(savemailsettings());
    golbal().mailset.option2.clear();
    QVERIFY(savemailsettings());
    QCOMPARE(modeOf(m_path), 0600u);
    const QByteArray text = fileText(m_path);
    const platform::SecretResult inStore = freshStore()->read(passwordKey(m_path));
    // notFound is checked rather than mere failure, because a store that cannot be read would fail
    // as well.
    if (storeExpected())
        QCOMPARE(inStore.status, platform::SecretResult::Status::notFound);
    // The file says "no password" itself, so that nothing a locked store hides can come back.
    QVERIFY2(text.contains("option2=\r\n"), text.constData());
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());
    // A missing option2 line lets the password come from the store, as the first test shows; an
    // empty line must yield no password at all.
    QCOMPARE(passwordFor(golbal().mailset.option2, 5s), std::string{});
    QCOMPARE(sendMail(), std::string("not delivered: Authentication option is empty"));
}

// The settings dialog shows the password wherever it is kept, and its OK puts a new one there.
void SecretStoreTest::theDialogShowsAndSavesTheStoredPassword() {
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());
    // Saving and loading again makes the dialog start from the final place of the password, not
    // from the old file.
    QVERIFY(savemailsettings());
    setPasswordStore(freshStore());
    QVERIFY(loadsettings());

    auto dialog = std::make_unique<Tmailsettingform>(nullptr);
    dialog->show();
    QCOMPARE(dialog->option2edt->text(), QString::fromStdString(smtpPassword));
    dialog->option2edt->setText(QStringLiteral("changed in the dialog"));
    // click() runs the handler before it returns, so the file and the store can be checked right
    // away.
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(modeOf(m_path), 0600u);
    const QByteArray text = fileText(m_path);
    const platform::SecretResult inStore = freshStore()->read(passwordKey(m_path));
    if (storeExpected()) {
        QVERIFY2(!text.contains("option2"), text.constData());
        QCOMPARE(inStore.secret, std::string("changed in the dialog"));
    } else {
        // Without a usable store the new password must be in the file, encoded like the old one.
        QVERIFY2(text.contains("option2=" + QByteArray::fromStdString(encodebase64("changed in the dialog"))),
                 text.constData());
    }
}

QTEST_MAIN(SecretStoreTest)
#include "secretstore_test.moc"
