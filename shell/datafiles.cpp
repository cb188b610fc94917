/*
 * Finds a shipped file by looking at the disk on each call; a copy beside the program hides an
 * installed one.
 */
#include "shell/datafiles.h"

#include <QFileInfo>
#include <QStandardPaths>

QString dataFilePath(const QString &folder, const QString &name) {
    const QString beside = folder + name;
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("tarnvik/") + name);
    return installed.isEmpty() ? beside : installed;
}
