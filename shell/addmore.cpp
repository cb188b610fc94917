#include "shell/addmore.h"

#include "engine/addressfile.h"
#include "shell/notice.h"
#include "shell/objectnames.h"

#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <functional>
#include <utility>

namespace {

std::string &storedPrefix() {
    static std::string prefix;
    return prefix;
}

bool isAllowed(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
}

// Keeps only digits and "." in a field, whatever way the text arrives (typing, pasting, dropping).
class DigitsAndDots : public QValidator {
public:
    using QValidator::QValidator;
    // Called when an IPv6 address (a ':') was refused.
    std::function<void()> ipv6Refused;

    State validate(QString &input, int &pos) const override {
        if (input.contains(QLatin1Char(':')) && ipv6Refused)
            ipv6Refused();
        QString kept;
        kept.reserve(input.size());
        int keptBeforeCursor = 0;
        for (int i = 0; i < input.size(); ++i) {
            if (!isAllowed(input[i]))
                continue;
            kept += input[i];
            if (i < pos)
                ++keptBeforeCursor;
        }
        input = kept;
        pos = keptBeforeCursor;
        return Acceptable;
    }
};

// A line edit that reports when it has taken the focus, after its own focus handling (which
// selects the whole text when the focus came by Tab).
class FocusReportingEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void(Qt::FocusReason)> focusTaken;

protected:
    void focusInEvent(QFocusEvent *event) override {
        QLineEdit::focusInEvent(event);
        if (focusTaken)
            focusTaken(event->reason());
    }
};

} // namespace

std::string Taddmorefm::ipprefix() {
    return storedPrefix();
}

void Taddmorefm::setIpprefix(const std::string &prefix) {
    storedPrefix() = prefix;
}

Taddmorefm::Taddmorefm(QWidget *parent)
    : EntryDialog(parent, QStringLiteral("addmorefm"), QStringLiteral("Add a group"), QSize(366, 219)),
      m_groupBox1(new QGroupBox(QStringLiteral("Add a group IP between"), this)),
      m_label1(new QLabel(QStringLiteral("StartIP:"), m_groupBox1)), m_edit1(new QLineEdit(m_groupBox1)),
      m_label2(new QLabel(QStringLiteral("EndIP:"), m_groupBox1)), m_edit2(new FocusReportingEdit(m_groupBox1)),
      m_button1(new QPushButton(QStringLiteral("Add"), this)),
      m_button2(new QPushButton(QStringLiteral("Cancel"), this)) {
    placed(m_groupBox1, "GroupBox1", 8, 8, 345, 161);
    placed(m_label1, "Label1", 4, 36, 49, 13);
    placed(m_edit1, "Edit1", 48, 32, 281, 21);
    placed(m_label2, "Label2", 8, 88, 49, 13);
    placed(m_edit2, "Edit2", 48, 82, 281, 21);
    placed(m_button1, "Button1", 56, 184, 89, 25);
    placed(m_button2, "Button2", 168, 184, 89, 25);

    setTabOrder(m_edit1, m_edit2);
    setTabOrder(m_edit2, m_button1);
    setTabOrder(m_button1, m_button2);
    m_edit1->setFocus();

    for (QLineEdit *field : {m_edit1, m_edit2}) {
        auto *validator = new DigitsAndDots(field);
        validator->ipv6Refused = [this] { refuseIpv6(); };
        field->setValidator(validator);
        field->installEventFilter(this);
    }
    static_cast<FocusReportingEdit *>(m_edit2)->focusTaken = [this](Qt::FocusReason reason) {
        // Coming back to the window or out of a menu is no entering of the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            Edit2Enter();
    };

    connect(m_button1, &QPushButton::clicked, this, &Taddmorefm::Button1Click);
    connect(m_button2, &QPushButton::clicked, this, &Taddmorefm::Button2Click);
}

bool Taddmorefm::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == m_edit1 || watched == m_edit2) && event->type() == QEvent::KeyPress)
        return fieldKeyPress(static_cast<QKeyEvent *>(event), watched == m_edit2);
    return QDialog::eventFilter(watched, event);
}

// Keys in either field: Escape closes; Enter moves from the start field on to the end field
// (which then takes the start's network part) and in the end field adds the group, as "Add"
// does; typed characters other than digits and "." are dropped. Editing and navigation keys and
// shortcuts pass.
bool Taddmorefm::fieldKeyPress(QKeyEvent *event, bool lastField) {
    if (takeDialogKey(event, lastField ? std::function<void()>([this] { Button1Click(); }) : nullptr))
        return true;
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    if (text.contains(QLatin1Char(':')))
        refuseIpv6();
    for (const QChar c : text)
        if (c.isPrint() && !isAllowed(c))
            return true;
    return false;
}

// Groups are ranges of IPv4 addresses: an IPv6 address typed or pasted is told so, once the
// field has done with the text.
void Taddmorefm::refuseIpv6() {
    if (m_ipv6Told)
        return;
    m_ipv6Told = true;
    QTimer::singleShot(0, this, [this] {
        showNotice(this, QStringLiteral("Notice"),
                   QStringLiteral("Groups of addresses are IPv4 only; add an IPv6 address with \"Add an address\"."));
        m_ipv6Told = false;
    });
}

// The end field takes the start field's network part, in place of its selection.
void Taddmorefm::Edit2Enter() {
    const auto prefix = ipPrefixOf(m_edit1->text().toLocal8Bit().toStdString());
    if (!prefix)
        return;
    setIpprefix(*prefix);
    m_edit2->insert(QString::fromLocal8Bit(*prefix));
}

void Taddmorefm::Button1Click() {
    bool ok = false;
    const auto rows = expandGroup(ipprefix(), m_edit1->text().toLocal8Bit().toStdString(),
                                  m_edit2->text().toLocal8Bit().toStdString(), ok);
    if (!ok) {
        showNotice(this, QStringLiteral("Notice"), QStringLiteral("Unknown IP address "));
        return;
    }
    for (const auto &row : rows)
        emit entryAdded(QString::fromLocal8Bit(row));
    accept();
}

void Taddmorefm::Button2Click() {
    reject();
}
