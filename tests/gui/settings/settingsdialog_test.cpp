// The settings dialog, offscreen: loading, OK per page, Cancel, the Email Text modes, the shared
// send setting, the address checks and "Send mail now..." against a real SMTP server
// (tests/core/smtp_server.py) on 127.0.0.1.

#include "engine/base64.h"
#include "engine/global_unit.h"
#include "engine/mailreport.h"
#include "engine/resolve.h"
#include "engine/settingsfile.h"
#include "settings/mailsetting.h"
#include "shell/notice.h"
#include "tests/gui/support/guisupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Notices = QList<QPair<QString, QString>>; // (title, text) of every message, in order

// initTestCase() starts the SMTP server with this pair. sendMailNow() types the same password, so
// a login as "tester" matches what the server expects.
const QString smtpUser = QStringLiteral("tester");
const QString smtpPassword = QStringLiteral("s3cret pass");

// The file every test starts from: both groups filled, as a previous OK would have left them.
const QByteArray seededFile = "[mailsetting]\r\n"
                              "smtpserver=old.example.test\r\n"
                              "sendfrom=old@example.test\r\n"
                              "sendto=oldto@example.test\r\n"
                              "subject=old subject\r\n"
                              "emailtext=old text\r\n"
                              "sendsetting=all\r\n"
                              "option1=b2xkdXNlcg==\r\n"
                              "option2=b2xkcGFzcw==\r\n"
                              "authentication=1\r\n"
                              "savetime=5\r\n"
                              "[Ping setting]\r\n"
                              "datalength=32\r\n"
                              "interval=7\r\n";

// The keys that OK on the Email page writes. okOnAdvancedPage() compares each of them before and
// after, to show that saving the other page leaves them alone.
const QStringList mailKeys = {"smtpserver",  "sendfrom", "sendto",  "subject",       "emailtext",
                              "sendsetting", "option1",  "option2", "authentication"};
// The counterpart for the Advanced page, compared by okOnEmailPage(). The interval belongs here
// although its box sits in the main window and not in the dialog.
const QStringList advancedKeys = {"savetime", "datalength", "interval"};

// The settings in memory are byte strings, so expected texts are turned into UTF-8 before they are
// compared.
std::string bytes(const QString &text) {
    return text.toStdString();
}

// The line "key=value" of the file, or an empty text when there is none.
QString fileLine(const QByteArray &file, const QString &key) {
    // Splitting at \n leaves the \r, which trimmed() removes; blanks at the end of an unquoted
    // value go with it. Group headers are ignored, so the first line with the key counts, whatever
    // group it is in. The '=' is part of the match, so a key that merely starts with the wanted
    // one is not taken.
    for (const QByteArray &line : file.split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(key + QLatin1Char('=')))
            return text;
    }
    return {};
}

// The main window as the dialog sees it: a window holding the interval box "Edit2".
class MainStandIn : public QWidget {
public:
    MainStandIn() {
        setObjectName(QStringLiteral("mainform"));
        // The box starts at 3 while the seeded file says interval=7. A test that still finds 7
        // after OK or "Send mail now..." thereby shows that this box was not read.
        m_interval = new QLineEdit(QStringLiteral("3"), this);
        m_interval->setObjectName(QStringLiteral("Edit2"));
        resize(300, 200);
    }
    // Owned by the window as its child. okOnAdvancedPage() writes the interval into it before it
    // opens the dialog.
    QLineEdit *m_interval;
};

} // namespace

// The tests share state that belongs to the whole process: golbal(), pendingsendsetting, the
// settings path, the notice hook and the dialog's mail transport. Qt Test calls init() and
// cleanup() around each row of a _data function, so each row starts from the seeded file, with no
// notices and a new main window. Only the SMTP server, the settings path and the hook last for the
// whole run, from initTestCase() to cleanupTestCase().
class SettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loadingShowsTheSettings_data();
    void loadingShowsTheSettings();
    void loadingSelectsTheSendSetting_data();
    void loadingSelectsTheSendSetting();
    void repaintKeepsWhatWasTyped();
    void okOnEmailPage_data();
    void okOnEmailPage();
    void subjectSurvivesOkAndReload_data();
    void subjectSurvivesOkAndReload();
    void bytesThatAreNotUtf8SurviveOk();
    void okOnAdvancedPage_data();
    void okOnAdvancedPage();
    void everyAddressInTurn_data();
    void everyAddressInTurn();
    void addressFamilyOfNames_data();
    void addressFamilyOfNames();
    void historyDaysOnTheAdvancedPage();
    void systemWideKeysOnTheAdvancedPage();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void emailTextModes_data();
    void emailTextModes();
    void pendingSendSetting_data();
    void pendingSendSetting();
    void okRejectsAddresses_data();
    void okRejectsAddresses();
    void enterKeys_data();
    void enterKeys();
    void leavingAnAddressBox_data();
    void leavingAnAddressBox();
    void numberBoxes_data();
    void numberBoxes();
    void displayedLinesFollowTheWrap();
    void sendMailNow_data();
    void sendMailNow();
    void sendMailNowRejectsAddresses_data();
    void sendMailNowRejectsAddresses();
    void sendMailNowShowsFailures();
    void clearTextLoginWarningAndRequireEncryption();
    void saveThatCannotBeWrittenSaysSoByName();
    void entryPointCreatesANewDialog();

private:
    // A dialog owned by the stand-in main window, shown and active.
    Tmailsettingform *openDialog();
    QByteArray settingsFile() const;
    QStringList receivedMessages() const; // base names of the messages the server took

    // Declared before m_server, so it is destroyed after it: the folder goes only when the process
    // that writes into it is gone.
    QTemporaryDir m_folder;
    // Where the SMTP server puts each message it takes, as a pair of files with the same base
    // name, ".env" for the envelope and ".body" for the text.
    QString m_mailFolder;
    QProcess m_server;
    long m_port = 0;
    // Filled by the hook set in initTestCase() and emptied by init(), so a test sees only the
    // messages of its own row.
    Notices m_notices;
    // Parent of the dialogs; resetting it deletes them as well.
    std::unique_ptr<MainStandIn> m_main;
};

void SettingsDialogTest::initTestCase() {
    QVERIFY(m_folder.isValid());
    setSettingsPath(bytes(m_folder.filePath(QStringLiteral("tarnvik setting.ini"))));
    // Messages end up in m_notices instead of on the screen. The hook captures this, so
    // cleanupTestCase() must take it out again before the test object goes.
    setNoticeHook([this](const QString &title, const QString &text) { m_notices.append({title, text}); });

    m_mailFolder = m_folder.filePath(QStringLiteral("mail"));
    QVERIFY(QDir().mkpath(m_mailFolder));
    QString error;
    // A port of 0 means that the server did not start, and error then holds the reason, which the
    // next check prints. The mail folder has to exist before this call.
    m_port =
        startSmtpServer(m_server, QStringLiteral(TARNVIK_SMTP_SERVER), m_mailFolder, smtpUser, smtpPassword, error);
    QVERIFY2(m_port != 0, qPrintable(error));
    QVERIFY(m_port > 0);
}

void SettingsDialogTest::cleanupTestCase() {
    setNoticeHook({});
    setSettingsPath({});
    setSettingsDialogTransport(std::nullopt);
    // The server is asked to end and gets up to five seconds. A server that has already stopped is
    // left alone.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
}

