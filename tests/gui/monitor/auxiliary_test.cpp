// The auxiliary commands: Auto start against the real XDG autostart folder (in a temporary
// XDG_CONFIG_HOME) and against a fake that refuses, the help file, the About box and route
// tracing. No tracer is started: the trace hook records the entry.

#include "tests/gui/monitor/guitestbase.h"

#include "platform/desktopintegration.h"
#include "settings/mailsetting.h"
#include "shell/aboutfm.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace {

// A QVERIFY that fails in here marks the test as failed but returns only from this helper; the
// calling test goes on. The folder must already exist, and an existing file is emptied first.
void writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Triggers the form's menu items and buttons, then reads what the desktop fakes noted: opened
// addresses in m_openedUrls, messages in m_notices and routes in m_traces. A form is made for each
// test and dropped after it. It reads the autostart state while being built, so a test that
// changes that state or the hooks must call makeForm again. The environment points at temporary
// folders for the whole run, so files placed there by one test have to be removed before the next.
class AuxiliaryTest : public GuiTestBase {
    Q_OBJECT

    QTemporaryDir m_config;
    // Stands in for the installed data folders: $XDG_DATA_HOME is <m_data>/home, and
    // $XDG_DATA_DIRS (normally /usr/local/share:/usr/share) is <m_data>/system alone.
    QTemporaryDir m_data;
    QString autostartFile() const { return m_config.path() + QStringLiteral("/autostart/tarnvik.desktop"); }
    QString installedFile(const QString &name) const {
        return m_data.path() + QStringLiteral("/system/tarnvik/") + name;
    }

private slots:
    // The variables are set before the engine starts, so that later lookups go to the temporary
    // folders and not to the user's own. The home folder is named but not made, which leaves
    // <m_data>/system as the place for installed files.
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QVERIFY(m_data.isValid());
        QVERIFY(QDir().mkpath(m_data.path() + QStringLiteral("/system/tarnvik")));
        qputenv("XDG_DATA_HOME", (m_data.path() + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (m_data.path() + QStringLiteral("/system")).toLocal8Bit());
        startEngine();
    }
    void init() { makeForm(); }
    // Runs after every test and data row, failed ones too. The form goes first; then the fakes,
    // their switches and the files go back to the start. A help.html left behind would make the
    // "missing" row of helpFile find one.
    void cleanup() {
        dropForm();
        installDesktopFakes();
        m_autostart = false;
        m_autostartWritable = true;
        QFile::remove(autostartFile());
        QFile::remove(installedFile(QStringLiteral("help.html")));
        QFile::remove(installedFile(QStringLiteral("About.txt")));
    }

    void autoStartTurnsOnAndOffInTheAutostartFolder() {
        // Changes to the real hooks; the form made by init() was built before that, so a second
        // one is needed.
        resetDesktopHooks();
        makeForm();
        QVERIFY(!form().Autorun1->isChecked());
        form().Autorun1->trigger(); // through the menu item, which flips its own check first
        QVERIFY(form().Autorun1->isChecked());
        QVERIFY(QFile::exists(autostartFile()));
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains(QCoreApplication::applicationFilePath().toLocal8Bit()));
        entry.close();

