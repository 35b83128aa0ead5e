#include "link/frames.h"
#include "simdevice.h"
#include "simprocess.h"
#include "simradio.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray bytes(const QString& text) {
    return frames::toBytes(text).value_or(QByteArray());
}

QByteArray ackReply(const QString& frame) {
    return bytes(frame) + char(frames::kAck);
}
QByteArray nakReply(const QString& frame) {
    return bytes(frame) + char(frames::kNak);
}

int byteSum(const QByteArray& data) {
    int sum = 0;
    for (char b : data)
        sum += uint8_t(b);
    return sum % 256;
}

/// A radio behind an open in-process device, with helpers that wait for
/// replies by events, never by polling loops of our own.
struct Bench {
    SimRadio radio;
    SimDevice device{&radio};
    Bench() { device.open(); }

    /// Writes `frame` and collects output until `count` bytes are there (or 1 s).
    QByteArray exchange(const QString& frame, int count) {
        device.clear();
        if (!device.write(bytes(frame)))
            return {};
        return collect(count);
    }
    QByteArray collect(int count) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 1000) {
            if (device.bytesAvailable() == 0) {
                QSignalSpy spy(&device, &LinkDevice::readyRead);
                spy.wait(int(1000 - clock.elapsed()) + 1);
            }
            got += device.read(count - got.size());
        }
        return got;
    }
    /// Whatever arrives within `ms` (for checks that nothing comes).
    QByteArray drain(int ms) {
        QTest::qWait(ms);
        return device.read(1 << 16);
    }
    /// For QVERIFY: a failure stops the test there.
    [[nodiscard]] bool enterTuning() {
        return exchange(frames::enterTuning(), 4) == ackReply("2B00D5");
    }
};

/// Radio state read back by name, so data tables can name what a command changes.
int field(const SimRadio& radio, const QString& name) {
    if (name == "channel")
        return radio.channel();
    if (name == "band")
        return radio.band();
    if (name == "transmitting")
        return radio.transmitting();
    if (name == "txPower")
        return radio.txPower();
    if (name == "monitor")
        return radio.monitor();
    if (name == "tuningMode")
        return radio.tuningMode();
    if (name == "setting71")
        return radio.setting71First() * 256 + radio.setting71Second();
    if (name.startsWith("live:")) { // live:OP:NUM
        const QStringList p = name.split(':');
        return radio.liveSoftpot(p[1].toInt(nullptr, 16), p[2].toInt(nullptr, 16));
    }
    qFatal("unknown field %s", qPrintable(name));
}

} // namespace

class TestSim : public QObject {
    Q_OBJECT
private slots:
    void defaultImage_data();
    void defaultImage();
    void enterTuningEchoesAndAcknowledges();
    void commands_data();
    void commands();
    void refusedOutsideTuningMode_data();
    void refusedOutsideTuningMode();
    void eepromRead_data();
    void eepromRead();
    void radioType_data();
    void radioType();
    void writeThenReadBack();
    void writeBeyondEndIsRefused();
    void liveSoftpotsStayOutOfEeprom();
    void exitTuningStopsTransmitter();

    void faultSilent();
    void faultNak();
    void faultUnplugAfterFrames();
    void faultUnplugAfterOpcode();
    void faultEchoOnlyAfterFrames();
    void faultVanishAfterFrames();
    void faultsAfterFramesHoldTheFaultsBack();
    void faultBadAnswerChecksum();
    void faultSplitEcho();
    void faultStaleBytesFirst();
    void faultLateBytesAfterAnswer();
    void faultAnswerDelayComesAfterEcho();

    void garbageIsSurvived_data();
    void garbageIsSurvived();
    void frameBehindBogusHeaderIsFound();
    void frameInPiecesIsAssembled();
    void pacingTakesWireTime();

    void deviceHooks();
    void deviceOutputNeverInsideWrite();
    void imageFiles();

    void endToEndOverPty();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
};

