#pragma once

// Modal "OK" message boxes of the program, with a hook so that tests can answer them.

#include <QString>

#include <functional>

class QWidget;

// Receives (title, text) of a message instead of a box being shown.
using NoticeHook = std::function<void(const QString &title, const QString &text)>;

// Shows a modal message box owned by `owner` with `text`, `title` and an OK button, or hands
// title and text to the hook when one is set.
void showNotice(QWidget *owner, const QString &title, const QString &text);

// Sets the hook; an empty hook brings the message boxes back.
void setNoticeHook(NoticeHook hook);
