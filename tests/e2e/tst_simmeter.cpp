// The simulated power meter and the transmitter model it measures: the
// ground that automatic alignment will stand on, so the model's promises
// (monotone, saturating, different per unit and frequency, settling) are
// checked here, and the meter's SCPI dialect with them.

#include "link/frames.h"
#include "simmeter.h"
#include "simmetertransport.h"
#include "simprocess.h"
#include "simradio.h"
#include "simtransmitter.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <cmath>

namespace {

constexpr qint64 kMs = 1'000'000; // nanoseconds

void sendFrame(SimRadio& radio, const QString& frame) {
    radio.receive(*frames::toBytes(frame));
}

} // namespace

class TestSimMeter : public QObject {
    Q_OBJECT
private slots:
    void modelIsMonotone_data();
    void modelIsMonotone();
    void modelSaturatesNearTheTop();
    void unitsAndFrequenciesDiffer();
    void settling_data();
    void settling();
    void radioDrivesTheModel();
    void scpi_data();
    void scpi();
    void errorQueueOverflows();
    void measuringTakesTime_data();
    void measuringTakesTime();
    void readingFollowsTheRadio();
    void portAnswersInOrder();
    void noiseIsSettable();
    void switchedOffMeter();
    void switchedOffMeterOverTcp();
    void programOptions_data();
    void programOptions();
    void helpDescribesTheModel();
};

void TestSimMeter::modelIsMonotone_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("hz");
    for (quint32 seed : {1u, 2u, 99u, 4000000000u})
        for (int i = 0; i < 4; ++i) {
            const qint64 hz =
                std::array<qint64, 4>{400'000'000, 410'000'000, 430'000'000, 450'000'000}[i];
            QTest::addRow("seed %u, frequency %d", seed, i) << seed << i << hz;
        }
}

// Strictly rising over the softpot's whole range: a search that steps the
// softpot up always gets more power.
void TestSimMeter::modelIsMonotone() {
    QFETCH(quint32, seed);
    QFETCH(int, index);
    QFETCH(qint64, hz);
    const SimTransmitter tx(seed);
    QCOMPARE(tx.steadyWatts(index, hz, 0), 0.0);
    for (int v = 1; v <= 255; ++v)
        QVERIFY2(tx.steadyWatts(index, hz, v) > tx.steadyWatts(index, hz, v - 1),
                 qPrintable(QString::number(v)));
}

// Near the top more softpot buys little power, and there is a ceiling: a
// target above it cannot be reached.
void TestSimMeter::modelSaturatesNearTheTop() {
    for (quint32 seed : {1u, 2u, 3u}) {
        const SimTransmitter tx(seed);
        for (int i = 0; i < 4; ++i) {
            const qint64 hz = 400'000'000 + 10'000'000LL * i;
            const double top = tx.steadyWatts(i, hz, 255);
            const double slopeTop = top - tx.steadyWatts(i, hz, 245);
            const double slopeMid = tx.steadyWatts(i, hz, 140) - tx.steadyWatts(i, hz, 130);
            QVERIFY(slopeTop < 0.2 * slopeMid);
            QVERIFY(top < 6.0);
            QVERIFY(top > 4.0);
        }
    }
}

void TestSimMeter::unitsAndFrequenciesDiffer() {
    const SimTransmitter one(1), two(2);
    for (int i = 0; i < 4; ++i) {
        const double a = one.steadyWatts(i, 425'000'000, 170);
        const double b = two.steadyWatts(i, 425'000'000, 170);
        QVERIFY2(std::abs(a / b - 1.0) > 0.001, qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
    }
    // The same unit at the four test frequencies: four different curves.
    QSet<qint64> milliwatts;
    for (int i = 0; i < 4; ++i)
        milliwatts << std::llround(1000 * one.steadyWatts(i, 400'000'000 + 15'000'000LL * i, 170));
    QCOMPARE(milliwatts.size(), 4);
    // A seed is a unit: the same seed gives the same radio again.
    QCOMPARE(SimTransmitter(2).steadyWatts(3, 450'000'000, 200),
             two.steadyWatts(3, 450'000'000, 200));
}

void TestSimMeter::settling_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<double>("expected");
    QTest::newRow("key-up, at once") << 0.0 << 4.0 << qint64(0) << 0.0;
    QTest::newRow("key-up, one time constant")
        << 0.0 << 4.0 << qint64(40) << 4.0 * (1 - std::exp(-1.0));
    QTest::newRow("key-up, settled") << 0.0 << 4.0 << qint64(200) << 4.0 * (1 - std::exp(-5.0));
    QTest::newRow("softpot up") << 2.0 << 4.0 << qint64(40) << 4.0 - 2.0 * std::exp(-1.0);
    QTest::newRow("softpot down") << 4.0 << 1.0 << qint64(80) << 1.0 + 3.0 * std::exp(-2.0);
    QTest::newRow("key-down drops at once") << 4.0 << 0.0 << qint64(0) << 0.0;
}