void TestSim::defaultImage_data() {
    QTest::addColumn<bool>("small");
    QTest::newRow("4096") << false;
    QTest::newRow("2048") << true;
}

void TestSim::defaultImage() {
    QFETCH(bool, small);
    const QByteArray image = SimRadio::defaultImage(small);
    QCOMPARE(image.size(), small ? 2048 : 4096);
    QCOMPARE(image.mid(0x02, 10), QByteArray("7AB1234567"));
    QVERIFY(uint8_t(image[0x19]) & 0x40);
    QCOMPARE(image.mid(0x5A, 3), bytes("00127A")); // 400 MHz in 50 Hz units
    const int expectedMHz[] = {400, 410, 430, 450};
    for (int i = 0; i < 4; ++i) {
        const int a = 0x5A + 3 * i;
        const qint64 units =
            uint8_t(image[a]) | (uint8_t(image[a + 1]) << 8) | (uint8_t(image[a + 2]) << 16);
        QCOMPARE(units * 50, qint64(expectedMHz[i]) * 1'000'000);
    }
    QCOMPARE(image.mid(0x8D, 4), bytes("C878B464")); // limits 200, 120, 180, 100
    const quint16 sum = SimRadio::tuningChecksum(image);
    QCOMPARE(uint8_t(image[0x92]), uint8_t(sum & 0xFF));
    QCOMPARE(uint8_t(image[0x93]), uint8_t(sum >> 8));
    // The rest must vary, or a transfer that drops or shifts bytes would pass.
    const QByteArray rest = image.mid(0x94);
    QVERIFY(rest.count(char(0xFF)) < rest.size() / 2);
    QVERIFY(image.mid(0x100, 64) != image.mid(0x140, 64));
}

void TestSim::enterTuningEchoesAndAcknowledges() {
    Bench b;
    QSignalSpy frameSpy(&b.radio, &SimRadio::frameReceived);
    QCOMPARE(b.exchange("2B00D5", 4), bytes("2B00D506"));
    QVERIFY(b.radio.tuningMode());
    QCOMPARE(b.radio.receivedFrames(), QStringList{"2B00D5"});
    QCOMPARE(frameSpy.count(), 1);
    QCOMPARE(b.drain(20), QByteArray()); // nothing more than echo and ACK
}

void TestSim::commands_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("ack");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");

    QTest::newRow("71 settings") << frames::setting71(1, 5) << true << "setting71" << 0x105;
    QTest::newRow("3D channel") << frames::channel(3, 1) << true << "channel" << 3;
    QTest::newRow("3D narrow") << frames::channel(2, 0) << true << "band" << 0;
    QTest::newRow("3B transmit") << frames::transmit(4, 0) << true << "transmitting" << 1;
    QTest::newRow("3B low power") << frames::transmit(1, 1) << true << "txPower" << 1;
    QTest::newRow("3B sets channel") << frames::transmit(2, 0) << true << "channel" << 2;
    QTest::newRow("4B monitor on") << frames::monitor(true) << true << "monitor" << 1;
    QTest::newRow("91 live") << frames::softpot(0x91, 3, 0x80) << true << "live:91:03" << 0x80;
    QTest::newRow("92 live") << frames::softpot(0x92, 15, 7) << true << "live:92:0F" << 7;
    QTest::newRow("93 live") << frames::softpot(0x93, 29, 0) << true << "live:93:1D" << 0;
    QTest::newRow("94 live") << frames::softpot(0x94, 5, 255) << true << "live:94:05" << 255;
    // Values a correct tool never sends are refused and change nothing.
    QTest::newRow("3D channel 5") << frames::channel(5, 1) << false << "channel" << 0;
    QTest::newRow("3D channel 0") << frames::channel(0, 1) << false << "channel" << 0;
    QTest::newRow("3D band 2") << frames::channel(1, 2) << false << "band" << 1;
    QTest::newRow("3B power 2") << frames::transmit(1, 2) << false << "transmitting" << 0;
    QTest::newRow("3B tail") << frames::complete("3B040100FF01") << false << "transmitting" << 0;
    QTest::newRow("91 number 4") << frames::softpot(0x91, 4, 1) << false << "live:91:04" << -1;
    QTest::newRow("94 number 6") << frames::softpot(0x94, 6, 1) << false << "live:94:06" << -1;
}

