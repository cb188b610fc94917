#include "monitor/mainfm.h"

// The window's input routing: the events of its own window, the interval field and the list,
// turned into the window's named steps; the interval field's key filter; where the list's
// menu opens from the keyboard.

#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>
#include <QWindow>

bool Tmainform::eventFilter(QObject *watched, QEvent *event) {
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Expose && windowHandle()->isExposed())
            FormPaint();
        return false;
    }
    if (watched == Edit2) {
        if (event->type() == QEvent::KeyPress)
            return Edit2KeyPress(static_cast<QKeyEvent *>(event));
        if (event->type() == QEvent::FocusOut)
            Edit2Exit();
        return false;
    }
    if (watched == ListV1) {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
            // Enter does what a double click does: the selected row's details.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && held == Qt::NoModifier) {
                ListV1DblClick();
                return true;
            }
            // The menu key and Shift+F10 open the list's menu, as the right button does.
            if ((key->key() == Qt::Key_Menu && held == Qt::NoModifier) ||
                (key->key() == Qt::Key_F10 && held == Qt::ShiftModifier)) {
                ListV1KeyMenu();
                return true;
            }
        } else if (event->type() == QEvent::ContextMenu &&
                   static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
            ListV1KeyMenu();
            return true;
        }
        return false;
    }
    if (watched == ListV1->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton) {
                ListV1MouseDown(mouse->button(), mouse->globalPosition().toPoint());
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton)
                ListV1DblClick();
        }
        return false;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool Tmainform::intervalKeyConsumed(QKeyEvent *event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter moves on to the next control in tab order, which ends the editing (Edit2Exit).
        QWidget *next = Edit2->nextInFocusChain();
        while (next && next != Edit2 &&
               !((next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && next->isEnabled() && next->isVisibleTo(this)))
            next = next->nextInFocusChain();
        if (next && next != Edit2)
            next->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (key == Qt::Key_Backspace)
        return false;
    const QString text = event->text();
    if (text.size() == 1 && text.front() >= QLatin1Char('0') && text.front() <= QLatin1Char('9'))
        return false;
    // Keys that type no character (arrows, Home, Delete, Tab) are not filtered: they edit or
    // leave the field.
    if (text.isEmpty() || key == Qt::Key_Delete || key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return false;
    return true;
}

std::optional<QPoint> Tmainform::keyMenuPoint() const {
    // Below the current row, or at the list's top left when it has none; a menu already open
    // stays where it is.
    if (pmselected->isVisible() || pmnone->isVisible())
        return std::nullopt;
    QPoint at(0, 0);
    if (const QModelIndex row = ListV1->currentIndex(); row.isValid()) {
        const QRect box = ListV1->visualRect(row.siblingAtColumn(0));
        if (box.isValid())
            at = box.bottomLeft();
    }
    return ListV1->viewport()->mapToGlobal(at);
}
