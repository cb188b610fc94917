// Address files from the main window: the saved log byte for byte and read back, the naming
// rules of the save, the email text on "all", a failed write, the import command, the ".spl"
// association at start-up and the close-time report by send setting. The lists here are never
// monitored (nothing is started), so 10.x entries are only text.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "engine/mailreport.h"
#include "engine/sendmail.h"
#include "shell/background.h"
#include "shell/notice.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Checks one text format from both ends: rows set in the list go out through saveaddresslog as a
// ".spl" file or as email text, and come back through importaddresses as captions alone. The base
// class answers dialogs, questions and mail from members a test fills first, such as
// m_nextFileNames and m_answers, and records what the form did in m_notices, m_fileDialogs and
// m_mails. So a test queues its answers, calls the form, then compares the records and the bytes
// on disk. readAll gives "<missing>" for a file that cannot be opened, which keeps an absent file
// apart from an empty one.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file is closed on return, so the form can read it at once. A failed QVERIFY leaves only this
// helper; the test is marked as failed but goes on.
void writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The two rows of the worked example: one answered, one timed out.
const QByteArray exampleLog = "10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r\r\n"
                              "10.0.0.2_   TTL  Timeout TimeOut    \r\r\n";

} // namespace

// m_dir lives as long as the test object, so tests that use it write under names of their own;
// those that list a folder or fill it up make one for themselves.
class AddressFilesTest : public GuiTestBase {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString at(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Row 0 has been answered and row 1 has not: its empty TTL and data cells leave gaps in the
    // saved line, so "TTL" is followed by two spaces and "TimeOut" by four.
    void fillExample() {
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        setCells(0, {QStringLiteral("128"), QStringLiteral("15"), QStringLiteral("return data length:   32")});
        setCells(1, {QString(), QStringLiteral("TimeOut"), QString()});
    }

private slots:
    void initTestCase() {
        startEngine();
        QVERIFY(m_dir.isValid());
    }
    void init() {
        golbal().mailset = Tmailsetting{};
        makeForm();
    }
    void cleanup() {
        dropForm();
        // Answers a test left unused could otherwise be given to the dialogs of the next one.
        m_nextFileNames.clear();
        m_registerSucceeds = true;
        m_autostart = false;
    }

    void savedLogIsByteExactAndImportsBack() {
        fillExample();
        m_nextFileNames << at(QStringLiteral("example"));
        form().saveaddresslog();
        // Each line carries a CR of its own before the CR LF that ends it in the file, hence CR CR
        // LF in exampleLog.
        QCOMPARE(readAll(at(QStringLiteral("example.spl"))), exampleLog);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.front(), qMakePair(QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!")));
        QCOMPARE(m_fileDialogs.front().kind, FileDialogKind::Save);
        QCOMPARE(m_fileDialogs.front().filter, QStringLiteral("Spl file (*.txt)"));

        form().clearaddresses();
        m_nextFileNames << at(QStringLiteral("example.spl"));
        form().importaddresses();
        QCOMPARE(m_fileDialogs.back().kind, FileDialogKind::Open);
        QCOMPARE(m_fileDialogs.back().filter, QStringLiteral("Spl file (*.spl)"));
        QCOMPARE(captions(), (QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}));
        // The file holds the TTL and time as well, but the import takes just the text before the
        // first underscore, so the cells come back empty.
        QCOMPARE(cells(0), (QStringList{QString(), QString(), QString()}));
        QCOMPARE(cells(1), (QStringList{QString(), QString(), QString()}));
    }

    void emptyListSavesAnEmptyFile() {
        m_nextFileNames << at(QStringLiteral("empty"));
        form().saveaddresslog();
        // An empty array and not "<missing>": the save has to create the file even with no rows.
        QCOMPARE(readAll(at(QStringLiteral("empty.spl"))), QByteArray());
    }

    void saveNaming_data() {
        QTest::addColumn<QString>("existing"); // a file there before the save, empty for none
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written"); // the file that holds the log after, empty for none
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("asked");  // whether to replace an existing file
        QTest::addColumn<bool>("answer"); // the answer to that question
        QTest::newRow("log.txt writes log.txt.spl") << QString() << "log.txt"
                                                    << "log.txt.spl" << true << false << false;
        // The clash is with the chosen name itself here, and in the next two rows with the name
        // after ".spl" is added.
        QTest::newRow("an existing chosen name, kept on No, writes nothing")
            << "log.txt.spl"
            << "log.txt.spl" << QString() << false << true << false;
        QTest::newRow("an existing name.spl, kept on No, writes nothing")
            << "log.spl"
            << "log" << QString() << false << true << false;
        QTest::newRow("an existing name.spl is replaced on Yes") << "log.spl"
                                                                 << "log"
                                                                 << "log.spl" << true << true << true;
        QTest::newRow("cancel writes nothing") << QString() << QString() << QString() << false << false << false;
    }
    void saveNaming() {
        QFETCH(QString, existing);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(bool, notice);
        QFETCH(bool, asked);
        QFETCH(bool, answer);
        m_answers << answer;
        QTemporaryDir dir;
        const auto path = [&dir](const QString &name) { return dir.path() + QLatin1Char('/') + name; };
        if (!existing.isEmpty())
            writeFile(path(existing), "old");
        fillExample();
        m_nextFileNames << (chosen.isEmpty() ? QString() : path(chosen));
        form().saveaddresslog();
        QCOMPARE(m_notices.size(), notice ? 1 : 0);
        QCOMPARE(m_questions.size(), asked ? 1 : 0);
        if (!written.isEmpty())
            QCOMPARE(readAll(path(written)), exampleLog);
        // On No the old bytes have to be there still; on Yes `existing` equals `written`, and the
        // check above has already covered the new content.
        if (!existing.isEmpty() && existing != written)
            QCOMPARE(readAll(path(existing)), QByteArray("old"));
        // Nothing else appears in the folder.
        QStringList expected;
        // In the Yes row both names are log.spl, so it is added once. The list is then sorted to
        // match the name order of entryList; a stray file in the folder would make the two differ.
        for (const QString &name : {existing, written})
            if (!name.isEmpty() && !expected.contains(name))
                expected << name;
        expected.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
    }

    void dialogsOfferTheLastChosenName() {
        m_nextFileNames << at(QStringLiteral("first"));
        form().saveaddresslog();
        m_nextFileNames << QString(); // cancelled: the name stays
        form().saveaddresslog();
        form().saveaddresslog();
        QCOMPARE(m_fileDialogs.size(), 3);
        // lastName is what the form offered to the dialog: empty before the first save, then the
        // full path as chosen, without the ".spl" that is added on writing.
        QCOMPARE(m_fileDialogs[0].lastName, QString());
        QCOMPARE(m_fileDialogs[1].lastName, at(QStringLiteral("first")));
        QCOMPARE(m_fileDialogs[2].lastName, at(QStringLiteral("first")));
    }

    void saveSetsEmailTextOnAllOnly_data() {
        QTest::addColumn<QString>("sendsetting");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("all") << "all" << true;
        // The comparison is exact: only lower-case "all" lets a save replace the text.
        QTest::newRow("ALL in capitals") << "ALL" << false;
        QTest::newRow("select log") << "select log" << false;
        QTest::newRow("Error code") << "Error code" << false;
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("empty") << QString() << false;
    }
    void saveSetsEmailTextOnAllOnly() {
        QFETCH(QString, sendsetting);
        QFETCH(bool, replaced);
        golbal().mailset.sendsetting = sendsetting.toStdString();
        golbal().mailset.emailtext = "stored text";
        fillExample();
        QTemporaryDir dir;
        m_nextFileNames << dir.path() + QStringLiteral("/mail");
        form().saveaddresslog();
        // These lines end in a single CR, as commatext gets the rows without the CR LF that the
        // file adds. In the other rows the stored text has to come through the save untouched.
        const std::string expected = replaced
                                         ? commatext({"10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r",
                                                      "10.0.0.2_   TTL  Timeout TimeOut    \r"})
                                         : "stored text";
        QCOMPARE(golbal().mailset.emailtext, expected);
    }

    // A write that fails says so, naming the file, and no success message follows.
    void failedWriteIsReportedByNameAndKeepsEverything() {
        // With "all" a save that worked would replace the email text, so finding "stored text"
        // afterwards shows that the failure stopped before that step.
        golbal().mailset.sendsetting = "all";
        golbal().mailset.emailtext = "stored text";
        fillExample();
        m_nextFileNames << at(QStringLiteral("no such folder/log"));
        form().saveaddresslog();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.front().first, QStringLiteral("Notice"));
        QVERIFY2(m_notices.front().second.contains(at(QStringLiteral("no such folder/log.spl"))),
                 qPrintable(m_notices.front().second));
        QVERIFY(!m_notices.front().second.contains(QStringLiteral("successfully")));
        QCOMPARE(golbal().mailset.emailtext, std::string("stored text"));
        QVERIFY(!QFile::exists(at(QStringLiteral("no such folder/log.spl"))));
    }

