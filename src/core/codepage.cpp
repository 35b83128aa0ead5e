#include "core/codepage.h"

namespace cp1252 {

namespace {

// Characters of bytes 0x80..0x9F; the unassigned ones keep their own value.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QChar toChar(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kHigh[byte - 0x80]);
    return QChar(char16_t(byte));
}

std::optional<uint8_t> toByte(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return uint8_t(u);
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == u)
            return uint8_t(0x80 + k);
    return std::nullopt;
}

QString decode(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char b : bytes)
        text.append(toChar(uint8_t(b)));
    return text;
}

std::optional<QByteArray> encode(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const auto b = toByte(c);
        if (!b) {
            wipe(bytes);
            return std::nullopt;
        }
        bytes.append(char(*b));
    }
    return bytes;
}

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

} // namespace cp1252
