#pragma once

// What the list's small entry dialogs share: a title bar without buttons, the 11-pixel font
// their fixed layout was drawn for, and the keys of their fields.

#include <QDialog>

class QKeyEvent;

class EntryDialog : public QDialog {
    Q_OBJECT

public:
    EntryDialog(QWidget *parent, const QString &name, const QString &title, QSize size);

protected:
    // Escape closes; Enter moves on in tab order instead of pressing a default button. True
    // when the key was taken.
    bool takeDialogKey(QKeyEvent *event);
};