void TestSim::commands() {
    QFETCH(QString, frame);
    QFETCH(bool, ack);
    QFETCH(QString, field);
    QFETCH(int, value);
    Bench b;
    QVERIFY(b.enterTuning());
    QCOMPARE(b.exchange(frame, frame.size() / 2 + 1), ack ? ackReply(frame) : nakReply(frame));
    QCOMPARE(::field(b.radio, field), value);
}

void TestSim::refusedOutsideTuningMode_data() {
    QTest::addColumn<QString>("frame");
    QTest::newRow("71") << frames::setting71(1, 5);
    QTest::newRow("57") << frames::writeEeprom(0x28, bytes("01020304"));
    QTest::newRow("3D") << frames::channel(4, 1);
    QTest::newRow("3B") << frames::transmit(4, 0);
    QTest::newRow("4B") << frames::monitor(true);
    QTest::newRow("4D") << frames::monitor(false);
    QTest::newRow("91") << frames::softpot(0x91, 0, 1);
    QTest::newRow("94") << frames::softpot(0x94, 0, 1);
}

void TestSim::refusedOutsideTuningMode() {
    QFETCH(QString, frame);
    Bench b;
    const QByteArray before = b.radio.eeprom();
    QCOMPARE(b.exchange(frame, frame.size() / 2 + 1), nakReply(frame));
    QCOMPARE(b.radio.eeprom(), before);
    QCOMPARE(b.radio.channel(), 0);
    QVERIFY(!b.radio.transmitting());
    QVERIFY(!b.radio.monitor());
    QCOMPARE(b.radio.setting71First(), -1);
    QCOMPARE(b.radio.liveSoftpot(0x91, 0), -1);
    // Leaving tuning mode restores the strictness.
    QVERIFY(b.enterTuning());
    QCOMPARE(b.exchange(frames::exitTuning(), 4), ackReply("2D00D3"));
    QCOMPARE(b.exchange(frames::monitor(true), 4), nakReply("4B00B5"));
}

void TestSim::eepromRead_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::newRow("version byte") << false << 0x19 << 1 << true;
    QTest::newRow("tuning block") << false << 0x28 << 0x6A << true;
    QTest::newRow("identity") << false << 0x00 << 0x28 << true;
    QTest::newRow("255 bytes") << false << 0x100 << 255 << true;
    QTest::newRow("last block") << false << 0x0FC0 << 0x40 << true;
    QTest::newRow("past end") << false << 0x0FC1 << 0x40 << false;
    QTest::newRow("small last block") << true << 0x07C0 << 0x40 << true;
    QTest::newRow("small past end") << true << 0x0800 << 1 << false;
    QTest::newRow("count 0") << false << 0x28 << 0 << false;
}

void TestSim::eepromRead() {
    QFETCH(bool, small);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, ok);
    Bench b;
    b.radio.setEepromSmall(small);
    const QString frame = frames::readEeprom(address, count);
    if (!ok) { // allowed outside tuning mode, refused only for the range
        QCOMPARE(b.exchange(frame, 7), nakReply(frame));
        return;
    }
    const QByteArray reply = b.exchange(frame, 6 + frames::readAnswerLength(count));
    QCOMPARE(reply.left(6), bytes(frame));
    const QByteArray answer = reply.mid(6);
    QCOMPARE(answer.size(), count + 5);
    QCOMPARE(answer.mid(4, count), b.radio.eeprom().mid(address, count));
    QVERIFY(frames::answerChecksumOk(answer));
    QCOMPARE(byteSum(answer), 0);
    QCOMPARE(b.drain(20), QByteArray());
}

