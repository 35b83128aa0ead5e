// The power meter's session over real transports: a TCP socket to a fake
// meter that misbehaves in every way a meter can, a pseudo-terminal standing
// in for a USBTMC device file and for a serial line, and the simulated meter
// measuring the simulated radio.

#include "core/instruments/powermeter.h"
#include "link/frames.h"
#include "link/linktrace.h"
#include "simmeter.h"
#include "simmeterserver.h"
#include "simmetertransport.h"
#include "simradio.h"
#include "support/fakemeter.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

using Reply = FakeMeter::Reply;
using Script = FakeMeter::Script;

/// The well-behaved meter, except that `query` gets `reply` (nothing: no answer).
Script except(const QByteArray& query, std::optional<Reply> reply) {
    return [query, reply](const QByteArray& line) -> std::optional<Reply> {
        if (line == query)
            return reply;
        return FakeMeter::wellBehaved(line);
    };
}

/// The well-behaved meter, except that the first answer to `query` is `first`.
Script firstTime(const QByteArray& query, Reply first) {
    auto used = std::make_shared<bool>(false);
    return [query, first, used](const QByteArray& line) -> std::optional<Reply> {
        if (line == query && !*used) {
            *used = true;
            return first;
        }
        return FakeMeter::wellBehaved(line);
    };
}

