#include "link/frames.h"

#include <QtTest>

class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void checksum_data();
    void checksum();
    void builders_data();
    void builders();
    void imageHex();
    void toBytesRejectsMalformed_data();
    void toBytesRejectsMalformed();
    void answerChecksum();
};

void TestFrames::checksum_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tuning mode") << "2B00"
                                 << "D5";
    QTest::newRow("version read") << "5203190001"
                                  << "91";
    QTest::newRow("channel 04 wide") << "3D020401"
                                     << "BC";
    QTest::newRow("setting 71") << "71020005"
                                << "88";
    QTest::newRow("leading zero kept") << "F100"
                                       << "0F";
    QTest::newRow("sum of 256 gives 00") << "8080"
                                         << "00";
    QTest::newRow("zero byte") << "00"
                               << "00";
    QTest::newRow("lower case digits") << "2b00"
                                       << "D5";
    QTest::newRow("odd length") << "2B0"
                                << "";
    QTest::newRow("not hex") << "2G00"
                             << "";
    QTest::newRow("empty sums to 0") << ""
                                     << "00";
}

void TestFrames::checksum() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(frames::funcCheckSum(text), expected);
}

void TestFrames::builders_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("expected");
    QTest::newRow("enter tuning") << frames::enterTuning() << "2B00D5";
    QTest::newRow("exit tuning") << frames::exitTuning() << "2D00D3";
    QTest::newRow("radio type") << frames::radioType() << "F1000F";
    QTest::newRow("71 first") << frames::setting71(1, 5) << "7102010587";
    QTest::newRow("71 second") << frames::setting71(0, 5) << "7102000588";
    QTest::newRow("version read") << frames::readEeprom(0x19, 1) << "520319000191";
    QTest::newRow("block read") << frames::readEeprom(0x28, 106) << "520328006A19";
    QTest::newRow("identity read") << frames::readEeprom(0, 40) << "520300002883";
    QTest::newRow("channel 04 wide") << frames::channel(4, 1) << "3D020401BC";
    QTest::newRow("channel 03 wide") << frames::channel(3, 1) << "3D020301BD";
    QTest::newRow("channel 02 wide") << frames::channel(2, 1) << "3D020201BE";
    QTest::newRow("channel 01 wide") << frames::channel(1, 1) << "3D020101BF";
    QTest::newRow("monitor on") << frames::monitor(true) << "4B00B5";
    QTest::newRow("monitor off") << frames::monitor(false) << "4D00B3";
    QTest::newRow("temperature write")
        << frames::writeEeprom(0x8A, QByteArray::fromHex("1234")) << "57048A001234D5";
    QTest::newRow("tx power softpot")
        << frames::softpot(frames::kOpTxPower, 4, 0x80) << "92020480E8";
    QTest::newRow("transmit high") << frames::transmit(4, 0) << "3B04040000 01BC";
    QTest::newRow("front end softpot 150")
        << frames::softpot(frames::kOpFrontEnd, 0, 150) << "91020096D7";
    QTest::newRow("front end softpot 160")
        << frames::softpot(frames::kOpFrontEnd, 0, 160) << "910200A0CD";
    QTest::newRow("value 5 is two digits")
        << frames::softpot(frames::kOpRssi, 3, 5) << "94020305 62";
    QTest::newRow("front end block")
        << frames::writeEeprom(0x28, QByteArray::fromHex("96D2F0FF")) << "5706280096D2F0FF24";
    QTest::newRow("block 4 address") << frames::readEeprom(256, 64) << "52030001 40 6A";
}

void TestFrames::builders() {
    QFETCH(QString, frame);
    QFETCH(QString, expected);
    QCOMPARE(frame, expected.remove(QLatin1Char(' ')));
    // Every frame's bytes sum to 0 modulo 256.
    QVERIFY(frames::answerChecksumOk(*frames::toBytes(frame)));
}

void TestFrames::imageHex() {
    const uint8_t image[] = {0x0A, 0x00, 0xFF, 0x96};
    QCOMPARE(frames::funcImageHex(image, 4, 0, 4), QStringLiteral("0A00FF96"));
    QCOMPARE(frames::funcImageHex(image, 4, 1, 2), QStringLiteral("00FF"));
    QCOMPARE(frames::funcImageHex(image, 4, 3, 2), QString()); // past the end
    QCOMPARE(frames::funcImageHex(image, 4, -1, 1), QString());
    QCOMPARE(frames::hexByte(0x0A), QStringLiteral("0A"));
}

void TestFrames::toBytesRejectsMalformed_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("odd") << "2B0";
    QTest::newRow("space") << "2B 0";
    QTest::newRow("letter") << "2X00";
}

void TestFrames::toBytesRejectsMalformed() {
    QFETCH(QString, text);
    QVERIFY(!frames::toBytes(text).has_value());
}

void TestFrames::answerChecksum() {
    QVERIFY(frames::answerChecksumOk(QByteArray::fromHex("2B00D5")));
    QVERIFY(!frames::answerChecksumOk(QByteArray::fromHex("2B00D6")));
    QVERIFY(!frames::answerChecksumOk(QByteArray()));
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