void TestSimMeter::settling() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(qint64, afterMs);
    QFETCH(double, expected);
    SimTransmitter tx;
    const qint64 t0 = 1000 * kMs;
    if (from > 0) {
        tx.retarget(from, 0);
        QVERIFY(std::abs(tx.outputWatts(t0) - from) < 1e-6); // long settled
    }
    tx.retarget(to, t0);
    QCOMPARE(tx.targetWatts(), to);
    QVERIFY2(std::abs(tx.outputWatts(t0 + afterMs * kMs) - expected) < 1e-6,
             qPrintable(QString::number(tx.outputWatts(t0 + afterMs * kMs))));
}

// The radio's frames decide what the transmitter aims for.
void TestSimMeter::radioDrivesTheModel() {
    SimRadio radio;
    radio.setUnitSeed(5);
    const SimTransmitter& tx = radio.transmitter();
    QCOMPARE(radio.rfOutputWatts(), 0.0);
    sendFrame(radio, frames::enterTuning());
    sendFrame(radio, frames::transmit(4, 0)); // test frequency 0, high power
    QCOMPARE(radio.channelFrequencyHz(), qint64(400'000'000));
    // No live set yet: the NiMH/NiCd high-power EEPROM value.
    QCOMPARE(radio.txSoftpotInUse(), int(radio.eepromByte(0x30)));
    QCOMPARE(tx.targetWatts(), tx.steadyWatts(0, 400'000'000, radio.eepromByte(0x30)));
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 4, 200));
    QCOMPARE(tx.targetWatts(), tx.steadyWatts(0, 400'000'000, 200));
    // A live set of another softpot changes nothing.
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 12, 50));
    QCOMPARE(tx.targetWatts(), tx.steadyWatts(0, 400'000'000, 200));
    // Low power on test frequency 3 (channel 01) uses softpot 15.
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 15, 90));
    sendFrame(radio, frames::transmit(1, 1));
    QCOMPARE(radio.channelFrequencyHz(), qint64(450'000'000));
    QCOMPARE(tx.targetWatts(), tx.steadyWatts(3, 450'000'000, 90));
    QVERIFY(radio.rfOutputWatts() >= 0);
    // Receiving: nothing, at once.
    sendFrame(radio, frames::channel(1, 1));
    QCOMPARE(radio.rfOutputWatts(), 0.0);
    sendFrame(radio, frames::transmit(1, 1));
    QVERIFY(tx.targetWatts() > 0);
    sendFrame(radio, frames::exitTuning());
    QCOMPARE(radio.rfOutputWatts(), 0.0);
    // Another unit on the same channel aims elsewhere.
    sendFrame(radio, frames::enterTuning());
    sendFrame(radio, frames::transmit(1, 1));
    const double before = tx.targetWatts();
    radio.setUnitSeed(6);
    QVERIFY(tx.targetWatts() != before);
}

