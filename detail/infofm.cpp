#include "detail/infofm.h"

#include <QFontMetrics>

#include "detail/detailfm.h"
#include "detail/detailio.h"
#include "engine/packetdump.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/notice.h"
#include "shell/objectnames.h"
#include "shell/shellhooks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include <cerrno>
#include <cstring>

// Set by the constructor and never cleared by hand: a QPointer turns null by itself when the
// dialog is destroyed.
QPointer<Tinfoform> infoform;

// ---------------------------------------------------------------- Tinfo

std::shared_ptr<Tinfo> Tinfo::create(std::shared_ptr<InfoLink> link, UiThread ui) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<Tinfo>(new Tinfo(std::move(link), std::move(ui)));
}

void Tinfo::execute() {
    while (!m_gate.stopped()) {
        try {
            handOff([this] { m_link->form->copyLast(icmpBytes, fields); });
            handOff([this] {
                m_link->form->showPacket(icmpBytes, fields);
                m_passes.fetch_add(1);
            });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            tlog::caught(tlog::Category::detail, "the packet could not be shown");
            // The display keeps what it showed until the next pass.
        }
        if (!m_gate.sleepFor(5000))
            return;
    }
}

// ---------------------------------------------------------------- the window

namespace {

QLabel *addLabel(QWidget *parent, const char *name, int top) {
    auto *label = placed(new QLabel(parent), name, 16, top, 401, 21);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

// The field lines are sized for a narrow font; with a wider one the text would be cut at the
// label's fixed width, so the font shrinks until the line fits (the tip holds it whole).
void fitLine(QLabel *label) {
    QFont font = label->font();
    // Starts from full size each time, so a line that was shrunk for a long text grows back when a
    // shorter one follows.
    font.setPixelSize(13);
    // Goes down one pixel at a time and stops at 9 even if the text is still too wide; the rest
    // can then be read in the tip.
    while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width())
        font.setPixelSize(font.pixelSize() - 1);
    label->setFont(font);
    label->setToolTip(label->text());
}

} // namespace

Tinfoform::Tinfoform(QWidget *owner, UiThread ui, QWidget *centreOver)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_ui(std::move(ui)),
      m_centreOver(centreOver), m_link(std::make_shared<InfoLink>()) {
    setObjectName(QStringLiteral("infoform"));
    setWindowTitle(QStringLiteral("Detail Info....."));
    QFont small = QApplication::font();
    small.setPixelSize(11);
    setFont(small);
    buildWindow();
    if (m_centreOver) {
        const QRect over = m_centreOver->frameGeometry();
        // buildWindow has already fixed the size at 432 by 315, so the corner lies 216 left of and
        // 157 above the centre of the other window.
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    // Must come before FormCreate: windowOpen reads this pointer, and the worker started there
    // would otherwise find its window closed.
    m_link->form = this;
    infoform = this;
    FormCreate();
}

// Covers a dialog that is deleted without having been closed. The worker may outlive it, but holds
// the link by shared pointer and finds a null form there.
Tinfoform::~Tinfoform() {
    stopThread();
}

void Tinfoform::buildWindow() {
    setFixedSize(432, 315);

    GroupBox1 = placed(new QGroupBox(QStringLiteral("Accept data"), this), "GroupBox1", 0, 0, 432, 145);
    // Aligned to the top of the box and taller than it, so the box cuts the dump off.
    Memo1 = placed(new QPlainTextEdit(GroupBox1), "Memo1", 2, 15, 428, 201);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette colours = Memo1->palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::ButtonText));
    colours.setColor(QPalette::Text, QColor(0, 255, 0));
    Memo1->setPalette(colours);
    QFont memoFont = Memo1->font();
    memoFont.setPixelSize(13);
    Memo1->setFont(memoFont);
    Memo1->setPlainText(QString()); // one empty line

    GroupBox2 = placed(new QGroupBox(QStringLiteral("Transfer info"), this), "GroupBox2", 0, 145, 432, 115);
    Label1 = addLabel(GroupBox2, "Label1", 16);
    Label2 = addLabel(GroupBox2, "Label2", 40);
    Label3 = addLabel(GroupBox2, "Label3", 64);
    Label4 = addLabel(GroupBox2, "Label4", 88);

    Label5 = placed(new QLabel(QStringLiteral("Other ICMP info:  ") + QString::fromLatin1(icmpStandardAddress), this),
                    "Label5", 0, 264, 425, 23);
    Label5->setCursor(Qt::PointingHandCursor);
    QFont linkFont = Label5->font();
    linkFont.setPixelSize(13);
    linkFont.setItalic(true);
    Label5->setFont(linkFont);
    QPalette linkColours = Label5->palette();
    linkColours.setColor(QPalette::WindowText, Qt::blue);
    Label5->setPalette(linkColours);
    // A QLabel has no clicked signal, so its mouse events are caught in eventFilter.
    Label5->installEventFilter(this);

    Button1 = placed(new QPushButton(QStringLiteral("Save log"), this), "Button1", 104, 295, 97, 17);
    // Buttons in a QDialog are auto-default, and Enter would otherwise press one of them.
    Button1->setAutoDefault(false);
    closebtn = placed(new QPushButton(QStringLiteral("Close"), this), "closebtn", 205, 295, 97, 17);
    closebtn->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &Tinfoform::Button1Click);
    connect(closebtn, &QPushButton::clicked, this, &Tinfoform::closebtnClick);
}

