/*
 * Gives the entry dialogs a shared fixed-size, small-font frame and one handling of Escape and
 * Enter for their event filters.
 */
#include "shell/entrydialog.h"

#include <QApplication>
#include <QKeyEvent>

EntryDialog::EntryDialog(QWidget *parent, const QString &name, const QString &title, QSize size)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(name);
    setWindowTitle(title);
    QFont small = QApplication::font();
    small.setPixelSize(11);
    setFont(small);
    setFixedSize(size);
}

bool EntryDialog::takeDialogKey(QKeyEvent *event, const std::function<void()> &confirm) {
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (confirm)
            confirm();
        else
            focusNextChild();
        // True makes the calling event filter swallow the key, so QDialog does not also click a
        // default button.
        return true;
    default:
        return false;
    }
}