void TestSim::radioType_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("type");
    QTest::newRow("4096") << false << 0x00;
    QTest::newRow("2048") << true << 0x01;
}

void TestSim::radioType() {
    QFETCH(bool, small);
    QFETCH(int, type);
    Bench b;
    b.radio.setEepromSmall(small);
    const QByteArray reply = b.exchange("F1000F", 7);
    QCOMPARE(reply.left(3), bytes("F1000F"));
    QCOMPARE(reply.size(), 7);
    QCOMPARE(int(uint8_t(reply[5])), type);
    QVERIFY(frames::answerChecksumOk(reply.mid(3)));
}

void TestSim::writeThenReadBack() {
    Bench b;
    QVERIFY(b.enterTuning());
    QSignalSpy written(&b.radio, &SimRadio::eepromWritten);
    const QByteArray data = bytes("0102030405060708090A0B0C0D0E0F10");
    const QString frame = frames::writeEeprom(0x2C, data);
    QCOMPARE(b.exchange(frame, frame.size() / 2 + 1), ackReply(frame));
    QCOMPARE(b.radio.eeprom().mid(0x2C, 16), data);
    QCOMPARE(written.count(), 1);
    const QByteArray reply = b.exchange(frames::readEeprom(0x2C, 16), 6 + 21);
    QCOMPARE(reply.mid(6 + 4, 16), data);
    // Neighbours stay untouched.
    QCOMPARE(b.radio.eepromByte(0x2B), uint8_t(255));
    QCOMPARE(b.radio.eepromByte(0x3C), uint8_t(SimRadio::defaultImage(false)[0x3C]));
}

void TestSim::writeBeyondEndIsRefused() {
    Bench b;
    b.radio.setEepromSmall(true);
    QVERIFY(b.enterTuning());
    const QByteArray before = b.radio.eeprom();
    const QString frame = frames::writeEeprom(0x07FF, bytes("1122"));
    QCOMPARE(b.exchange(frame, frame.size() / 2 + 1), nakReply(frame));
    QCOMPARE(b.radio.eeprom(), before);
}

void TestSim::liveSoftpotsStayOutOfEeprom() {
    Bench b;
    QVERIFY(b.enterTuning());
    const QByteArray before = b.radio.eeprom();
    for (int op : {0x91, 0x92, 0x93, 0x94}) {
        const QString frame = frames::softpot(op, 2, 0x42);
        QCOMPARE(b.exchange(frame, 6), ackReply(frame));
        QCOMPARE(b.radio.liveSoftpot(op, 2), 0x42);
    }
    QCOMPARE(b.radio.eeprom(), before);
    QCOMPARE(b.radio.liveSoftpot(0x91, 0), -1);
    QCOMPARE(b.radio.stateJson().value("softpots").toObject().value("91:02").toInt(), 0x42);
}

void TestSim::exitTuningStopsTransmitter() {
    Bench b;
    QVERIFY(b.enterTuning());
    QCOMPARE(b.exchange(frames::transmit(4, 0), 8).right(1), QByteArray(1, char(frames::kAck)));
    QVERIFY(b.radio.transmitting());
    QCOMPARE(b.exchange(frames::channel(4, 1), 6).right(1), QByteArray(1, char(frames::kAck)));
    QVERIFY(!b.radio.transmitting()); // receive turns the transmitter off
    QCOMPARE(b.exchange(frames::transmit(4, 0), 8).right(1), QByteArray(1, char(frames::kAck)));
    QCOMPARE(b.exchange(frames::exitTuning(), 4), ackReply("2D00D3"));
    QVERIFY(!b.radio.transmitting());
    QVERIFY(!b.radio.tuningMode());
}

void TestSim::faultSilent() {
    Bench b;
    b.radio.faults().silent = true;
    b.device.write(bytes("2B00D5"));
    QCOMPARE(b.drain(100), QByteArray());
    QVERIFY(!b.radio.tuningMode());
    QCOMPARE(b.radio.receivedFrames(), QStringList{"2B00D5"}); // heard, not answered
}

