#include "link/frames.h"

namespace frames {

namespace {
int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QString hexAddress(int address) {
    return hexByte(address & 0xFF) + hexByte((address >> 8) & 0xFF);
}
} // namespace

QString hexByte(int value) {
    return QString::number(value & 0xFF, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

std::optional<QByteArray> toBytes(const QString& text) {
    if (text.isEmpty() || text.size() % 2 != 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype k = 0; k < text.size(); k += 2) {
        const int hi = hexDigit(text[k]);
        const int lo = hexDigit(text[k + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

QString toText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString funcCheckSum(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("00"); // no bytes sum to 0
    const auto bytes = toBytes(text);
    if (!bytes)
        return {};
    unsigned sum = 0;
    for (char b : *bytes)
        sum = (sum + uint8_t(b)) % 256;
    return hexByte((256 - sum) % 256);
}

QString funcImageHex(const uint8_t* bytes, int size, int start, int count) {
    if (!bytes || start < 0 || count < 0 || start + count > size)
        return {};
    QString out;
    out.reserve(count * 2);
    for (int i = start; i < start + count; ++i)
        out += hexByte(bytes[i]);
    return out;
}

QString funcImageHex(const QByteArray& bytes, int start, int count) {
    return funcImageHex(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()),
                        start, count);
}

bool answerChecksumOk(const QByteArray& answer) {
    if (answer.size() < 2)
        return false;
    unsigned sum = 0;
    for (char b : answer)
        sum += uint8_t(b);
    return sum % 256 == 0;
}

QString complete(const QString& body) {
    const QString cs = funcCheckSum(body);
    return cs.isEmpty() ? QString() : body + cs;
}

QString enterTuning() {
    return complete(QStringLiteral("2B00"));
}
QString exitTuning() {
    return complete(QStringLiteral("2D00"));
}
QString radioType() {
    return complete(QStringLiteral("F100"));
}

QString setting71(int first, int second) {
    return complete(QStringLiteral("7102") + hexByte(first) + hexByte(second));
}

QString readEeprom(int address, int count) {
    return complete(QStringLiteral("5203") + hexAddress(address) + hexByte(count));
}

QString writeEeprom(int address, const QByteArray& data) {
    return complete(QStringLiteral("57") + hexByte(int(data.size()) + 2) + hexAddress(address) +
                    toText(data));
}

QString channel(int channel, int band) {
    return complete(QStringLiteral("3D02") + hexByte(channel) + hexByte(band));
}

QString transmit(int channel, int power) {
    return complete(QStringLiteral("3B04") + hexByte(channel) + hexByte(power) +
                    QStringLiteral("0001"));
}

QString monitor(bool on) {
    return complete(on ? QStringLiteral("4B00") : QStringLiteral("4D00"));
}

QString softpot(int opcode, int number, int value) {
    return complete(hexByte(opcode) + QStringLiteral("02") + hexByte(number) + hexByte(value));
}

} // namespace frames
