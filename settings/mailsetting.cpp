/*
 * Runs the settings dialog: three pages whose boxes are filled from golbal() when the window is
 * shown and copied back when the user presses a button. OK checks, stores and saves only the page
 * in front, while "Send mail now..." takes the mail settings into memory and sends a mail on a
 * background thread. The choice of what to send at closing travels through the global
 * pendingsendsetting, which the radio buttons write and takeMailSettings() reads. Key presses and
 * loss of focus in the dialog's own line edits pass through eventFilter(), which moves the focus,
 * filters digits and warns about addresses. The Alerts page loads and saves through its own
 * methods.
 */
#include "settings/mailsetting.h"

#include "engine/base64.h"
#include "engine/global_unit.h"
#include "engine/inifile.h"
#include "engine/mailreport.h"
#include "engine/settingsfile.h"
#include "engine/smtppassword.h"
#include "platform/text.h"
#include "settings/alertspage.h"
#include "shell/background.h"
#include "shell/bytetext.h"
#include "shell/notice.h"
#include "shell/objectnames.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

// The send choice as text, in the form the settings keep. It changes as soon as a radio button is
// selected, but reaches golbal() only through takeMailSettings(). Being global, it is shared by
// all instances of the dialog, and FormPaint() sets it afresh at each load.
QString pendingsendsetting;

namespace {

// Empty means that sendmail is called without a transport argument; a value is passed to it
// instead.
std::optional<SmtpTransport> &dialogTransport() {
    static std::optional<SmtpTransport> transport;
    return transport;
}

// Bytes up to 32 removed from both ends.
std::string trimmed(const std::string &text) {
    return std::string(platform::trimmed(text, platform::controlsAndSpace));
}

// Text that parseIniInteger cannot read gives the fallback rather than an error, so a save never
// stops because of a bad number.
std::int32_t wholeNumber(const QString &text, std::int32_t fallback) {
    return parseIniInteger(bytesOf(text)).value_or(fallback);
}

bool hasAt(const QLineEdit *edit) {
    return edit->text().contains(QLatin1Char('@'));
}

bool isEnter(const QKeyEvent *event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// An enabled box is white; a disabled one takes the button face colour.
void paintBox(QWidget *box, bool enabled) {
    box->setEnabled(enabled);
    QPalette palette = box->palette();
    const QColor colour = enabled ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button);
    // A palette keeps a separate colour for each of these states. Setting just one would let the
    // box change colour when it is disabled or its window loses the focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    box->setPalette(palette);
}

const QString wrongAddress = QStringLiteral("Wrong address information");

} // namespace

namespace {

std::function<void(bool)> &globalHotKeysListener() {
    static std::function<void(bool)> listener;
    return listener;
}

} // namespace

// Holds a single listener, which saveAdvancedPage() calls with the new state. Setting another
// replaces it.
void setGlobalHotKeysListener(std::function<void(bool on)> listener) {
    globalHotKeysListener() = std::move(listener);
}

// Read at the moment a mail is sent, so a change applies to the next mail even from a dialog that
// is already open. An empty value goes back to sendmail's own way of sending.
void setSettingsDialogTransport(std::optional<SmtpTransport> transport) {
    dialogTransport() = std::move(transport);
}

void showSettingsDialog(QWidget *owner) {
    auto *dialog = new Tmailsettingform(owner);
    dialog->show();
}