void TestSimMeter::scpi_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("error"); // the first error queued, if any
    QTest::newRow("identity") << QByteArray("*IDN?") << true
                              << QByteArray("ZOLTA2,Simulated power meter,SIM-1,1.0")
                              << QByteArray();
    QTest::newRow("two queries") << QByteArray("*IDN?;*OPC?") << true
                                 << QByteArray("ZOLTA2,Simulated power meter,SIM-1,1.0;1")
                                 << QByteArray();
    QTest::newRow("unit dBm") << QByteArray("UNIT:POW DBM;UNIT:POW?") << true << QByteArray("DBM")
                              << QByteArray();
    QTest::newRow("unit long form")
        << QByteArray("unit:power w;:UNIT:POWER?") << true << QByteArray("W") << QByteArray();
    QTest::newRow("unit bad") << QByteArray("UNIT:POW VOLT") << false << QByteArray()
                              << QByteArray("-224,\"Illegal parameter value\"");
    QTest::newRow("frequency in hertz") << QByteArray("SENS:FREQ 400000000;SENS:FREQ?") << true
                                        << QByteArray("+4.000000E+08") << QByteArray();
    QTest::newRow("frequency long, MHz") << QByteArray("SENSE:FREQUENCY:CW 410.5 MHZ;FREQ?") << true
                                         << QByteArray("+4.105000E+08") << QByteArray();
    QTest::newRow("frequency too low") << QByteArray("SENS:FREQ 5") << false << QByteArray()
                                       << QByteArray("-222,\"Data out of range\"");
    QTest::newRow("frequency not a number") << QByteArray("FREQ high") << false << QByteArray()
                                            << QByteArray("-224,\"Illegal parameter value\"");
    QTest::newRow("averaging count")
        << QByteArray("SENS:AVER:COUN 8;AVER:COUN?") << true << QByteArray("8") << QByteArray();
    QTest::newRow("averaging count out of range")
        << QByteArray("SENS:AVER:COUN 0") << false << QByteArray()
        << QByteArray("-222,\"Data out of range\"");
    QTest::newRow("averaging on") << QByteArray("SENS:AVER:STAT ON;SENS:AVER?") << true
                                  << QByteArray("1") << QByteArray();
    QTest::newRow("continuous") << QByteArray("INIT:CONT 1;INIT:CONT?") << true << QByteArray("1")
                                << QByteArray();
    QTest::newRow("unknown header") << QByteArray("SENS:BOGUS 3") << false << QByteArray()
                                    << QByteArray("-113,\"Undefined header\"");
    QTest::newRow("query of a command")
        << QByteArray("*CLS?") << false << QByteArray() << QByteArray("-113,\"Undefined header\"");
    QTest::newRow("argument where none goes") << QByteArray("INIT 5") << false << QByteArray()
                                              << QByteArray("-108,\"Parameter not allowed\"");
    QTest::newRow("reading, not keyed")
        << QByteArray("READ?") << true << QByteArray("+0.000000E+00") << QByteArray();
    QTest::newRow("MEAS:POW?") << QByteArray("MEAS:POW?") << true << QByteArray("+0.000000E+00")
                               << QByteArray();
    QTest::newRow("FETC?") << QByteArray("FETCH?") << true << QByteArray("+0.000000E+00")
                           << QByteArray();
    QTest::newRow("no power in dBm")
        << QByteArray("UNIT:POW DBM;READ?") << true << QByteArray("-9.900000E+37") << QByteArray();
    QTest::newRow("empty line") << QByteArray("") << false << QByteArray() << QByteArray();
    QTest::newRow("reset") << QByteArray("UNIT:POW DBM;*RST;UNIT:POW?") << true << QByteArray("W")
                           << QByteArray();
}

void TestSimMeter::scpi() {
    QFETCH(QByteArray, line);
    QFETCH(bool, answered);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, error);
    SimRadio radio;
    SimMeter meter(&radio);
    const SimMeter::Reply reply = meter.execute(line);
    QCOMPARE(reply.answered, answered);
    QCOMPARE(reply.text, answer);
    const QByteArray first = meter.execute("SYST:ERR?").text;
    QCOMPARE(first, error.isEmpty() ? QByteArray("0,\"No error\"") : error);
    // *CLS empties the queue.
    meter.execute("BOGUS;BOGUS");
    QCOMPARE(meter.errorCount(), 2);
    meter.execute("*CLS");
    QCOMPARE(meter.errorCount(), 0);
}

void TestSimMeter::errorQueueOverflows() {
    SimRadio radio;
    SimMeter meter(&radio);
    for (int i = 0; i < 30; ++i)
        meter.execute("BOGUS");
    QCOMPARE(meter.errorCount(), 20);
    for (int i = 0; i < 19; ++i)
        QCOMPARE(meter.execute("SYST:ERR?").text, QByteArray("-113,\"Undefined header\""));
    QCOMPARE(meter.execute("SYST:ERR:NEXT?").text, QByteArray("-350,\"Queue overflow\""));
    QCOMPARE(meter.execute("SYST:ERR?").text, QByteArray("0,\"No error\""));
}

