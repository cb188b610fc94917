#pragma once

// The main window's ways out to the desktop (file dialogs, the browser, the route tracer, the
// desktop's file association and auto start, global hot keys), each behind a
// hook so that window tests can answer or record it instead of the real thing.

#include "engine/u_header.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QUrl;
class QWidget;

namespace platform {
class HotKeys;
}

enum class FileDialogKind { Save, Open };

// Receives (kind, filter, last name) and returns the chosen name, empty for cancel.
using FileDialogHook = std::function<QString(FileDialogKind kind, const QString &filter, const QString &lastName)>;

// Shows the standard save or open dialog owned by `owner` with `filter` (Qt's form, for example
// "Spl file (*.txt)"), starting at `lastName`; no default extension, no overwrite prompt.
// Returns the chosen name, or an empty text when the user cancels; `chosenFilter`, when given,
// receives the filter the user chose (left as it is when a hook answers).
QString askFileName(QWidget *owner, FileDialogKind kind, const QString &filter, const QString &lastName,
                    QString *chosenFilter = nullptr);
void setFileDialogHook(FileDialogHook hook);

// Opens a document or web page in the desktop's default program; false when that fails.
bool openDocument(const QUrl &url);
void setOpenDocumentHook(std::function<bool(const QUrl &)> hook);

// Starts the route tracer for `entry` in a window of its own; false when it cannot start.
bool startTrace(const std::string &entry);
void setTraceHook(std::function<bool(const std::string &)> hook);

// The desktop's ".spl" association and the auto-start entry (platform/desktopintegration.h).
struct DesktopHooks {
    std::function<bool(const std::string &programPath)> registerfiletype;
    std::function<bool()> autostartExists;
    std::function<bool(bool on, const std::string &programPath)> setAutostart;
};
DesktopHooks &desktopHooks(); // the platform's functions unless a test replaced them
void resetDesktopHooks();

// The global hot keys of the display the program runs on, or a test's own implementation.
std::unique_ptr<platform::HotKeys> createHotKeys();
void setHotKeysFactory(std::function<std::unique_ptr<platform::HotKeys>()> factory);
