#include "core/eepromfile.h"

namespace eepromfile {

namespace {
QList<Segment> segments(bool small, Segment first) {
    QList<Segment> out{first, {kGapLast + 1, kBlockSize - kGapLast - 1}};
    for (int k = 1; k < blockCount(small); ++k)
        out.append({k * kBlockSize, kBlockSize});
    return out;
}

/// Letters, digits and '-' as they are; anything else, a blank run inside
/// the text, becomes '_'. Leading and trailing blanks are dropped.
QString safeText(const QByteArray& bytes) {
    QString out;
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        const bool keep =
            (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-';
        out.append(keep ? QChar(QLatin1Char(c)) : QChar(u'_'));
    }
    while (out.startsWith(u'_'))
        out.remove(0, 1);
    while (out.endsWith(u'_'))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}
} // namespace

QList<Segment> readSegments(bool small) {
    return segments(small, {0, kGapFirst});
}

QList<Segment> writeSegments(bool small) {
    return segments(small, {kModelFirst, kGapFirst - kModelFirst});
}

QByteArray encode(const QByteArray& eeprom, bool small) {
    if (eeprom.size() < eepromSize(small))
        return {};
    QByteArray out;
    out.reserve(fileSize(small));
    out.append(char(sizeMarker(small)));
    for (const Segment& s : readSegments(small))
        for (int a = s.address; a < s.address + s.count; ++a)
            out.append(char(~uint8_t(eeprom[a])));
    return out;
}

Check check(const QByteArray& file, bool small) {
    if (file.isEmpty() || uint8_t(file[0]) != sizeMarker(small))
        return Check::SizeMismatch;
    if (file.size() < fileSize(small))
        return Check::TooShort;
    return Check::Ok;
}

QByteArray decode(const QByteArray& file, bool small) {
    if (check(file, small) != Check::Ok)
        return {};
    QByteArray eeprom(eepromSize(small), '\0');
    int offset = 1;
    for (const Segment& s : readSegments(small))
        for (int a = s.address; a < s.address + s.count; ++a)
            eeprom[a] = char(~uint8_t(file[offset++]));
    return eeprom;
}

QString progressText(int done, int total) {
    if (total <= 0)
        return QStringLiteral("0%");
    // Whole numbers only: 1 of 32 is 3.125 -> "3", 1 of 64 is 1.5625 -> "2".
    const int percent = (200 * done + total) / (2 * total);
    return QString::number(percent) + QLatin1Char('%');
}

QString backupFileName(const QByteArray& eeprom, const QDateTime& when) {
    const QString model = safeText(eeprom.mid(kModelFirst, kModelLength));
    const QString serial = safeText(eeprom.mid(kSerialFirst, kSerialLength));
    return QStringLiteral("%1_%2_%3.eep")
        .arg(model, serial, when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

} // namespace eepromfile