/// A hostile meter by name (the rows of the table below).
Script hostile(const QString& name) {
    if (name == QLatin1String("no answer to READ?"))
        return except("READ?", std::nullopt);
    if (name == QLatin1String("no answer to *IDN?"))
        return except("*IDN?", std::nullopt);
    if (name == QLatin1String("partial line"))
        return except("READ?", Reply{"+4.98"});
    if (name == QLatin1String("garbage number"))
        return except("READ?", Reply{"abc\n"});
    if (name == QLatin1String("binary garbage"))
        return except("READ?", Reply{QByteArray("\x01\xfe\n", 3)});
    if (name == QLatin1String("number with a unit"))
        return except("READ?", Reply{"4.98 W\n"});
    if (name == QLatin1String("endless answer"))
        return except("READ?", Reply{QByteArray(200'000, 'A')});
    if (name == QLatin1String("empty identity"))
        return except("*IDN?", Reply{"\n"});
    if (name == QLatin1String("SYST:ERR? non-zero"))
        return firstTime("SYST:ERR?", Reply{"-113,\"Undefined header\"\n"});
    if (name == QLatin1String("SYST:ERR? garbage"))
        return except("SYST:ERR?", Reply{"what?\n"});
    if (name == QLatin1String("overload"))
        return except("READ?", Reply{"+9.900000E+37\n"});
    if (name == QLatin1String("not a number"))
        return except("READ?", Reply{"9.91E37\n"});
    if (name == QLatin1String("under range"))
        return except("READ?", Reply{"-9.9E37\n"});
    if (name == QLatin1String("dropped mid-reading"))
        return except("READ?", Reply{{}, true});
    if (name == QLatin1String("dropped after half an answer"))
        return except("READ?", Reply{"+4.9", true});
    if (name == QLatin1String("dropped at *IDN?"))
        return except("*IDN?", Reply{{}, true});
    return FakeMeter::wellBehaved;
}

struct Outcome {
    MeterReading reading;
    bool responsive = false; // the event loop ran an event while the meter was waited for
    qint64 elapsed = 0;
};

/// One reading. An event posted as the request starts must run while the
/// request still waits: a tool that blocked while waiting for the meter
/// would run it only afterwards.
Outcome readOnce(PowerMeter& meter, qint64 hz = 0) {
    Outcome out;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<MeterReading> task = meter.measure(hz);
    QMetaObject::invokeMethod(
        &meter, [&out, &meter] { out.responsive = meter.busy(); }, Qt::QueuedConnection);
    out.reading = QCoro::waitFor(std::move(task));
    out.elapsed = clock.elapsed();
    return out;
}

MeterTiming timing(int ms) {
    return MeterTiming{ms, ms};
}

void sendFrame(SimRadio& radio, const QString& frame) {
    radio.receive(*frames::toBytes(frame));
}

/// The radio keyed on test frequency `index` at high power with softpot `value`.
void keyRadio(SimRadio& radio, int index, int value) {
    sendFrame(radio, frames::enterTuning());
    sendFrame(radio, frames::softpot(frames::kOpTxPower, 4 + index, value));
    sendFrame(radio, frames::transmit(frames::channelOfButton(index), 0));
}

} // namespace

class TestMeterLink : public QObject {
    Q_OBJECT
private slots:
    void hostileMeter_data();
    void hostileMeter();
    void readings_data();
    void readings();
    void setupAndCorrectionOrder();
    void noMeter_data();
    void noMeter();
    void busyWhileReading();
    void disconnectEndsWaitAtOnce();
    void destroyedDuringWait();
    void lateAnswerIsNotTakenForTheNext();
    void brokenWhileIdleReconnects();
    void traceMarksMeterLines();
    void usbtmcStandIn_data();
    void usbtmcStandIn();
    void serialLine_data();
    void serialLine();
    void simulatedMeter_data();
    void simulatedMeter();
};

void TestMeterLink::hostileMeter_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // %1: the meter's address
    QTest::addColumn<bool>("failsFast");  // ends at once, not at its time-out
    using S = MeterStatus;
    QTest::newRow("no answer to READ?")
        << int(S::NotAnswering) << "The power meter at %1 gave no answer to READ? within 300 ms."
        << false;
    QTest::newRow("no answer to *IDN?")
        << int(S::NotAnswering) << "The power meter at %1 gave no answer to *IDN? within 300 ms."
        << false;
    QTest::newRow("partial line") << int(S::NotAnswering)
                                  << "The power meter at %1 sent an incomplete answer to READ?: "
                                     "\"+4.98\" without an end of line within 300 ms."
                                  << false;
    QTest::newRow("garbage number")
        << int(S::BadAnswer)
        << "The power meter at %1 answered READ? with \"abc\", which is no number." << false;
    QTest::newRow("binary garbage")
        << int(S::BadAnswer)
        << "The power meter at %1 answered READ? with \"\\x01\\xfe\", which is no number." << false;
    QTest::newRow("number with a unit")
        << int(S::BadAnswer)
        << "The power meter at %1 answered READ? with \"4.98 W\", which is no number." << false;
    QTest::newRow("endless answer")
        << int(S::BadAnswer)
        << "The power meter at %1 sent more than 65536 bytes without an end of line in answer "
           "to READ?."
        << true;
    QTest::newRow("empty identity")
        << int(S::BadAnswer) << "The power meter at %1 answered *IDN? with an empty line." << false;
    QTest::newRow("SYST:ERR? non-zero")
        << int(S::MeterError)
        << "The power meter at %1 reports an error after its set-up (profile generic-scpi): "
           "-113,\"Undefined header\"."
        << false;
    QTest::newRow("SYST:ERR? garbage")
        << int(S::BadAnswer)
        << "The power meter at %1 answered SYST:ERR? with \"what?\", which is no error queue entry."
        << false;
    QTest::newRow("overload")
        << int(S::Overload)
        << "The power meter at %1 is overloaded (over range): lower the power "
           "or add attenuation before the meter."
        << false;
    QTest::newRow("not a number")
        << int(S::NoReading)
        << "The power meter at %1 has no reading (it answered 9.91E37, not a number)." << false;
    QTest::newRow("under range") << int(S::NoReading)
                                 << "The power meter at %1 has no reading (under range)." << false;
    QTest::newRow("dropped mid-reading")
        << int(S::Lost)
        << "The connection to the power meter at %1 was lost while waiting for the answer to "
           "READ?: the meter closed the connection."
        << true;
    QTest::newRow("dropped after half an answer")
        << int(S::Lost)
        << "The connection to the power meter at %1 was lost while waiting for the answer to "
           "READ?: the meter closed the connection."
        << true;
    QTest::newRow("dropped at *IDN?")
        << int(S::Lost)
        << "The connection to the power meter at %1 was lost while waiting for the answer to "
           "*IDN?: the meter closed the connection."
        << true;
    QTest::newRow("connection refused")
        << int(S::NoMeter) << "No power meter at %1: Connection refused." << true;
}

// Every way a meter can misbehave ends the request with its own clear
// message; the tool keeps running meanwhile, a broken connection ends the
// request at once, and a meter that behaves again is read at the next request.
void TestMeterLink::hostileMeter() {
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, failsFast);
    const QString row = QString::fromLatin1(QTest::currentDataTag());

    FakeMeter fake;
    QVERIFY(fake.listen());
    fake.script = hostile(row);
    QString address = fake.address();
    if (row == QLatin1String("connection refused")) {
        // A port where nothing listens any more.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        address = QStringLiteral("tcp:127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
    }

    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(address));
    // A failure that waits for its time-out would hang here for 20 s.
    meter.setTiming(timing(failsFast ? 20000 : 300));
    const Outcome out = readOnce(meter);
    QCOMPARE(MeterResult::statusName(out.reading.status),
             MeterResult::statusName(MeterStatus(status)));
    QCOMPARE(out.reading.message, message.arg(address));
    QVERIFY(!out.reading.ok());
    QVERIFY2(out.responsive, "the event loop did not run while the meter was waited for");
    if (failsFast)
        QVERIFY2(out.elapsed < 10000, qPrintable(QString::number(out.elapsed)));

    if (row == QLatin1String("connection refused"))
        return;
    fake.script = FakeMeter::wellBehaved;
    meter.setTiming(timing(2000));
    const Outcome again = readOnce(meter);
    QVERIFY2(again.reading.ok(), qPrintable(again.reading.message));
    QCOMPARE(again.reading.watts, 4.987);
}

