/*
 * Passes each request to a hook if one is set and otherwise to Qt or the platform code. The hooks
 * are function-local statics, shared by the whole program and made at first use, so a setter may
 * be called at any point of the start-up. The desktop functions work differently: their table
 * begins filled with the platform's functions, and callers use or change its entries directly.
 */
#include "shell/shellhooks.h"

#include "platform/desktopintegration.h"
#include "platform/hotkeys.h"
#include "platform/tracer.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace {

FileDialogHook &fileDialogHook() {
    static FileDialogHook hook;
    return hook;
}

std::function<bool(const QUrl &)> &openDocumentHook() {
    static std::function<bool(const QUrl &)> hook;
    return hook;
}

std::function<bool(const std::string &)> &traceHook() {
    static std::function<bool(const std::string &)> hook;
    return hook;
}

std::function<std::unique_ptr<platform::HotKeys>()> &hotKeysFactory() {
    static std::function<std::unique_ptr<platform::HotKeys>()> factory;
    return factory;
}

// The entries are matched by position, so their order must be that of the fields of DesktopHooks.
DesktopHooks platformDesktop() {
    return DesktopHooks{
        [](const std::string &path) { return platform::registerfiletype(path); },
        [] { return platform::autostartExists(); },
        [](bool on, const std::string &path) { return platform::setAutostart(on, path); },
    };
}

} // namespace

QString askFileName(QWidget *owner, FileDialogKind kind, const QString &filter, const QString &lastName,
                    QString *chosenFilter) {
    if (const auto &hook = fileDialogHook())
        return hook(kind, filter, lastName);
    // The dialog would test the name as typed, before a caller adds an ending to it.
    // saveAddressLog() therefore asks about replacing by itself, once the final name is known.
    const QFileDialog::Options options = QFileDialog::DontConfirmOverwrite;
    return kind == FileDialogKind::Save
               ? QFileDialog::getSaveFileName(owner, QString(), lastName, filter, chosenFilter, options)
               : QFileDialog::getOpenFileName(owner, QString(), lastName, filter, chosenFilter, options);
}

void setFileDialogHook(FileDialogHook hook) {
    fileDialogHook() = std::move(hook);
}

bool openDocument(const QUrl &url) {
    if (const auto &hook = openDocumentHook())
        return hook(url);
    return QDesktopServices::openUrl(url);
}

void setOpenDocumentHook(std::function<bool(const QUrl &)> hook) {
    openDocumentHook() = std::move(hook);
}

bool startTrace(const std::string &entry) {
    if (const auto &hook = traceHook())
        return hook(entry);
    return platform::startTracer(entry);
}

void setTraceHook(std::function<bool(const std::string &)> hook) {
    traceHook() = std::move(hook);
}

// A reference to the one shared table: an entry assigned through it stays until
// resetDesktopHooks().
DesktopHooks &desktopHooks() {
    static DesktopHooks hooks = platformDesktop();
    return hooks;
}

// Assigns into the same object, so references obtained earlier remain valid.
void resetDesktopHooks() {
    desktopHooks() = platformDesktop();
}

// The caller owns the result. A factory may return null, which KeyCommands::grab() takes as no
// grab.
std::unique_ptr<platform::HotKeys> createHotKeys() {
    if (const auto &factory = hotKeysFactory())
        return factory();
    return platform::createHotKeys();
}

void setHotKeysFactory(std::function<std::unique_ptr<platform::HotKeys>()> factory) {
    hotKeysFactory() = std::move(factory);
}
