#include "settings/alertspage.h"

#include "settings/inifile.h"
#include "settings/settingsfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <exception>
#include <optional>

namespace {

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

const AlertSettings &currentAlertSettings() {
    return current();
}

void loadAlertSettings() {
    try {
        if (const std::optional<IniFile> file = IniFile::load(settingspath()))
            current() = readAlertSettings(*file);
    } catch (const std::exception &) {
        // An unreadable file leaves the defaults; the settings loader reports the file itself.
    }
}

void setAlertSettingsListener(std::function<void(const AlertSettings &)> call) {
    listener() = std::move(call);
}

AlertsPage::AlertsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AlertsPage"));
    downafter = spinBox("downafter", minimumRun, maximumRun, this);
    upafter = spinBox("upafter", minimumRun, maximumRun, this);
    holdseconds = spinBox("holdseconds", 0, maximumHoldSeconds, this);
    degradedms = spinBox("degradedms", 0, maximumDegradedMs, this);
    degradedms->setSpecialValueText(QStringLiteral("off"));
    notifychb = new QCheckBox(QStringLiteral("Desktop notification"), this);
    notifychb->setObjectName(QStringLiteral("notifychb"));
    soundchb = new QCheckBox(QStringLiteral("Sound"), this);
    soundchb->setObjectName(QStringLiteral("soundchb"));
    mailchb = new QCheckBox(QStringLiteral("Mail"), this);
    mailchb->setObjectName(QStringLiteral("mailchb"));
    mailmode = new QComboBox(this);
    mailmode->setObjectName(QStringLiteral("mailmode"));
    mailmode->addItems({QStringLiteral("one per change"), QStringLiteral("one digest a minute")});
    commandedt = new QLineEdit(this);
    commandedt->setObjectName(QStringLiteral("commandedt"));
    commandedt->setPlaceholderText(QStringLiteral("full path of a program; gets host, state, time"));

    auto *grid = new QGridLayout(this);
    int row = 0;
    const auto line = [&](const QString &before, QWidget *field, const QString &after) {
        grid->addWidget(new QLabel(before, this), row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(new QLabel(after, this), row, 2);
        ++row;
    };
    line(QStringLiteral("Down after"), downafter, QStringLiteral("unanswered requests in a row"));
    line(QStringLiteral("Up again after"), upafter, QStringLiteral("replies in a row"));
    line(QStringLiteral("Flapping within"), holdseconds, QStringLiteral("s is reported once"));
    line(QStringLiteral("Degraded above"), degradedms, QStringLiteral("ms round trip"));
    grid->addWidget(new QLabel(QStringLiteral("On a change:"), this), row, 0);
    grid->addWidget(notifychb, row++, 1, 1, 2);
    grid->addWidget(soundchb, row++, 1, 1, 2);
    grid->addWidget(mailchb, row, 1);
    grid->addWidget(mailmode, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Run command"), this), row, 0);
    grid->addWidget(commandedt, row++, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(row, 1);
    connect(mailchb, &QCheckBox::toggled, mailmode, &QWidget::setEnabled);
    show(current());
}

void AlertsPage::show(const AlertSettings &settings) {
    downafter->setValue(settings.rules.downAfter);
    upafter->setValue(settings.rules.upAfter);
    holdseconds->setValue(static_cast<int>(settings.rules.holdMs / 1000));
    degradedms->setValue(static_cast<int>(settings.rules.degradedAboveMs));
    notifychb->setChecked(settings.choices.notify);
    soundchb->setChecked(settings.choices.sound);
    mailchb->setChecked(settings.choices.mail);
    mailmode->setCurrentIndex(settings.choices.mailMode == MailMode::digest ? 1 : 0);
    mailmode->setEnabled(settings.choices.mail);
    commandedt->setText(QString::fromLocal8Bit(settings.choices.command.c_str()));
}

AlertSettings AlertsPage::settings() const {
    AlertSettings settings;
    settings.rules.downAfter = downafter->value();
    settings.rules.upAfter = upafter->value();
    settings.rules.holdMs = std::int64_t{holdseconds->value()} * 1000;
    settings.rules.degradedAboveMs = degradedms->value();
    settings.choices.notify = notifychb->isChecked();
    settings.choices.sound = soundchb->isChecked();
    settings.choices.mail = mailchb->isChecked();
    settings.choices.mailMode = mailmode->currentIndex() == 1 ? MailMode::digest : MailMode::eachChange;
    settings.choices.command = commandedt->text().trimmed().toLocal8Bit().toStdString();
    return settings;
}

QString AlertsPage::apply() {
    AlertSettings chosen = settings();
    const std::string problem = checkAlertSettings(chosen);
    if (!problem.empty())
        return QString::fromLocal8Bit(problem.c_str());
    const std::string path = settingspath();
    try {
        std::optional<IniFile> file = IniFile::load(path);
        IniFile ini = file ? std::move(*file) : IniFile{};
        writeAlertSettings(ini, chosen);
        ini.save(path);
    } catch (const std::exception &error) {
        return QStringLiteral("The settings could not be saved: ") + QString::fromLocal8Bit(error.what());
    }
    current() = chosen;
    if (listener())
        listener()(chosen);
    return {};
}
