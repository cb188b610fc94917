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

bool EntryDialog::takeDialogKey(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextChild();
        return true;
    default:
        return false;
    }
}