void TestSim::faultNak() {
    Bench b;
    b.radio.faults().nakOpcodes = {0x2B, 0x52};
    QCOMPARE(b.exchange("2B00D5", 4), nakReply("2B00D5"));
    QVERIFY(!b.radio.tuningMode());
    QCOMPARE(b.exchange("520319000191", 7), nakReply("520319000191"));
    QCOMPARE(b.exchange("F1000F", 7).size(), 7); // other opcodes unaffected
}

void TestSim::faultUnplugAfterFrames() {
    Bench b;
    b.radio.faults().unplugAfterFrames = 2;
    QVERIFY(b.enterTuning());
    QCOMPARE(b.exchange(frames::monitor(true), 4), ackReply("4B00B5"));
    b.device.write(bytes("4D00B3"));
    QCOMPARE(b.drain(100), QByteArray());
    QVERIFY(b.radio.monitor()); // the third frame had no effect
    b.device.write(bytes("2D00D3"));
    QCOMPARE(b.drain(50), QByteArray()); // and it stays unplugged
}

void TestSim::faultUnplugAfterOpcode() {
    // A radio that takes a block write, answers it, and is gone before the
    // checksum write that follows.
    Bench b;
    b.radio.faults().unplugAfterOpcode = frames::kOpWrite;
    QVERIFY(b.enterTuning());
    QCOMPARE(b.exchange(frames::monitor(true), 4), ackReply("4B00B5"));
    const QString block = frames::writeEeprom(0x28, bytes("11223344"));
    QCOMPARE(b.exchange(block, int(block.size() / 2) + 1), ackReply(block));
    QCOMPARE(b.radio.eepromByte(0x28), uint8_t(0x11));
    const QByteArray sumBefore = b.radio.eeprom().mid(0x92, 2);
    QByteArray sum = sumBefore;
    sum[0] = char(sum[0] ^ 0x5A);
    b.device.write(bytes(frames::writeEeprom(0x92, sum)));
    QCOMPARE(b.drain(100), QByteArray());
    QCOMPARE(b.radio.eeprom().mid(0x92, 2), sumBefore); // not written
    b.device.write(bytes("2D00D3"));
    QCOMPARE(b.drain(50), QByteArray()); // and it stays silent
    QVERIFY(b.radio.tuningMode());
}

void TestSim::faultEchoOnlyAfterFrames() {
    Bench b;
    b.radio.faults().echoOnlyAfterFrames = 1;
    QVERIFY(b.enterTuning());
    // The interface still loops the frame back; the radio behind it is gone.
    QCOMPARE(b.exchange(frames::monitor(true), 4), bytes("4B00B5"));
    QCOMPARE(b.drain(50), QByteArray());
    QVERIFY(!b.radio.monitor());
    QCOMPARE(b.exchange("2D00D3", 4), bytes("2D00D3"));
    QVERIFY(b.radio.tuningMode()); // never left tuning mode
}

void TestSim::faultVanishAfterFrames() {
    Bench b;
    b.radio.faults().vanishAfterFrames = 1;
    QSignalSpy vanished(&b.radio, &SimRadio::vanished);
    QVERIFY(b.enterTuning());
    QCOMPARE(vanished.count(), 0);
    b.device.write(bytes("2D00D3"));
    QCOMPARE(vanished.count(), 1);
    QCOMPARE(b.drain(50), QByteArray());
    QVERIFY(b.radio.tuningMode());
}

