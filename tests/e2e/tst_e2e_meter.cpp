// `zolta2-cli meter` as a technician or a script runs it: the built program
// against the simulated radio program's meter on TCP (the radio keyed over
// its pseudo-terminal through the real serial code), against a hostile
// meter, and with wrong use.

#include "link/frames.h"
#include "link/radiolink.h"
#include "link/serialdevice.h"
#include "simprocess.h"
#include "simtransmitter.h"
#include "support/cliprocess.h"
#include "support/fakemeter.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

class TestE2eMeter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsTheKeyedRadio();
    void textOutput();
    void traceHasMeterLines();
    void settingsAndUserProfile();
    void simulatedRadioInProcess();
    void usage_data();
    void usage();
    void meterFailures_data();
    void meterFailures();

private:
    /// Runs the tool to its end (or 60 s) while this process's event loop
    /// runs, so that a meter served from here can answer.
    Run meter(const QStringList& args, int answerMs = 0);
    bool sendToRadio(const QString& frame);

    QTemporaryDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    RadioLink m_link;
    QString m_meter;
    QString m_settings;
};

void TestE2eMeter::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_settings = m_dir.filePath(QStringLiteral("settings.ini"));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("data/ZOLTA2/meters")));
    m_sim = std::make_unique<SimProcess>(QStringLiteral(ZOLTA_SIM_EXE));
    const QString pty = m_sim->start({QStringLiteral("--meter-port"), QStringLiteral("0"),
                                      QStringLiteral("--unit-seed"), QStringLiteral("4")});
    QVERIFY2(!pty.isEmpty(), qPrintable(m_sim->errorText()));
    m_meter = m_sim->meterAddress();
    QVERIFY(m_meter.startsWith(QLatin1String("tcp:127.0.0.1:")));
    m_link.setDevice(new SerialDevice(pty));
    QVERIFY(m_link.funcPortOpen());
    QVERIFY(sendToRadio(frames::enterTuning()));
}

void TestE2eMeter::cleanupTestCase() {
    if (m_link.isOpen())
        QCoro::waitFor(m_link.funcSendCommand(frames::exitTuning()));
    m_link.funcPortClose();
    m_sim.reset();
}

bool TestE2eMeter::sendToRadio(const QString& frame) {
    return QCoro::waitFor(m_link.funcSendCommand(frame));
}

