#include "shell/addone.h"

#include "engine/global_unit.h"
#include "shell/notice.h"
#include "shell/objectnames.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

namespace {

// How often "Add" tries to resolve when the resolution fails with an unexpected error.
constexpr int resolveAttempts = 2;

} // namespace

Taddonefm::Taddonefm(QWidget *parent)
    : EntryDialog(parent, QStringLiteral("addonefm"), QStringLiteral("Add an address"), QSize(288, 136)),
      m_panel1(new QFrame(this)), m_label1(new QLabel(QStringLiteral("Add IP address, domain or URL"), m_panel1)),
      m_edit1(new QLineEdit(m_panel1)), m_button1(new QPushButton(QStringLiteral("Add"), this)),
      m_button2(new QPushButton(QStringLiteral("Cancel"), this)) {
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setFrameShape(QFrame::StyledPanel);
    m_panel1->setGeometry(0, 0, 288, 89);
    placed(m_label1, "Label1", 16, 16, 177, 13);
    placed(m_edit1, "Edit1", 8, 48, 269, 21);
    placed(m_button1, "Button1", 32, 96, 81, 25);
    placed(m_button2, "Button2", 152, 96, 81, 25);

    setTabOrder(m_edit1, m_button1);
    setTabOrder(m_button1, m_button2);
    m_edit1->setFocus();
    m_edit1->installEventFilter(this);

    connect(m_button1, &QPushButton::clicked, this, &Taddonefm::Button1Click);
    connect(m_button2, &QPushButton::clicked, this, &Taddonefm::Button2Click);
}

bool Taddonefm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_edit1 && event->type() == QEvent::KeyPress)
        return Edit1KeyPress(static_cast<QKeyEvent *>(event));
    return QDialog::eventFilter(watched, event);
}

// Escape closes; Enter adds the entry, as "Add" does. Every other key reaches the field.
bool Taddonefm::Edit1KeyPress(QKeyEvent *event) {
    return takeDialogKey(event, [this] { Button1Click(); });
}

void Taddonefm::Button1Click() {
    const QString entry = m_edit1->text();
    const std::string bytes = entry.toLocal8Bit().toStdString();
    // An empty entry has nothing to resolve; it is refused like an unknown one. An unexpected
    // error in the resolution is tried again; when every attempt fails the entry counts as unknown.
    bool known = false;
    for (int attempt = 0; !bytes.empty() && attempt < resolveAttempts; ++attempt) {
        try {
            tipdata record;
            resolveip(bytes, record);
            known = record.status != -1;
            break;
        } catch (const std::exception &) {
        }
    }
    if (!known) {
        showNotice(this, QStringLiteral("Notice"), QStringLiteral("Nonexistent address"));
        return;
    }
    emit entryAdded(entry);
    accept();
}

void Taddonefm::Button2Click() {
    reject();
}
