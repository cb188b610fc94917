#pragma once

// Widgets and menu entries carry object names by which the windows' own code and the tests find
// them; these make or place one and name it in one step.

#include <QAction>
#include <QMenu>
#include <QString>

template <typename Object> Object *named(Object *object, const char *name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// `widget` named and put at a fixed place in its parent.
template <typename Widget> Widget *placed(Widget *widget, const char *name, int left, int top, int width, int height) {
    named(widget, name)->setGeometry(left, top, width, height);
    return widget;
}

inline QAction *addNamed(QMenu *menu, const char *name, const QString &text) {
    return named(menu->addAction(text), name);
}

inline QAction *addNamedSeparator(QMenu *menu, const char *name) {
    return named(menu->addSeparator(), name);
}