        makeForm(); // the start-up check reads it back
        QVERIFY(form().Autorun1->isChecked());
        form().Autorun1->trigger();
        QVERIFY(!form().Autorun1->isChecked());
        QVERIFY(!QFile::exists(autostartFile()));
        QVERIFY(m_notices.isEmpty());
    }

    void autoStartThatCannotBeWrittenKeepsItsMark_data() {
        // The value is the state before the command, so false tries to turn Auto start on and true
        // tries to turn it off.
        QTest::addColumn<bool>("checked");
        QTest::newRow("turning on fails") << false;
        QTest::newRow("turning off fails") << true;
    }
    void autoStartThatCannotBeWrittenKeepsItsMark() {
        QFETCH(bool, checked);
        m_autostart = checked;
        m_autostartWritable = false;
        makeForm();
        QCOMPARE(form().Autorun1->isChecked(), checked);
        // trigger() flips the mark before the write is refused, so the form must flip it back:
        // off, on, off. The second run shows that the mark still holds after a failure and that a
        // further failure is reported again.
        for (int run = 0; run < 2; ++run) {
            form().Autorun1->trigger();
            QCOMPARE(form().Autorun1->isChecked(), checked);
        }
        QCOMPARE(m_notices.size(), 2);
        for (const auto &notice : m_notices)
            QCOMPARE(notice, qMakePair(QStringLiteral("Tarnvik"), QStringLiteral("Fail to modify the setting")));
    }

    void autoStartFolderThatCannotBeMadeFails() {
        // A plain file where the autostart folder should be: the entry cannot be written.
        resetDesktopHooks();
        QTemporaryDir config;
        writeFile(config.path() + QStringLiteral("/autostart"), "not a folder");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        makeForm();
        form().Autorun1->trigger();
        // Put back before the checks, because a failing QVERIFY returns at once and would leave
        // the variable pointing at a folder that is then deleted.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QVERIFY(!form().Autorun1->isChecked());
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.front().second, QStringLiteral("Fail to modify the setting"));
    }

    void helpFile_data() {
        QTest::addColumn<bool>("beside");    // help.html beside the program
        QTest::addColumn<bool>("installed"); // help.html in the data folder
        QTest::newRow("beside: opened") << true << false;
        QTest::newRow("installed only: the installed one opened") << false << true;
        QTest::newRow("both: the one beside the program wins") << true << true;
        QTest::newRow("missing: Help file is lost") << false << false;
    }
    void helpFile() {
        QFETCH(bool, beside);
        QFETCH(bool, installed);
        const bool present = beside || installed;
        QTemporaryDir folder;
        if (beside)
            writeFile(folder.path() + QStringLiteral("/help.html"), "<html></html>");
        if (installed)
            writeFile(installedFile(QStringLiteral("help.html")), "<html></html>");
        // The real program folder holds a help.html of its own, so the lookup is moved to a
        // temporary folder; otherwise the "missing" row would find that one.
        form().setProgramFolder(folder.path() + QLatin1Char('/'));
        form().howtouse1->trigger();
        // The button is a second way to the same command, so two addresses or two notices are
        // expected.
        form().ToolButton13->click();
        if (present) {
            const QString url = QUrl::fromLocalFile(beside ? folder.path() + QStringLiteral("/help.html")
                                                           : installedFile(QStringLiteral("help.html")))
                                    .toString();
            QCOMPARE(m_openedUrls, (QStringList{url, url}));
            QVERIFY(m_notices.isEmpty());
        } else {
            QVERIFY(m_openedUrls.isEmpty());
            QCOMPARE(m_notices.size(), 2);
            QCOMPARE(m_notices.front(), qMakePair(QStringLiteral("Notice"), QStringLiteral("Help file is lost")));
        }
    }

    void helpFileIsBesideTheProgram() {
        // The build puts help.html and About.txt beside every program, the tests included.
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/help.html")));
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/About.txt")));
        // No setProgramFolder here: the form looks in its default folder.
        form().howtouse1->trigger();
        QCOMPARE(m_openedUrls.size(), 1);
    }

    void aboutBoxText_data() {
        // An empty value cannot stand for no file, since an empty file is a case of its own.
        QTest::addColumn<QByteArray>("file");      // "<none>" for no file
        QTest::addColumn<QByteArray>("installed"); // About.txt in the data folder, "<none>" for none
        QTest::addColumn<QString>("memo");
        const QByteArray none("<none>");
        // CR LF becomes a plain line break in the memo and the last one is dropped, so two written
        // lines give two lines of text.
        QTest::newRow("two lines replace the product text")
            << QByteArray("first line\r\nsecond line\r\n") << none << "first line\nsecond line";
        QTest::newRow("an empty file keeps the product text") << QByteArray() << none << Taboutform::productText();
        QTest::newRow("no file keeps the product text") << none << none << Taboutform::productText();
        QTest::newRow("the installed file when none is beside the program")
            << none << QByteArray("installed line\n") << "installed line";
        QTest::newRow("the file beside the program before the installed one")
            << QByteArray("beside line\n") << QByteArray("installed line\n") << "beside line";
    }
    void aboutBoxText() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, installed);
        QFETCH(QString, memo);
        QTemporaryDir folder;
        if (file != "<none>")
            writeFile(folder.path() + QStringLiteral("/About.txt"), file);
        if (installed != "<none>")
            writeFile(installedFile(QStringLiteral("About.txt")), installed);
        form().setProgramFolder(folder.path() + QLatin1Char('/'));
        form().AboutTarnvik1->trigger();
        QCOMPARE(form().aboutBoxes().size(), std::size_t(1));
        Taboutform *box = form().aboutBoxes().front();
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->Memo1->toPlainText(), memo);
        QCOMPARE(box->windowTitle(), QStringLiteral("About"));
        QCOMPARE(box->Label1->text(), QStringLiteral("Tarnvik 2.1.2"));
        QVERIFY(box->Image1->isVisibleTo(box));
    }

    void eachAboutCommandMakesAnotherBoxAndOkHidesIt() {
        form().AboutTarnvik1->trigger();
        form().AboutTarnvik1->trigger();
        QCOMPARE(form().aboutBoxes().size(), std::size_t(2));
        Taboutform *first = form().aboutBoxes().front();
        // The box must be hidden, not deleted: first is still used on the next line.
        first->Button1->click();
        QVERIFY(!first->isVisible());
        QVERIFY(form().aboutBoxes().back()->isVisible());
    }

    void productText() {
        const QStringList lines = Taboutform::productText().split(QLatin1Char('\n'));
        // Nine lines are compared, tabs and blanks included; the rest of the text is not fixed
        // here.
        QCOMPARE(lines.mid(0, 9),
                 (QStringList{"1. >>Product Information<<", "", "Product Name:\t\tTarnvik",
                              "Product Version:        2.1.2", "Release Date:\t\t27/06/2006",
                              "Target OS:\t\tWindows 98/ME/2000/NT/XP", "", "", "2. >>Company Information<<"}));
    }

    void settingOpensAnotherModelessDialogEachTime() {
        form().help1->trigger();
        form().help1->trigger();
        // The dialogs are found as children of the form, so they must be created under it.
        const QList<Tmailsettingform *> dialogs = form().findChildren<Tmailsettingform *>();
        QCOMPARE(dialogs.size(), 2);
        for (const Tmailsettingform *dialog : dialogs) {
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->isModal());
        }
        QVERIFY(form().help1->menu() == nullptr); // the menu title is the command itself
    }

    void traceRoute_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("traced");
        QTest::newRow("one row") << QList<int>{1} << QStringList{"10.0.0.1"};
        // Row 2 is selected first, yet row 0 is traced: the position in the list decides, and one
        // row is traced, not both. The name keeps its blank.
        QTest::newRow("the first selected in list order") << QList<int>{2, 0} << QStringList{"host_a name"};
        QTest::newRow("none selected") << QList<int>{} << QStringList{};
    }
    void traceRoute() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, traced);
        addRows({QStringLiteral("host_a name"), QStringLiteral("10.0.0.1"), QStringLiteral("http://x/;rm -rf")});
        selectRows(selected);
        form().IP1->trigger();
        QCOMPARE(m_traces, traced);
        QVERIFY(m_notices.isEmpty());
    }
};

// Makes the application before the test object, as widgets need one; m_config and m_data are
// deleted with that object at the end of the run.
QTEST_MAIN(AuxiliaryTest)
#include "auxiliary_test.moc"