    // On a full disk the earlier log of that name stays whole and the user is told why.
    void fullDiskKeepsTheOldLogAndSaysSo() {
        if (::geteuid() != 0)
            QSKIP("mounting a full file system needs root");
        QTemporaryDir mountpoint;
        QVERIFY(mountpoint.isValid());
        const QByteArray where = QFile::encodeName(mountpoint.path());
        QVERIFY(::mount("tarnvik-full", where.constData(), "tmpfs", 0, "size=64k") == 0);
        // Declared after mountpoint and therefore run before it is destroyed: the file system is
        // unmounted before QTemporaryDir removes the folder. MNT_DETACH lets the unmount go
        // through even if a file there is still open.
        const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        const QString log = mountpoint.path() + QStringLiteral("/list.spl");
        const QByteArray old = QByteArray(3000, 'o');
        writeFile(log, old);
        // Fill what is left.
        QFile filler(mountpoint.path() + QStringLiteral("/filler"));
        // Unbuffered, so write reports what the file system took; with a buffer the loop could go
        // on past a full disk. The first short or failed write ends it.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        golbal().mailset.sendsetting = "all";
        golbal().mailset.emailtext = "stored text";
        fillExample();
        m_nextFileNames << mountpoint.path() + QStringLiteral("/list");
        form().saveaddresslog();
        // A log cut short or empty here would mean the form had truncated it before knowing that
        // the new one could be written.
        QCOMPARE(readAll(log), old);
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(m_notices.front().second.contains(log), qPrintable(m_notices.front().second));
        QVERIFY2(m_notices.front().second.contains(QStringLiteral("No space left on device")),
                 qPrintable(m_notices.front().second));
        QCOMPARE(golbal().mailset.emailtext, std::string("stored text"));
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up here.
        QCOMPARE(QDir(mountpoint.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("filler"), QStringLiteral("list.spl")}));
    }

    // A file over 64 MiB is refused with a message; the list stays as it was.
    void importOfAnOversizedFileIsRefused() {
        addRows({QStringLiteral("kept")});
        const QString big = at(QStringLiteral("big.spl"));
        writeFile(big, "10.0.0.9_\r\n");
        // 64 << 20 is 67108864, the limit itself; the one byte more puts the file just over it.
        QVERIFY(QFile::resize(big, (qint64{64} << 20) + 1)); // sparse: no disk space taken
        m_nextFileNames << big;
        form().importaddresses();
        QCOMPARE(captions(), QStringList{QStringLiteral("kept")});
        QCOMPARE(m_notices.size(), 1);
        QVERIFY2(m_notices.front().second.contains(big), qPrintable(m_notices.front().second));
        QFile::remove(big);
    }

    // Bytes that are not UTF-8 come through an import and a save unchanged.
    void foreignBytesSurviveImportAndSave() {
        // Ten bytes that mix both cases: f6, ff and a c3 followed by "(" are not valid UTF-8,
        // while e2 82 ac is. Decoding with replacement characters would lose the first three for
        // good.
        const QByteArray entry("h\xf6st\xff\xc3(\xe2\x82\xac", 10);
        writeFile(at(QStringLiteral("latin.spl")), entry + "_\r\n");
        m_nextFileNames << at(QStringLiteral("latin.spl"));
        form().importaddresses();
        QCOMPARE(captions().size(), 1);
        m_nextFileNames << at(QStringLiteral("latin-log"));
        form().saveaddresslog();
        QCOMPARE(readAll(at(QStringLiteral("latin-log.spl"))), entry + "_   TTL  Timeout     \r\r\n");
    }

    void importReadsTheTextBeforeTheFirstUnderscore_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("rows");
        // A file without any "_" is a plain host list: one host per line, "#" comments.
        QTest::newRow("one entry per line without underscores is a plain host list")
            << QByteArray("10.0.0.1\r\n10.0.0.2\r\n")
            << QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
        // Text from "#" on is dropped and the rest trimmed, which leaves the comment line, the
        // blank line and the tab-only line with nothing to add.
        QTest::newRow("plain host list with comments and blank lines")
            << QByteArray("# lab\n\n  10.0.0.3  # third\n\t\nexample.org\n")
            << QStringList{QStringLiteral("10.0.0.3"), QStringLiteral("example.org")};
        QTest::newRow("one underscore makes it an address file")
            << QByteArray("10.0.0.1\r\n10.0.0.2_\r\n") << QStringList{QStringLiteral("10.0.0.2")};
        QTest::newRow("a host name with an underscore is cut at the first")
            << QByteArray("my_host_name_x\n") << QStringList{QStringLiteral("my")};
        // CR, LF and CR LF each end a line. "_c" has no text before its underscore and adds no
        // row, while "d_" counts although no line end follows.
        QTest::newRow("lone CR, lone LF and a leading underscore")
            << QByteArray("a_\rb_\n_c\r\nd_")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")};
    }
    void importReadsTheTextBeforeTheFirstUnderscore() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, rows);
        addRows({QStringLiteral("kept")});
        writeFile(at(QStringLiteral("import.spl")), content);
        m_nextFileNames << at(QStringLiteral("import.spl"));
        form().importaddresses();
        QCOMPARE(captions(), QStringList{QStringLiteral("kept")} + rows);
    }

    void importCancelledOrUnreadableChangesNothing() {
        addRows({QStringLiteral("kept")});
        m_nextFileNames << QString();
        form().importaddresses();
        m_nextFileNames << at(QStringLiteral("missing.spl"));
        form().importaddresses();
        QCOMPARE(captions(), QStringList{QStringLiteral("kept")});
        QVERIFY(m_notices.isEmpty());
    }

    void startRegistersTheFileTypeWithTheProgramPath_data() {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("autostart");
        QTest::addColumn<bool>("checked");
        QTest::newRow("written, no auto start") << true << false << false;
        QTest::newRow("written, auto start present") << true << true << true;
        // The tick comes from the failed registration here, as auto start itself is off.
        QTest::newRow("failed: Auto start shows checked") << false << false << true;
    }
    void startRegistersTheFileTypeWithTheProgramPath() {
        QFETCH(bool, succeeds);
        QFETCH(bool, autostart);
        QFETCH(bool, checked);
        m_registerSucceeds = succeeds;
        m_autostart = autostart;
        // init has already made a form with the default flags; it is made again so that its
        // start-up sees the ones set here.
        makeForm();
        QCOMPARE(m_registeredPaths, QStringList{QCoreApplication::applicationFilePath()});
        QCOMPARE(form().Autorun1->isChecked(), checked);
    }

    void closeReport_data() {
        QTest::addColumn<QString>("sendsetting");
        QTest::addColumn<bool>("mailed");
        QTest::addColumn<QByteArray>("body");
        const QByteArray report =
            QByteArray::fromStdString(commatext({"10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r",
                                                 "10.0.0.2_   TTL  Timeout TimeOut    \r"}));
        QTest::newRow("all mails the address report") << "all" << true << report;
        // Only exact "all" builds the report from the list; the other texts that are neither empty
        // nor "nothing" mail what is stored.
        QTest::newRow("ALL mails the stored text") << "ALL" << true << QByteArray("stored text");
        QTest::newRow("select log mails the stored text") << "select log" << true << QByteArray("stored text");
        QTest::newRow("Error code mails the stored text") << "Error code" << true << QByteArray("stored text");
        QTest::newRow("another text mails the stored text") << "weekly" << true << QByteArray("stored text");
        QTest::newRow("nothing mails nothing") << "nothing" << false << QByteArray();
        QTest::newRow("empty mails nothing") << QString() << false << QByteArray();
    }
    void closeReport() {
        QFETCH(QString, sendsetting);
        QFETCH(bool, mailed);
        QFETCH(QByteArray, body);
        golbal().mailset.sendsetting = sendsetting.toStdString();
        golbal().mailset.emailtext = "stored text";
        m_mailResult = "refused: no such recipient";
        fillExample();
        form().show();
        // Another close while the result box is open (a second click, Alt+F4) mails nothing more.
        setNoticeHook([this](const QString &title, const QString &text) {
            // The hook runs where the result box would be open and closes the form a second time;
            // the single entry in m_mails below shows that this mails nothing again.
            m_notices.append({title, text});
            form().close();
        });
        form().close();
        QVERIFY(!form().isVisible());
        // The delivery runs on a thread of its own; its result box comes through the event loop.
        if (mailed)
            QTRY_COMPARE(m_notices.size(), 1);
        else
            QTest::qWait(50);
        setNoticeHook([this](const QString &title, const QString &text) { m_notices.append({title, text}); });
        QCOMPARE(backgroundRunsPending(), 0);
        QCOMPARE(m_mails.size(), mailed ? 1 : 0);
        if (mailed) {
            QCOMPARE(QByteArray::fromStdString(m_mails.front().emailtext), body);
            QCOMPARE(m_notices.size(), 1);
            QCOMPARE(m_notices.front(),
                     qMakePair(QStringLiteral("Notice"), QStringLiteral("refused: no such recipient")));
        } else {
            QVERIFY(m_notices.isEmpty());
        }
    }

    // The report goes with the window already hidden, and the event loop runs on while the
    // server is slow; the result box comes when the delivery is done.
    void closeReportLeavesTheEventLoopRunning() {
        golbal().mailset.sendsetting = "Error code";
        golbal().mailset.emailtext = "stored text";
        // Atomic because the test sets it while the mail hook reads it on the delivery thread.
        std::atomic<bool> release{false};
        setMailHook([&release](const Tmailsetting &) {
            // A slow server; gives up by itself after 5 s so that a blocking close cannot hang the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::string("Successfully delivered");
        });
        // The hook holds a reference to `release`, so the usual fakes go back in when the test
        // leaves. The guard is declared later than `release` and so runs before it is gone.
        const auto restore = qScopeGuard([this] { installDesktopFakes(); });
        form().show();
        form().close();
        QVERIFY(!form().isVisible());
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        // Five ticks take about 50 ms, well within both the 2 s limit and the 5 s the fake server
        // can hold out. They are counted only while the event loop is being served.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 2000);
        QVERIFY(m_notices.isEmpty());
        release = true;
        QTRY_COMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.front().second, QStringLiteral("Successfully delivered"));
    }

    void closeWithEmptyListOnAllMailsAnEmptyBody() {
        golbal().mailset.sendsetting = "all";
        golbal().mailset.emailtext = "stored text";
        form().close();
        QTRY_COMPARE(m_notices.size(), 1);
        QCOMPARE(m_mails.size(), 1);
        // The report of an empty list is an empty string, and it is still sent; the stored text
        // must not take its place.
        QCOMPARE(m_mails.front().emailtext, std::string());
    }
};

// Unlike the detail tests, which share one main, these tests are a program of their own: the macro
// supplies main with a QApplication and runs the slots.
QTEST_MAIN(AddressFilesTest)
#include "addressfiles_test.moc"
