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
    return QFileDialog::getSaveFileName(owner, QString(), QString(), QStringLiteral("Text file (*.txt)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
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

void reportWriteFailure(QWidget *owner, const QString &path, const QString &reason) {
    QString title = QGuiApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QStringLiteral("Tarnvik");
    QString text = QStringLiteral("Cannot create file \"%1\".").arg(path);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    showNotice(owner, title, text);
}