// Puts file, memory, mail folder, notices and window back to a known state. The file must be
// written and closed before loadsettings() reads it, and the dialog later loads from memory, not
// from the file.
void SettingsDialogTest::init() {
    QFile file(QString::fromStdString(settingsPath()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(seededFile);
    file.close();
    loadsettings();
    // Stops here when the seeded file did not reach memory; otherwise the later comparisons would
    // fail for a reason hard to see.
    QCOMPARE(golbal().mailset.smtpserver, std::string("old.example.test"));
    // sendMailNow() expects exactly one message in the folder, so mail from earlier rows has to
    // go.
    for (const QString &name : QDir(m_mailFolder).entryList(QDir::Files))
        QFile::remove(QDir(m_mailFolder).filePath(name));
    m_notices.clear();
    // The pending send setting is one variable for all dialogs and outlives them, so a choice made
    // in the previous test would otherwise still be there.
    pendingsendsetting.clear();
    setSettingsDialogTransport(std::nullopt);
    // A new window for each row, because sendMailNow() leaves the old one minimised and
    // okOnAdvancedPage() changes its interval box.
    m_main = std::make_unique<MainStandIn>();
    m_main->show();
}

void SettingsDialogTest::cleanup() {
    // Deletes the dialogs with the window. This also clears up after a failed check, which leaves
    // the test function before its end.
    m_main.reset();
}

Tmailsettingform *SettingsDialogTest::openDialog() {
    auto *dialog = new Tmailsettingform(m_main.get());
    dialog->show();
    dialog->activateWindow(); // also where no window manager activates it
    // A dialog that does not become active only gives a warning here. The tests that depend on the
    // focus wait for it themselves with QTRY_COMPARE.
    if (!QTest::qWaitForWindowActive(dialog))
        qWarning("the dialog did not become active");
    return dialog;
}

QByteArray SettingsDialogTest::settingsFile() const {
    QFile file(QString::fromStdString(settingsPath()));
    // A missing file reads as empty, so comparing before with after also shows a file that has
    // vanished.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList SettingsDialogTest::receivedMessages() const {
    // Only the envelopes are listed, so a message with its two files counts once. Cutting the four
    // characters of ".env" turns "a.env" into "a", to which the caller adds ".env" or ".body".
    QStringList names = QDir(m_mailFolder).entryList({QStringLiteral("*.env")}, QDir::Files, QDir::Name);
    for (QString &name : names)
        name.chop(4);
    return names;
}

// ---- Loading ----

void SettingsDialogTest::loadingShowsTheSettings_data() {
    QTest::addColumn<bool>("authentication");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addRow("authentication on") << true << "tester"
                                       << "s3cret pass";
    // The login is kept while authentication is off: the boxes show it, but they are disabled.
    QTest::addRow("authentication off still shows the stored login") << false << "olduser"
                                                                     << "oldpass";
    QTest::addRow("no login stored") << true << ""
                                     << "";
}

void SettingsDialogTest::loadingShowsTheSettings() {
    QFETCH(bool, authentication);
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The values go straight into memory, because the dialog takes its contents from golbal() when
    // it is shown. They must be set before openDialog().
    Tmailsetting &m = golbal().mailset;
    m.smtpserver = "smtp.example.test";
    m.sendfrom = "me@example.test";
    m.sendto = "you@example.test, other@example.test";
    m.subject = "Report of today";
    m.emailtext = "first line\r\nsecond line";
    m.authentication = authentication;
    // Memory holds the login in base64 and the boxes show it decoded, so the test encodes here and
    // compares with the plain text below.
    m.option1 = encodebase64(bytes(user));
    m.option2 = encodebase64(bytes(password));
    m.savetime = 12;
    golbal().datalength = 64;

    Tmailsettingform *dialog = openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dialog->PageControl1->currentWidget(), dialog->TabSheet1);
    QCOMPARE(dialog->semtpserveredt->text(), QStringLiteral("smtp.example.test"));
    QCOMPARE(dialog->sendfromedt->text(), QStringLiteral("me@example.test"));
    QCOMPARE(dialog->sendtoedt->text(), QStringLiteral("you@example.test, other@example.test"));
    QCOMPARE(dialog->subjectedt->text(), QStringLiteral("Report of today"));
    // Memory separates lines with \r\n, while the text box gives back \n alone.
    QCOMPARE(dialog->mailtext->toPlainText(), QStringLiteral("first line\nsecond line"));
    QCOMPARE(dialog->savetimeedt->text(), QStringLiteral("12"));
    QCOMPARE(dialog->datalength->text(), QStringLiteral("64"));
    QCOMPARE(dialog->authenticationchb->isChecked(), authentication);
    QCOMPARE(dialog->option1edt->text(), user);
    QCOMPARE(dialog->option2edt->text(), password);
    QCOMPARE(dialog->option1edt->isEnabled(), authentication);
    QCOMPARE(dialog->option2edt->isEnabled(), authentication);
    QCOMPARE(dialog->option2edt->echoMode(), QLineEdit::Password);
    const QColor white(Qt::white);
    // Compares two truth values: the box has a white base when authentication is on and some other
    // colour when it is off, so that a disabled box also looks disabled.
    QCOMPARE(dialog->option1edt->palette().color(QPalette::Base) == white, authentication);
    QVERIFY(m_notices.isEmpty());
}

// Stored values are matched without regard to case. Whatever is not recognised, the empty text
// included, selects nothing_radiobtn and with it the mode in which the user writes the text.
void SettingsDialogTest::loadingSelectsTheSendSetting_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("owntext");
    QTest::addRow("Error code") << "Error code"
                                << "errorcode_radiobtn" << false;
    QTest::addRow("error code in capitals") << "ERROR CODE"
                                            << "errorcode_radiobtn" << false;
    QTest::addRow("all") << "all"
                         << "all_radiobtn" << false;
    QTest::addRow("All in other case") << "All"
                                       << "all_radiobtn" << false;
    QTest::addRow("select log") << "select log"
                                << "selectlog_radiaobtn" << false;
    QTest::addRow("nothing") << "nothing"
                             << "nothing_radiobtn" << true;
    QTest::addRow("empty") << ""
                           << "nothing_radiobtn" << true;
    QTest::addRow("unrecognised value") << "weekly"
                                        << "nothing_radiobtn" << true;
}

void SettingsDialogTest::loadingSelectsTheSendSetting() {
    QFETCH(QString, stored);
    QFETCH(QString, selected);
    QFETCH(bool, owntext);
    golbal().mailset.sendsetting = bytes(stored);
    Tmailsettingform *dialog = openDialog();
    // The column holds object names, so the spelling must be that of the dialog,
    // "selectlog_radiaobtn" included.
    auto *button = dialog->findChild<QRadioButton *>(selected);
    QVERIFY(button);
    QVERIFY(button->isChecked());
    // The two modes exclude each other: with own text the memo is enabled and the send-setting
    // buttons are disabled, and with the send setting it is the other way round.
    QCOMPARE(dialog->iwriteit_radiobtn->isChecked(), owntext);
    QCOMPARE(dialog->usesendsetting_radiobtn->isChecked(), !owntext);
    QCOMPARE(dialog->mailtext->isEnabled(), owntext);
    QCOMPARE(dialog->all_radiobtn->isEnabled(), !owntext);
    // The pending value is the stored text itself and not the selected button's value: "weekly"
    // selects nothing_radiobtn but stays "weekly", and "ERROR CODE" keeps its capitals.
    QCOMPARE(pendingsendsetting, stored);

    // OK stores the value back exactly as it was loaded.
    dialog->Button1->click();
    // For the empty row the line must still be there, as "sendsetting=" with nothing after it.
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("sendsetting")), QStringLiteral("sendsetting=") + stored);
}

// The controls load when the dialog is shown, not on every repaint.
void SettingsDialogTest::repaintKeepsWhatWasTyped() {
    Tmailsettingform *dialog = openDialog();
    dialog->semtpserveredt->setText(QStringLiteral("typed.example.test"));
    // repaint() paints at once and processEvents() handles what was queued by it. If loading were
    // tied to painting, the typed server would be replaced by the stored one here.
    dialog->repaint();
    QCoreApplication::processEvents();
    QCOMPARE(dialog->semtpserveredt->text(), QStringLiteral("typed.example.test"));
}

