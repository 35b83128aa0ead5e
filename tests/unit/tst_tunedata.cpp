#include "core/tunedata.h"

#include <QtTest>

namespace {
void setFreq(TuneData& d, int i, qint64 hz) {
    const qint64 units = hz / 50;
    const int at = TuneData::kFreqFirst + 3 * i;
    d.bytTuneWork[at] = uint8_t(units & 0xFF);
    d.bytTuneWork[at + 1] = uint8_t((units >> 8) & 0xFF);
    d.bytTuneWork[at + 2] = uint8_t((units >> 16) & 0xFF);
}
} // namespace

class TestTuneData : public QObject {
    Q_OBJECT
private slots:
    void checksum_data();
    void checksum();
    void checksumUsesDefaultImageOnly();
    void blankSerial_data();
    void blankSerial();
    void frequency_data();
    void frequency();
    void txLimits_data();
    void txLimits();
};

void TestTuneData::checksum_data() {
    QTest::addColumn<QByteArray>("block"); // bytes 40..145, shorter blocks are zero-filled
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("all zero") << QByteArray() << 0x00 << 0x00;
    QTest::newRow("FF at 41 only") << QByteArray::fromHex("00FF") << 0x00 << 0xFF;
    QTest::newRow("53 words of FFFF wrap") << QByteArray(106, '\xFF') << 0xCB << 0xFF;
    QTest::newRow("little-endian words") << QByteArray::fromHex("3412") << 0x34 << 0x12;
}

void TestTuneData::checksum() {
    QFETCH(QByteArray, block);
    QFETCH(int, low);
    QFETCH(int, high);
    TuneData d;
    for (int j = 0; j < block.size(); ++j)
        d.bytTuneDef[40 + j] = uint8_t(block[j]);
    d.bytTuneDef[146] = d.bytTuneDef[147] = 0x77; // never part of the sum
    d.subTuneSumSet();
    QCOMPARE(int(d.bytTuneDef[146]), low);
    QCOMPARE(int(d.bytTuneDef[147]), high);
    QCOMPARE(int(d.bytTuneWork[146]), low);
    QCOMPARE(int(d.bytTuneWork[147]), high);
}

void TestTuneData::checksumUsesDefaultImageOnly() {
    TuneData d;
    d.bytTuneWork.fill(0x55); // uncommitted edits do not count
    d.bytTuneDef[40] = 1;
    d.bytTuneDef[145] = 1;                    // last byte of the block, high byte of the last word
    d.bytTuneDef[39] = d.bytTuneDef[146] = 9; // outside the block
    d.subTuneSumSet();
    QCOMPARE(int(d.bytTuneDef[146]), 1);
    QCOMPARE(int(d.bytTuneDef[147]), 1);
    QCOMPARE(int(d.bytTuneWork[40]), 0x55);
}

void TestTuneData::blankSerial_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("blank");
    QTest::newRow("spaces") << QByteArray(10, ' ') << true;
    QTest::newRow("zeros") << QByteArray(10, '\0') << true;
    QTest::newRow("FF") << QByteArray(10, '\xFF') << true;
    QTest::newRow("mix") << QByteArray::fromHex("2000FF2020FF000020FF") << true;
    QTest::newRow("one digit") << QByteArray::fromHex("20202020202020202031") << false;
    QTest::newRow("real") << QByteArray("7AB1234567") << false;
}

void TestTuneData::blankSerial() {
    QFETCH(QByteArray, serial);
    QFETCH(bool, blank);
    QCOMPARE(TuneData::serialBlank(reinterpret_cast<const uint8_t*>(serial.constData())), blank);
}

void TestTuneData::frequency_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("hz");
    QTest::addColumn<QString>("caption");
    QTest::newRow("400 MHz") << QByteArray::fromHex("00127A") << qint64(400000000) << "400.0000MHz";
    QTest::newRow("410 MHz") << QByteArray::fromHex("401F7D") << qint64(410000000) << "410.0000MHz";
    QTest::newRow("12.5 kHz step")
        << QByteArray::fromHex("FA127A") << qint64(400012500) << "400.0125MHz";
    QTest::newRow("50 Hz rounds") << QByteArray::fromHex("01127A") << qint64(400000050)
                                  << "400.0001MHz";
    QTest::newRow("erased") << QByteArray::fromHex("000000") << qint64(0) << "0.0000MHz";
    QTest::newRow("all FF") << QByteArray::fromHex("FFFFFF") << qint64(838860750) << "838.8608MHz";
}

void TestTuneData::frequency() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, hz);
    QFETCH(QString, caption);
    TuneData d;
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 3; ++b)
            d.bytTuneWork[TuneData::kFreqFirst + 3 * i + b] = uint8_t(stored[b]);
    d.computeTestFrequencies();
    QCOMPARE(d.curTestFreq[2], hz);
    QCOMPARE(d.strTestFreq[3], caption);
}

void TestTuneData::txLimits_data() {
    QTest::addColumn<QList<int>>("points"); // W(141), W(142), W(143), W(144)
    QTest::addColumn<QList<qint64>>("freqs");
    QTest::addColumn<QList<int>>("expected");
    const QList<qint64> design{400000000, 410000000, 430000000, 450000000};
    QTest::newRow("falling with frequency")
        << QList<int>{100, 60, 80, 40} << design << QList<int>{100, 96, 88, 80, 60, 56, 48, 40};
    QTest::newRow("rising rounds down")
        << QList<int>{80, 0, 101, 3} << design << QList<int>{80, 84, 92, 101, 0, 0, 1, 3};
    QTest::newRow("equal first and fourth frequency")
        << QList<int>{100, 60, 80, 40} << QList<qint64>{400000000, 400000000, 400000000, 400000000}
        << QList<int>{100, 100, 100, 80, 60, 60, 60, 40};
    QTest::newRow("erased EEPROM") << QList<int>{255, 255, 255, 255} << QList<qint64>{0, 0, 0, 0}
                                   << QList<int>{255, 255, 255, 255, 255, 255, 255, 255};
    QTest::newRow("outside the span is kept in a byte")
        << QList<int>{255, 0, 0, 255} << QList<qint64>{400000000, 500000000, 300000000, 450000000}
        << QList<int>{255, 0, 255, 0, 0, 255, 0, 255};
}

void TestTuneData::txLimits() {
    QFETCH(QList<int>, points);
    QFETCH(QList<qint64>, freqs);
    QFETCH(QList<int>, expected);
    TuneData d;
    for (int k = 0; k < 4; ++k) {
        d.bytTuneWork[141 + k] = uint8_t(points[k]);
        setFreq(d, k, freqs[k]);
    }
    d.computeTestFrequencies();
    d.computeTxLimits();
    QList<int> got;
    for (int k = 0; k < 8; ++k)
        got.append(d.bytTXLimit[k]);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestTuneData)
#include "tst_tunedata.moc"
