#include "shell/aboutfm.h"

#include "platform/file.h"
#include "shell/datafiles.h"
#include "shell/objectnames.h"

#include <QBitmap>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

Taboutform::Taboutform(QWidget *owner, const QString &folder) : QDialog(owner) {
    setObjectName(QStringLiteral("aboutform"));
    setWindowTitle(QStringLiteral("About"));
    // A fixed border with a title bar and no buttons on it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(394, 372);

    Image1 = placed(new QLabel(this), "Image1", 24, 8, 41, 41);
    Label1 = placed(new QLabel(QStringLiteral("Tarnvik 2.1.2"), this), "Label1", 72, 32, 209, 17);
    QFont bigger = Label1->font();
    bigger.setPixelSize(13);
    Label1->setFont(bigger);
    Memo1 = placed(new QPlainTextEdit(this), "Memo1", 16, 64, 361, 297);
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines wrap at the box's edge rather than hide behind a scroll bar.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setPlainText(productText());
    Button1 = placed(new QPushButton(QStringLiteral("OK"), this), "Button1", 280, 32, 97, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::close);

    FormCreate(folder);
}

QString Taboutform::productText() {
    return QStringList{
        QStringLiteral("1. >>Product Information<<"),
        QString(),
        QStringLiteral("Product Name:\t\tTarnvik"),
        QStringLiteral("Product Version:        2.1.2"),
        QStringLiteral("Release Date:\t\t27/06/2006"),
        QStringLiteral("Target OS:\t\tWindows 98/ME/2000/NT/XP"),
        QString(),
        QString(),
        QStringLiteral("2. >>Company Information<<"),
        QString(),
        QStringLiteral("The Tarnvik project"),
        QStringLiteral("https://tarnvik.example.org/"),
    }
        .join(QLatin1Char('\n'));
}

void Taboutform::FormCreate(const QString &folder) {
    // A page of text; a file larger than 1 MiB is no text for this box.
    const platform::ReadResult read = platform::readWholeFile(
        QFile::encodeName(dataFilePath(folder, QStringLiteral("About.txt"))).toStdString(), std::size_t{1} << 20);
    if (read.status == platform::ReadStatus::ok) {
        const QString text = QString::fromLocal8Bit(read.content.data(), static_cast<qsizetype>(read.content.size()));
        if (!text.isEmpty()) {
            abouttext = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            // A line break at the end does not start another line.
            if (abouttext.last().isEmpty())
                abouttext.removeLast();
        }
    }
    QImage picture(QStringLiteral(":/T1BMP"));
    if (picture.isNull()) {
        Image1->hide();
        return;
    }
    // Drawn transparently: the ground colour, that of the bottom-left pixel, is left out.
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setMask(QBitmap::fromImage(picture.createMaskFromColor(picture.pixel(0, picture.height() - 1))));
    Image1->setPixmap(pixmap);
}

void Taboutform::FormPaint() {
    if (abouttext.isEmpty())
        return;
    const QString text = abouttext.join(QLatin1Char('\n'));
    if (Memo1->toPlainText() != text)
        Memo1->setPlainText(text);
}

void Taboutform::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    FormPaint();
}