void TestMeterLink::readings_data() {
    QTest::addColumn<QByteArray>("profileText");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<double>("lossDb");
    QTest::addColumn<double>("watts");
    QTest::addColumn<double>("measured");
    QTest::newRow("watts") << QByteArray("measure = READ?") << QByteArray("+4.987000E+00\n") << 0.0
                           << 4.987 << 4.987;
    QTest::newRow("CRLF answer") << QByteArray("measure = READ?") << QByteArray("+2.5E+00\r\n")
                                 << 0.0 << 2.5 << 2.5;
    QTest::newRow("dBm answers") << QByteArray("measure = READ?\nunit = dBm")
                                 << QByteArray("+3.698E+01\n") << 0.0 << 4.9888 << 4.9888;
    QTest::newRow("30 dB attenuator")
        << QByteArray("measure = READ?") << QByteArray("+5.0E-03\n") << 30.0 << 5.0 << 0.005;
    QTest::newRow("MEAS:POW?") << QByteArray("measure = MEAS:POW?") << QByteArray("+1.234000E+00\n")
                               << 0.0 << 1.234 << 1.234;
}

void TestMeterLink::readings() {
    QFETCH(QByteArray, profileText);
    QFETCH(QByteArray, answer);
    QFETCH(double, lossDb);
    QFETCH(double, watts);
    QFETCH(double, measured);
    const auto profile =
        MeterProfile::parse(profileText, QStringLiteral("t"), QStringLiteral("t.ini"));
    QVERIFY(profile);
    FakeMeter fake;
    QVERIFY(fake.listen());
    fake.script = except(profile->measure.toLatin1(), Reply{answer});
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setProfile(*profile);
    QVERIFY(meter.setLossDb(lossDb));
    meter.setTiming(timing(2000));
    const Outcome out = readOnce(meter);
    QVERIFY2(out.reading.ok(), qPrintable(out.reading.message));
    QVERIFY2(std::abs(out.reading.watts - watts) < 1e-3,
             qPrintable(QString::number(out.reading.watts)));
    QVERIFY(std::abs(out.reading.measuredWatts - measured) < 1e-3);
    QCOMPARE(out.reading.lossDb, lossDb);
    QCOMPARE(meter.identity(), QStringLiteral("FAKE,Meter,0,1.0"));
}

