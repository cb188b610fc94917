/*
 * Settles the start and end of an export in seconds since 1970, through a modal dialog or an
 * installed hook. Both ways begin with the same proposal and end with the same check, so true
 * means that the span is not empty.
 */
#include "shell/historyspan.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>

namespace {

HistorySpanHook &hook() {
    static HistorySpanHook installed;
    return installed;
}

} // namespace

void setHistorySpanHook(HistorySpanHook installed) {
    hook() = std::move(installed);
}

bool askHistorySpan(QWidget *owner, std::int64_t nowS, std::int64_t &fromS, std::int64_t &toS) {
    // One day is 86400 seconds: with nowS at 1000000 the start is 913600. Both outputs are written
    // before anything is asked, so a cancelled dialog leaves the proposal in them.
    fromS = nowS - 86400;
    toS = nowS;
    if (hook())
        return hook()(fromS, toS) && fromS < toS;
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("historyspan"));
    dialog.setWindowTitle(QStringLiteral("Export history"));
    auto *form = new QFormLayout(&dialog);
    auto *from = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(fromS), &dialog);
    auto *to = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(toS), &dialog);
    for (QDateTimeEdit *edit : {from, to}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
    }
    from->setObjectName(QStringLiteral("historyfrom"));
    to->setObjectName(QStringLiteral("historyto"));
    form->addRow(QStringLiteral("&From"), from);
    form->addRow(QStringLiteral("&To"), to);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The end never before the start.
    QObject::connect(from, &QDateTimeEdit::dateTimeChanged, to,
                     [to](const QDateTime &start) { to->setMinimumDateTime(start.addSecs(60)); });
    // The signal comes only with a change, so the first limit is set by hand. A start of 10:00
    // allows 10:01 as the earliest end, and an earlier end is moved up to it.
    to->setMinimumDateTime(from->dateTime().addSecs(60));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    fromS = from->dateTime().toSecsSinceEpoch();
    toS = to->dateTime().toSecsSinceEpoch();
    return fromS < toS;
}
