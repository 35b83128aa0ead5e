// The tuning file and EEPROM file layouts, the pieces of a whole-EEPROM
// transfer, the progress text and the backup file names.

#include "link/frames.h"
#include "core/eepromfile.h"
#include "core/tunefile.h"

#include <QtTest>

namespace {

/// A working image whose every byte differs from its index's neighbours.
TuneData::Image distinctImage() {
    TuneData::Image image{};
    for (int i = 0; i < TuneData::kImageSize; ++i)
        image[i] = uint8_t(i * 3 + 1);
    return image;
}

/// An EEPROM image whose byte at address a is a function of a only.
QByteArray distinctEeprom(bool small) {
    QByteArray e(eepromfile::eepromSize(small), '\0');
    for (int a = 0; a < e.size(); ++a)
        e[a] = char((a * 5 + a / 256) & 0xFF);
    return e;
}

} // namespace

class TestFileFormats : public QObject {
    Q_OBJECT
private slots:
    void tuneFileLayout_data();
    void tuneFileLayout();
    void tuneFileLeavesOutTheGapAndTail();
    void tuneFileRoundTrip();
    void tuneFileAllFFLoadsAsZeros();
    void tuneFileRefusals_data();
    void tuneFileRefusals();
    void eepromFileAsTuneFileFailsModelCheck();

    void eepromGeometry_data();
    void eepromGeometry();
    void eepromFileLayout_data();
    void eepromFileLayout();
    void eepromFileRoundTripSkipsTheGap();
    void eepromFileCheck_data();
    void eepromFileCheck();

    void transferFrames_data();
    void transferFrames();
    void progressText_data();
    void progressText();
    void backupFileName_data();
    void backupFileName();
};

void TestFileFormats::tuneFileLayout_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("index");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("serial start") << 2 << 2;
    QTest::newRow("end of head") << 32 << 32;
    QTest::newRow("after gap") << 33 << 38;
    QTest::newRow("39") << 34 << 39;
    QTest::newRow("block start") << 35 << 40;
    QTest::newRow("block end") << 140 << 145;
    QTest::newRow("checksum low") << 141 << 146;
    QTest::newRow("checksum high") << 142 << 147;
}

void TestFileFormats::tuneFileLayout() {
    QFETCH(int, offset);
    QFETCH(int, index);
    const TuneData::Image image = distinctImage();
    const QByteArray file = tunefile::encode(image);
    QCOMPARE(file.size(), 143);
    QCOMPARE(uint8_t(file[offset]), uint8_t(0xFF - image[index]));
}

void TestFileFormats::tuneFileLeavesOutTheGapAndTail() {
    TuneData::Image image{};
    for (int i : {33, 34, 35, 36, 37, 148, 149, 150})
        image[i] = 0x5A;
    const QByteArray file = tunefile::encode(image);
    QCOMPARE(file, QByteArray(143, '\xFF'));
}

void TestFileFormats::tuneFileRoundTrip() {
    const TuneData::Image saved = distinctImage();
    const QByteArray file = tunefile::encode(saved);
    TuneData::Image work = saved;
    for (int i = 2; i <= 11; ++i)
        work[i] = 0x20;
    for (int i = 40; i <= 147; ++i)
        work[i] = uint8_t(~work[i]);
    work[0] = work[30] = work[33] = work[38] = work[150] = 0x42; // not taken from a file
    const TuneData::Image before = work;
    QCOMPARE(tunefile::load(file, work), tunefile::Load::Loaded);
    for (int i = 0; i < TuneData::kImageSize; ++i) {
        const bool taken = (i >= 2 && i <= 11) || (i >= 40 && i <= 147);
        QCOMPARE(int(work[i]), int(taken ? saved[i] : before[i]));
    }
}

void TestFileFormats::tuneFileAllFFLoadsAsZeros() {
    TuneData::Image work = distinctImage();
    for (int i = 12; i <= 23; ++i)
        work[i] = 0; // the radio's model bytes match the file's
    QCOMPARE(tunefile::load(QByteArray(143, '\xFF'), work), tunefile::Load::Loaded);
    for (int i = 2; i <= 11; ++i)
        QCOMPARE(int(work[i]), 0);
    for (int i = 40; i <= 147; ++i)
        QCOMPARE(int(work[i]), 0);
}