// ---- OK, Cancel ----

void SettingsDialogTest::okOnEmailPage_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("authentication");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // the mail lines of the file afterwards
    QTest::addColumn<QString>("emailtext");    // in memory afterwards
    QTest::addRow("plain values") << "smtp.example.test"
                                  << "tester"
                                  << "pw" << true << "hello"
                                  << QStringList{"smtpserver=smtp.example.test",
                                                 "sendfrom=new@example.test",
                                                 "sendto=to@example.test",
                                                 "subject=New subject",
                                                 "emailtext=hello",
                                                 "sendsetting=all",
                                                 "option1=dGVzdGVy",
                                                 "option2=cHc=",
                                                 "authentication=1"}
                                  << "hello";
    // The server loses its blanks and its tab, the user name its blanks, so it is stored just as
    // in the row above. The password " pw " keeps both blanks, since they may belong to it, and
    // its stored value therefore differs from that of "pw".
    QTest::addRow("blanks trimmed, the password kept as typed")
        << "  smtp.example.test\t"
        << "  tester  "
        << " pw " << true << "  hello  \n"
        << QStringList{"smtpserver=smtp.example.test", "option1=dGVzdGVy", "option2=IHB3IA==", "emailtext=hello"}
        << "hello";
    // User and password are empty here because the test does not type into the boxes while
    // authentication is off. The expected option lines are those of the seeded file.
    QTest::addRow("authentication off keeps the stored login")
        << "smtp.example.test" << QString() << QString() << false << "x"
        << QStringList{"option1=b2xkdXNlcg==", "option2=b2xkcGFzcw==", "authentication=0"} << "x";
    // The \n of the text box becomes \r\n in memory, while the emailtext line of the file ends
    // after "one".
    QTest::addRow("two lines: memory keeps both, the file the first")
        << "smtp.example.test"
        << "tester"
        << "pw" << true << "one\ntwo" << QStringList{"emailtext=one"} << "one\r\ntwo";
}

void SettingsDialogTest::okOnEmailPage() {
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, authentication);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(QString, emailtext);
    // Read before the dialog opens, as the reference for the lines that must not change.
    const QByteArray before = settingsFile();
    Tmailsettingform *dialog = openDialog();
    dialog->semtpserveredt->setText(server);
    dialog->sendfromedt->setText(QStringLiteral("new@example.test"));
    dialog->sendtoedt->setText(QStringLiteral("to@example.test"));
    dialog->subjectedt->setText(QStringLiteral("New subject"));
    dialog->mailtext->setPlainText(text);
    dialog->authenticationchb->setChecked(authentication);
    // Without authentication the two boxes are disabled and hold the stored login, which OK must
    // keep; typing here would change what the row is about.
    if (authentication) {
        dialog->option1edt->setText(user);
        dialog->option2edt->setText(password);
    }
    // Edits on the page not showing are not taken.
    dialog->datalength->setText(QStringLiteral("99"));
    dialog->savetimeedt->setText(QStringLiteral("77"));

    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_notices.isEmpty());
    const QByteArray after = settingsFile();
    // The key is the part before the first '=' only. This matters for base64 values that end in
    // '=' themselves: "option2=cHc=" gives the key "option2".
    for (const QString &line : expected)
        QCOMPARE(fileLine(after, line.section(QLatin1Char('='), 0, 0)), line);
    // Neither 99 nor 77 may reach the file: the Advanced lines have to be the same as before the
    // dialog opened.
    for (const QString &key : advancedKeys)
        QCOMPARE(fileLine(after, key), fileLine(before, key));
    QCOMPARE(golbal().mailset.smtpserver, std::string("smtp.example.test"));
    QCOMPARE(golbal().mailset.emailtext, bytes(emailtext));
    // Memory must not take the other page's edits either: 5 and 32 are the seeded values, not the
    // typed 77 and 99, and the interval stays 7 although the main window's box says 3.
    QCOMPARE(golbal().mailset.savetime, 5);
    QCOMPARE(golbal().datalength, 32);
    QCOMPARE(golbal().interval, 7);
}

void SettingsDialogTest::subjectSurvivesOkAndReload_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("line"); // as the file holds it
    // A subject with blanks at either end is written inside quotes, because the bare line would
    // lose them when it is read.
    QTest::addRow("blanks at both ends") << " Ping "
                                         << "subject=\" Ping \"";
    QTest::addRow("a tab and a blank before") << "\t Ping"
                                              << "subject=\"\t Ping\"";
    // A subject that has quotes of its own gets a second pair. Reading takes one pair off, so
    // without the added pair "Ping" would come back bare.
    QTest::addRow("quotes of its own") << "\"Ping\""
                                       << "subject=\"\"Ping\"\"";
    QTest::addRow("only blanks") << "   "
                                 << "subject=\"   \"";
    // A text that needs no protection is written without quotes.
    QTest::addRow("plain") << "Ping"
                           << "subject=Ping";
}

// The subject is stored as typed: OK, a restart (the file read again) and the next dialog give
// back the same text, and so does a second OK.
void SettingsDialogTest::subjectSurvivesOkAndReload() {
    QFETCH(QString, subject);
    QFETCH(QString, line);
    Tmailsettingform *dialog = openDialog();
    dialog->subjectedt->setText(subject);
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(golbal().mailset.subject, bytes(subject));
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("subject")), line);

    // Emptied first, so that the comparison after loadsettings() can only succeed with the value
    // from the file.
    golbal().mailset.subject.clear();
    QVERIFY(loadsettings());
    QCOMPARE(golbal().mailset.subject, bytes(subject));
    Tmailsettingform *again = openDialog();
    QCOMPARE(again->subjectedt->text(), subject);
    // The second OK saves what the first one stored. The line must stay the same, which shows that
    // the quotes do not pile up with each save.
    again->Button1->click();
    QVERIFY(!again->isVisible());
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("subject")), line);
    QCOMPARE(golbal().mailset.subject, bytes(subject));
}

// Settings bytes that are not UTF-8 (a subject written in Latin-1) come back unchanged after the
// dialog has shown them and OK has saved them, as the bytes of the address list do.
void SettingsDialogTest::bytesThatAreNotUtf8SurviveOk() {
    // Three kinds of bytes that UTF-8 does not allow: \xe9 announces a longer sequence but a blank
    // follows, \xff never occurs, and \x80 continues a sequence that was not begun. A plain
    // conversion to QString and back would put replacement characters in their place.
    const std::string subject = "Caf\xe9 \xff report\x80";
    golbal().mailset.subject = subject;
    Tmailsettingform *dialog = openDialog();
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(golbal().mailset.subject, subject);
    // Searched for as bytes in the whole file, with no text conversion in between, so that the
    // check itself cannot hide a changed byte.
    QVERIFY(settingsFile().contains(QByteArray::fromStdString("subject=" + subject + "\r\n")));
}

void SettingsDialogTest::okOnAdvancedPage_data() {
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("savetime");
    QTest::addColumn<QString>("interval"); // the main window's box
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<int>("expectedSavetime");
    QTest::addColumn<int>("expectedInterval");
    QTest::addRow("plain numbers") << "64"
                                   << "10"
                                   << "5" << 64 << 10 << 5;
    // Empty boxes give fixed values: 8 for the data length, 0 for the save time and 3 for the
    // interval. They do not keep the stored 32, 5 and 7.
    QTest::addRow("empty boxes") << ""
                                 << ""
                                 << "" << 8 << 0 << 3;
    // The whole text has to be a number. "12a" is not read as 12 but gives the same fixed values
    // as an empty box.
    QTest::addRow("pasted 12a") << "12a"
                                << "abc"
                                << "x" << 8 << 0 << 3;
    // The prefixes 0x and $ both mark hexadecimal: 0x10 is 16, $A is 10 and 0x0B is 11.
    QTest::addRow("hexadecimal forms") << "0x10"
                                       << "$A"
                                       << "0x0B" << 16 << 10 << 11;
    // The numbers have to fit a signed 32-bit integer: 2147483647 is the largest that passes, and
    // 2147483648, one more, falls back to 0 in the save time box.
    QTest::addRow("beyond 32 bits") << "99999999999"
                                    << "2147483648"
                                    << "2147483647" << 8 << 0 << 2147483647;
    // Zero and negative numbers are stored as they are, so code that uses these settings cannot
    // count on positive values from this page.
    QTest::addRow("no range test") << "0"
                                   << "-1"
                                   << "0" << 0 << -1 << 0;
}