void Tinfoform::FormCreate() {
    try {
        auto thread = Tinfo::create(m_link, m_ui);
        thread->start();
        m_infoThread = std::move(thread);
    } catch (...) {
        tlog::caught(tlog::Category::detail, "the packet window's thread could not start");
        // Without its thread the window shows nothing; it still closes as usual.
    }
}

// Clears the form before stopping, so no later step finds the window open. It does not wait for
// the thread, and it may run several times for one window, as closing and destruction both call
// it.
void Tinfoform::stopThread() {
    m_link->form = nullptr;
    if (m_infoThread)
        m_infoThread->stop();
}

void Tinfoform::closebtnClick() {
    stopThread();
    // Calls done and not reject, because reject is overridden to call this method and the two
    // would recurse without end.
    done(QDialog::Rejected);
}

void Tinfoform::reject() {
    closebtnClick();
}

void Tinfoform::closeEvent(QCloseEvent *event) {
    stopThread();
    QDialog::closeEvent(event);
}

bool Tinfoform::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Label5 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Label5Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Tinfoform::Label5Click() {
    openDocument(QUrl(QString::fromLatin1(icmpStandardAddress)));
}

// Runs on the user-interface thread, where the detail window can be read without a lock. The
// outputs are cleared first, so without a detail window the display gets zeros and empty fields.
void Tinfoform::copyLast(std::array<unsigned char, receive_buffer> &icmpBytes, Tdecordbuf &fields) const {
    icmpBytes.fill(0);
    fields = Tdecordbuf{};
    const Tdetailform *form = detailform.data();
    if (!form)
        return;
    // The ICMP message follows the IPv4 header, or the 40-byte IPv6 header laid in front of an
    // ICMPv6 message.
    const std::size_t header = (form->lastpacket[0] >> 4) == 6 ? 40 : 20;
    // The first byte decides how much is skipped: 0x45 shifted right by four gives 4 and skips 20
    // bytes, 0x60 gives 6 and skips 40. Bytes beyond the copied part stay zero from the fill
    // above.
    std::copy(form->lastpacket.begin() + static_cast<std::ptrdiff_t>(header), form->lastpacket.end(),
              icmpBytes.begin());
    fields = form->lastdecode;
}

void Tinfoform::showPacket(const std::array<unsigned char, receive_buffer> &icmpBytes, const Tdecordbuf &fields) {
    // Rebuilt whole, so the memo always holds exactly the six lines.
    QStringList lines;
    for (const std::string &line : packetDumpLines(icmpBytes.data(), icmpBytes.size()))
        lines.append(textOf(line));
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    try {
        const InfoLabelTexts texts = infoLabelTexts(fields);
        Label1->setText(textOf(texts.Label1));
        Label2->setText(textOf(texts.Label2));
        Label3->setText(textOf(texts.Label3));
        Label4->setText(textOf(texts.Label4));
    } catch (...) {
        tlog::caught(tlog::Category::detail, "the packet's labels could not be made");
        Label1->setText(textOf(loadErrorText(static_cast<unsigned long>(static_cast<unsigned>(errno)))));
    }
    for (QLabel *label : {Label1, Label2, Label3, Label4})
        fitLine(label);
}

// An empty memo yields one empty line, not an empty list.
QStringList Tinfoform::memoLines() const {
    return Memo1->toPlainText().split(QLatin1Char('\n'));
}

void Tinfoform::Button1Click() {
    const QString name = askSaveFileName(this);
    // A cancelled dialog and a name that already exists both end here without a message; an
    // existing file is left untouched.
    if (name.isEmpty() || QFileInfo::exists(name))
        return;
    std::vector<std::string> lines;
    // Read after the name has been chosen, so the log holds the dump as it stands now, not as it
    // stood when the button was pressed.
    for (const QString &line : memoLines())
        lines.push_back(line.toLocal8Bit().toStdString());
    // Through the atomic writer: the dump is complete, or no file is left at all.
    if (const platform::FileResult written =
            platform::replaceFile(QFile::encodeName(name).toStdString(), platform::crlfLines(lines));
        !written) {
        reportWriteFailure(this, name, QString::fromLocal8Bit(written.reason));
        return;
    }
    showNotice(this, QStringLiteral("Notice"), QStringLiteral("Log is successfully archived!"));
}
