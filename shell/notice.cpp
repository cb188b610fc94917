/*
 * Hands a notice to one program-wide hook if it is set, and otherwise shows a box that blocks the
 * caller until it is closed.
 */
#include "shell/notice.h"

#include <QMessageBox>

namespace {

NoticeHook &noticeHook() {
    static NoticeHook hook;
    return hook;
}

} // namespace

void showNotice(QWidget *owner, const QString &title, const QString &text) {
    if (const auto &hook = noticeHook()) {
        hook(title, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    box.exec();
}

void setNoticeHook(NoticeHook hook) {
    noticeHook() = std::move(hook);
}