void SettingsDialogTest::okOnAdvancedPage() {
    QFETCH(QString, length);
    QFETCH(QString, savetime);
    QFETCH(QString, interval);
    QFETCH(int, expectedLength);
    QFETCH(int, expectedSavetime);
    QFETCH(int, expectedInterval);
    const QByteArray before = settingsFile();
    // A copy and not a reference, since golbal() hands out the live object that OK changes.
    const Tmailsetting mailBefore = golbal().mailset;
    m_main->m_interval->setText(interval);
    Tmailsettingform *dialog = openDialog();
    // Edits on the page not showing are not taken.
    dialog->semtpserveredt->setText(QStringLiteral("changed.example.test"));
    // OK saves the page that is showing, so the Advanced page has to be in front before the click.
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->datalength->setText(length);
    dialog->savetimeedt->setText(savetime);

    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(golbal().datalength, expectedLength);
    QCOMPARE(golbal().mailset.savetime, expectedSavetime);
    QCOMPARE(golbal().interval, expectedInterval);
    // The file gets the number that was understood and not the text typed: "0x10" is written as
    // datalength=16.
    const QByteArray after = settingsFile();
    QCOMPARE(fileLine(after, QStringLiteral("datalength")), QStringLiteral("datalength=%1").arg(expectedLength));
    QCOMPARE(fileLine(after, QStringLiteral("savetime")), QStringLiteral("savetime=%1").arg(expectedSavetime));
    QCOMPARE(fileLine(after, QStringLiteral("interval")), QStringLiteral("interval=%1").arg(expectedInterval));
    // The server typed on the hidden Email page must not be in the file, nor any other change to
    // the mail lines.
    for (const QString &key : mailKeys)
        QCOMPARE(fileLine(after, key), fileLine(before, key));
    QCOMPARE(golbal().mailset.smtpserver, mailBefore.smtpserver);
    QCOMPARE(golbal().mailset.option1, mailBefore.option1);
}

void SettingsDialogTest::everyAddressInTurn_data() {
    QTest::addColumn<QByteArray>("stored"); // the line in [Ping setting] before, if any
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("line"); // the line after OK; empty for none
    // A setting that was never on leaves no line behind, so files written before it existed stay
    // as they are.
    QTest::addRow("off by default, and a file without it stays so") << QByteArray() << false << false << QString();
    QTest::addRow("turned on") << QByteArray() << false << true << QStringLiteral("everyinturn=1");
    // Once the line is there, turning the setting off writes a 0 and does not remove the line.
    QTest::addRow("turned off again") << QByteArray("everyinturn=1\r\n") << true << false
                                      << QStringLiteral("everyinturn=0");
}

void SettingsDialogTest::everyAddressInTurn() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, shown);
    QFETCH(bool, checked);
    QFETCH(QString, line);
    {
        QFile file(QString::fromStdString(settingsPath()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // [Ping setting] is the last group of the seeded file, so a line added at the end belongs
        // to it. The closing brace closes the file and flushes it before loadsettings() reads it.
        file.write(seededFile + stored);
    }
    loadsettings();
    QCOMPARE(golbal().everyInTurn, shown);
    Tmailsettingform *dialog = openDialog();
    QCOMPARE(dialog->everyInTurnChb->text(), QStringLiteral("Ping every address in turn"));
    QCOMPARE(dialog->everyInTurnChb->isChecked(), shown);
    // The box counts only when its page is in front at OK; the state it shows has been checked
    // before that.
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->everyInTurnChb->setChecked(checked);
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(golbal().everyInTurn, checked);
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("everyinturn")), line);
    // Read back as the next start reads it.
    golbal().everyInTurn = !checked;
    // Memory was just set to the opposite value, so loadsettings() has to put the right one back.
    // In the row without a line this means that it resets the setting to off and does not leave it
    // untouched.
    loadsettings();
    QCOMPARE(golbal().everyInTurn, checked);
}

void SettingsDialogTest::addressFamilyOfNames_data() {
    QTest::addColumn<QByteArray>("stored"); // the line in [Ping setting] before, if any
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("line"); // the line after OK; empty for none
    QTest::addColumn<int>("family");   // the family names then resolve to: 0, 4 or 6
    // As with the other later settings, the default is not written to a file that has no line for
    // it.
    QTest::addRow("the system's order by default, and a file without it stays so") << QByteArray() << "System order"
                                                                                   << "System order" << QString() << 0;
    QTest::addRow("IPv6 only") << QByteArray() << "System order"
                               << "IPv6 only"
                               << "addressfamily=6" << 6;
    QTest::addRow("IPv4 only after IPv6") << QByteArray("addressfamily=6\r\n") << "IPv6 only"
                                          << "IPv4 only"
                                          << "addressfamily=4" << 4;
    // Here the file had a line, so going back to the default is written as 0.
    QTest::addRow("back to the system's order") << QByteArray("addressfamily=4\r\n") << "IPv4 only"
                                                << "System order"
                                                << "addressfamily=0" << 0;
    // An unknown number such as 7 does not stop the dialog: the box shows "System order", and the
    // next choice replaces the number.
    QTest::addRow("a number the program does not know shows the system's order")
        << QByteArray("addressfamily=7\r\n") << "System order"
        << "IPv6 only"
        << "addressfamily=6" << 6;
}

void SettingsDialogTest::addressFamilyOfNames() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    QFETCH(QString, line);
    QFETCH(int, family);
    {
        QFile file(QString::fromStdString(settingsPath()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(seededFile + stored);
    }
    loadsettings();
    Tmailsettingform *dialog = openDialog();
    QCOMPARE(dialog->addressFamilyCb->currentText(), shown);
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    const int index = dialog->addressFamilyCb->findText(chosen);
    // findText() gives -1 for a text that is not in the list. Setting that index would clear the
    // choice, so the test stops here first.
    QVERIFY(index >= 0);
    dialog->addressFamilyCb->setCurrentIndex(index);
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("addressfamily")), line);
    // Names resolved from now on follow it, before any restart.
    QCOMPARE(addressFamily(), familyNumbered(family));
    // No row expects -1, so the load has to supply the value, also in the row where the expected
    // family is 0.
    golbal().addressFamily = -1;
    loadsettings();
    QCOMPARE(golbal().addressFamily, family);
    // The preferred family applies to name lookups in the whole process, so it is set back for the
    // tests that follow.
    setPreferredAddressFamily(platform::IpAddress::Family::none);
}

