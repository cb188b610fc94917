#pragma once

// The modal dialog that adds a run of IPv4 addresses: a network prefix followed by a range of
// host numbers.

#include "shell/entrydialog.h"

#include <string>

class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class Taddmorefm : public EntryDialog {
    Q_OBJECT

public:
    explicit Taddmorefm(QWidget *parent);

    // The network part taken from the last start field, up to and including its last "."; kept
    // for the whole run of the program, across dialogs. Empty at start.
    static std::string ipprefix();
    static void setIpprefix(const std::string &prefix);

signals:
    // One row of the group; emitted for every row in ascending order when "Add" succeeds, before
    // the dialog closes with QDialog::Accepted.
    void entryAdded(const QString &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool fieldKeyPress(QKeyEvent *event, bool lastField);
    void Edit2Enter();
    void refuseIpv6();
    void Button1Click();
    void Button2Click();

    QGroupBox *m_groupBox1;
    QLabel *m_label1;
    QLineEdit *m_edit1;
    QLabel *m_label2;
    QLineEdit *m_edit2;
    QPushButton *m_button1;
    bool m_ipv6Told = false; // an IPv6 notice is on its way
    QPushButton *m_button2;
};