// Connecting identifies, clears, configures and checks; the frequency
// correction goes out only when the test frequency changes, and is checked.
void TestMeterLink::setupAndCorrectionOrder() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(2000));
    QVERIFY(!meter.setLossDb(-1));
    QVERIFY(!meter.setLossDb(qQNaN()));
    QVERIFY(!meter.setLossDb(81));
    const MeterResult connected = QCoro::waitFor(meter.connectMeter());
    QVERIFY2(connected.ok(), qPrintable(connected.message));
    QVERIFY(meter.isConnected());
    const QList<QByteArray> setup{
        "*IDN?", "*CLS", "UNIT:POW W", "SENS:AVER:COUN 4", "SENS:AVER:STAT ON", "SYST:ERR?"};
    QCOMPARE(fake.received, setup);

    for (qint64 hz : {400'000'000LL, 400'000'000LL, 410'000'000LL, 0LL, 410'000'000LL})
        QVERIFY(readOnce(meter, hz).reading.ok());
    const QList<QByteArray> readings{
        "SENS:FREQ 400000000", "SYST:ERR?", "READ?", "READ?", "SENS:FREQ 410000000",
        "SYST:ERR?",           "READ?",     "READ?", "READ?"};
    QCOMPARE(fake.received.mid(setup.size()), readings);
    QCOMPARE(fake.connections, 1);

    // A correction the meter refuses is said, and tried again next time.
    fake.received.clear();
    fake.script = firstTime("SYST:ERR?", Reply{"-222,\"Data out of range\"\n"});
    const Outcome refused = readOnce(meter, 9'000'000LL);
    QCOMPARE(refused.reading.status, MeterStatus::MeterError);
    QCOMPARE(refused.reading.message,
             QStringLiteral("The power meter at %1 reports an error after SENS:FREQ 9000000: "
                            "-222,\"Data out of range\".")
                 .arg(fake.address()));
    QVERIFY(readOnce(meter, 9'000'000LL).reading.ok());
    QCOMPARE(fake.received.count("SENS:FREQ 9000000"), 2);
}

void TestMeterLink::noMeter_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    QTest::newRow("none set up") << ""
                                 << "No power meter is set up.";
    QTest::newRow("sim without the simulated radio")
        << "sim"
        << "No power meter at sim: the simulated meter comes with the simulated radio only.";
    QTest::newRow("no such usbtmc device")
        << "usbtmc:/nonexistent/usbtmc9"
        << "No power meter at usbtmc:/nonexistent/usbtmc9: /nonexistent/usbtmc9 does not exist. "
           "Check that the meter is plugged in and switched on, and which usbtmc device it got "
           "(ls /dev/usbtmc*).";
}

void TestMeterLink::noMeter() {
    QFETCH(QString, address);
    QFETCH(QString, message);
    PowerMeter meter;
    if (!address.isEmpty())
        meter.setAddress(MeterAddress::parse(address));
    meter.setTiming(timing(20000));
    const Outcome out = readOnce(meter);
    QCOMPARE(out.reading.status, MeterStatus::NoMeter);
    QCOMPARE(out.reading.message, message);
    QVERIFY(out.elapsed < 10000);
}

// A second request while one runs ends at once as Busy; the running one is
// not disturbed.
void TestMeterLink::busyWhileReading() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(2000));
    QList<MeterReading> done;
    connect(&meter, &PowerMeter::readingDone, this, [&done](const MeterReading& r) { done << r; });
    QVERIFY(meter.requestReading(0));
    QVERIFY(meter.busy());
    QVERIFY(!meter.requestReading(0));
    const MeterReading second = QCoro::waitFor(meter.measure(0));
    QCOMPARE(second.status, MeterStatus::Busy);
    QCOMPARE(QCoro::waitFor(meter.connectMeter()).status, MeterStatus::Busy);
    QTRY_COMPARE(done.size(), 1);
    QVERIFY2(done.first().ok(), qPrintable(done.first().message));
    QCOMPARE(done.first().watts, 4.987);
    QVERIFY(!meter.busy());
}

// The caller that must release the transmitter does not wait for the time-out.
void TestMeterLink::disconnectEndsWaitAtOnce() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    fake.script = except("READ?", std::nullopt);
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(20000));
    QList<MeterReading> done;
    connect(&meter, &PowerMeter::readingDone, this, [&done](const MeterReading& r) { done << r; });
    QVERIFY(meter.requestReading(0));
    QTRY_COMPARE(fake.received.count("READ?"), 1);
    QElapsedTimer clock;
    clock.start();
    meter.disconnectMeter();
    QTRY_COMPARE(done.size(), 1);
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(done.first().status, MeterStatus::Stopped);
    QCOMPARE(done.first().message, QStringLiteral("The power meter was disconnected."));
    QVERIFY(!meter.busy());
    QVERIFY(!meter.isConnected());
}

// A meter destroyed under a waiting caller resumes it with Stopped; nothing
// of the meter is touched afterwards.
void TestMeterLink::destroyedDuringWait() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    fake.script = except("READ?", std::nullopt);
    auto* meter = new PowerMeter;
    meter->setAddress(MeterAddress::parse(fake.address()));
    meter->setTiming(timing(20000));
    std::optional<MeterReading> got;
    auto caller = [](PowerMeter* m, std::optional<MeterReading>* out) -> QCoro::Task<void> {
        *out = co_await m->measure(0);
    };
    QCoro::Task<void> task = caller(meter, &got);
    QTRY_COMPARE(fake.received.count("READ?"), 1);
    QVERIFY(!got);
    delete meter;
    QVERIFY(got);
    QCOMPARE(got->status, MeterStatus::Stopped);
}

