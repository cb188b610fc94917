#pragma once

// Byte strings of files (address files, logs) shown as text and turned back into the same
// bytes. In a UTF-8 locale, each byte that is not part of valid UTF-8 is held as the lone
// surrogate U+DC00 + byte, which no valid text contains, so that a load and a save give back
// every byte; in other locales the local 8-bit encoding round-trips by itself.

#include <QString>

#include <string>

namespace bytetext {

inline bool localeIsUtf8() {
    // The local 8-bit encoding reads a two-byte UTF-8 sequence as one character only when it is UTF-8.
    static const bool utf8 = QString::fromLocal8Bit("\xc3\xa9") == QString(QChar(0xE9));
    return utf8;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there does not begin one.
inline std::size_t utf8Sequence(const std::string &bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte: no overlong forms or surrogates
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

inline QString toText(const std::string &bytes) {
    if (!localeIsUtf8())
        return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = utf8Sequence(bytes, at);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[at])));
            ++at;
        } else {
            text += QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(length));
            at += length;
        }
    }
    return text;
}

inline std::string toBytes(const QString &text) {
    if (!localeIsUtf8())
        return text.toLocal8Bit().toStdString();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes += QStringView(text).mid(runStart, end - runStart).toUtf8().toStdString();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        const bool escaped =
            unit >= 0xDC80 && unit <= 0xDCFF && (i == 0 || !QChar::isHighSurrogate(text.at(i - 1).unicode()));
        if (!escaped)
            continue;
        flush(i);
        bytes += static_cast<char>(unit - 0xDC00);
        runStart = i + 1;
    }
    flush(text.size());
    return bytes;
}

} // namespace bytetext

// The names the windows use for the two directions.
inline QString textOf(const std::string &bytes) {
    return bytetext::toText(bytes);
}
inline std::string bytesOf(const QString &text) {
    return bytetext::toBytes(text);
}