void TestSim::faultsAfterFramesHoldTheFaultsBack() {
    Bench b;
    b.radio.faults().faultsAfterFrames = 2;
    b.radio.faults().nakOpcodes = {0x52};
    b.radio.faults().badAnswerChecksum = true;
    b.radio.faults().staleBeforeEcho = bytes("00");
    QVERIFY(b.enterTuning());
    QByteArray reply = b.exchange("520319000191", 12);
    QCOMPARE(reply.left(6), bytes("520319000191"));
    QVERIFY(frames::answerChecksumOk(reply.mid(6)));
    // From the third frame on every fault strikes.
    QCOMPARE(b.exchange("520319000191", 8), bytes("00") + nakReply("520319000191"));
    reply = b.exchange("F1000F", 8);
    QCOMPARE(reply.left(4), bytes("00F1000F"));
    QVERIFY(!frames::answerChecksumOk(reply.mid(4)));
}

void TestSim::faultBadAnswerChecksum() {
    Bench b;
    b.radio.faults().badAnswerChecksum = true;
    QByteArray reply = b.exchange("520319000191", 12);
    QCOMPARE(reply.size(), 12);
    QCOMPARE(uint8_t(reply[10]), uint8_t(0x59)); // data still right
    QVERIFY(!frames::answerChecksumOk(reply.mid(6)));
    reply = b.exchange("F1000F", 7);
    QCOMPARE(reply.size(), 7);
    QVERIFY(!frames::answerChecksumOk(reply.mid(3)));
    QCOMPARE(b.exchange("2B00D5", 4), ackReply("2B00D5")); // ACKs are plain
}

void TestSim::faultSplitEcho() {
    Bench b;
    b.radio.faults().splitEchoPieces = 3;
    b.radio.faults().splitEchoGapMs = 30;
    QSignalSpy spy(&b.device, &LinkDevice::readyRead);
    const QString frame = frames::readEeprom(0x19, 1);
    b.device.write(bytes(frame));
    QVERIFY(spy.wait(1000));
    const QByteArray first = b.device.read(100);
    QVERIFY2(first.size() < 6, qPrintable(frames::toText(first)));
    const QByteArray rest = b.collect(12 - int(first.size()));
    QCOMPARE((first + rest).left(6), bytes(frame));
    QVERIFY(frames::answerChecksumOk((first + rest).mid(6)));
    QVERIFY(spy.count() >= 3);
}

void TestSim::faultStaleBytesFirst() {
    Bench b;
    b.radio.faults().staleBeforeEcho = bytes("00FF");
    QCOMPARE(b.exchange("2B00D5", 6), bytes("00FF2B00D506"));
    // Every frame, not just the first.
    QCOMPARE(b.exchange("2D00D3", 6), bytes("00FF2D00D306"));
}

void TestSim::faultLateBytesAfterAnswer() {
    Bench b;
    b.radio.faults().lateAfterAnswer = bytes("0615");
    QCOMPARE(b.exchange("2B00D5", 4), bytes("2B00D506"));
    QCOMPARE(b.collect(2), bytes("0615")); // after the exchange, not inside it
}

void TestSim::faultAnswerDelayComesAfterEcho() {
    Bench b;
    b.radio.faults().answerDelayMs = 60;
    QSignalSpy spy(&b.device, &LinkDevice::readyRead);
    b.device.write(bytes("2B00D5"));
    QVERIFY(spy.wait(1000));
    QCOMPARE(b.device.read(100), bytes("2B00D5")); // echo alone first
    QCOMPARE(b.collect(1), QByteArray(1, char(frames::kAck)));
}

void TestSim::garbageIsSurvived_data() {
    QTest::addColumn<QByteArray>("garbage");
    QRandomGenerator rng(20240611);
    QByteArray random(600, '\0');
    for (char& c : random)
        c = char(rng.bounded(256));
    QTest::newRow("random bytes") << random;
    QTest::newRow("bad checksum") << bytes("2B00D6");
    QTest::newRow("huge length") << bytes("57FF0000010203");
    QTest::newRow("unknown opcode") << bytes("AA00560000");
    QTest::newRow("wrong length") << bytes("2B0500000000");
    QTest::newRow("truncated read") << bytes("520319");
    QTest::newRow("all FF") << QByteArray(300, char(0xFF));
}

