/*
 * Keeps the program's alert settings in memory and lets the user edit them on a page of controls.
 * show() copies a settings object into the controls, settings() builds one back from them, and
 * apply() checks that object, writes it to the settings file and only then puts it in memory and
 * tells the listener. The settings in memory and the listener are function-local statics shared by
 * the free functions and every page. loadAlertSettings() has to run before a page is built for the
 * page to open with the saved values rather than the defaults.
 */
#include "settings/alertspage.h"

#include "engine/inifile.h"
#include "engine/settingsfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <exception>
#include <optional>

namespace {

// Built on first use, so it holds the default settings until loadAlertSettings() or a successful
// apply() replaces them.
AlertSettings &current() {
    static AlertSettings settings;
    return settings;
}

std::function<void(const AlertSettings &)> &listener() {
    static std::function<void(const AlertSettings &)> call;
    return call;
}

QSpinBox *spinBox(const char *name, int low, int high, QWidget *owner) {
    auto *box = new QSpinBox(owner);
    box->setObjectName(QLatin1String(name));
    box->setRange(low, high);
    return box;
}

} // namespace

// The reference is to the one object that apply() assigns to, so a caller that keeps it sees later
// changes; a caller that needs a fixed state has to copy it.
const AlertSettings &currentAlertSettings() {
    return current();
}

void loadAlertSettings() {
    current() = loadAlertSettingsFile();
}

// There is one listener: a second call replaces the first, and an empty function turns the
// notification off.
void setAlertSettingsListener(std::function<void(const AlertSettings &)> call) {
    listener() = std::move(call);
}

AlertsPage::AlertsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AlertsPage"));
    downAfter = spinBox("downafter", minimumRun, maximumRun, this);
    upAfter = spinBox("upafter", minimumRun, maximumRun, this);
    holdSeconds = spinBox("holdseconds", 0, maximumHoldSeconds, this);
    degradedMs = spinBox("degradedms", 0, maximumDegradedMs, this);
    // Qt shows the special text in place of the number at the minimum of the range, so 0 reads as
    // "off" while value() still returns 0.
    degradedMs->setSpecialValueText(QStringLiteral("off"));
    degradedLoss = spinBox("degradedloss", 0, maximumLossPercent, this);
    degradedLoss->setSpecialValueText(QStringLiteral("off"));
    notifyChb = new QCheckBox(QStringLiteral("Desktop notification"), this);
    notifyChb->setObjectName(QStringLiteral("notifychb"));
    soundChb = new QCheckBox(QStringLiteral("Sound"), this);
    soundChb->setObjectName(QStringLiteral("soundchb"));
    mailChb = new QCheckBox(QStringLiteral("Mail"), this);
    mailChb->setObjectName(QStringLiteral("mailchb"));
    mailMode = new QComboBox(this);
    mailMode->setObjectName(QStringLiteral("mailmode"));
    mailMode->addItems({QStringLiteral("one per change"), QStringLiteral("one digest a minute")});
    commandEdt = new QLineEdit(this);
    commandEdt->setObjectName(QStringLiteral("commandedt"));
    commandEdt->setPlaceholderText(QStringLiteral("full path of a program; gets host, state, time"));

    auto *grid = new QGridLayout(this);
    int row = 0;
    // Adds one caption, field and unit at the current row and moves `row` on, so the order of the
    // calls below is the order on the page.
    const auto line = [&](const QString &before, QWidget *field, const QString &after) {
        grid->addWidget(new QLabel(before, this), row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(new QLabel(after, this), row, 2);
        ++row;
    };
    line(QStringLiteral("Down after"), downAfter, QStringLiteral("unanswered requests in a row"));
    line(QStringLiteral("Up again after"), upAfter, QStringLiteral("replies in a row"));
    line(QStringLiteral("Flapping within"), holdSeconds, QStringLiteral("s is reported once"));
    line(QStringLiteral("Degraded above"), degradedMs, QStringLiteral("ms round trip"));
    line(QStringLiteral("Degraded from"), degradedLoss, QStringLiteral("% of the last 10 requests lost"));
    grid->addWidget(new QLabel(QStringLiteral("On a change:"), this), row, 0);
    grid->addWidget(notifyChb, row++, 1, 1, 2);
    grid->addWidget(soundChb, row++, 1, 1, 2);
    grid->addWidget(mailChb, row, 1);
    grid->addWidget(mailMode, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Run command"), this), row, 0);
    grid->addWidget(commandEdt, row++, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    // `row` is now one past the last used row; that empty row takes all spare height and keeps the
    // controls together at the top.
    grid->setRowStretch(row, 1);
    connect(mailChb, &QCheckBox::toggled, mailMode, &QWidget::setEnabled);
    show(current());
}

void AlertsPage::show(const AlertSettings &settings) {
    downAfter->setValue(settings.rules.downAfter);
    upAfter->setValue(settings.rules.upAfter);
    // The rule is kept in milliseconds but shown in whole seconds: 30500 appears as 30, and
    // settings() reads it back as 30000. setValue also pulls a number outside the box's range to
    // the nearest bound.
    holdSeconds->setValue(static_cast<int>(settings.rules.holdMs / 1000));
    degradedMs->setValue(static_cast<int>(settings.rules.degradedAboveMs));
    degradedLoss->setValue(settings.rules.degradedLossPercent);
    notifyChb->setChecked(settings.choices.notify);
    soundChb->setChecked(settings.choices.sound);
    mailChb->setChecked(settings.choices.mail);
    mailMode->setCurrentIndex(settings.choices.mailMode == MailMode::digest ? 1 : 0);
    // Set here as well, since `toggled` is not emitted when the box already had this state.
    mailMode->setEnabled(settings.choices.mail);
    commandEdt->setText(QString::fromLocal8Bit(settings.choices.command.c_str()));
}

AlertSettings AlertsPage::settings() const {
    AlertSettings settings;
    settings.rules.downAfter = downAfter->value();
    settings.rules.upAfter = upAfter->value();
    settings.rules.holdMs = std::int64_t{holdSeconds->value()} * 1000;
    settings.rules.degradedAboveMs = degradedMs->value();
    settings.rules.degradedLossPercent = degradedLoss->value();
    settings.choices.notify = notifyChb->isChecked();
    settings.choices.sound = soundChb->isChecked();
    settings.choices.mail = mailChb->isChecked();
    settings.choices.mailMode = mailMode->currentIndex() == 1 ? MailMode::digest : MailMode::eachChange;
    settings.choices.command = commandEdt->text().trimmed().toLocal8Bit().toStdString();
    return settings;
}

QString AlertsPage::apply() {
    AlertSettings chosen = settings();
    const std::string problem = checkAlertSettings(chosen);
    if (!problem.empty())
        return QString::fromLocal8Bit(problem.c_str());
    const std::string path = settingsPath();
    try {
        // The existing file is loaded first and only changed by writeAlertSettings, so that its
        // other content is carried into the save. When load gives nothing, the save starts from an
        // empty file object.
        std::optional<IniFile> file = IniFile::load(path);
        IniFile ini = file ? std::move(*file) : IniFile{};
        writeAlertSettings(ini, chosen);
        ini.save(path);
    } catch (const std::exception &error) {
        return QStringLiteral("The settings could not be saved: ") + QString::fromLocal8Bit(error.what());
    }
    // Reached only after the save went through. The memory is updated before the listener runs, so
    // a listener that calls currentAlertSettings() already gets the new values.
    current() = chosen;
    if (listener())
        listener()(chosen);
    return {};
}