void TestSimMeter::measuringTakesTime_data() {
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("READ? single") << QByteArray("SENS:AVER:STAT OFF") << QByteArray("READ?") << 5;
    QTest::newRow("READ? averaging 4")
        << QByteArray("SENS:AVER:COUN 4;SENS:AVER:STAT ON") << QByteArray("READ?") << 14;
    QTest::newRow("MEAS? averaging 4")
        << QByteArray("SENS:AVER:COUN 4;SENS:AVER:STAT ON") << QByteArray("MEAS:POW?") << 14;
    QTest::newRow("FETC? at once")
        << QByteArray("SENS:AVER:COUN 4;SENS:AVER:STAT ON") << QByteArray("FETC?") << 0;
    QTest::newRow("settings at once") << QByteArray("") << QByteArray("*IDN?") << 0;
}

void TestSimMeter::measuringTakesTime() {
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, query);
    QFETCH(int, delayMs);
    SimRadio radio;
    SimMeter meter(&radio);
    meter.execute(setup);
    QCOMPARE(meter.execute(query).delayMs, delayMs);
}

// Keyed and settled, the meter reads the model's power, within its noise;
// corrected for another frequency it reads low.
void TestSimMeter::readingFollowsTheRadio() {
    SimRadio radio;
    SimMeter meter(&radio);
    sendFrame(radio, frames::enterTuning());
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 5, 170));
    sendFrame(radio, frames::transmit(3, 0)); // test frequency 1, 410 MHz
    QTest::qWait(300);                        // past the settling time
    const double steady = radio.transmitter().steadyWatts(1, 410'000'000, 170);
    meter.execute("SENS:FREQ 410000000;SENS:AVER:COUN 16;SENS:AVER:STAT ON");
    for (int i = 0; i < 20; ++i) {
        const double w = meter.execute("READ?").text.toDouble();
        QVERIFY2(std::abs(w / steady - 1.0) < 0.005,
                 qPrintable(QStringLiteral("%1 / %2").arg(w).arg(steady)));
    }
    meter.execute("SENS:FREQ 440000000"); // 30 MHz off: 3 % low
    const double off = meter.execute("READ?").text.toDouble();
    QVERIFY2(off < steady * 0.98 && off > steady * 0.96, qPrintable(QString::number(off / steady)));
    meter.execute("SENS:FREQ 410000000;UNIT:POW DBM");
    const double dbm = meter.execute("READ?").text.toDouble();
    QVERIFY(std::abs(dbm - 10 * std::log10(steady * 1000)) < 0.05);
}

// Lines behind a slow query wait for its answer; answers never come out of
// receive() itself.
void TestSimMeter::portAnswersInOrder() {
    SimRadio radio;
    SimMeter meter(&radio);
    SimMeterPort port(&meter);
    QByteArray out;
    connect(&port, &SimMeterPort::output, this, [&out](const QByteArray& b) { out += b; });
    port.receive("SENS:AVER:COUN 64;SENS:AVER:STAT ON\nREAD?\n*IDN?\nUNIT:POW?\n");
    QVERIFY(out.isEmpty());
    QTRY_COMPARE(out.count('\n'), 3);
    QCOMPARE(out, QByteArray("+0.000000E+00\nZOLTA2,Simulated power meter,SIM-1,1.0\nW\n"));
    // A line in pieces is one line.
    out.clear();
    port.receive("*ID");
    port.receive("N?\r\n");
    QTRY_COMPARE(out, QByteArray("ZOLTA2,Simulated power meter,SIM-1,1.0\n"));
}

// A noisier sensor for the tests of noisy readings: the spread follows the setting.
void TestSimMeter::noiseIsSettable() {
    SimRadio radio;
    SimMeter meter(&radio);
    sendFrame(radio, frames::enterTuning());
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 4, 170));
    sendFrame(radio, frames::transmit(4, 0));
    QTest::qWait(300);
    const double steady = radio.transmitter().steadyWatts(0, 400'000'000, 170);
    meter.execute("SENS:FREQ 400000000");
    for (double noise : {0.0, 0.02, 0.05}) {
        meter.setNoise(noise);
        double widest = 0;
        for (int i = 0; i < 200; ++i) {
            const double w = meter.execute("READ?").text.toDouble();
            widest = std::max(widest, std::abs(w / steady - 1.0));
        }
        QVERIFY2(widest <= noise + 0.001, qPrintable(QString::number(widest))); // still settling
        if (noise > 0)
            QVERIFY2(widest > noise / 3, qPrintable(QString::number(widest)));
    }
}

