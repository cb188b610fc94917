#include "detail/detailio.h"

#include "settings/settingsfile.h"
#include "shell/notice.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace {

SaveFileNameHook &saveFileNameHook() {
    static SaveFileNameHook hook;
    return hook;
}

WebAddressHook &webAddressHook() {
    static WebAddressHook hook;
    return hook;
}

QString &logFolder() {
    static QString folder;
    return folder;
}

} // namespace

QString askSaveFileName(QWidget *owner) {
    if (const auto &hook = saveFileNameHook())
        return hook(owner);
    // A name chosen under the CSV filter gets its suffix here, so that the caller sees the format.
    QString filter;
    const QString csv = QStringLiteral("CSV file (*.csv)");
    QString name =
        QFileDialog::getSaveFileName(owner, QString(), QString(), QStringLiteral("Text file (*.txt);;") + csv, &filter,
                                     QFileDialog::DontConfirmOverwrite);
    if (!name.isEmpty() && filter == csv && !name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        name += QStringLiteral(".csv");
    return name;
}

void setSaveFileNameHook(SaveFileNameHook hook) {
    saveFileNameHook() = std::move(hook);
}

void openWebAddress(const QUrl &url) {
    if (const auto &hook = webAddressHook()) {
        hook(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void setWebAddressHook(WebAddressHook hook) {
    webAddressHook() = std::move(hook);
}

QString detailLogFolder() {
    if (!logFolder().isEmpty())
        return logFolder();
    // A portable copy, one that keeps its settings beside itself, writes its logs there too;
    // any other copy writes nothing beside itself.
    const QString program = QCoreApplication::applicationDirPath();
    if (QFileInfo(QString::fromLocal8Bit(settingspath().c_str())).absolutePath() == program)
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