// How long the history is kept: a year shown by default and not written while unchanged; a
// number typed is written under [History], and 0 reads "No history".
void SettingsDialogTest::historyDaysOnTheAdvancedPage() {
    Tmailsettingform *dialog = openDialog();
    QCOMPARE(dialog->historyDaysSpin->value(), 365);
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    // OK with the page showing but nothing changed: the default of 365 must not turn up in the
    // file.
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(fileLine(settingsFile(), QStringLiteral("keepdays")).isEmpty());

    dialog = openDialog();
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->historyDaysSpin->setFocus();
    // Selecting all makes the typed 0 replace the 365; without it the digit would be added to the
    // number already there.
    dialog->historyDaysSpin->selectAll();
    QTest::keyClicks(dialog->historyDaysSpin, QStringLiteral("0"));
    QCOMPARE(dialog->historyDaysSpin->value(), 0);
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("keepdays")), QStringLiteral("keepdays=0"));
    QCOMPARE(golbal().historyDays, 0);

    dialog = openDialog();
    QCOMPARE(dialog->historyDaysSpin->value(), 0);
    // The number 0 has a text of its own in the box, while value() still gives 0.
    QCOMPARE(dialog->historyDaysSpin->text(), QStringLiteral("No history"));
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->historyDaysSpin->setValue(30);
    dialog->Button1->click();
    // An impossible number of days, so that the 30 compared below can only have come from the
    // file.
    golbal().historyDays = -1;
    loadsettings();
    QCOMPARE(golbal().historyDays, 30);
}

void SettingsDialogTest::systemWideKeysOnTheAdvancedPage() {
    // Collects each call in order, so that the checks can tell "not called" from "called with
    // false" and see a repeated call.
    QList<bool> told;
    // The listener refers to the local list and therefore has to be removed at the end of the
    // test.
    setGlobalHotKeysListener([&told](bool on) { told.append(on); });
    // Off by default, and not written while it was never on: the user's file keeps its lines.
    Tmailsettingform *dialog = openDialog();
    QVERIFY(!dialog->globalHotKeysChb->isChecked());
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->Button1->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(fileLine(settingsFile(), QStringLiteral("globalhotkeys")).isEmpty());
    QVERIFY(told.isEmpty());

    dialog = openDialog();
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->globalHotKeysChb->setChecked(true);
    dialog->Button1->click();
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("globalhotkeys")), QStringLiteral("globalhotkeys=1"));
    // One call for one change: the first OK, with the box left off, has not added an entry.
    QCOMPARE(told, QList<bool>{true});
    // Turned off in memory only, so that the reload has to bring the setting back from the file.
    golbal().globalHotKeys = false;
    loadsettings();
    QVERIFY(golbal().globalHotKeys);
    QVERIFY(openDialog()->globalHotKeysChb->isChecked());

    // Cancel and the other page leave it as it is.
    dialog = openDialog();
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->globalHotKeysChb->setChecked(false);
    // Button2 is Cancel: the box was cleared, but neither the setting nor the number of listener
    // calls may change.
    dialog->Button2->click();
    QVERIFY(golbal().globalHotKeys);
    QCOMPARE(told.size(), 1);

    dialog = openDialog();
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->globalHotKeysChb->setChecked(false);
    dialog->Button1->click();
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("globalhotkeys")), QStringLiteral("globalhotkeys=0"));
    // Turning the setting off through OK tells the listener again, now with false; the cancelled
    // attempt in between has left no trace in the list.
    QCOMPARE(told, (QList<bool>{true, false}));
    QVERIFY(!golbal().globalHotKeys);
    setGlobalHotKeysListener({});
}

void SettingsDialogTest::cancelChangesNothing_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("titleBarClose");
    QTest::addRow("Cancel on the Email page") << 0 << false;
    QTest::addRow("Cancel on the Advanced page") << 1 << false;
    // Closing the window by its title bar has to discard the edits just as Cancel does.
    QTest::addRow("title-bar close") << 0 << true;
}

void SettingsDialogTest::cancelChangesNothing() {
    QFETCH(int, page);
    QFETCH(bool, titleBarClose);
    const QByteArray before = settingsFile();
    Tmailsettingform *dialog = openDialog();
    // Both pages are edited before one of them is brought to the front, so each row would show an
    // edit taken from either page.
    dialog->semtpserveredt->setText(QStringLiteral("changed.example.test"));
    dialog->sendfromedt->setText(QStringLiteral("changed@example.test"));
    dialog->all_radiobtn->setChecked(false);
    dialog->selectlog_radiaobtn->setChecked(true);
    dialog->datalength->setText(QStringLiteral("100"));
    dialog->PageControl1->setCurrentIndex(page);
    if (titleBarClose)
        dialog->close();
    else
        dialog->Button2->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(settingsFile(), before);
    QCOMPARE(golbal().mailset.smtpserver, std::string("old.example.test"));
    // The choice of a send-setting button must not reach the stored setting when the dialog is
    // cancelled; only OK or "Send mail now..." may take it over.
    QCOMPARE(golbal().mailset.sendsetting, std::string("all"));
    QCOMPARE(golbal().datalength, 32);
    QVERIFY(m_notices.isEmpty());
}

// ---- Email Text modes and the shared send setting ----

void SettingsDialogTest::emailTextModes_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("owntext");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("pending");
    // Choosing to write the text also moves the send setting to nothing, both the selected button
    // and the pending value.
    QTest::addRow("I write it") << "all" << QStringList{"iwriteit_radiobtn"} << true << "nothing_radiobtn"
                                << "nothing";
    QTest::addRow("NO, send nothing") << "select log" << QStringList{"nothing_radiobtn"} << true << "nothing_radiobtn"
                                      << "nothing";
    // Going back to the send setting enables the buttons but does not bring back the earlier
    // "all": the change to nothing stays until another button is chosen.
    QTest::addRow("back with Use send setting keeps NO selected")
        << "all" << QStringList{"nothing_radiobtn", "usesendsetting_radiobtn"} << false << "nothing_radiobtn"
        << "nothing";
    // The order of the clicks counts: errorcode_radiobtn is disabled by the first click and
    // enabled again by the second, so only then can it be chosen.
    QTest::addRow("back and another choice")
        << "all" << QStringList{"iwriteit_radiobtn", "usesendsetting_radiobtn", "errorcode_radiobtn"} << false
        << "errorcode_radiobtn"
        << "Error code";
    // "weekly" opens in own-text mode. Changing the mode alone chooses no setting, so the unknown
    // value stays pending although nothing_radiobtn is selected.
    QTest::addRow("Use send setting from own text keeps the stored value pending")
        << "weekly" << QStringList{"usesendsetting_radiobtn"} << false << "nothing_radiobtn"
        << "weekly";
}

void SettingsDialogTest::emailTextModes() {
    QFETCH(QString, stored);
    QFETCH(QStringList, clicks);
    QFETCH(bool, owntext);
    QFETCH(QString, selected);
    QFETCH(QString, pending);
    golbal().mailset.sendsetting = bytes(stored);
    Tmailsettingform *dialog = openDialog();
    for (const QString &name : clicks) {
        auto *button = dialog->findChild<QRadioButton *>(name);
        QVERIFY2(button, qPrintable(name));
        // A click on a disabled button does nothing, so this check names the step at which a row
        // would otherwise go wrong unnoticed.
        QVERIFY2(button->isEnabled(), qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(dialog->iwriteit_radiobtn->isChecked(), owntext);
    QCOMPARE(dialog->usesendsetting_radiobtn->isChecked(), !owntext);
    QVERIFY(dialog->findChild<QRadioButton *>(selected)->isChecked());
    for (auto *button :
         {dialog->all_radiobtn, dialog->errorcode_radiobtn, dialog->selectlog_radiaobtn, dialog->nothing_radiobtn})
        QCOMPARE(button->isEnabled(), !owntext);
    QCOMPARE(dialog->mailtext->isEnabled(), owntext);
    // The memo's background follows the mode: white while it can be edited, the application's
    // button colour while it cannot.
    const QColor base = dialog->mailtext->palette().color(QPalette::Base);
    QCOMPARE(base, owntext ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button));
    QCOMPARE(pendingsendsetting, pending);
}

void SettingsDialogTest::pendingSendSetting_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::addRow("all") << "all_radiobtn"
                         << "all";
    QTest::addRow("error code") << "errorcode_radiobtn"
                                << "Error code";
    QTest::addRow("select log") << "selectlog_radiaobtn"
                                << "select log";
    QTest::addRow("nothing") << "nothing_radiobtn"
                             << "nothing";
}