Tmailsettingform::Tmailsettingform(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mailsettingform"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(554, 367);

    // Boxes made through this helper report to eventFilter(), where Enter moves the focus. The
    // name matters there too: it is set on the object so that the box can be found by it. Boxes
    // made elsewhere, such as those of the Alerts page, keep Qt's usual key handling.
    const auto lineEdit = [&](const char *name, QWidget *owner) {
        auto *edit = new QLineEdit(owner);
        named(edit, name);
        edit->installEventFilter(this);
        return edit;
    };

    PageControl1 = named(new QTabWidget(this), "PageControl1");

    // ---- Page "Email Setting" ----
    TabSheet1 = named(new QWidget, "TabSheet1");
    auto *addressGroup = new QGroupBox(QStringLiteral("Email address"), TabSheet1);
    semtpserveredt = lineEdit("semtpserveredt", addressGroup);
    sendfromedt = lineEdit("sendfromedt", addressGroup);
    sendtoedt = lineEdit("sendtoedt", addressGroup);
    subjectedt = lineEdit("subjectedt", addressGroup);
    auto *addressForm = new QFormLayout;
    addressForm->setContentsMargins(0, 0, 0, 0);
    addressForm->setVerticalSpacing(4);
    addressForm->addRow(QStringLiteral("SMTPserver:"), semtpserveredt);
    addressForm->addRow(QStringLiteral("Send from:"), sendfromedt);
    addressForm->addRow(QStringLiteral("Send to:"), sendtoedt);
    addressForm->addRow(QStringLiteral("Email Subject:"), subjectedt);

    auto *textGroup = new QGroupBox(QStringLiteral("Email Text"), addressGroup);
    // Radio buttons exclude one another among those with the same parent. These two belong to
    // textGroup and the four below to sendGroup, so one button can be checked in each group at the
    // same time; sendSettingMode() and ownTextMode() rely on that.
    usesendsetting_radiobtn =
        named(new QRadioButton(QStringLiteral("Use send setting"), textGroup), "usesendsetting_radiobtn");
    iwriteit_radiobtn = named(new QRadioButton(QStringLiteral("I write  it ......"), textGroup), "iwriteit_radiobtn");
    mailtext = named(new QPlainTextEdit(textGroup), "mailtext");
    mailtext->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mailtext->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab leaves the text box instead of typing a tab character, so the tab order set below also
    // works from here.
    mailtext->setTabChangesFocus(true);
    auto *textLayout = new QGridLayout(textGroup);
    textLayout->setContentsMargins(6, 2, 6, 6);
    textLayout->setVerticalSpacing(2);
    textLayout->addWidget(usesendsetting_radiobtn, 0, 0);
    textLayout->addWidget(iwriteit_radiobtn, 1, 0);
    textLayout->addWidget(mailtext, 2, 0);

    auto *addressLayout = new QVBoxLayout(addressGroup);
    addressLayout->setContentsMargins(6, 4, 6, 6);
    addressLayout->setSpacing(4);
    addressLayout->addLayout(addressForm);
    addressLayout->addWidget(textGroup, 1);

    auto *sendGroup = new QGroupBox(QStringLiteral("Send setting"), TabSheet1);
    all_radiobtn =
        named(new QRadioButton(QStringLiteral("Send the stored address log when closed"), sendGroup), "all_radiobtn");
    errorcode_radiobtn =
        named(new QRadioButton(QStringLiteral("Send Error Code when close"), sendGroup), "errorcode_radiobtn");
    selectlog_radiaobtn = named(new QRadioButton(QStringLiteral("Send log report that I select when close"), sendGroup),
                                "selectlog_radiaobtn");
    nothing_radiobtn =
        named(new QRadioButton(QStringLiteral("NO,Send nothing when close"), sendGroup), "nothing_radiobtn");
    auto *sendLayout = new QVBoxLayout(sendGroup);
    sendLayout->setContentsMargins(6, 4, 6, 6);
    sendLayout->setSpacing(2);
    for (auto *button : {all_radiobtn, errorcode_radiobtn, selectlog_radiaobtn, nothing_radiobtn})
        sendLayout->addWidget(button);

    auto *authGroup = new QGroupBox(QStringLiteral("Authentication"), TabSheet1);
    authenticationchb = named(new QCheckBox(QStringLiteral("Yes ,The smtp server need authentication...."), authGroup),
                              "authenticationchb");
    option1edt = lineEdit("option1edt", authGroup);
    option2edt = lineEdit("option2edt", authGroup);
    option2edt->setEchoMode(QLineEdit::Password);
    auto *authForm = new QFormLayout;
    authForm->setContentsMargins(0, 0, 0, 0);
    authForm->setVerticalSpacing(4);
    authForm->addRow(QStringLiteral("UserID:"), option1edt);
    authForm->addRow(QStringLiteral("Password:"), option2edt);
    auto *authLayout = new QVBoxLayout(authGroup);
    authLayout->setContentsMargins(6, 4, 6, 6);
    authLayout->setSpacing(4);
    authLayout->addWidget(authenticationchb);
    authLayout->addLayout(authForm);
    requireEncryptionChb =
        named(new QCheckBox(QStringLiteral("Require encryption"), authGroup), "requireencryptionchb");
    authLayout->addWidget(requireEncryptionChb);
    clearTextWarning =
        new QLabel(QStringLiteral("The login goes unencrypted to a server without STARTTLS."), authGroup);
    named(clearTextWarning, "cleartextwarning");
    clearTextWarning->setWordWrap(true); // the page is narrower than the sentence
    authLayout->addWidget(clearTextWarning);
    authLayout->addStretch(1);

    auto *rightColumn = new QVBoxLayout;
    rightColumn->setSpacing(4);
    rightColumn->addWidget(sendGroup);
    rightColumn->addWidget(authGroup, 1);
    auto *emailLayout = new QHBoxLayout(TabSheet1);
    emailLayout->setContentsMargins(6, 6, 6, 6);
    emailLayout->setSpacing(6);
    // The right column takes the width of its captions; the address boxes take what is left.
    emailLayout->addWidget(addressGroup, 1);
    emailLayout->addLayout(rightColumn, 0);
    PageControl1->addTab(TabSheet1, QStringLiteral("Email Setting"));

    // ---- Page "Advanced  Setting" ----
    TabSheet2 = named(new QWidget, "TabSheet2");
    auto *lengthLabel = new QLabel(QStringLiteral("Data length"), TabSheet2);
    lengthLabel->setToolTip(QStringLiteral("Ping data length"));
    datalength = lineEdit("datalength", TabSheet2);
    datalength->setText(QStringLiteral("8"));
    datalength->setToolTip(QStringLiteral("Ping data length"));
    datalength->setFixedWidth(80);
    auto *saveLabel = new QLabel(QStringLiteral("Save interval"), TabSheet2);
    saveLabel->setToolTip(QStringLiteral("Save detail interval"));
    savetimeedt = lineEdit("savetimeedt", TabSheet2);
    savetimeedt->setText(QStringLiteral("0"));
    savetimeedt->setToolTip(QStringLiteral("Save detail interval"));
    savetimeedt->setFixedWidth(80);
    auto *advancedLayout = new QGridLayout(TabSheet2);
    advancedLayout->setContentsMargins(24, 24, 24, 24);
    advancedLayout->setHorizontalSpacing(8);
    advancedLayout->setVerticalSpacing(12);
    advancedLayout->addWidget(lengthLabel, 0, 0);
    advancedLayout->addWidget(datalength, 0, 1);
    advancedLayout->addWidget(new QLabel(QStringLiteral("Byte"), TabSheet2), 0, 2);
    advancedLayout->addWidget(saveLabel, 1, 0);
    advancedLayout->addWidget(savetimeedt, 1, 1);
    advancedLayout->addWidget(new QLabel(QStringLiteral("Min"), TabSheet2), 1, 2);
    everyInTurnChb = named(new QCheckBox(QStringLiteral("Ping every address in turn"), TabSheet2), "everyinturnchb");
    everyInTurnChb->setToolTip(
        QStringLiteral("Each interval pings every address once, in list order, rather than one at random"));
    advancedLayout->addWidget(everyInTurnChb, 2, 0, 1, 4);
    globalHotKeysChb = new QCheckBox(
        QStringLiteral("System-wide keys: Ctrl+O, Ctrl+S, Ctrl+T, Ctrl+P (also while hidden)"), TabSheet2);
    named(globalHotKeysChb, "globalhotkeyschb");
    globalHotKeysChb->setToolTip(
        QStringLiteral("The keys then reach Tarnvik also while it is hidden, and no other program gets them"));
    advancedLayout->addWidget(globalHotKeysChb, 3, 0, 1, 4);
    rememberListChb =
        named(new QCheckBox(QStringLiteral("Remember the address list between runs"), TabSheet2), "rememberlistchb");
    rememberListChb->setToolTip(QStringLiteral("A start without an address file reopens the list of the last run"));
    advancedLayout->addWidget(rememberListChb, 4, 0, 1, 4);
    // The items' data is the number the settings file keeps: 0, 4 or 6.
    addressFamilyCb = named(new QComboBox(TabSheet2), "addressfamilycb");
    addressFamilyCb->addItem(QStringLiteral("System order"), 0);
    addressFamilyCb->addItem(QStringLiteral("IPv4 only"), 4);
    addressFamilyCb->addItem(QStringLiteral("IPv6 only"), 6);
    addressFamilyCb->setToolTip(
        QStringLiteral("Which address of a host name is pinged; -4 or -6 on the command line chooses for one run"));
    auto *familyLabel = new QLabel(QStringLiteral("Names resolve to"), TabSheet2);
    familyLabel->setBuddy(addressFamilyCb);
    advancedLayout->addWidget(familyLabel, 5, 0);
    advancedLayout->addWidget(addressFamilyCb, 5, 1, 1, 2);
    historyDaysSpin = named(new QSpinBox(TabSheet2), "historydaysspin");
    // 0 is part of the range because it is a choice of its own: no history, shown by the special
    // text below instead of "0 days".
    historyDaysSpin->setRange(0, longestHistoryDays);
    historyDaysSpin->setSuffix(QStringLiteral(" days"));
    historyDaysSpin->setSpecialValueText(QStringLiteral("No history"));
    historyDaysSpin->setToolTip(QStringLiteral("How long hourly round-trip times are kept on disk for the graphs; "
                                               "taken at the next start"));
    auto *historyLabel = new QLabel(QStringLiteral("Keep history"), TabSheet2);
    historyLabel->setBuddy(historyDaysSpin);
    advancedLayout->addWidget(historyLabel, 6, 0);
    advancedLayout->addWidget(historyDaysSpin, 6, 1, 1, 2);
    advancedLayout->setColumnStretch(3, 1);
    advancedLayout->setRowStretch(7, 1);
    PageControl1->addTab(TabSheet2, QStringLiteral("Advanced  Setting"));

    // ---- Page "Alerts" ----
    alertsPage = new AlertsPage;
    // The page was created without a parent; addTab makes the tab widget its owner, which deletes
    // it along with the dialog.
    PageControl1->addTab(alertsPage, QStringLiteral("Alerts"));

    // ---- Buttons and status bar ----
    Button1 = named(new QPushButton(QStringLiteral("OK"), this), "Button1");
    Button3 = named(new QPushButton(QStringLiteral("Send mail now..."), this), "Button3");
    Button2 = named(new QPushButton(QStringLiteral("Cancel"), this), "Button2");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (auto *button : {Button1, Button3, Button2}) {
        // Enter in a box has its own meaning; it never presses a button.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setMinimumWidth(100);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar1);

    // Each call places the second widget directly after the first, so the pairs have to follow one
    // another as a chain: a pair given out of turn would tear apart links made before it. The
    // order runs through the login boxes before the send choices, although those stand higher on
    // the page.
    setTabOrder(semtpserveredt, sendfromedt);
    setTabOrder(sendfromedt, sendtoedt);
    setTabOrder(sendtoedt, subjectedt);
    setTabOrder(subjectedt, usesendsetting_radiobtn);
    setTabOrder(usesendsetting_radiobtn, iwriteit_radiobtn);
    setTabOrder(iwriteit_radiobtn, mailtext);
    setTabOrder(mailtext, authenticationchb);
    setTabOrder(authenticationchb, option1edt);
    setTabOrder(option1edt, option2edt);
    setTabOrder(option2edt, all_radiobtn);
    setTabOrder(all_radiobtn, errorcode_radiobtn);
    setTabOrder(errorcode_radiobtn, selectlog_radiaobtn);
    setTabOrder(selectlog_radiaobtn, nothing_radiobtn);
    setTabOrder(datalength, savetimeedt);
    setTabOrder(savetimeedt, everyInTurnChb);
    setTabOrder(everyInTurnChb, globalHotKeysChb);
    setTabOrder(globalHotKeysChb, rememberListChb);
    setTabOrder(rememberListChb, addressFamilyCb);
    setTabOrder(addressFamilyCb, historyDaysSpin);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button2);

    // `toggled` fires for the button that is switched off as well as for the one switched on; only
    // the latter may act. It also fires for setChecked() in code, so the loading in FormPaint()
    // runs these actions too.
    const auto whenSelected = [this](QRadioButton *button, auto action) {
        connect(button, &QRadioButton::toggled, this, [action](bool checked) {
            if (checked)
                action();
        });
    };
    whenSelected(usesendsetting_radiobtn, [this] { sendSettingMode(); });
    whenSelected(iwriteit_radiobtn, [this] { ownTextMode(); });
    whenSelected(all_radiobtn, [] { pendingsendsetting = QStringLiteral("all"); });
    whenSelected(errorcode_radiobtn, [] { pendingsendsetting = QStringLiteral("Error code"); });
    whenSelected(selectlog_radiaobtn, [] { pendingsendsetting = QStringLiteral("select log"); });
    // Choosing to send nothing also switches to the user's own text. ownTextMode() checks this
    // same button, which would lead back here, but `toggled` is emitted only on a real change: the
    // second call finds both buttons checked already, emits nothing, and the chain ends.
    whenSelected(nothing_radiobtn, [this] {
        pendingsendsetting = QStringLiteral("nothing");
        ownTextMode();
    });
    connect(authenticationchb, &QCheckBox::toggled, this, [this] { authenticationchbClick(); });
    connect(requireEncryptionChb, &QCheckBox::toggled, this, [this] { showClearTextWarning(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });

    // The look that matches unchecked authentication, so the boxes are right before the first
    // load. FormPaint() sets them again from the stored settings.
    paintBox(mailtext, true);
    paintBox(option1edt, false);
    paintBox(option2edt, false);
    FormCreate();
}

void Tmailsettingform::FormCreate() {
    pendingsendsetting = QStringLiteral("nothing");
}

// Loads when the window is shown rather than on every repaint, so that a repaint never throws
// away what the user has typed.
void Tmailsettingform::showEvent(QShowEvent *event) {
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. The boxes are then left alone; only a show() by the program reloads them.
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormPaint();
}

// Fills every page from memory. The order matters for the send choice: setting the radio buttons
// runs their actions, which write pendingsendsetting, so the stored text is put into it only
// afterwards.
void Tmailsettingform::FormPaint() {
    alertsPage->show(currentAlertSettings());
    const Tmailsetting &settings = golbal().mailset;
    savetimeedt->setText(QString::number(settings.savetime));
    semtpserveredt->setText(textOf(settings.smtpserver));
    sendfromedt->setText(textOf(settings.sendfrom));
    sendtoedt->setText(textOf(settings.sendto));
    subjectedt->setText(textOf(settings.subject));
    mailtext->clear();
    mailtext->setPlainText(textOf(settings.emailtext));
    // Starts from the mode in which the four send buttons are enabled. The chain below then either
    // checks one of them or falls through to ownTextMode(), which disables them again.
    sendSettingMode();
    datalength->setText(QString::number(golbal().datalength));
    everyInTurnChb->setChecked(golbal().everyInTurn);
    globalHotKeysChb->setChecked(golbal().globalHotKeys);
    rememberListChb->setChecked(golbal().rememberList);
    // findData returns -1 for a number that is not among the items, and max turns that into the
    // first item. So 6 selects index 2, "IPv6 only", while 5 selects index 0, "System order".
    addressFamilyCb->setCurrentIndex(std::max(0, addressFamilyCb->findData(golbal().addressFamily)));
    historyDaysSpin->setValue(golbal().historyDays);

    const QString sendsetting = textOf(settings.sendsetting);
    // Case is ignored because the button's action stores "Error code" while the comparison uses
    // lower case. Any text outside the three known ones, "nothing" and an empty setting among
    // them, ends in ownTextMode().
    if (sendsetting.compare(QStringLiteral("error code"), Qt::CaseInsensitive) == 0)
        errorcode_radiobtn->setChecked(true);
    else if (sendsetting.compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0)
        all_radiobtn->setChecked(true);
    else if (sendsetting.compare(QStringLiteral("select log"), Qt::CaseInsensitive) == 0)
        selectlog_radiaobtn->setChecked(true);
    else
        ownTextMode();
    // Undoes what the buttons' actions have just written. With "ALL" stored, checking the button
    // set "all"; this line restores "ALL", so an OK without any change keeps the setting as it
    // was.
    pendingsendsetting = sendsetting;

    // The stored login fills its boxes even while authentication is off, so that OK keeps it.
    authenticationchb->setChecked(settings.authentication);
    // The login is kept in base64 in memory, so it is decoded here and encoded again in
    // takeMailSettings().
    option1edt->setText(textOf(decodebase64(settings.option1)));
    // A password kept in the secret store was read at start-up; one still on its way is waited
    // for a moment.
    option2edt->setText(textOf(decodebase64(passwordFor(settings.option2, std::chrono::seconds(1)))));
    requireEncryptionChb->setChecked(settings.requireEncryption);
    // Called directly, because setChecked() above emits nothing when the box already had the
    // stored state, and the login boxes would then keep their old look.
    authenticationchbClick();
    // Long texts show from their beginning.
    for (auto *edit : {semtpserveredt, sendfromedt, sendtoedt, subjectedt, option1edt})
        edit->home(false);
}

// The mail text is locked and the four send choices are open. The checked send choice and
// pendingsendsetting are left as they are: after a switch back from the user's own text the choice
// is still "nothing" until another button is picked.
void Tmailsettingform::sendSettingMode() {
    usesendsetting_radiobtn->setChecked(true);
    for (auto *button : {all_radiobtn, errorcode_radiobtn, selectlog_radiaobtn, nothing_radiobtn})
        button->setEnabled(true);
    paintBox(mailtext, false);
}

// The opposite mode: the text can be edited, and the send choice is fixed to "nothing" with its
// buttons disabled. Checking nothing_radiobtn also sets pendingsendsetting through that button's
// action, if it was not checked before.
void Tmailsettingform::ownTextMode() {
    iwriteit_radiobtn->setChecked(true);
    nothing_radiobtn->setChecked(true);
    for (auto *button : {all_radiobtn, errorcode_radiobtn, selectlog_radiaobtn, nothing_radiobtn})
        button->setEnabled(false);
    paintBox(mailtext, true);
}

// Disabling the boxes does not empty them, so a login survives authentication being switched off
// and on again, and takeMailSettings() stores it in either state.
void Tmailsettingform::authenticationchbClick() {
    const bool checked = authenticationchb->isChecked();
    paintBox(option1edt, checked);
    paintBox(option2edt, checked);
    showClearTextWarning();
}

// A login without required encryption goes in clear to a server that offers no STARTTLS.
void Tmailsettingform::showClearTextWarning() {
    clearTextWarning->setVisible(authenticationchb->isChecked() && !requireEncryptionChb->isChecked());
}

// Returning true swallows the event, so the box never sees the key; false lets the box handle it
// as usual. A loss of focus is only watched: it goes on to the base class and from there to the
// box, which needs it to draw itself without the focus.
bool Tmailsettingform::eventFilter(QObject *watched, QEvent *event) {
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (edit && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (edit == datalength || edit == savetimeedt)
            return numberKeyPress(key);
        return editKeyPress(edit, key);
    }
    if ((edit == sendfromedt || edit == sendtoedt) && event->type() == QEvent::FocusOut)
        addressExit(edit, static_cast<QFocusEvent *>(event));
    return QDialog::eventFilter(watched, event);
}

// Only Enter is handled; every other key is left to the box. Enter is always swallowed, even when
// the focus stays, so it cannot reach the dialog and its key handling.
bool Tmailsettingform::editKeyPress(QLineEdit *edit, QKeyEvent *event) {
    if (!isEnter(event))
        return false;
    if (edit == semtpserveredt) {
        if (hasAt(edit))
            sendfromedt->setFocus(Qt::TabFocusReason);
    } else if (edit == sendfromedt || edit == sendtoedt) {
        // Without "@" a notice appears and the focus stays in the box. With it, Enter leads from
        // the sender to the recipient and from there to the subject.
        if (!hasAt(edit))
            warn(QStringLiteral("Notice"), wrongAddress);
        else
            (edit == sendfromedt ? sendtoedt : subjectedt)->setFocus(Qt::TabFocusReason);
    } else {
        // The other boxes have no check of their own; Enter acts like Tab and follows the order
        // set in the constructor.
        focusNextChild();
    }
    return true;
}

// Enter moves on; then only digits, Backspace and control combinations (copy, paste) pass.
bool Tmailsettingform::numberKeyPress(QKeyEvent *event) {
    if (isEnter(event)) {
        focusNextChild();
        return true;
    }
    if (event->key() == Qt::Key_Backspace)
        return false;
    const QString text = event->text();
    // Keys without text, such as the arrows, pass, and so do control characters: Ctrl+V, for
    // example, arrives as character 22, which is below 32.
    if (text.isEmpty() || text.at(0).unicode() < 32)
        return false;
    // True, and so swallowed, for anything but a single digit. Only key presses come through here:
    // pasted text can hold other characters, and wholeNumber() replaces what it cannot read when
    // the page is saved.
    return !(text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9'));
}

// Leaving an address box without "@" warns, but not when the user heads for Cancel or another
// window takes the focus (a message box among them, which would otherwise warn again).
void Tmailsettingform::addressExit(QLineEdit *edit, QFocusEvent *event) {
    const auto reason = event->reason();
    // The visibility test covers the dialog being hidden, which also takes the focus from the box:
    // OK has reported a wrong address by then, and after a close there is nothing left to correct.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !isVisible())
        return;
    // Relies on Qt naming the new focus widget before it sends the loss of focus to the old one,
    // so Button2 here means that the focus is on its way to Cancel.
    if (QApplication::focusWidget() == Button2 || hasAt(edit))
        return;
    warn(QStringLiteral("Notice"), wrongAddress);
}

void Tmailsettingform::warn(const QString &title, const QString &text) {
    showNotice(this, title, text);
}

// Acts on the page in front alone: what was typed on the other pages is neither checked nor
// stored. The addresses are therefore required only when the Email page is the one being saved.
void Tmailsettingform::Button1Click() {
    if (PageControl1->currentWidget() == TabSheet1) {
        // A wrong address is reported and the dialog stays open with everything typed.
        if (!hasAt(sendfromedt)) {
            warn(QStringLiteral("Notice"), QStringLiteral("Wrong send address information"));
            sendfromedt->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!hasAt(sendtoedt)) {
            warn(QStringLiteral("Notice"), QStringLiteral("Wrong delivery address information"));
            sendtoedt->setFocus(Qt::OtherFocusReason);
            return;
        }
    } else if (PageControl1->currentWidget() == alertsPage) {
        // A page that cannot be used is reported and stays open with everything chosen.
        const QString problem = alertsPage->apply();
        if (!problem.isEmpty()) {
            warn(QStringLiteral("Notice"), problem);
            return;
        }
        // The Alerts page has already written its own part of the file in apply(), so the saves
        // below, which belong to the other two pages, are skipped.
        hide();
        return;
    }
    // Either save first copies the boxes into golbal() and then writes the file. The result tests
    // as true on success and otherwise carries the path and the reason for the notice.
    const platform::FileResult saved =
        PageControl1->currentWidget() == TabSheet1 ? saveEmailPage() : saveAdvancedPage();
    if (!saved) {
        // The values stay in memory and in the boxes; the dialog stays open so nothing typed is lost.
        warn(QStringLiteral("Notice"),
             QStringLiteral("The settings could not be saved to \"%1\": %2")
                 .arg(QString::fromLocal8Bit(saved.path), QString::fromLocal8Bit(saved.reason)));
        return;
    }
    hide();
}

// There is nothing to undo for boxes that were merely edited: they reach golbal() only through OK
// and "Send mail now...", and the next load sets pendingsendsetting again.
void Tmailsettingform::Button2Click() {
    hide();
}

// The boxes of the Email page into golbal().mailset, all but the email text.
void Tmailsettingform::takeMailSettings() {
    Tmailsetting &settings = golbal().mailset;
    settings.smtpserver = trimmed(bytesOf(semtpserveredt->text()));
    settings.sendfrom = trimmed(bytesOf(sendfromedt->text()));
    settings.sendto = trimmed(bytesOf(sendtoedt->text()));
    // Blanks at the ends of the subject are the user's: it is stored as typed.
    settings.subject = bytesOf(subjectedt->text());
    // Taken from pendingsendsetting rather than from the radio buttons, so a stored text that
    // matches none of them is kept when the user picks nothing else.
    settings.sendsetting = trimmed(bytesOf(pendingsendsetting));
    settings.authentication = authenticationchb->isChecked();
    settings.requireEncryption = requireEncryptionChb->isChecked();
    // Stored even while authentication is off, so switching it on later finds the login still
    // there. Blanks around the user name are dropped before the encoding.
    settings.option1 = encodebase64(trimmed(bytesOf(option1edt->text())));
    // Blanks can belong to a password; it is stored exactly as typed.
    settings.option2 = encodebase64(bytesOf(option2edt->text()));
}

platform::FileResult Tmailsettingform::saveEmailPage() {
    takeMailSettings();
    QString body = mailtext->toPlainText();
    // The text box separates lines with a bare line feed, while the setting keeps CR LF: "a\nb" is
    // stored as "a\r\nb". The trimming comes last and removes line breaks at both ends along with
    // the blanks.
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    golbal().mailset.emailtext = trimmed(bytesOf(body));
    return savemailsettings();
}

// The main window's interval box; without one, the interval in memory.
QString Tmailsettingform::mainIntervalText() const {
    // The box is looked up by its object name among all descendants of the parent's window, so
    // renaming "Edit2" there would make this fall back to the interval in memory without any
    // error. An empty box counts as 3.
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (auto *box = owner ? owner->findChild<QLineEdit *>(QStringLiteral("Edit2")) : nullptr)
        return box->text().isEmpty() ? QStringLiteral("3") : box->text();
    return QString::number(golbal().interval);
}

// Stores the page in golbal() before writing the file, since saveadvancedsettings() takes no
// arguments. The main window's interval is taken along, so this save also brings the interval in
// memory up to date with that box.
platform::FileResult Tmailsettingform::saveAdvancedPage() {
    const QString lengthText = datalength->text().isEmpty() ? QStringLiteral("8") : datalength->text();
    const QString intervalText = mainIntervalText();
    golbal().mailset.savetime = wholeNumber(savetimeedt->text(), 0);
    golbal().interval = wholeNumber(intervalText, 3);
    golbal().datalength = wholeNumber(lengthText, 8);
    // The old values serve two ends: putting the choices back when the save fails, and telling
    // whether the system-wide keys really changed.
    const bool wasGlobal = golbal().globalHotKeys;
    const bool wasInTurn = golbal().everyInTurn;
    const bool wasRemember = golbal().rememberList;
    const std::int32_t wasFamily = golbal().addressFamily;
    const std::int32_t wasHistory = golbal().historyDays;
    golbal().historyDays = historyDaysSpin->value();
    golbal().everyInTurn = everyInTurnChb->isChecked();
    // The item's data, not its index, is what the settings use: "IPv6 only" is index 2 but gives
    // 6.
    golbal().addressFamily = addressFamilyCb->currentData().toInt();
    golbal().rememberList = rememberListChb->isChecked();
    golbal().globalHotKeys = globalHotKeysChb->isChecked();
    const platform::FileResult saved = saveadvancedsettings();
    if (!saved) {
        // After a failed save these five choices go back to what they were, so the running program
        // does not act on a choice the file lacks. The save interval, the ping interval and the
        // data length keep their new values in memory.
        golbal().globalHotKeys = wasGlobal;
        golbal().everyInTurn = wasInTurn;
        golbal().rememberList = wasRemember;
        golbal().addressFamily = wasFamily;
        golbal().historyDays = wasHistory;
    } else if (const auto &listener = globalHotKeysListener(); listener && wasGlobal != golbal().globalHotKeys)
        listener(golbal().globalHotKeys);
    return saved;
}

// Gives the text as it is broken on screen, so a long paragraph becomes several lines. If "one two
// three" wraps after "two ", the first line starts at 0 with length 8 and the second at 8 with
// length 5, giving "one two " and "three". The result thus depends on the width and font of the
// box.
QStringList Tmailsettingform::displayedMailLines() const {
    QStringList lines;
    for (QTextBlock block = mailtext->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        // A paragraph on one line, or one that has not been laid out yet and so counts 0 lines, is
        // taken whole. An empty paragraph adds an empty string, which keeps blank lines in the
        // mail.
        if (!layout || layout->lineCount() <= 1) {
            lines.append(block.text());
            continue;
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.append(block.text().mid(line.textStart(), line.textLength()));
        }
    }
    return lines;
}

void Tmailsettingform::Button3Click() {
    // The addresses are checked before the dialog goes, so that a wrong one loses nothing typed.
    if (!hasAt(sendfromedt)) {
        warn(QStringLiteral("notice"), QStringLiteral("Send from addr error"));
        return;
    }
    if (!hasAt(sendtoedt)) {
        warn(QStringLiteral("notice"), QStringLiteral("Sendto addr error"));
        return;
    }
    // Read before the dialog is hidden, while the line breaks are still those the user sees.
    const QStringList lines = displayedMailLines();
    hide();
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr) {
        // The main window is minimised before the mail is prepared, and processEvents() lets that
        // happen at once. Other pending events are handled there as well, so their handlers can
        // run before the settings are taken below.
        owner->showMinimized();
        QApplication::processEvents();
    }

    // Also takes the save interval from the Advanced page. This method calls neither of the two
    // save functions: the values go into memory for this mail and for later use.
    golbal().mailset.savetime = wholeNumber(savetimeedt->text(), 0);
    takeMailSettings();
    std::vector<std::string> bytes;
    for (const QString &line : lines)
        bytes.push_back(bytesOf(line));
    std::string failure;
    try {
        // When commatext throws, the assignment does not take place and emailtext keeps its former
        // value. The mail is then not sent, and the reason is shown instead.
        golbal().mailset.emailtext = trimmed(commatext(bytes));
    } catch (const std::exception &error) {
        // A failure is shown like any other result rather than passed over in silence.
        failure = error.what();
    }
    // The mail can take longer than the window lives. QPointer becomes null when the parent is
    // destroyed, so the report is then shown without an owner instead of through a dangling
    // pointer. The lambda captures this pointer and not the dialog, which is already hidden.
    QPointer<QWidget> owner = parentWidget();
    const auto report = [owner](const std::string &result) {
        showNotice(owner, QStringLiteral("Tarnvik"), textOf(result));
    };
    if (!failure.empty()) {
        report(failure);
        return;
    }
    // Delivered on a thread of its own, so that the windows stay alive while the server is slow.
    runInBackground(
        qApp,
        [settings = golbal().mailset, transport = dialogTransport()] {
            // Runs on the background thread with copies of the settings and the transport made
            // when the button was pressed. It never touches golbal(), so edits made meanwhile
            // neither race with the mail nor alter it.
            return transport ? sendmail(settings, *transport) : sendmail(settings);
        },
        report);
}