void TestFileFormats::tuneFileRefusals_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    const QByteArray good = tunefile::encode(distinctImage());
    QByteArray otherModel = good;
    otherModel[23] = char(otherModel[23] ^ 0x01);
    QTest::newRow("empty") << QByteArray() << int(tunefile::Load::TooShort);
    QTest::newRow("142 bytes") << good.left(142) << int(tunefile::Load::TooShort);
    QTest::newRow("other model") << otherModel << int(tunefile::Load::ModelMismatch);
    QTest::newRow("longer file, tail ignored")
        << good + QByteArray(20, '\x00') << int(tunefile::Load::Loaded);
}

void TestFileFormats::tuneFileRefusals() {
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    TuneData::Image work = distinctImage();
    for (int i = 40; i <= 147; ++i)
        work[i] = 0x11;
    const TuneData::Image before = work;
    QCOMPARE(int(tunefile::load(file, work)), result);
    if (result != int(tunefile::Load::Loaded))
        QVERIFY(work == before);
    else
        QVERIFY(work == distinctImage());
}

void TestFileFormats::eepromFileAsTuneFileFailsModelCheck() {
    // The marker byte shifts the model bytes by one.
    const QByteArray eeprom = [] {
        QByteArray e(4096, '\0');
        e.replace(0x0C, 12, QByteArray("KV5300U4A01B"));
        return e;
    }();
    TuneData::Image work{};
    for (int i = 0; i < 12; ++i)
        work[12 + i] = uint8_t(eeprom[12 + i]);
    QCOMPARE(tunefile::load(eepromfile::encode(eeprom, false), work),
             tunefile::Load::ModelMismatch);
}

void TestFileFormats::eepromGeometry_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("fileSize");
    QTest::newRow("32 blocks") << true << 32 << 99 << 2044;
    QTest::newRow("64 blocks") << false << 64 << 160 << 4092;
}

void TestFileFormats::eepromGeometry() {
    QFETCH(bool, small);
    QFETCH(int, blocks);
    QFETCH(int, marker);
    QFETCH(int, fileSize);
    QCOMPARE(eepromfile::blockCount(small), blocks);
    QCOMPARE(int(eepromfile::sizeMarker(small)), marker);
    QCOMPARE(eepromfile::fileSize(small), fileSize);
    const QByteArray file = eepromfile::encode(distinctEeprom(small), small);
    QCOMPARE(file.size(), fileSize);
    QCOMPARE(int(uint8_t(file[0])), marker);
    QVERIFY(eepromfile::encode(distinctEeprom(small).left(blocks * 64 - 1), small).isEmpty());
}

void TestFileFormats::eepromFileLayout_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("address");
    QTest::newRow("first") << false << 1 << 0x00;
    QTest::newRow("0x20") << false << 33 << 0x20;
    QTest::newRow("0x26 after gap") << false << 34 << 0x26;
    QTest::newRow("0x3F") << false << 59 << 0x3F;
    QTest::newRow("block 1") << false << 60 << 0x40;
    QTest::newRow("block 4") << false << 60 + 3 * 64 << 0x100;
    QTest::newRow("last byte, 64 blocks") << false << 4091 << 0xFFF;
    QTest::newRow("last byte, 32 blocks") << true << 2043 << 0x7FF;
}

void TestFileFormats::eepromFileLayout() {
    QFETCH(bool, small);
    QFETCH(int, offset);
    QFETCH(int, address);
    const QByteArray eeprom = distinctEeprom(small);
    const QByteArray file = eepromfile::encode(eeprom, small);
    QCOMPARE(uint8_t(file[offset]), uint8_t(~uint8_t(eeprom[address])));
}

void TestFileFormats::eepromFileRoundTripSkipsTheGap() {
    for (bool small : {true, false}) {
        QByteArray eeprom = distinctEeprom(small);
        const QByteArray file = eepromfile::encode(eeprom, small);
        for (int a = 0x21; a <= 0x25; ++a)
            eeprom[a] = 0; // never stored
        QCOMPARE(eepromfile::decode(file, small), eeprom);
        // Bytes past the layout's end are ignored.
        QCOMPARE(eepromfile::decode(file + QByteArray(10, '\x33'), small), eeprom);
    }
}

