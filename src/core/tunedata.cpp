#include "core/tunedata.h"

#include <algorithm>
#include <cmath>

uint16_t TuneData::tuneSum(const Image& image) {
    unsigned sum = 0;
    for (int i = kBlockFirst; i < kBlockLast; i += 2)
        sum = (sum + image[i] + 256u * image[i + 1]) % 65536u;
    return uint16_t(sum);
}

void TuneData::subTuneSumSet() {
    const uint16_t sum = tuneSum(bytTuneDef);
    bytTuneDef[kChecksumLow] = bytTuneWork[kChecksumLow] = uint8_t(sum & 0xFF);
    bytTuneDef[kChecksumHigh] = bytTuneWork[kChecksumHigh] = uint8_t(sum >> 8);
}

qint64 TuneData::funcFreqRead(int index) const {
    if (index < 0 || index + 2 >= kImageSize)
        return 0;
    const qint64 value =
        bytTuneWork[index] + 256 * bytTuneWork[index + 1] + 65536 * qint64(bytTuneWork[index + 2]);
    return 50 * value;
}

QString TuneData::frequencyCaption(qint64 hz) {
    // Exact decimal formatting: hz is a whole number, so MHz has at most six decimals;
    // the caption shows four, rounded half up (400000050 Hz shows 400.0001MHz).
    const qint64 tenthousandths = (hz + 50) / 100; // units of 100 Hz
    return QStringLiteral("%1.%2MHz")
        .arg(tenthousandths / 10000)
        .arg(tenthousandths % 10000, 4, 10, QLatin1Char('0'));
}

void TuneData::computeTestFrequencies() {
    for (int i = 0; i < 4; ++i) {
        curTestFreq[i] = funcFreqRead(kFreqFirst + 3 * i);
        strTestFreq[i] = frequencyCaption(curTestFreq[i]);
    }
}

namespace {
// Straight line between the value at the first and at the fourth test
// frequency, evaluated at f; rounded towards minus infinity and kept in a byte.
uint8_t interpolate(int atFirst, int atFourth, qint64 f, qint64 f0, qint64 f3) {
    if (f0 == f3)
        return uint8_t(atFirst); // no line through one point: take the first frequency's limit
    const double v =
        atFourth + std::floor(double((atFirst - atFourth) * (f - f3)) / double(f0 - f3));
    return uint8_t(std::clamp(v, 0.0, 255.0));
}
} // namespace

void TuneData::computeTxLimits() {
    const auto& w = bytTuneWork;
    const qint64 f0 = curTestFreq[0], f1 = curTestFreq[1], f2 = curTestFreq[2], f3 = curTestFreq[3];
    bytTXLimit.fill(0);
    // Entries 0..3: the upper limit at the four test frequencies; 4..7 the lower one.
    const int upperFirst = w[kTxUpperAtFirst], upperFourth = w[kTxUpperAtFourth];
    const int lowerFirst = w[kTxLowerAtFirst], lowerFourth = w[kTxLowerAtFourth];
    bytTXLimit[0] = uint8_t(upperFirst);
    bytTXLimit[1] = interpolate(upperFirst, upperFourth, f1, f0, f3);
    bytTXLimit[2] = interpolate(upperFirst, upperFourth, f2, f0, f3);
    bytTXLimit[3] = uint8_t(upperFourth);
    bytTXLimit[4] = uint8_t(lowerFirst);
    bytTXLimit[5] = interpolate(lowerFirst, lowerFourth, f1, f0, f3);
    bytTXLimit[6] = interpolate(lowerFirst, lowerFourth, f2, f0, f3);
    bytTXLimit[7] = uint8_t(lowerFourth);
}

QString TuneData::startRefusal(const QByteArray& eeprom) {
    if (eeprom.size() <= kVersionByte)
        return QStringLiteral("it holds no tuning procedure version byte (EEPROM 0x%1)")
            .arg(kVersionByte, 2, 16, QLatin1Char('0'));
    const uint8_t version = uint8_t(eeprom[kVersionByte]);
    if (!versionAccepted(version))
        return QStringLiteral("its tuning procedure version byte (EEPROM 0x%1) is 0x%2, without "
                              "bit 6 (0x40)")
            .arg(kVersionByte, 2, 16, QLatin1Char('0'))
            .arg(QStringLiteral("%1").arg(version, 2, 16, QLatin1Char('0')).toUpper());
    return {};
}

bool TuneData::serialBlank(const uint8_t* serial, int length) {
    return std::all_of(serial, serial + length,
                       [](uint8_t b) { return b == 0x00 || b == 0x20 || b == 0xFF; });
}