// An answer that comes after its time-out is not taken for the next reading's.
void TestMeterLink::lateAnswerIsNotTakenForTheNext() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    auto calls = std::make_shared<int>(0);
    fake.script = [calls](const QByteArray& line) -> std::optional<Reply> {
        if (line == "READ?")
            return ++*calls == 1 ? Reply{"+9.000000E+00\n", false, 600} : Reply{"+1.000000E+00\n"};
        return FakeMeter::wellBehaved(line);
    };
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(300));
    QCOMPARE(readOnce(meter).reading.status, MeterStatus::NotAnswering);
    QTest::qWait(700); // the late answer is on its way meanwhile
    const Outcome next = readOnce(meter);
    QVERIFY2(next.reading.ok(), qPrintable(next.reading.message));
    QCOMPARE(next.reading.watts, 1.0);
}

// A meter switched off between readings: the next request connects again.
void TestMeterLink::brokenWhileIdleReconnects() {
    FakeMeter fake;
    QVERIFY(fake.listen());
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(2000));
    QList<bool> changes;
    connect(&meter, &PowerMeter::connectedChanged, this, [&changes](bool c) { changes << c; });
    QVERIFY(readOnce(meter).reading.ok());
    fake.dropAll();
    QTRY_VERIFY(!meter.isConnected());
    QVERIFY(meter.identity().isEmpty());
    QVERIFY(readOnce(meter).reading.ok());
    QCOMPARE(fake.connections, 2);
    QCOMPARE(changes, (QList<bool>{true, false, true}));
}

void TestMeterLink::traceMarksMeterLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    LinkTrace trace;
    QVERIFY(trace.open(path));
    FakeMeter fake;
    QVERIFY(fake.listen());
    fake.script = except("READ?", std::nullopt);
    PowerMeter meter;
    meter.setTrace(&trace);
    meter.setAddress(MeterAddress::parse(fake.address()));
    meter.setTiming(timing(300));
    QCOMPARE(readOnce(meter).reading.status, MeterStatus::NotAnswering);
    trace.close();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& expected :
         {QStringLiteral("METER OPEN %1 (profile generic-scpi)").arg(fake.address()),
          QStringLiteral("METER TX *IDN?"), QStringLiteral("METER RX FAKE,Meter,0,1.0"),
          QStringLiteral("METER TX UNIT:POW W"), QStringLiteral("METER RX +0,\"No error\""),
          QStringLiteral("METER TX READ?"),
          QStringLiteral("METER TIMEOUT waiting for the answer to READ?, 0 byte(s) present"),
          QStringLiteral("METER CLOSE %1").arg(fake.address())})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" in\n") + text));
}

void TestMeterLink::usbtmcStandIn_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // %1: the address
    QTest::newRow("reading") << "" << int(MeterStatus::Ok) << "";
    QTest::newRow("no answer to READ?")
        << "no answer to READ?" << int(MeterStatus::NotAnswering)
        << "The power meter at %1 gave no answer to READ? within 300 ms.";
    QTest::newRow("partial line") << "partial line" << int(MeterStatus::NotAnswering)
                                  << "The power meter at %1 sent an incomplete answer to READ?: "
                                     "\"+4.98\" without an end of line within 300 ms.";
    QTest::newRow("garbage number")
        << "garbage number" << int(MeterStatus::BadAnswer)
        << "The power meter at %1 answered READ? with \"abc\", which is no number.";
    QTest::newRow("device gone mid-reading")
        << "dropped mid-reading" << int(MeterStatus::Lost)
        << "The connection to the power meter at %1 was lost while waiting for the answer to "
           "READ?: the device went away.";
}

