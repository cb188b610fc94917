/*
 * Gets a yes or no from one program-wide hook or, without it, from a blocking box.
 */
#include "shell/question.h"

#include <QMessageBox>

namespace {

QuestionHook &questionHook() {
    static QuestionHook hook;
    return hook;
}

} // namespace

bool askYesNo(QWidget *owner, const QString &title, const QString &text) {
    if (const auto &hook = questionHook())
        return hook(title, text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    // Enter pressed unread thus declines, for example the replacing of a file in saveAddressLog().
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void setQuestionHook(QuestionHook hook) {
    questionHook() = std::move(hook);
}
