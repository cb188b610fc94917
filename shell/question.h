#pragma once

// Modal Yes/No questions of the program, with a hook so that tests can answer them.

#include <QString>

#include <functional>

class QWidget;

// Receives (title, text) of a question instead of a box being shown; returns the answer.
using QuestionHook = std::function<bool(const QString &title, const QString &text)>;

// Asks `text` in a modal box owned by `owner` with Yes and No buttons, No the default (Escape
// and closing the box answer No); true for Yes. With a hook set, the hook answers.
bool askYesNo(QWidget *owner, const QString &title, const QString &text);

// Sets the hook; an empty hook brings the boxes back.
void setQuestionHook(QuestionHook hook);
