// The settings dialog's Alerts page: what OK saves and announces, what it refuses, and that the
// other lines of the settings file stay.

#include "engine/settingsfile.h"
#include "settings/alertspage.h"
#include "settings/mailsetting.h"
#include "tests/gui/support/guisupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Drives the Alerts page of a real settings dialog and then checks the file on disk, the values
// currentAlertSettings() returns and what the listener was told. Before each test, init() writes a
// file holding only a [Ping setting] group and calls loadAlertSettings(), so values saved by one
// test do not reach the next. The settings path is shared by the whole process, so initTestCase()
// sets it before the first init() and cleanupTestCase() clears it. A NoticeLog made before the
// dialog collects the messages that OK raises.
class AlertsPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Parent of dialogs that live on a test's stack: they are destroyed first and leave this
    // parent, so nothing is deleted twice.
    QWidget m_owner;

    QString path() const { return m_folder.filePath(QStringLiteral("tarnvik setting.ini")); }
    // Raw bytes, so that the \r\n line ends can be compared too; a file that does not open reads
    // as empty.
    QByteArray file() const {
        QFile in(path());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private slots:
    void initTestCase() { setSettingsPath(path().toStdString()); }
    void cleanupTestCase() { setSettingsPath({}); }

    void init() {
        QFile out(path());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("[Ping setting]\r\ninterval=10\r\n");
        // Closing flushes the buffered bytes, which loadAlertSettings() needs in order to see
        // them.
        out.close();
        loadAlertSettings();
    }

    void theDialogHasAnAlertsPageAfterTheOthers() {
        Tmailsettingform dialog(&m_owner);
        QCOMPARE(dialog.PageControl1->count(), 3);
        QCOMPARE(dialog.PageControl1->tabText(0), QStringLiteral("Email Setting"));
        QCOMPARE(dialog.PageControl1->tabText(1), QStringLiteral("Advanced  Setting"));
        QCOMPARE(dialog.PageControl1->tabText(2), QStringLiteral("Alerts"));
        QCOMPARE(dialog.PageControl1->widget(2), static_cast<QWidget *>(dialog.alertsPage));
    }

    void okSavesThePageAndTellsTheProgram() {
        NoticeLog notices;
        std::optional<AlertSettings> told;
        // The listener holds a reference to the local told. It is removed right after the click,
        // before the first check, because a failing QVERIFY returns from the function at once.
        setAlertSettingsListener([&told](const AlertSettings &settings) { told = settings; });
        Tmailsettingform dialog(&m_owner);
        dialog.show();
        dialog.PageControl1->setCurrentWidget(dialog.alertsPage);
        AlertsPage &page = *dialog.alertsPage;
        page.downAfter->setValue(4);
        page.upAfter->setValue(3);
        page.holdSeconds->setValue(30);
        page.degradedMs->setValue(200);
        page.degradedLoss->setValue(30);
        page.soundChb->setChecked(true);
        page.mailChb->setChecked(true);
        page.mailMode->setCurrentIndex(1);
        page.commandEdt->setText(QStringLiteral("/bin/true"));
        dialog.Button1->click();
        setAlertSettingsListener({});

        QVERIFY(notices.notices().isEmpty());
        QVERIFY(!dialog.isVisible());
        QVERIFY(told.has_value());
        QCOMPARE(told->rules.downAfter, 4);
        QCOMPARE(currentAlertSettings().rules.upAfter, 3);
        QCOMPARE(currentAlertSettings().rules.degradedLossPercent, 30);
        const QByteArray text = file();
        // The group written by init() must still head the file byte for byte; the alert lines may
        // only come after it.
        QVERIFY(text.startsWith("[Ping setting]\r\ninterval=10\r\n"));
        for (const char *line : {"downafter=4", "upafter=3", "holdseconds=30", "degradedms=200", "degradedloss=30",
                                 "sound=1", "mail=1", "maildigest=1", "command=/bin/true"})
            QVERIFY2(text.contains(line), line);
    }

    void aCommandThatIsNoProgramIsRefusedAndNothingIsSaved() {
        NoticeLog notices;
        Tmailsettingform dialog(&m_owner);
        dialog.show();
        dialog.PageControl1->setCurrentWidget(dialog.alertsPage);
        dialog.alertsPage->commandEdt->setText(QStringLiteral("notify-send; rm -rf ~"));
        // Read after the dialog is open, so a difference could only come from the click on OK.
        const QByteArray before = file();
        dialog.Button1->click();
        QCOMPARE(notices.notices().size(), 1);
        QCOMPARE(notices.notices()[0].first, QStringLiteral("Notice"));
        QVERIFY(notices.notices()[0].second.contains(QStringLiteral("full path")));
        QVERIFY(dialog.isVisible());
        QCOMPARE(file(), before);
        QCOMPARE(currentAlertSettings().choices.command, std::string());
    }

    void numbersAreHeldWithinTheirBounds() {
        AlertsPage page;
        // The boxes clamp what they are given: -5 becomes minimumRun and 100000 becomes
        // maximumRun, so settings() needs to see only values in range.
        page.downAfter->setValue(-5);
        page.upAfter->setValue(100000);
        QCOMPARE(page.settings().rules.downAfter, minimumRun);
        QCOMPARE(page.settings().rules.upAfter, maximumRun);
    }
};

QTEST_MAIN(AlertsPageTest)
#include "alertspage_test.moc"