// The USBTMC transport, with a pseudo-terminal in the device file's place:
// one write per command, the answer read back from the same file.
void TestMeterLink::usbtmcStandIn() {
    QFETCH(QString, behaviour);
    QFETCH(int, status);
    QFETCH(QString, message);
    FakeMeter fake;
    const QString device = fake.openPty();
    QVERIFY(!device.isEmpty());
    fake.script = hostile(behaviour);
    const QString address = QStringLiteral("usbtmc:") + device;
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(address));
    const bool gone = behaviour == QLatin1String("dropped mid-reading");
    meter.setTiming(timing(gone ? 20000 : 300));
    const Outcome out = readOnce(meter, 400'000'000);
    QCOMPARE(MeterResult::statusName(out.reading.status),
             MeterResult::statusName(MeterStatus(status)));
    QVERIFY(out.responsive);
    if (gone)
        QVERIFY2(out.elapsed < 10000, qPrintable(QString::number(out.elapsed)));
    if (out.reading.ok()) {
        QCOMPARE(out.reading.watts, 4.987);
        QCOMPARE(meter.identity(), QStringLiteral("FAKE,Meter,0,1.0"));
        QVERIFY(fake.received.contains("SENS:FREQ 400000000"));
    } else {
        QCOMPARE(out.reading.message, message.arg(address));
    }
}

void TestMeterLink::serialLine_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("status");
    QTest::newRow("reading") << "" << int(MeterStatus::Ok);
    QTest::newRow("no answer to *IDN?") << "no answer to *IDN?" << int(MeterStatus::NotAnswering);
    QTest::newRow("partial line") << "partial line" << int(MeterStatus::NotAnswering);
    QTest::newRow("overload") << "overload" << int(MeterStatus::Overload);
}

// SCPI lines over a serial port, the port being a pseudo-terminal.
void TestMeterLink::serialLine() {
    QFETCH(QString, behaviour);
    QFETCH(int, status);
    FakeMeter fake;
    const QString device = fake.openPty();
    QVERIFY(!device.isEmpty());
    fake.script = hostile(behaviour);
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(QStringLiteral("serial:%1:19200").arg(device)));
    meter.setTiming(timing(300));
    const Outcome out = readOnce(meter);
    QCOMPARE(MeterResult::statusName(out.reading.status),
             MeterResult::statusName(MeterStatus(status)));
    QVERIFY(out.responsive);
    if (out.reading.ok())
        QCOMPARE(out.reading.watts, 4.987);
    else
        QVERIFY(out.reading.message.contains(QStringLiteral("serial:%1:19200").arg(device)));
}

void TestMeterLink::simulatedMeter_data() {
    QTest::addColumn<bool>("overTcp");
    QTest::newRow("over TCP") << true;
    QTest::newRow("in process") << false;
}

// The simulated meter measures the simulated radio: nothing while it
// receives, the transmitter model once keyed and settled.
void TestMeterLink::simulatedMeter() {
    QFETCH(bool, overTcp);
    SimRadio radio;
    radio.setUnitSeed(7);
    SimMeter simMeter(&radio);
    SimMeterServer server(&simMeter);
    PowerMeter meter;
    meter.setTiming(timing(2000));
    if (overTcp) {
        QVERIFY(server.listen(0));
        meter.setAddress(MeterAddress::parse(server.address()));
    } else {
        meter.setSimulatedFactory([&simMeter] { return new SimMeterTransport(&simMeter); });
        meter.setAddress(MeterAddress::parse(QStringLiteral("sim")));
    }
    const qint64 hz = 410'000'000;
    const Outcome idle = readOnce(meter, hz);
    QVERIFY2(idle.reading.ok(), qPrintable(idle.reading.message));
    QCOMPARE(idle.reading.watts, 0.0);
    QCOMPARE(meter.identity(), QStringLiteral("ZOLTA2,Simulated power meter,SIM-7,1.0"));
    QCOMPARE(simMeter.frequencyHz(), hz);
    QVERIFY(simMeter.averaging());

    keyRadio(radio, 1, 180);
    QVERIFY(radio.transmitting());
    QCOMPARE(radio.channelFrequencyHz(), hz);
    QTest::qWait(300); // well past the settling time
    const Outcome keyed = readOnce(meter, hz);
    QVERIFY2(keyed.reading.ok(), qPrintable(keyed.reading.message));
    const double steady = radio.transmitter().steadyWatts(1, hz, 180);
    QVERIFY2(
        std::abs(keyed.reading.watts / steady - 1.0) < 0.01,
        qPrintable(QStringLiteral("%1 W read, %2 W steady").arg(keyed.reading.watts).arg(steady)));
}

QTEST_GUILESS_MAIN(TestMeterLink)
#include "tst_meterlink.moc"
