#pragma once

// The settings dialog: the mail settings on the "Email Setting" page, the echo data length and
// the detail-log save interval, "Ping every address in turn" and the system-wide command keys on the "Advanced Setting"
// page; OK saves the page showing, "Send mail now..." mails the current settings at once.

#include "engine/sendmail.h"
#include "platform/file.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AlertsPage;
class QCheckBox;
class QComboBox;
class QEvent;
class QFocusEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QWidget;

// Creates a new settings dialog owned by `owner` (the main window) and shows it modeless. The
// dialog hides when it closes and lives as long as its owner.
void showSettingsDialog(QWidget *owner);

// The send setting chosen with the radio buttons, shared by every dialog, until OK or "Send mail
// now..." copies it into golbal().mailset.sendsetting.
extern QString pendingsendsetting;

// Told when OK on the Advanced page has saved a change of the system-wide key grab.
void setGlobalHotKeysListener(std::function<void(bool on)> listener);

// Where "Send mail now..." delivers: the default transport (port 25) unless tests name another.
void setSettingsDialogTransport(std::optional<SmtpTransport> transport);

class Tmailsettingform : public QDialog {
    Q_OBJECT

public:
    explicit Tmailsettingform(QWidget *parent);

    // ---- Controls, by their designer names ----
    QTabWidget *PageControl1;
    QWidget *TabSheet1;     // "Email Setting"
    QWidget *TabSheet2;     // "Advanced  Setting"
    AlertsPage *alertsPage; // "Alerts"
    QLineEdit *semtpserveredt;
    QLineEdit *sendfromedt;
    QLineEdit *sendtoedt;
    QLineEdit *subjectedt;
    QRadioButton *usesendsetting_radiobtn;
    QRadioButton *iwriteit_radiobtn;
    QPlainTextEdit *mailtext;
    QRadioButton *all_radiobtn;
    QRadioButton *errorcode_radiobtn;
    QRadioButton *selectlog_radiaobtn;
    QRadioButton *nothing_radiobtn;
    QCheckBox *authenticationchb;
    QLineEdit *option1edt;
    QLineEdit *option2edt;
    QCheckBox *requireEncryptionChb; // deliver only over an encrypted connection
    QLabel *clearTextWarning;        // shown while a login could go unencrypted
    QLineEdit *datalength;
    QLineEdit *savetimeedt;
    QCheckBox *everyInTurnChb;   // "Ping every address in turn"
    QCheckBox *globalHotKeysChb; // grab the four command keys for the whole desktop
    QCheckBox *rememberListChb;  // keeps the list in last.spl between runs
    QSpinBox *historyDaysSpin;   // days the history is kept, 0 for none
    QComboBox *addressFamilyCb;  // names resolve in the system's order, to IPv4 only or to IPv6 only
    QPushButton *Button1;        // "OK"
    QPushButton *Button3;        // "Send mail now..."
    QPushButton *Button2;        // "Cancel"
    QStatusBar *StatusBar1;

    // Fills the controls from the in-memory settings.
    void FormPaint();

    // The memo's lines as it shows them, a wrapped line counting as several.
    QStringList displayedMailLines() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void sendSettingMode();
    void ownTextMode();
    void authenticationchbClick();
    void showClearTextWarning();
    bool editKeyPress(QLineEdit *edit, QKeyEvent *event);
    bool numberKeyPress(QKeyEvent *event);
    void addressExit(QLineEdit *edit, QFocusEvent *event);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    platform::FileResult saveEmailPage();
    platform::FileResult saveAdvancedPage();
    void takeMailSettings();
    void warn(const QString &title, const QString &text);
    QString mainIntervalText() const;
};
