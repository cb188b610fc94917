// Keeping the list safe in the main window: every way of clearing the whole list asks first
// when it holds more than one row, Ctrl+Z ("Undo clear") brings the rows of the last clear back
// until the list changes, saving the address log over an existing file asks first, and the
// list is remembered in last.spl between windows. Monitored lists, and every list a window
// starts with, hold loopback entries only; 10.x entries are only ever text.

#include "tests/gui/monitor/guitestbase.h"

#include "monitor/hosttablemodel.h"
#include "tests/gui/support/guisupport.h"

#include "engine/addressfile.h"
#include "engine/global_unit.h"
#include "monitor/statepaint.h"
#include "settings/mailsetting.h"
#include "shell/topfm.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

const QStringList three{"127.0.0.1", "127.0.0.2", "localhost"};

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The address file of `captions` as last.spl holds it.
QByteArray listFile(const QStringList &captions) {
    QByteArray data;
    for (const QString &caption : captions)
        data += caption.toUtf8() + "_   TTL  Timeout     \r\r\n";
    return data;
}

} // namespace

class ListSafetyTest : public GuiTestBase {
    Q_OBJECT

    QAction *undoAction() { return form().findChild<QAction *>(QStringLiteral("undoclear1")); }

    // Runs one of the commands that clear the whole list.
    void clearBy(const QString &path) {
        Tmainform &f = form();
        if (path == "removeselected") {
            QList<int> all;
            for (int i = 0; i < rowCount(); ++i)
                all << i;
            selectRows(all);
            f.removeselected();
        } else if (path == "dsClick") {
            f.dsClick();
        } else if (path == "mini window") {
            auto *action = f.topForm()->findChild<QAction *>(QStringLiteral("deletealladdresses1"));
            QVERIFY(action);
            action->trigger();
        } else if (auto *action = f.findChild<QAction *>(path)) {
            action->trigger();
        } else if (auto *button = f.findChild<QToolButton *>(path)) {
            button->click();
        } else {
            QFAIL(qPrintable("no command " + path));
        }
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        golbal().rememberList = true;
        makeForm();
    }
    void cleanup() {
        dropForm();
        qunsetenv("TARNVIK_LASTLIST_SAVE_MS");
        golbal().rememberList = true;
    }

    // ---- clearing the whole list

