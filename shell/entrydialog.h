#pragma once

// What the list's small entry dialogs share: a title bar without buttons, the 11-pixel font
// their fixed layout was drawn for, and the keys of their fields.

#include <QDialog>

#include <functional>

class QKeyEvent;

class EntryDialog : public QDialog {
    Q_OBJECT

public:
    EntryDialog(QWidget *parent, const QString &name, const QString &title, QSize size);

protected:
    // Escape closes; Enter runs `confirm` (the dialog's "Add"), or moves on in tab order when
    // there is none (a field before the last). True when the key was taken.
    bool takeDialogKey(QKeyEvent *event, const std::function<void()> &confirm = {});
};