void TestSim::garbageIsSurvived() {
    QFETCH(QByteArray, garbage);
    Bench b;
    b.device.write(garbage);
    QTest::qWait(SimRadio::kGapMs + 50); // let a stalled partial frame go stale
    QVERIFY(b.radio.receivedFrames().isEmpty());
    QCOMPARE(b.exchange("2B00D5", 4), ackReply("2B00D5"));
    QCOMPARE(b.drain(20), QByteArray()); // garbage is not echoed
}

void TestSim::frameBehindBogusHeaderIsFound() {
    Bench b;
    // 57 with length 10 swallows the good frame; once the gap shows the
    // header was bogus, the rescan finds the frame behind it.
    b.device.write(bytes("570A0000") + bytes("2B00D5"));
    QCOMPARE(b.collect(4), ackReply("2B00D5"));
    QVERIFY(b.radio.tuningMode());
}

void TestSim::frameInPiecesIsAssembled() {
    Bench b;
    const QByteArray frame = bytes(frames::readEeprom(0x28, 0x6A));
    for (char c : frame)
        b.radio.receive(QByteArray(1, c));
    QCOMPARE(b.collect(6 + 111).size(), 6 + 111);
    QCOMPARE(b.radio.receivedFrames().size(), 1);
}

void TestSim::pacingTakesWireTime() {
    Bench b;
    b.radio.setBaud(9600);
    QSignalSpy spy(&b.device, &LinkDevice::readyRead);
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = b.exchange(frames::readEeprom(0x28, 0x6A), 6 + 111);
    const qint64 ms = clock.elapsed();
    QCOMPARE(reply.size(), 6 + 111);
    QVERIFY(frames::answerChecksumOk(reply.mid(6)));
    // 117 bytes at 10 bits each take about 122 ms; never less than the wire allows.
    QVERIFY2(ms >= 115, qPrintable(QString::number(ms)));
    QVERIFY(spy.count() > 1); // arrives over time, not in one lump
}

void TestSim::deviceHooks() {
    SimRadio radio;
    SimDevice device(&radio);
    QCOMPARE(device.name(), QStringLiteral("Simulated radio"));
    QVERIFY(!device.write(bytes("2B00D5"))); // not open

    device.setFailOpen("Port in use");
    QVERIFY(!device.open());
    QCOMPARE(device.errorString(), QStringLiteral("Port in use"));
    device.setFailOpen({});
    QVERIFY(device.open());

    device.setWriteError(true);
    QVERIFY(!device.write(bytes("2B00D5")));
    QVERIFY(radio.receivedFrames().isEmpty());
    device.setWriteError(false);

    QSignalSpy failed(&device, &LinkDevice::failed);
    device.vanish();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("device removed"));
    QVERIFY(!device.isOpen());
    QVERIFY(!device.write(bytes("2B00D5")));
    QVERIFY(!device.open());
    QVERIFY(!device.clear());
}

void TestSim::deviceOutputNeverInsideWrite() {
    Bench b;
    QSignalSpy spy(&b.device, &LinkDevice::readyRead);
    QVERIFY(b.device.write(bytes("2B00D5")));
    QCOMPARE(b.device.bytesAvailable(), 0);
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(1000));
    QVERIFY(b.device.bytesAvailable() > 0);
    QVERIFY(b.device.clear());
    QCOMPARE(b.device.bytesAvailable(), 0);
    // A closed device hears nothing.
    b.device.close();
    b.radio.receive(bytes("2D00D3"));
    QTest::qWait(20);
    QVERIFY(b.device.open());
    QCOMPARE(b.device.bytesAvailable(), 0);
}