Run TestE2eMeter::meter(const QStringList& args, int answerMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    if (answerMs > 0)
        env.insert(QStringLiteral("ZOLTA2_METER_TIMEOUT_MS"), QString::number(answerMs));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(ZOLTA_CLI_EXE),
                  QStringList{QStringLiteral("meter"), QStringLiteral("--settings"), m_settings} +
                      args);
    Run run;
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(1000);
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Keyed on test frequency 0 at high power, the tool reads what the radio's
// transmitter gives for the live softpot; receiving, nothing.
void TestE2eMeter::readsTheKeyedRadio() {
    QVERIFY(sendToRadio(frames::softpot(frames::kOpTxPower, 4, 180)));
    QVERIFY(sendToRadio(frames::transmit(4, 0)));
    QTest::qWait(300); // past the settling time
    const double steady = SimTransmitter(4).steadyWatts(0, 400'000'000, 180);

    const Run keyed = meter({QStringLiteral("--meter"), m_meter, QStringLiteral("--frequency"),
                             QStringLiteral("400"), QStringLiteral("--json")});
    QVERIFY2(keyed.code == 0, qPrintable(keyed.err));
    const QJsonObject json = QJsonDocument::fromJson(keyed.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    QCOMPARE(json.value(QStringLiteral("identity")).toString(),
             QStringLiteral("ZOLTA2,Simulated power meter,SIM-4,1.0"));
    QCOMPARE(json.value(QStringLiteral("address")).toString(), m_meter);
    QCOMPARE(json.value(QStringLiteral("frequencyHz")).toInteger(), 400'000'000);
    const double watts = json.value(QStringLiteral("watts")).toDouble();
    QVERIFY2(std::abs(watts / steady - 1) < 0.01,
             qPrintable(QStringLiteral("%1 %2").arg(watts).arg(steady)));
    QVERIFY(std::abs(json.value(QStringLiteral("dbm")).toDouble() - 10 * std::log10(watts * 1000)) <
            1e-6);

    // A 20 dB attenuator before the meter: the tool adds it back.
    const Run attenuated = meter({QStringLiteral("--meter"), m_meter, QStringLiteral("--frequency"),
                                  QStringLiteral("400"), QStringLiteral("--loss"),
                                  QStringLiteral("20"), QStringLiteral("--json")});
    QCOMPARE(attenuated.code, 0);
    const QJsonObject a = QJsonDocument::fromJson(attenuated.out.toUtf8()).object();
    QVERIFY(std::abs(a.value(QStringLiteral("watts")).toDouble() / (100 * steady) - 1) < 0.01);
    QVERIFY(std::abs(a.value(QStringLiteral("measuredWatts")).toDouble() / steady - 1) < 0.01);

    QVERIFY(sendToRadio(frames::channel(4, 1)));
    const Run idle = meter({QStringLiteral("--meter"), m_meter, QStringLiteral("--json")});
    QCOMPARE(idle.code, 0);
    const QJsonObject i = QJsonDocument::fromJson(idle.out.toUtf8()).object();
    QCOMPARE(i.value(QStringLiteral("watts")).toDouble(), 0.0);
    QVERIFY(i.value(QStringLiteral("dbm")).isNull());
}

void TestE2eMeter::textOutput() {
    QVERIFY(sendToRadio(frames::channel(4, 1)));
    const Run run = meter({QStringLiteral("--meter"), m_meter});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QStringLiteral("Meter:     ZOLTA2,Simulated power meter,SIM-4,1.0\n"
                                     "Address:   %1\n"
                                     "Profile:   generic-scpi (Generic SCPI power meter)\n"
                                     "Reading:   0.000 W (no power)\n")
                          .arg(m_meter));
    QVERIFY(run.err.isEmpty());
    const Run quiet = meter({QStringLiteral("--meter"), m_meter, QStringLiteral("--quiet")});
    QCOMPARE(quiet.out, QStringLiteral("0.000 W (no power)\n"));
}

void TestE2eMeter::traceHasMeterLines() {
    const QString path = m_dir.filePath(QStringLiteral("trace.txt"));
    const Run run = meter({QStringLiteral("--meter"), m_meter, QStringLiteral("--trace"), path});
    QCOMPARE(run.code, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    for (const QString& expected :
         {QStringLiteral("METER OPEN %1").arg(m_meter), QStringLiteral("METER TX *IDN?"),
          QStringLiteral("METER RX ZOLTA2,Simulated power meter,SIM-4,1.0"),
          QStringLiteral("METER TX READ?"), QStringLiteral("METER RX +0.000000E+00")})
        QVERIFY2(trace.contains(expected), qPrintable(expected));
}

// The meter set up in the tool is the default; a user's own profile is found
// by its name in the user's data folder.
void TestE2eMeter::settingsAndUserProfile() {
    QFile profile(m_dir.filePath(QStringLiteral("data/ZOLTA2/meters/bench.ini")));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(
        "name = Bench meter in dBm\nconfigure = UNIT:POW DBM\nmeasure = MEAS:POW?\nunit = dBm\n");
    profile.close();
    {
        QFile settings(m_settings);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Dornel]\nMeterAddress=%1\nMeterProfile=bench\n")
                           .arg(m_meter)
                           .toUtf8());
    }
    QVERIFY(sendToRadio(frames::transmit(4, 0)));
    QTest::qWait(300);
    const Run run = meter({QStringLiteral("--json")});
    QFile::remove(m_settings);
    QVERIFY(sendToRadio(frames::channel(4, 1)));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("profile")).toString(), QStringLiteral("bench"));
    // Read in dBm, given in watts: about what the radio sends (no correction asked).
    const double steady = SimTransmitter(4).steadyWatts(0, 400'000'000, 180);
    QVERIFY(std::abs(json.value(QStringLiteral("watts")).toDouble() / steady - 1) < 0.06);
}