void SettingsDialogTest::pendingSendSetting() {
    QFETCH(QString, button);
    QFETCH(QString, expected);
    golbal().mailset.sendsetting = "Error code";
    golbal().mailset.emailtext.clear();
    // A value that no dialog sets, so that the next check shows the constructor replacing it.
    pendingsendsetting = QStringLiteral("left over");
    // Created but not shown: the stored "Error code" is not loaded yet, and the pending value is
    // the constructor's "nothing".
    auto *created = new Tmailsettingform(m_main.get());
    QCOMPARE(pendingsendsetting, QStringLiteral("nothing")); // set by creation, before loading
    delete created;

    Tmailsettingform *dialog = openDialog();
    // Showing the dialog loads the stored setting over the "nothing" that its creation left.
    QCOMPARE(pendingsendsetting, QStringLiteral("Error code"));
    dialog->nothing_radiobtn->setChecked(false);
    // Choosing in one dialog is seen by all: it is one variable.
    QTest::mouseClick(dialog->findChild<QRadioButton *>(button), Qt::LeftButton);
    QCOMPARE(pendingsendsetting, expected);
    dialog->Button1->click();
    // Only OK carries the pending value into the stored setting, in memory and in the file alike.
    QCOMPARE(golbal().mailset.sendsetting, bytes(expected));
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("sendsetting")), QStringLiteral("sendsetting=") + expected);
}

// ---- Address checks and keys ----

void SettingsDialogTest::okRejectsAddresses_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    QTest::addRow("sender without @") << "me.example.test"
                                      << "to@example.test"
                                      << "Wrong send address information";
    // An empty address has no @ either and is refused with the same message.
    QTest::addRow("empty sender") << ""
                                  << "to@example.test"
                                  << "Wrong send address information";
    QTest::addRow("recipient without @") << "me@example.test"
                                         << "to.example.test"
                                         << "Wrong delivery address information";
    // The sender is checked first and the check ends there, so two wrong addresses give one
    // message and not two.
    QTest::addRow("both wrong: the sender is named") << "me"
                                                     << "to"
                                                     << "Wrong send address information";
}

void SettingsDialogTest::okRejectsAddresses() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    const QByteArray before = settingsFile();
    Tmailsettingform *dialog = openDialog();
    // A valid change beside the wrong address. It must not be saved on its own: OK takes the whole
    // page or nothing of it.
    dialog->semtpserveredt->setText(QStringLiteral("changed.example.test"));
    dialog->sendfromedt->setText(from);
    dialog->sendtoedt->setText(to);
    dialog->Button1->click();
    // The list is compared as a whole, so a second message, for example from the box losing the
    // focus, would fail the test as well.
    QCOMPARE(m_notices, (Notices{{QStringLiteral("Notice"), message}}));
    QCOMPARE(settingsFile(), before);
    QCOMPARE(golbal().mailset.smtpserver, std::string("old.example.test"));
    // The dialog stays open with what was typed, so that the address can be corrected.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->semtpserveredt->text(), QStringLiteral("changed.example.test"));
}

void SettingsDialogTest::enterKeys_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focusAfter");
    QTest::addColumn<QString>("message");
    // Enter in the server box moves on only when the text contains an @, as in "a@b". A plain host
    // name stays in the box, and unlike the address boxes this one gives no message.
    QTest::addRow("server with @") << "semtpserveredt"
                                   << "a@b"
                                   << "sendfromedt"
                                   << "";
    QTest::addRow("server without @ stays") << "semtpserveredt"
                                            << "smtp.example.test"
                                            << "semtpserveredt"
                                            << "";
    QTest::addRow("sender with @") << "sendfromedt"
                                   << "me@example.test"
                                   << "sendtoedt"
                                   << "";
    QTest::addRow("sender without @") << "sendfromedt"
                                      << "me"
                                      << "sendfromedt"
                                      << "Wrong address information";
    QTest::addRow("recipient with @") << "sendtoedt"
                                      << "to@example.test"
                                      << "subjectedt"
                                      << "";
    // An empty recipient box counts as an address without @, so Enter warns and the focus stays.
    QTest::addRow("recipient without @") << "sendtoedt"
                                         << ""
                                         << "sendtoedt"
                                         << "Wrong address information";
    // The seeded setting is "all", so the dialog opens in send-setting mode; Enter in the subject
    // box leads to usesendsetting_radiobtn and not to the memo, which is disabled then.
    QTest::addRow("subject moves on") << "subjectedt"
                                      << "s"
                                      << "usesendsetting_radiobtn"
                                      << "";
    QTest::addRow("user moves on") << "option1edt"
                                   << "u"
                                   << "option2edt"
                                   << "";
    QTest::addRow("password moves on") << "option2edt"
                                       << "p"
                                       << "all_radiobtn"
                                       << "";
}

void SettingsDialogTest::enterKeys() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, focusAfter);
    QFETCH(QString, message);
    // The login boxes are enabled only with authentication on, and a disabled box cannot take the
    // focus that their rows need.
    golbal().mailset.authentication = true;
    Tmailsettingform *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>(box);
    QVERIFY(edit);
    edit->setText(text);
    edit->setFocus();
    // The focus may arrive a little after setFocus(), once the window is active, so this waits for
    // it; the key has to go to a box that really has the focus.
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_Return);
    // By now the key has been handled. For a refused address the focus must still be in the box,
    // and the list of notices below holds the one message.
    QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
    const Notices expected = message.isEmpty() ? Notices{} : Notices{{QStringLiteral("Notice"), message}};
    QCOMPARE(m_notices, expected);
    QVERIFY(dialog->isVisible()); // Enter never presses OK
    QCOMPARE(settingsFile(), QByteArray(seededFile));
}

void SettingsDialogTest::leavingAnAddressBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target"); // clicked to take the focus away
    QTest::addColumn<bool>("warned");
    QTest::addRow("sender without @ to the subject") << "sendfromedt"
                                                     << "me"
                                                     << "subjectedt" << true;
    QTest::addRow("recipient without @ to the server") << "sendtoedt"
                                                       << "to"
                                                       << "semtpserveredt" << true;
    QTest::addRow("sender with @") << "sendfromedt"
                                   << "me@x"
                                   << "subjectedt" << false;
    // Leaving for Cancel gives no warning: a user who is giving up the dialog should not be
    // stopped by a wrong address.
    QTest::addRow("sender without @ to Cancel") << "sendfromedt"
                                                << "me"
                                                << "Button2" << false;
    // The server box is not checked when it is left, so "smtp" without @ passes.
    QTest::addRow("the server box is not checked") << "semtpserveredt"
                                                   << "smtp"
                                                   << "subjectedt" << false;
}

void SettingsDialogTest::leavingAnAddressBox() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(bool, warned);
    Tmailsettingform *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>(box);
    edit->setText(text);
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    auto *next = dialog->findChild<QWidget *>(target);
    // The press moves the focus to the target and so takes it from the box, which is what sets off
    // the check. The point lies near the target's top left corner.
    QTest::mouseClick(next, Qt::LeftButton, {}, QPoint(4, 4));
    const Notices warning{{QStringLiteral("Notice"), QStringLiteral("Wrong address information")}};
    // Exactly one warning or none. The row with Cancel must stay silent even though its text is as
    // wrong as that of the first row.
    QCOMPARE(m_notices, warned ? warning : Notices{});
}