void TestFileFormats::eepromFileCheck_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("result");
    const QByteArray big = eepromfile::encode(distinctEeprom(false), false);
    const QByteArray little = eepromfile::encode(distinctEeprom(true), true);
    QTest::newRow("empty") << QByteArray() << false << int(eepromfile::Check::SizeMismatch);
    QTest::newRow("160 on small radio") << big << true << int(eepromfile::Check::SizeMismatch);
    QTest::newRow("99 on large radio") << little << false << int(eepromfile::Check::SizeMismatch);
    QTest::newRow("marker only") << big.left(1) << false << int(eepromfile::Check::TooShort);
    QTest::newRow("one byte short") << big.left(4091) << false << int(eepromfile::Check::TooShort);
    QTest::newRow("exact, 64 blocks") << big << false << int(eepromfile::Check::Ok);
    QTest::newRow("exact, 32 blocks") << little << true << int(eepromfile::Check::Ok);
    QTest::newRow("longer") << big + "xyz" << false << int(eepromfile::Check::Ok);
}

void TestFileFormats::eepromFileCheck() {
    QFETCH(QByteArray, file);
    QFETCH(bool, small);
    QFETCH(int, result);
    QCOMPARE(int(eepromfile::check(file, small)), result);
    if (result != int(eepromfile::Check::Ok))
        QVERIFY(eepromfile::decode(file, small).isEmpty());
}

void TestFileFormats::transferFrames_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("piece");
    QTest::addColumn<QString>("frameStart"); // read: the whole frame; write: its head
    QTest::newRow("read 0x00..0x20") << false << 0 << "52030000218A";
    QTest::newRow("read 0x26..0x3F") << false << 1 << "520326001A6B";
    QTest::newRow("read block 1") << false << 2 << "52034000402B";
    QTest::newRow("read block 4") << false << 5 << "52030001406A";
    QTest::newRow("read block 31") << false << 32 << "5203C00740A4";
    QTest::newRow("write 0x0C..0x20") << true << 0 << "57170C00";
    QTest::newRow("write 0x26..0x3F") << true << 1 << "571C2600";
    QTest::newRow("write block 1") << true << 2 << "57424000";
    QTest::newRow("write block 4") << true << 5 << "57420001";
}

void TestFileFormats::transferFrames() {
    QFETCH(bool, write);
    QFETCH(int, piece);
    QFETCH(QString, frameStart);
    const auto pieces = write ? eepromfile::writeSegments(true) : eepromfile::readSegments(true);
    QCOMPARE(pieces.size(), 33);
    const eepromfile::Segment s = pieces.at(piece);
    if (!write) {
        QCOMPARE(frames::readEeprom(s.address, s.count), frameStart);
        return;
    }
    const QString frame = frames::writeEeprom(s.address, QByteArray(s.count, '\0'));
    QVERIFY(frame.startsWith(frameStart));
    QCOMPARE(frame.size(), 2 * (4 + s.count + 1));
}

void TestFileFormats::progressText_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << 32 << "0%";
    QTest::newRow("block 0 of 32") << 1 << 32 << "3%";
    QTest::newRow("half way up") << 4 << 32 << "13%";
    QTest::newRow("all of 32") << 32 << 32 << "100%";
    QTest::newRow("block 0 of 64") << 1 << 64 << "2%";
    QTest::newRow("63 of 64") << 63 << 64 << "98%";
}

void TestFileFormats::progressText() {
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(QString, text);
    QCOMPARE(eepromfile::progressText(done, total), text);
}

void TestFileFormats::backupFileName_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("7AB1234567") << QByteArray("KV5300U4A01B")
                           << "KV5300U4A01B_7AB1234567_20261212-175501.eep";
    QTest::newRow("padded, slash")
        << QByteArray("  12/45   ") << QByteArray("KV53 0\xFF\xFF\xFF\xFF\xFF\xFF", 12)
        << "KV53_0_12_45_20261212-175501.eep";
    QTest::newRow("blank") << QByteArray(10, ' ') << QByteArray(12, '\0')
                           << "unknown_unknown_20261212-175501.eep";
}

void TestFileFormats::backupFileName() {
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, model);
    QFETCH(QString, name);
    QByteArray eeprom(4096, '\0');
    eeprom.replace(2, 10, serial);
    eeprom.replace(12, 12, model);
    const QDateTime when(QDate(2026, 12, 12), QTime(17, 55, 1));
    QCOMPARE(eepromfile::backupFileName(eeprom, when), name);
}

QTEST_GUILESS_MAIN(TestFileFormats)
#include "tst_fileformats.moc"
