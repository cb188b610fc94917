#include "detail/detailio.h"

#include "engine/settingsfile.h"
#include "shell/notice.h"
#include "shell/shellhooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString &logFolder() {
    static QString folder;
    return folder;
}

} // namespace

QString askSaveFileName(QWidget *owner) {
    // A name chosen under the CSV filter gets its suffix here, so that the caller sees the format.
    const QString csv = QStringLiteral("CSV file (*.csv)");
    QString filter;
    QString name =
        askFileName(owner, FileDialogKind::Save, QStringLiteral("Text file (*.txt);;") + csv, QString(), &filter);
    if (!name.isEmpty() && filter == csv && !name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        name += QStringLiteral(".csv");
    return name;
}

QString detailLogFolder() {
    if (!logFolder().isEmpty())
        return logFolder();
    // A portable copy, one that keeps its settings beside itself, writes its logs there too;
    // any other copy writes nothing beside itself.
    const QString program = QCoreApplication::applicationDirPath();
    if (QFileInfo(QString::fromLocal8Bit(settingsPath().c_str())).absolutePath() == program)
        return program;
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/tarnvik/logs");
    QDir().mkpath(folder);
    return folder;
}

void setDetailLogFolder(const QString &folder) {
    logFolder() = folder;
}

void reportWriteFailure(QWidget *owner, const QString &path, const QString &reason) {
    QString title = QGuiApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QStringLiteral("Tarnvik");
    QString text = QStringLiteral("Cannot create file \"%1\".").arg(path);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    showNotice(owner, title, text);
}