void TestSim::imageFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimRadio radio;
    radio.setEepromSmall(true);
    radio.setEepromByte(0x500, 0xA5);
    const QString path = dir.filePath("radio.bin");
    QVERIFY(radio.saveImage(path));

    SimRadio other;
    QString error;
    QVERIFY2(other.loadImage(path, &error), qPrintable(error));
    QVERIFY(other.eepromSmall());
    QCOMPARE(other.eeprom(), radio.eeprom());

    // Wrong sizes and missing files are refused; the image stays as it was.
    for (int size : {0, 100, 2047, 4097, 8192}) {
        QFile f(dir.filePath("bad.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(size, 'x'));
        f.close();
        error.clear();
        QVERIFY(!other.loadImage(f.fileName(), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(other.eeprom(), radio.eeprom());
    }
    QVERIFY(!other.loadImage(dir.filePath("missing.bin"), &error));
    QVERIFY(!radio.saveImage(dir.filePath("no/such/dir/x.bin"), &error));
}

void TestSim::endToEndOverPty() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath("state.json");
    const QString imageOut = dir.filePath("out.bin");
    const QString log = dir.filePath("frames.log");
    const QString link = dir.filePath("ttySIM");
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start(
        {"--state", state, "--image-out", imageOut, "--log", log, "--link", link, "--small"});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    QCOMPARE(QFile::symLinkTarget(link), path);

    QSerialPort port(link);
    port.setBaudRate(9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));

    auto exchange = [&](const QString& frame, int count) {
        port.write(bytes(frame));
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && clock.elapsed() < 3000) {
            if (port.bytesAvailable() == 0)
                port.waitForReadyRead(200);
            got += port.readAll();
        }
        return got;
    };
    QCOMPARE(exchange("2B00D5", 4), bytes("2B00D506"));
    QTRY_VERIFY(SimProcess::readState(state).value("tuningMode").toBool());

    const QString write = frames::writeEeprom(0x8A, bytes("1234"));
    QCOMPARE(exchange(write, 8), ackReply(write));
    QCOMPARE(exchange("F1000F", 7).mid(5, 1), bytes("01"));
    QTRY_COMPARE(SimProcess::readState(state).value("frames").toInt(), 3);
    QVERIFY(SimProcess::readState(state).value("tuningArea").toString().mid(0x8A * 2, 4) == "1234");
    port.close();

    sim.stop();
    QVERIFY(!QFileInfo::exists(link));
    QFile out(imageOut);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray image = out.readAll();
    QCOMPARE(image.size(), 2048);
    QCOMPARE(image.mid(0x8A, 2), bytes("1234"));
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(logFile.readAll()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"2B00D5", write, "F1000F"}));
}

void TestSim::programRefusesBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nak not hex") << QStringList{"--nak", "zz"};
    QTest::newRow("split without gap") << QStringList{"--split-echo", "3"};
    QTest::newRow("stale odd") << QStringList{"--stale", "ABC"};
    QTest::newRow("baud text") << QStringList{"--baud", "fast"};
    QTest::newRow("missing image") << QStringList{"--image", "/nonexistent/radio.bin"};
    QTest::newRow("unplug negative") << QStringList{"--unplug-after", "-1"};
    QTest::newRow("unplug after opcode not hex") << QStringList{"--unplug-after-opcode", "5G"};
    QTest::newRow("echo only text") << QStringList{"--echo-only-after", "later"};
    QTest::newRow("vanish negative") << QStringList{"--vanish-after", "-2"};
    QTest::newRow("faults after text") << QStringList{"--faults-after", "x"};
    QTest::newRow("answer delay text") << QStringList{"--answer-delay", "soon"};
    QTest::newRow("late not hex") << QStringList{"--late", "zz"};
    QTest::newRow("log not writable") << QStringList{"--log", "/nonexistent/frames.log"};
    QTest::newRow("link not creatable") << QStringList{"--link", "/nonexistent/ttySIM"};
    QTest::newRow("stray argument") << QStringList{"extra"};
}

void TestSim::programRefusesBadOptions() {
    QFETCH(QStringList, args);
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    QVERIFY(sim.start(args).isEmpty());
    QVERIFY(sim.errorText().contains("zolta2-sim:"));
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
