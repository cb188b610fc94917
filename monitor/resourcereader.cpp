/*
 * Loads a compiled-in Qt resource whole into an ImageData; a resource that cannot be opened gives
 * an empty one.
 */
#include "monitor/resourcereader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

ImageData readResource(std::string_view name) {
    QFile file(QStringLiteral(":/") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return ImageData(bytes.begin(), bytes.end());
}