void SettingsDialogTest::numberBoxes_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focusAfter");
    QTest::addRow("digits pass") << "datalength"
                                 << "64"
                                 << "64"
                                 << "datalength";
    // Only the digits of "1a-2 x" get in, leaving "12": letters, the minus sign and the blank are
    // dropped as they are typed.
    QTest::addRow("letters and signs dropped") << "datalength"
                                               << "1a-2 x"
                                               << "12"
                                               << "datalength";
    // Enter moves from the data length to the save time and leaves nothing in the box.
    QTest::addRow("Enter moves on and types nothing") << "datalength"
                                                      << "3\r"
                                                      << "3"
                                                      << "savetimeedt";
    // Backspace is not a digit but has to pass the filter: "45" and one backspace leave "4".
    QTest::addRow("backspace passes") << "savetimeedt"
                                      << "45\b"
                                      << "4"
                                      << "savetimeedt";
}

void SettingsDialogTest::numberBoxes() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, focusAfter);
    Tmailsettingform *dialog = openDialog();
    // The number boxes are on the Advanced page; while that page is hidden they could not take the
    // focus.
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    QCOMPARE(dialog->datalength->toolTip(), QStringLiteral("Ping data length"));
    auto *edit = dialog->findChild<QLineEdit *>(box);
    edit->clear();
    edit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), edit);
    // Characters are sent one at a time to the box that has the focus at that moment, as a
    // keyboard would, so after Enter any further keys would go to the next box. The marks \r and
    // \b in the data stand for the Enter and Backspace keys.
    for (const QChar c : typed) {
        if (c == QLatin1Char('\r'))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else if (c == QLatin1Char('\b'))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        else
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    // Digits pasted or set by program are another matter: okOnAdvancedPage() uses setText(), which
    // does not pass through this key filter.
    QCOMPARE(edit->text(), text);
    QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
}

// ---- Send mail now ----

// A long line counts as the lines the memo shows; joined again they give the line.
void SettingsDialogTest::displayedLinesFollowTheWrap() {
    Tmailsettingform *dialog = openDialog();
    QString longLine;
    // Forty words make a line far wider than the memo, so it has to wrap.
    for (int i = 0; i < 40; ++i)
        longLine += QStringLiteral("word%1 ").arg(i);
    longLine = longLine.trimmed();
    dialog->mailtext->setPlainText(QStringLiteral("short\n") + longLine + QStringLiteral("\nlast"));
    // Gives the memo a chance to lay out the new text before its displayed lines are read.
    QCoreApplication::processEvents();
    const QStringList lines = dialog->displayedMailLines();
    // The text has three lines; more than three displayed lines prove that the long one was
    // wrapped. Without this check the test could pass with no wrapping at all.
    QVERIFY2(lines.size() > 3, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.first(), QStringLiteral("short"));
    QCOMPARE(lines.last(), QStringLiteral("last"));
    // Drops the first and the last line and joins the rest with nothing between: of 6 lines, the 4
    // from index 1 on. They match only if each piece keeps the blank at which the line was broken.
    QCOMPARE(lines.mid(1, lines.size() - 2).join(QString()), longLine);
}

void SettingsDialogTest::sendMailNow_data() {
    QTest::addColumn<bool>("authentication");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("auth"); // as the server recorded the login
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("no login, own text") << false << ""
                                        << ""
                                        << "line one\nline two" << QStringList{"line one", "line two"};
    // The user name is typed with blanks around it, and the server has to record the bare
    // "tester".
    QTest::addRow("AUTH LOGIN, user blanks trimmed") << true << "  tester "
                                                     << "LOGIN tester"
                                                     << "plain" << QStringList{"plain"};
}

void SettingsDialogTest::sendMailNow() {
    QFETCH(bool, authentication);
    QFETCH(QString, user);
    QFETCH(QString, auth);
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    // Sends the dialog's mail to the port of the test server. The time limits are set so that a
    // server that does not answer ends in a failure notice before the 15 seconds allowed below are
    // over.
    SmtpTransport transport;
    transport.port = m_port;
    transport.connectTimeout = 5000ms;
    transport.replyTimeout = 5s;
    transport.totalTimeout = 10000ms;
    setSettingsDialogTransport(transport);
    const QByteArray before = settingsFile();

    Tmailsettingform *dialog = openDialog();
    dialog->semtpserveredt->setText(QStringLiteral("127.0.0.1"));
    dialog->sendfromedt->setText(QStringLiteral(" monitor@example.test "));
    dialog->sendtoedt->setText(QStringLiteral("admin@example.test"));
    dialog->subjectedt->setText(QStringLiteral("Sent now"));
    dialog->iwriteit_radiobtn->setChecked(true);
    dialog->mailtext->setPlainText(text);
    dialog->authenticationchb->setChecked(authentication);
    dialog->option1edt->setText(user);
    dialog->option2edt->setText(smtpPassword);
    // The Advanced page is in front at the click, yet the Email fields must be sent: unlike OK,
    // "Send mail now..." does not depend on the page showing.
    dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
    dialog->savetimeedt->setText(QStringLiteral("9"));
    // Typed only to show that sending does not take it: the data length is compared with the
    // seeded 32 at the end.
    dialog->datalength->setText(QStringLiteral("500"));

    dialog->Button3->click();
    // Delivered on a thread of its own: the result box comes through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices,
                              (Notices{{QStringLiteral("Tarnvik"), QStringLiteral("Successfully delivered")}}), 15000);
    // After a delivery the dialog is gone and the main window is minimised.
    QVERIFY(!dialog->isVisible());
    QVERIFY(m_main->isMinimized());

    const QStringList messages = receivedMessages();
    // Exactly one message for one click; init() has emptied the folder before.
    QCOMPARE(messages.size(), 1);
    QFile env(QDir(m_mailFolder).filePath(messages[0] + QStringLiteral(".env")));
    QVERIFY(env.open(QIODevice::ReadOnly));
    const QString envelope = QString::fromUtf8(env.readAll());
    // The sender was typed with a blank at each end, and the envelope must hold it without them.
    QVERIFY2(envelope.contains(QStringLiteral("from monitor@example.test\n")), qPrintable(envelope));
    QVERIFY(envelope.contains(QStringLiteral("rcpt admin@example.test\n")));
    // The envelope has an "auth " line only when there was a login, so the row without
    // authentication also proves that none was tried, although a password was typed.
    QCOMPARE(envelope.contains(QStringLiteral("auth ")), authentication);
    if (authentication)
        QVERIFY(envelope.contains(QStringLiteral("auth ") + auth));
    QFile body(QDir(m_mailFolder).filePath(messages[0] + QStringLiteral(".body")));
    QVERIFY(body.open(QIODevice::ReadOnly));
    // The memo's lines travel as one comma text, built here with the program's own commatext(), so
    // "line one" and "line two" are not expected as two lines of the body.
    std::vector<std::string> pieces;
    for (const QString &line : lines)
        pieces.push_back(bytes(line));
    const std::string comma = commatext(pieces);
    // trimmed() takes off the line ends around the stored body, which are not part of the text
    // compared.
    QCOMPARE(body.readAll().trimmed(), QByteArray::fromStdString(comma));

    // Memory holds what was sent; the file, data length and interval are untouched.
    QCOMPARE(golbal().mailset.emailtext, comma);
    QCOMPARE(golbal().mailset.sendfrom, std::string("monitor@example.test"));
    // Own text was chosen, and that mode sets the send setting to "nothing".
    QCOMPARE(golbal().mailset.sendsetting, std::string("nothing"));
    // Sending takes the save time 9 into memory, but the file is compared below and still has 5:
    // only OK writes it.
    QCOMPARE(golbal().mailset.savetime, 9);
    QCOMPARE(golbal().datalength, 32);
    QCOMPARE(golbal().interval, 7);
    QCOMPARE(settingsFile(), before);
}

void SettingsDialogTest::sendMailNowRejectsAddresses_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    // "Send mail now..." has messages of its own for wrong addresses, and its title is "notice"
    // with a small n, unlike the "Notice" of OK.
    QTest::addRow("sender without @") << "monitor"
                                      << "admin@example.test"
                                      << "Send from addr error";
    QTest::addRow("recipient without @") << "monitor@example.test"
                                         << "admin"
                                         << "Sendto addr error";
}