void TestE2eMeter::simulatedRadioInProcess() {
    const Run run =
        meter({QStringLiteral("--meter"), QStringLiteral("sim"), QStringLiteral("--json")});
    QCOMPARE(run.code, 0);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("address")).toString(), QStringLiteral("sim"));
    QCOMPARE(json.value(QStringLiteral("identity")).toString(),
             QStringLiteral("ZOLTA2,Simulated power meter,SIM-1,1.0"));
    QCOMPARE(json.value(QStringLiteral("watts")).toDouble(), 0.0);
}

void TestE2eMeter::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no meter given")
        << QStringList{} << "No power meter given: use --meter ADDRESS.";
    QTest::newRow("bad address") << QStringList{"--meter", "10.0.0.5"}
                                 << "\"10.0.0.5\" is no power meter address";
    QTest::newRow("bad port") << QStringList{"--meter", "tcp:host:99999"}
                              << "\"99999\" is no TCP port";
    QTest::newRow("unknown profile") << QStringList{"--meter", "sim", "--profile", "nosuch"}
                                     << "No meter profile named \"nosuch\"";
    QTest::newRow("missing profile file")
        << QStringList{"--meter", "sim", "--profile", "/nonexistent/p.ini"}
        << "/nonexistent/p.ini:";
    QTest::newRow("negative loss")
        << QStringList{"--meter", "sim", "--loss", "-3"} << "--loss needs";
    QTest::newRow("loss text") << QStringList{"--meter", "sim", "--loss", "lots"} << "--loss needs";
    QTest::newRow("frequency text")
        << QStringList{"--meter", "sim", "--frequency", "uhf"} << "--frequency needs";
    QTest::newRow("stray argument")
        << QStringList{"--meter", "sim", "extra"} << "Unexpected argument: extra";
    QTest::newRow("unknown option")
        << QStringList{"--meter", "sim", "--port", "sim"} << "Unknown option";
}

void TestE2eMeter::usage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = meter(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("See zolta2-cli meter --help.")));
    QVERIFY(run.out.isEmpty());
}

void TestE2eMeter::meterFailures_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message"); // %1: the address
    QTest::newRow("connection refused") << "refused"
                                        << "no meter"
                                        << "No power meter at %1: Connection refused.";
    QTest::newRow("no answer to READ?")
        << "silent"
        << "not answering"
        << "The power meter at %1 gave no answer to READ? within 300 ms.";
    QTest::newRow("garbage number")
        << "garbage"
        << "bad answer"
        << "The power meter at %1 answered READ? with \"abc\", which is no number.";
}

// A meter that fails: exit status 1, the message on standard error and in
// the JSON.
void TestE2eMeter::meterFailures() {
    QFETCH(QString, behaviour);
    QFETCH(QString, status);
    QFETCH(QString, message);
    FakeMeter fake;
    QVERIFY(fake.listen());
    QString address = fake.address();
    if (behaviour == QLatin1String("refused")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        address = QStringLiteral("tcp:127.0.0.1:%1").arg(probe.serverPort());
    } else {
        const QByteArray answer =
            behaviour == QLatin1String("garbage") ? QByteArray("abc\n") : QByteArray();
        fake.script = [answer](const QByteArray& line) -> std::optional<FakeMeter::Reply> {
            if (line == "READ?")
                return answer.isEmpty() ? std::nullopt
                                        : std::optional<FakeMeter::Reply>(FakeMeter::Reply{answer});
            return FakeMeter::wellBehaved(line);
        };
    }
    const Run run = meter({QStringLiteral("--meter"), address, QStringLiteral("--json")}, 300);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, message.arg(address) + QLatin1Char('\n'));
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("status")).toString(), status);
    QCOMPARE(json.value(QStringLiteral("message")).toString(), message.arg(address));
}

QTEST_GUILESS_MAIN(TestE2eMeter)
#include "tst_e2e_meter.moc"
