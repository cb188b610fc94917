#pragma once

// The "Alerts" page of the settings dialog: when a host counts as down, up again, degraded or
// flapping, and what a change of its state raises.

#include "engine/alertsettings.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class AlertsPage : public QWidget {
    Q_OBJECT

public:
    explicit AlertsPage(QWidget *parent = nullptr);

    // Shows `settings` in the controls.
    void show(const AlertSettings &settings);
    // The settings as the controls hold them, numbers within their bounds.
    AlertSettings settings() const;
    // Checks the page and, when it can be used, saves it to the settings file and makes it the
    // program's settings. Empty on success; otherwise the sentence to show (nothing is saved).
    QString apply();

    QSpinBox *downAfter;
    QSpinBox *upAfter;
    QSpinBox *holdSeconds;
    QSpinBox *degradedMs;
    QSpinBox *degradedLoss; // the loss rule, in percent; 0 is off
    QCheckBox *notifyChb;
    QCheckBox *soundChb;
    QCheckBox *mailChb;
    QComboBox *mailMode;
    QLineEdit *commandEdt;
};

// The program's alert settings: read from the settings file at start, replaced by the page's OK.
const AlertSettings &currentAlertSettings();
// Reads the settings file's Alerts section into currentAlertSettings(); a file that cannot be
// read leaves the defaults.
void loadAlertSettings();
// Called with the new settings after every successful OK of the page (the main window's alerts).
void setAlertSettingsListener(std::function<void(const AlertSettings &)> listener);