void SettingsDialogTest::sendMailNowRejectsAddresses() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    SmtpTransport transport;
    // The port of the running server, so that mail sent in spite of the wrong address would arrive
    // and be found by the check below.
    transport.port = m_port;
    setSettingsDialogTransport(transport);
    const Tmailsetting mailBefore = golbal().mailset;
    Tmailsettingform *dialog = openDialog();
    dialog->semtpserveredt->setText(QStringLiteral("127.0.0.1"));
    dialog->sendfromedt->setText(from);
    dialog->sendtoedt->setText(to);
    dialog->savetimeedt->setText(QStringLiteral("9"));
    dialog->Button3->click();
    // Compared without waiting: the addresses are checked during the click, before a delivery is
    // started.
    QCOMPARE(m_notices, (Notices{{QStringLiteral("notice"), message}}));
    QVERIFY(receivedMessages().isEmpty());
    // The server and the save time typed beside the wrong address must not be in memory either; a
    // refused send changes nothing.
    QCOMPARE(golbal().mailset.smtpserver, mailBefore.smtpserver);
    QCOMPARE(golbal().mailset.savetime, mailBefore.savetime);
    QVERIFY(dialog->isVisible()); // kept open with what was typed
    QCOMPARE(settingsFile(), QByteArray(seededFile));
}

// One line warns while a login could go unencrypted; "Require encryption" is stored with OK.
void SettingsDialogTest::clearTextLoginWarningAndRequireEncryption() {
    Tmailsettingform *dialog = openDialog();
    QVERIFY(!dialog->requireEncryptionChb->isChecked());
    struct Case {
        bool authentication, require, warned;
    };
    // Of the four combinations only one warns: authentication on and encryption not required.
    // Without a login there is nothing to protect, and with encryption required the login cannot
    // go out in clear text.
    for (const Case c :
         {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}, Case{false, true, false}}) {
        dialog->authenticationchb->setChecked(c.authentication);
        dialog->requireEncryptionChb->setChecked(c.require);
        // isVisibleTo() asks whether the label is hidden relative to the dialog, so the result
        // does not depend on the dialog itself being on the screen.
        QCOMPARE(dialog->clearTextWarning->isVisibleTo(dialog), c.warned);
    }
    QCOMPARE(dialog->clearTextWarning->text(),
             QStringLiteral("The login goes unencrypted to a server without STARTTLS."));
    // Shown, the warning is read in full at the dialog's size.
    dialog->authenticationchb->setChecked(true);
    dialog->requireEncryptionChb->setChecked(false);
    // Showing the label changes the layout through posted events; they have to be delivered before
    // its size is measured.
    QCoreApplication::sendPostedEvents();
    const QLabel *warning = dialog->clearTextWarning;
    const QRect room = warning->contentsRect();
    // Measures the text at the label's real width with practically unlimited height, wrapped if
    // the label wraps. If the height needed is more than the label has, part of the warning would
    // be cut off.
    const QRect needed = warning->fontMetrics().boundingRect(
        QRect(0, 0, room.width(), 100000), warning->wordWrap() ? Qt::TextWordWrap : 0, warning->text());
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("%1 x %2 needed, %3 x %4 shown")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())));
    dialog->requireEncryptionChb->setChecked(true);
    dialog->Button1->click();
    QVERIFY(golbal().mailset.requireEncryption);
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("requireencryption")), QStringLiteral("requireencryption=1"));
    // The rest of the page is saved with the box and must come out as it was loaded.
    QCOMPARE(fileLine(settingsFile(), QStringLiteral("smtpserver")), QStringLiteral("smtpserver=old.example.test"));
}

// OK with a settings file that cannot be written: the dialog says so, naming the file, and
// stays open with everything typed.
void SettingsDialogTest::saveThatCannotBeWrittenSaysSoByName() {
    Tmailsettingform *dialog = openDialog();
    const std::string path = settingsPath();
    const QString blocked = QString::fromStdString(path) + QStringLiteral(".blocked/tarnvik setting.ini");
    // A regular file where the folder should be: no process, root included, can create in it.
    QFile plain(QString::fromStdString(path) + QStringLiteral(".blocked"));
    // This file takes the name that the path needs for a folder, so "tarnvik setting.ini" below it
    // can be neither opened nor created.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Changed only after the dialog is open, so loading is not affected and the failure concerns
    // saving alone.
    setSettingsPath(blocked.toStdString());
    // Runs on each way out, also when a check below fails and returns early. The path is shared by
    // the tests, and init() would otherwise try to write to the blocked place.
    const auto restore = qScopeGuard([&] {
        setSettingsPath(path);
        QFile::remove(QString::fromStdString(path) + QStringLiteral(".blocked"));
    });
    dialog->subjectedt->setText(QStringLiteral("typed"));
    dialog->Button1->click();
    QCOMPARE(m_notices.size(), 1);
    // The message has to contain the full path, so that the user knows which file is meant.
    QVERIFY2(m_notices[0].second.contains(blocked), qPrintable(m_notices[0].second));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->subjectedt->text(), QStringLiteral("typed"));
}

// A refused connection is shown with its own text, never as a delivery.
void SettingsDialogTest::sendMailNowShowsFailures() {
    // A port on 127.0.0.1 that was just free: bound, read and closed again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address structure starts zeroed, so the port given to bind() is 0 and the system picks a
    // free one. getsockname() then tells which one it was.
    QVERIFY(probe >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    ::close(probe);
    SmtpTransport transport;
    // The structure holds the port in network byte order, and the transport takes an ordinary
    // number.
    transport.port = ntohs(address.sin_port);
    transport.connectTimeout = 2000ms;
    transport.replyTimeout = 2s;
    transport.totalTimeout = 5000ms;
    setSettingsDialogTransport(transport);
    Tmailsettingform *dialog = openDialog();
    dialog->semtpserveredt->setText(QStringLiteral("127.0.0.1"));
    dialog->sendfromedt->setText(QStringLiteral("monitor@example.test"));
    dialog->sendtoedt->setText(QStringLiteral("admin@example.test"));
    // No login, so that the only thing that can fail is the connection.
    dialog->authenticationchb->setChecked(false);
    dialog->Button3->click();
    // Waits up to 10 seconds, twice the 5 seconds allowed for the whole delivery, so even a
    // connection that hangs until its time limit is reported in time.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices[0].first, QStringLiteral("Tarnvik"));
    // The wording of the failure depends on the system, so only two things are required: there is
    // a text, and it is not the one for success.
    QVERIFY(!m_notices[0].second.isEmpty());
    QVERIFY2(m_notices[0].second != QStringLiteral("Successfully delivered"), qPrintable(m_notices[0].second));
    // A failed delivery leaves the settings file as it was seeded.
    QCOMPARE(settingsFile(), QByteArray(seededFile));
}

void SettingsDialogTest::entryPointCreatesANewDialog() {
    // Called twice without closing the first dialog: each call makes a new one and does not bring
    // the old one back to the front.
    showSettingsDialog(m_main.get());
    showSettingsDialog(m_main.get());
    const auto dialogs = m_main->findChildren<Tmailsettingform *>();
    QCOMPARE(dialogs.size(), 2);
    for (auto *dialog : dialogs) {
        QVERIFY(dialog->isVisible());
        // Not modal, so the main window and the other dialog stay usable meanwhile.
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->size(), QSize(554, 367));
        // Both dialogs have loaded the stored settings, which happens when they are shown.
        QCOMPARE(dialog->semtpserveredt->text(), QStringLiteral("old.example.test"));
    }
}

QTEST_MAIN(SettingsDialogTest)
#include "settingsdialog_test.moc"