    void clearAsksBeforeMoreThanOneRowGoes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("left");
        const QStringList paths{"deleteaddresses1", "clearalladdress1", "More_outBtn", "deletealladdress2",
                                "deleteanaddress2", "removeselected",   "mini window"};
        for (const QString &path : paths) {
            QTest::addRow("%s, No keeps every row", qPrintable(path)) << path << 3 << false << true << 3;
            QTest::addRow("%s, Yes clears", qPrintable(path)) << path << 3 << true << true << 0;
            QTest::addRow("%s, one row goes without a question", qPrintable(path)) << path << 1 << false << false << 0;
        }
        QTest::addRow("dsClick, one row goes without a question") << "dsClick" << 1 << false << false << 0;
        QTest::addRow("dsClick, two rows lose the last only") << "dsClick" << 2 << false << false << 1;
    }
    void clearAsksBeforeMoreThanOneRowGoes() {
        QFETCH(QString, path);
        QFETCH(int, rows);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(int, left);
        addRows(three.mid(0, rows));
        m_answers << answer;
        clearBy(path);
        QCOMPARE(m_questions.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(m_questions.front().first, QStringLiteral("Tarnvik"));
            QVERIFY2(m_questions.front().second.contains(QStringLiteral("Delete all %1 addresses").arg(rows)),
                     qPrintable(m_questions.front().second));
        }
        QCOMPARE(rowCount(), left);
        QCOMPARE(captions(), three.mid(0, left));
        // Only a clear that happened can be undone.
        QCOMPARE(undoAction()->isEnabled(), left == 0);
    }

    void undoRestoresTheRowsInOrderAndTheRun() {
        addRows(three);
        form().pingbtnClick();
        QVERIFY(form().running);
        form().clearaddresses();
        QCOMPARE(rowCount(), 0);
        QVERIFY(!form().running);
        QAction *undo = undoAction();
        QVERIFY(undo);
        QCOMPARE(shownText(undo->text()), QStringLiteral("Undo clear"));
        QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
        // An addition: it follows the menu's own entries.
        QCOMPARE(form().Edit1->actions().constLast(), undo);
        QVERIFY(undo->isEnabled());

        // Ctrl+Z in the window.
        form().show();
        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        QTest::keyClick(&form(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(captions(), three);
        QVERIFY(form().running);
        QCOMPARE(form().rules().rowCount(), std::size_t{3});
        // Once only.
        QVERIFY(!undo->isEnabled());
        undo->trigger();
        QCOMPARE(captions(), three);
    }

    void undoAfterAStoppedRunLeavesItStopped() {
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        form().clearaddresses();
        undoAction()->trigger();
        QCOMPARE(captions(), (QStringList{"10.0.0.1", "10.0.0.2"}));
        QVERIFY(!form().running);
    }

    void aChangeAfterTheClearEndsTheUndo_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a row added") << "add";
        QTest::newRow("a file imported") << "import";
    }
    void aChangeAfterTheClearEndsTheUndo() {
        QFETCH(QString, change);
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        form().clearaddresses();
        QVERIFY(undoAction()->isEnabled());
        if (change == "add") {
            addRows({QStringLiteral("10.0.0.9")});
        } else {
            const QString file = settingsFolder() + QStringLiteral("/more.spl");
            writeFile(file, listFile({QStringLiteral("10.0.0.9")}));
            m_nextFileNames << file;
            form().importaddresses();
        }
        QVERIFY(!undoAction()->isEnabled());
        undoAction()->trigger();
        QTest::keyClick(&form(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(captions(), QStringList{"10.0.0.9"});
    }

    void aRefusedClearKeepsTheEarlierUndo() {
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        form().clearaddresses();
        // Clearing the empty list changes nothing.
        form().clearaddresses();
        QVERIFY(undoAction()->isEnabled());
        undoAction()->trigger();
        QCOMPARE(captions(), (QStringList{"10.0.0.1", "10.0.0.2"}));
        m_answers << false;
        form().clearaddresses();
        QCOMPARE(rowCount(), 2);
        QVERIFY(!undoAction()->isEnabled());
    }

    // ---- saving the address log over an existing file

    void saveOverAnExistingFileAsks_data() {
        QTest::addColumn<QString>("existing"); // a file there before the save
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("written"); // the file that holds the log after, empty for none
        QTest::newRow("chosen file, No") << "log.txt"
                                         << "log.txt" << false << QString();
        QTest::newRow("chosen file, Yes") << "log.txt"
                                          << "log.txt" << true << "log.txt";
        QTest::newRow("name.spl, No") << "log.spl"
                                      << "log" << false << QString();
        QTest::newRow("name.spl, Yes") << "log.spl"
                                       << "log" << true << "log.spl";
    }
    void saveOverAnExistingFileAsks() {
        QFETCH(QString, existing);
        QFETCH(QString, chosen);
        QFETCH(bool, answer);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const auto path = [&dir](const QString &name) { return dir.path() + QLatin1Char('/') + name; };
        writeFile(path(existing), "old");
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
        m_answers << answer;
        m_nextFileNames << path(chosen);
        form().saveaddresslog();
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(m_questions.front().first, QStringLiteral("Notice"));
        QVERIFY2(m_questions.front().second.contains(QStringLiteral("\"%1\" already exists").arg(path(existing))),
                 qPrintable(m_questions.front().second));
        const QByteArray log = "10.0.0.1_   TTL  Timeout     \r\r\n10.0.0.2_   TTL  Timeout     \r\r\n";
        QCOMPARE(readAll(path(existing)), written.isEmpty() ? QByteArray("old") : log);
        // "No" says nothing and writes nothing else; "Yes" says it was saved.
        QCOMPARE(m_notices.size(), written.isEmpty() ? 0 : 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{existing});
    }

    void aNewNameIsWrittenWithoutAQuestion() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("logs")));
        addRows({QStringLiteral("10.0.0.1")});
        // A folder of the chosen name is no file to replace: the log goes beside it.
        m_nextFileNames << dir.path() + QStringLiteral("/logs");
        form().saveaddresslog();
        QVERIFY(m_questions.isEmpty());
        QCOMPARE(readAll(dir.path() + QStringLiteral("/logs.spl")), QByteArray("10.0.0.1_   TTL  Timeout     \r\r\n"));
    }

    // ---- the remembered list

    void listIsRememberedForTheNextWindow() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("127.0.0.2")});
        dropForm();
        QCOMPARE(readAll(lastListFile()), listFile({"127.0.0.1", "localhost", "127.0.0.2"}));
        makeForm({}, true);
        QCOMPARE(captions(), (QStringList{"127.0.0.1", "localhost", "127.0.0.2"}));
        // Reopened and unchanged: nothing is written at the end.
        QFile::remove(lastListFile());
        dropForm();
        QVERIFY(!QFile::exists(lastListFile()));
    }

    void aStartWithAFileOrHostsDoesNotReopen_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("hosts") << QStringList{"--host", "127.0.0.7"} << QStringList{"127.0.0.7"};
        QTest::newRow("a file") << QStringList{"FILE"} << QStringList{"127.0.0.8"};
    }
    void aStartWithAFileOrHostsDoesNotReopen() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, rows);
        dropForm();
        writeFile(lastListFile(), listFile({"127.0.0.1"}));
        const QString file = settingsFolder() + QStringLiteral("/given.spl");
        writeFile(file, listFile({"127.0.0.8"}));
        arguments.replaceInStrings(QStringLiteral("FILE"), file);
        makeForm(arguments, true);
        QCOMPARE(captions(), rows);
        // That list is the one remembered.
        dropForm();
        QCOMPARE(readAll(lastListFile()), listFile(rows));
    }

    // Arguments that name no file start an empty list, and the remembered list stays for a
    // later start: nothing was changed, so nothing is written over it.
    void argumentsThatNameNoFileKeepTheRememberedList() {
        dropForm();
        writeFile(lastListFile(), listFile({"127.0.0.1"}));
        makeForm({QStringLiteral("127.0.0.7")}, true);
        QCOMPARE(captions(), QStringList{});
        QVERIFY(form().icmpNotice->text().contains(QStringLiteral("is not a file")));
        dropForm();
        QCOMPARE(readAll(lastListFile()), listFile({"127.0.0.1"}));
    }

    // Off in the settings file: no list is reopened and none is written, at the end or on the way.
    void theSettingOffWritesAndReopensNothing() {
        dropForm();
        qputenv("TARNVIK_LASTLIST_SAVE_MS", "100");
        const QString settings = settingsFolder() + QStringLiteral("/tarnvik setting.ini");
        writeFile(settings, "[List]\r\nremember=0\r\n");
        writeFile(lastListFile(), listFile({"127.0.0.1"}));
        makeForm({}, true);
        QVERIFY(!golbal().rememberList);
        QCOMPARE(rowCount(), 0);
        addRows({QStringLiteral("127.0.0.2")});
        QTest::qWait(400);
        dropForm();
        QCOMPARE(readAll(lastListFile()), listFile({"127.0.0.1"}));
        QFile::remove(settings);
    }

    // The check box of the Advanced page turns it off and on, through the settings file.
    void theAdvancedPageSetsIt() {
        const QString settings = settingsFolder() + QStringLiteral("/tarnvik setting.ini");
        for (const bool on : {false, true}) {
            Tmailsettingform dialog(&form());
            dialog.show();
            QCOMPARE(dialog.rememberListChb->isChecked(), !on);
            QCOMPARE(dialog.rememberListChb->text(), QStringLiteral("Remember the address list between runs"));
            dialog.PageControl1->setCurrentWidget(dialog.TabSheet2);
            dialog.rememberListChb->setChecked(on);
            dialog.Button1->click();
            QCOMPARE(golbal().rememberList, on);
            QVERIFY2(readAll(settings).contains(on ? "remember=1" : "remember=0"), readAll(settings).constData());
        }
        QFile::remove(settings);
    }

    void damagedListGivesAnEmptyListAndALogLine_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("binary garbage") << "garbage";
        QTest::newRow("a huge line") << "huge";
        QTest::newRow("a folder in its place") << "folder";
    }
    void damagedListGivesAnEmptyListAndALogLine() {
        QFETCH(QString, kind);
        dropForm();
        QFile::remove(lastListFile());
        if (kind == "garbage") {
            QByteArray garbage;
            for (int i = 0; i < 4096; ++i)
                garbage.append(static_cast<char>((i * 7919 + 13) & 0xff));
            writeFile(lastListFile(), garbage);
        } else if (kind == "huge") {
            writeFile(lastListFile(), "127.0.0.1_\r\n" + QByteArray(int(maximumAddressLine) + 10, 'x') + "_\r\n");
        } else {
            QVERIFY(QDir().mkpath(lastListFile()));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("remembered list .*last\\.spl.* not opened")));
        makeForm({}, true);
        QCOMPARE(rowCount(), 0);
        // Left as it was when nothing changed; a changed list that cannot be written is logged.
        if (kind == "folder") {
            addRows({QStringLiteral("127.0.0.5")});
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("could not be remembered in .*last\\.spl")));
            dropForm();
            QVERIFY(QFileInfo(lastListFile()).isDir());
            QDir(lastListFile()).removeRecursively();
        } else {
            const QByteArray before = readAll(lastListFile());
            dropForm();
            QCOMPARE(readAll(lastListFile()), before);
        }
    }

    void aChangedListIsSavedEachPeriod() {
        dropForm();
        qputenv("TARNVIK_LASTLIST_SAVE_MS", "100");
        makeForm();
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        QTRY_COMPARE_WITH_TIMEOUT(readAll(lastListFile()), listFile({"127.0.0.1", "127.0.0.2"}), 5000);
        // Unchanged, it is not written again.
        QFile::remove(lastListFile());
        QTest::qWait(400);
        QVERIFY(!QFile::exists(lastListFile()));
        // The cells of replies are no change of the list.
        setCells(0, {QStringLiteral("64"), QStringLiteral("1"), QStringLiteral("return data length:   32")});
        QTest::qWait(400);
        QVERIFY(!QFile::exists(lastListFile()));
        // Nor is a row's change of state, which repaints its caption's colour and icon.
        form().hostTable()->rowsChanged({0, 1});
        form().hostTable()->flush();
        QTest::qWait(400);
        QVERIFY(!QFile::exists(lastListFile()));
        form().clearaddresses();
        QTRY_COMPARE_WITH_TIMEOUT(readAll(lastListFile()), QByteArray(), 5000);
    }
};

QTEST_MAIN(ListSafetyTest)
#include "listsafety_test.moc"
