#pragma once

// What the detail windows ask of the desktop: a file name to save to, a web page opened in
// the browser, the folder of the periodic logs, and a box for a failed write. Each can be
// replaced for tests.

#include <QString>

#include <functional>
#include <string>

class QUrl;
class QWidget;

// Byte strings as the engine keeps them, shown through the local 8-bit encoding.
inline QString textOf(const std::string &bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
inline std::string bytesOf(const QString &text) {
    return text.toLocal8Bit().toStdString();
}

// Runs a save dialog with the one filter "Text file" (*.txt) and no default extension, and
// returns the chosen name; empty when cancelled. An existing file is not confirmed: the
// callers refuse it themselves.
// The name for a log, from the save dialog: a name ending in ".csv" asks for CSV.
QString askSaveFileName(QWidget *owner);
using SaveFileNameHook = std::function<QString(QWidget *owner)>;
// Answers the save dialog instead of showing it; an empty hook brings the dialog back.
void setSaveFileNameHook(SaveFileNameHook hook);

// Opens a web address with the desktop's default action (the browser).
void openWebAddress(const QUrl &url);
using WebAddressHook = std::function<void(const QUrl &url)>;
void setWebAddressHook(WebAddressHook hook);

// The folder that periodic detail logs are written to, unless set: the program's folder for a
// portable copy (its settings file is the one beside it), else $XDG_DATA_HOME/tarnvik/logs
// (~/.local/share/tarnvik/logs), made when missing.
QString detailLogFolder();
// An empty folder brings back that choice.
void setDetailLogFolder(const QString &folder);

// Reports a file that could not be written, in a modal box over `owner`, with the system's
// reason when one is given.
void reportWriteFailure(QWidget *owner, const QString &path, const QString &reason = {});
