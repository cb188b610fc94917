#include "detail/detailio.h"

#include "shell/notice.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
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
    return logFolder().isEmpty() ? QCoreApplication::applicationDirPath() : logFolder();
}

void setDetailLogFolder(const QString &folder) {
    logFolder() = folder;
}

void reportWriteFailure(QWidget *owner, const QString &path) {
    QString title = QGuiApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QStringLiteral("Tarnvik");
    showNotice(owner, title, QStringLiteral("Cannot create file \"%1\".").arg(path));
}
