#pragma once

// The modal dialog that adds one entry (an IPv4 address, a host name or a web address).

#include "shell/entrydialog.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class Taddonefm : public EntryDialog {
    Q_OBJECT

public:
    explicit Taddonefm(QWidget *parent);

signals:
    // The entry exactly as typed; emitted once, when "Add" accepts it, just before the dialog
    // closes with QDialog::Accepted.
    void entryAdded(const QString &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Edit1KeyPress(QKeyEvent *event);
    void Button1Click();
    void Button2Click();

    QFrame *m_panel1;
    QLabel *m_label1;
    QLineEdit *m_edit1;
    QPushButton *m_button1;
    QPushButton *m_button2;
};