// Switched off after two readings: the third is never answered, nothing
// later either, and the connection in this process breaks at once.
void TestSimMeter::switchedOffMeter() {
    SimRadio radio;
    SimMeter meter(&radio);
    meter.dieAfterReadings(2);
    SimMeterTransport transport(&meter);
    QSignalSpy opened(&transport, &MeterTransport::opened);
    QSignalSpy failed(&transport, &MeterTransport::failed);
    transport.open();
    QVERIFY(opened.wait(1000));
    QByteArray in;
    connect(&transport, &MeterTransport::readyRead, this, [&] { in += transport.readAll(); });
    QVERIFY(transport.send("READ?\nREAD?\n"));
    QTRY_COMPARE(in.count('\n'), 2);
    QVERIFY(!meter.dead());
    QVERIFY(transport.send("READ?\n*IDN?\n"));
    QVERIFY(failed.wait(1000));
    QCOMPARE(failed.constFirst().constFirst().toString(),
             QStringLiteral("the simulated meter was switched off"));
    QVERIFY(meter.dead());
    QCOMPARE(meter.readingCount(), 2);
    QCOMPARE(in.count('\n'), 2);
    QVERIFY(!transport.isOpen());
    QVERIFY(!meter.execute("*IDN?").answered);
    // Opening again finds no meter.
    transport.open();
    QVERIFY(failed.wait(1000));
    QVERIFY(opened.size() == 1);
}

// Over TCP the program's meter closes its connection and refuses new ones.
void TestSimMeter::switchedOffMeterOverTcp() {
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    QVERIFY(!sim.start({QStringLiteral("--meter-port"), QStringLiteral("0"),
                        QStringLiteral("--meter-die-after"), QStringLiteral("1")})
                 .isEmpty());
    const QStringList parts = sim.meterAddress().split(QLatin1Char(':'));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(parts.value(2).toUInt()));
    QVERIFY(socket.waitForConnected(5000));
    socket.write("READ?\n");
    QVERIFY(socket.waitForReadyRead(5000));
    QCOMPARE(socket.readLine(), QByteArray("+0.000000E+00\n"));
    socket.write("READ?\n");
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, quint16(parts.value(2).toUInt()));
    QVERIFY(!again.waitForConnected(2000));
    QVERIFY(sim.isRunning()); // the radio is still there
}

void TestSimMeter::programOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("meter port text")
        << QStringList{"--meter-port", "web"} << "--meter-port needs a TCP port";
    QTest::newRow("meter port too big")
        << QStringList{"--meter-port", "70000"} << "--meter-port needs a TCP port";
    QTest::newRow("unit seed negative")
        << QStringList{"--unit-seed", "-1"} << "--unit-seed needs a whole number";
    QTest::newRow("unit seed text")
        << QStringList{"--unit-seed", "blue"} << "--unit-seed needs a whole number";
    QTest::newRow("meter noise text")
        << QStringList{"--meter-noise", "loud"} << "--meter-noise needs a percentage";
    QTest::newRow("meter noise too high")
        << QStringList{"--meter-noise", "80"} << "--meter-noise needs a percentage";
    QTest::newRow("meter death negative")
        << QStringList{"--meter-die-after", "-2"} << "--meter-die-after needs a number";
}

void TestSimMeter::programOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    QVERIFY(sim.start(args).isEmpty());
    QVERIFY2(sim.errorText().contains(message), qPrintable(sim.errorText()));
}

void TestSimMeter::helpDescribesTheModel() {
    QProcess process;
    process.start(QStringLiteral(ZOLTA_SIM_EXE), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(10000));
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* part : {"--meter-port", "--unit-seed", "P(v) = Psat * (1 - exp(-(v/knee)^3))",
                             "5.6 W", "40 ms", "range 10 W"})
        QVERIFY2(help.contains(QLatin1String(part)), part);
}

QTEST_GUILESS_MAIN(TestSimMeter)
#include "tst_simmeter.moc"
