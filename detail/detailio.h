#pragma once

// What the detail windows ask of the desktop: a file name to save to, a web page opened in
// the browser, the folder of the periodic logs, and a box for a failed write. Each can be
// replaced for tests.

#include "shell/bytetext.h"

#include <QString>

class QWidget;

// Runs a save dialog with the filters "Text file" (*.txt) and "CSV file" (*.csv) and no
// default extension, and returns the chosen name; empty when cancelled. A name chosen under
// the CSV filter ends in ".csv", which asks for CSV. An existing file is not confirmed: the
// callers refuse it themselves. It goes through the shell's file dialog, so the same hook
// answers it in tests (shell/shellhooks.h); web addresses open through openDocument there.
QString askSaveFileName(QWidget *owner);

// The folder that periodic detail logs are written to, unless set: the program's folder for a
// portable copy (its settings file is the one beside it), else $XDG_DATA_HOME/tarnvik/logs
// (~/.local/share/tarnvik/logs), made when missing.
QString detailLogFolder();
// An empty folder brings back that choice.
void setDetailLogFolder(const QString &folder);

// Reports a file that could not be written, in a modal box over `owner`, with the system's
// reason when one is given.
void reportWriteFailure(QWidget *owner, const QString &path, const QString &reason = {});
