// `zolta2-cli align txpower` as a technician or a script runs it: the built
// program against the simulated radio program on a pseudo-terminal (through
// the real serial code) and its simulated meter on TCP. Several units, noisy
// readings, a target out of reach, a meter that dies mid-run and Ctrl+C
// mid-row; after each the radio's own frame log and state say the
// transmitter was released, and its EEPROM holds what was programmed, or
// nothing new.

#include "link/frames.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/cliprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

/// The transmitter is keyed only between a transmit request and the next
/// receive request or exit, one key-up at a time, and released at the end.
QString releasedThroughout(const QStringList& frames) {
    bool keyed = false;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].startsWith(QLatin1String("3B"))) {
            if (keyed)
                return QStringLiteral("line %1: keyed again before a release").arg(i + 1);
            keyed = true;
        } else if (frames[i].startsWith(QLatin1String("3D")) ||
                   frames[i].startsWith(QLatin1String("2D"))) {
            keyed = false;
        }
    }
    return keyed ? QStringLiteral("still keyed at the end of the log") : QString();
}

int countPrefix(const QStringList& frames, const QString& prefix) {
    int n = 0;
    for (const QString& f : frames)
        n += f.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

class TestE2eAlign : public QObject {
    Q_OBJECT
private slots:
    void init();
    void alignAndProgram_data();
    void alignAndProgram();
    void textOutput();
    void targetOutOfReach();
    void meterDiesMidRun();
    void ctrlCMidRow();
    void noMeterNoKeying();
    void usage_data();
    void usage();

private:
    /// Starts the simulated radio program with its meter, a frame log and a state file.
    bool startSim(const QStringList& extra = {});
    Run align(const QStringList& args);
    QProcessEnvironment environment() const;
    QStringList log() const;
    QJsonObject state() const { return SimProcess::readState(m_state); }
    /// EEPROM bytes first..first+count-1 as the radio's state file shows them.
    QByteArray eeprom(int first, int count) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QString m_pty;
    QString m_meter;
    QString m_log;
    QString m_state;
    QString m_settings;
};

void TestE2eAlign::init() {
    m_sim.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = m_dir->filePath(QStringLiteral("frames.log"));
    m_state = m_dir->filePath(QStringLiteral("state.json"));
    m_settings = m_dir->filePath(QStringLiteral("settings.ini"));
    QFile settings(m_settings);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // A short pause between rows keeps the tests short; the key-down limit stays.
    settings.write("[Dornel]\nAlignPauseMs=50\n");
}

bool TestE2eAlign::startSim(const QStringList& extra) {
    m_sim = std::make_unique<SimProcess>(QStringLiteral(ZOLTA_SIM_EXE));
    m_pty = m_sim->start(QStringList{QStringLiteral("--meter-port"), QStringLiteral("0"),
                                     QStringLiteral("--log"), m_log, QStringLiteral("--state"),
                                     m_state} +
                         extra);
    m_meter = m_sim->meterAddress();
    if (m_pty.isEmpty())
        qWarning("%s", qPrintable(m_sim->errorText()));
    return !m_pty.isEmpty();
}

QProcessEnvironment TestE2eAlign::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    return env;
}

Run TestE2eAlign::align(const QStringList& args) {
    return runCli(QStringList{QStringLiteral("align"), QStringLiteral("txpower"),
                              QStringLiteral("--settings"), m_settings} +
                      args,
                  environment());
}

QStringList TestE2eAlign::log() const {
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray TestE2eAlign::eeprom(int first, int count) const {
    const auto bytes = frames::toBytes(state().value(QStringLiteral("tuningArea")).toString());
    return bytes ? bytes->mid(first, count) : QByteArray();
}

void TestE2eAlign::alignAndProgram_data() {
    QTest::addColumn<QStringList>("sim");
    QTest::newRow("unit 2") << QStringList{"--unit-seed", "2"};
    QTest::newRow("unit 5, paced at 9600 baud")
        << QStringList{"--unit-seed", "5", "--baud", "9600"};
    QTest::newRow("unit 8, noisy meter (+-1 %)")
        << QStringList{"--unit-seed", "8", "--meter-noise", "1"};
}

// Both battery types against the meter: every row within tolerance and its
// limits, the transmitter released after every row and at the end (the
// radio's log and state), Program written into the radio's EEPROM with a
// correct tuning checksum, and the measured power in the service history.
void TestE2eAlign::alignAndProgram() {
    QFETCH(QStringList, sim);
    QVERIFY(startSim(sim));
    const QByteArray before = eeprom(0, SimRadio::kTuningAreaSize);
    const Run run = align({QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), m_meter,
                           QStringLiteral("--battery"), QStringLiteral("both"),
                           QStringLiteral("--program"), QStringLiteral("--json")});
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("within"));
    QCOMPARE(json.value(QStringLiteral("message")).toString(),
             QStringLiteral("All 16 rows are within tolerance."));
    QVERIFY(json.value(QStringLiteral("programmed")).toBool());
    QCOMPARE(json.value(QStringLiteral("meter")).toObject().value(QStringLiteral("address")),
             QJsonValue(m_meter));
    const QJsonArray rows = json.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 16);
    QByteArray expected(16, 0);
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString name = row.value(QStringLiteral("row")).toString();
        QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("within"));
        const int v = row.value(QStringLiteral("value")).toInt();
        QVERIFY2(v >= row.value(QStringLiteral("min")).toInt() &&
                     v <= row.value(QStringLiteral("max")).toInt(),
                 qPrintable(name));
        const double watts = row.value(QStringLiteral("watts")).toDouble();
        const double target = row.value(QStringLiteral("targetWatts")).toDouble();
        const double tolerance = row.value(QStringLiteral("tolerancePercent")).toDouble() / 100;
        QVERIFY2(std::abs(watts / target - 1) <= tolerance, qPrintable(name));
        expected[row.value(QStringLiteral("address")).toInt() - 0x2C] = char(v);
    }
    // The radio: released, out of tuning mode, its EEPROM holds the values.
    const QJsonObject radio = state();
    QVERIFY(!radio.value(QStringLiteral("transmitting")).toBool());
    QVERIFY(!radio.value(QStringLiteral("tuningMode")).toBool());
    const QByteArray after = eeprom(0, SimRadio::kTuningAreaSize);
    QCOMPARE(after.mid(0x2C, 16), expected);
    QCOMPARE(after.mid(0, 0x2C), before.mid(0, 0x2C));
    QCOMPARE(after.mid(0x3C, 0x92 - 0x3C), before.mid(0x3C, 0x92 - 0x3C));
    const quint16 sum = SimRadio::tuningChecksum(after);
    QCOMPARE(quint8(after[0x92]), quint8(sum & 0xFF));
    QCOMPARE(quint8(after[0x93]), quint8(sum >> 8));
    // The radio's log: one key-up per row, each released, then the commit and the exit.
    const QStringList frames = log();
    QCOMPARE(countPrefix(frames, QStringLiteral("3B")), 16);
    const QString released = releasedThroughout(frames);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QVERIFY(frames.constLast() == frames::exitTuning());
    QVERIFY(frames.at(frames.size() - 2).startsWith(QLatin1String("57049200")));
    QVERIFY(frames.at(frames.size() - 3).startsWith(QLatin1String("57122C00")));
    // The service history keeps the Program with the measured power of each row.
    const Run history =
        runCli({QStringLiteral("history"), QStringLiteral("--json")}, environment());
    QCOMPARE(history.code, 0);
    const QJsonObject record =
        QJsonDocument::fromJson(history.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(record.value(QStringLiteral("kind")).toString(), QStringLiteral("Program"));
    QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("Done"));
    QCOMPARE(record.value(QStringLiteral("screen")).toString(), QStringLiteral("TX Power"));
    const QString note = record.value(QStringLiteral("note")).toString();
    QVERIFY2(note.startsWith(QLatin1String(
                 "Measured by the automatic TX power alignment (targets default): nimh-high-1 ")),
             qPrintable(note));
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        QVERIFY2(note.contains(QStringLiteral("%1 %2 W at %3")
                                   .arg(row.value(QStringLiteral("row")).toString())
                                   .arg(row.value(QStringLiteral("watts")).toDouble(), 0, 'f', 2)
                                   .arg(row.value(QStringLiteral("value")).toInt())),
                 qPrintable(note));
    }
}

// The text a technician reads: the meter and targets, a progress line per
// row, the results table and the verdict; without --program nothing is
// written to the radio.
void TestE2eAlign::textOutput() {
    QVERIFY(startSim({QStringLiteral("--unit-seed"), QStringLiteral("3")}));
    const QByteArray before = eeprom(0x2C, 16);
    const Run run = align({QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), m_meter,
                           QStringLiteral("--battery"), QStringLiteral("nimh")});
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0),
             QStringLiteral("Meter:   ZOLTA2,Simulated power meter,SIM-3,1.0 at %1 (profile "
                            "generic-scpi)")
                 .arg(m_meter));
    QCOMPARE(lines.value(1), QStringLiteral("Targets: Default TX power targets (default)"));
    const QStringList progress = lines.filter(QRegularExpression(QStringLiteral("^\\[\\d/8\\] ")));
    QCOMPARE(progress.size(), 8);
    QVERIFY2(
        progress[0].startsWith(QStringLiteral("[1/8] nimh-high-1      400.0000MHz  4.00 W ±3 % ")),
        qPrintable(progress[0]));
    QVERIFY(
        progress[7].startsWith(QStringLiteral("[8/8] nimh-low-4       450.0000MHz  1.00 W ±5 % ")));
    for (const QString& line : progress)
        QVERIFY2(line.contains(QLatin1String("  within tolerance: ")), qPrintable(line));
    QVERIFY(lines.contains(QStringLiteral("ROW              FREQUENCY    MIN MAX START VALUE  "
                                          "TARGET       MEASURED READINGS  RESULT")));
    QCOMPARE(
        lines.filter(QRegularExpression(QStringLiteral("^nimh-(high|low)-\\d .* within$"))).size(),
        8);
    QVERIFY(lines.contains(QStringLiteral("All 8 rows are within tolerance.")));
    QVERIFY(run.err.isEmpty());
    QCOMPARE(eeprom(0x2C, 16), before);
    QVERIFY(!state().value(QStringLiteral("transmitting")).toBool());
    QVERIFY(releasedThroughout(log()).isEmpty());
}

// A target above what the transmitter gives: those rows end at Max, said as
// not reachable; the exit status says not every row is within tolerance, and
// --program commits nothing.
void TestE2eAlign::targetOutOfReach() {
    QVERIFY(startSim({QStringLiteral("--unit-seed"), QStringLiteral("6")}));
    const QString targets = m_dir->filePath(QStringLiteral("strong.ini"));
    QFile file(targets);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name = Too strong\nhigh = 4.0 W ±3 %\nhigh f1 = 6.5 W ±3 %\nlow = 1.0 W ±5 %\n");
    file.close();
    const QByteArray before = eeprom(0x2C, 16);
    const Run run = align({QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), m_meter,
                           QStringLiteral("--battery"), QStringLiteral("alkaline"),
                           QStringLiteral("--targets"), targets, QStringLiteral("--program")});
    QCOMPARE(run.code, 5);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    const QString first = lines.filter(QStringLiteral("[1/8] alkaline-high-1")).value(0);
    QVERIFY2(first.contains(QLatin1String("  target not reachable: best ")) &&
                 first.endsWith(QLatin1String(" at 200 = Max")),
             qPrintable(run.out));
    QVERIFY(first.contains(QStringLiteral("6.50 W ±3 %")));
    // This unit falls short of 4 W at the fourth frequency's Max, too.
    const int short_ = int(lines
                               .filter(QRegularExpression(QStringLiteral(
                                   "^\\[\\d/8\\] .*  target not reachable: best .* = Max$")))
                               .size());
    QVERIFY(short_ >= 1);
    QVERIFY2(lines.contains(QStringLiteral("%1 of 8 rows are not within tolerance.").arg(short_)),
             qPrintable(run.out));
    QCOMPARE(run.err, QStringLiteral("zolta2-cli: Not programmed: the working values are not "
                                     "committed.\n"));
    QCOMPARE(eeprom(0x2C, 16), before);
    QVERIFY(!state().value(QStringLiteral("transmitting")).toBool());
    QVERIFY(releasedThroughout(log()).isEmpty());
}

// The meter dies during the third row: the run stops at once, the receive
// request goes out next, nothing is committed, and the status says failure.
void TestE2eAlign::meterDiesMidRun() {
    QVERIFY(startSim({QStringLiteral("--unit-seed"), QStringLiteral("4"),
                      QStringLiteral("--meter-die-after"), QStringLiteral("5")}));
    const QByteArray before = eeprom(0x2C, 16);
    const Run run = align({QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), m_meter,
                           QStringLiteral("--program"), QStringLiteral("--json")});
    QCOMPARE(run.code, 1);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("stopped"));
    QVERIFY(!json.value(QStringLiteral("programmed")).toBool());
    const QString message = json.value(QStringLiteral("message")).toString();
    QVERIFY2(
        message.startsWith(QLatin1String("Stopped at nimh-high-")) &&
            message.contains(
                QStringLiteral("The connection to the power meter at %1 was lost").arg(m_meter)) &&
            message.endsWith(
                QLatin1String("Nothing was committed; the working values stay as they are.")),
        qPrintable(message));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(eeprom(0x2C, 16), before);
    // Released: the last transmit request was followed by the receive request
    // before the exit.
    const QStringList frames = log();
    QVERIFY(!state().value(QStringLiteral("transmitting")).toBool());
    const QString released = releasedThroughout(frames);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QCOMPARE(frames.constLast(), frames::exitTuning());
    QVERIFY2(frames.at(frames.size() - 2).startsWith(QLatin1String("3D02")),
             qPrintable(frames.join(QLatin1Char('\n'))));
    QCOMPARE(countPrefix(frames, QStringLiteral("57")), 0);
}

// Ctrl+C while the radio transmits: the transmitter is released first, the
// session ends, nothing is programmed, and the status is 128 + SIGINT.
void TestE2eAlign::ctrlCMidRow() {
    QVERIFY(startSim({QStringLiteral("--unit-seed"), QStringLiteral("7")}));
    const QByteArray before = eeprom(0x2C, 16);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(ZOLTA_CLI_EXE),
                  {QStringLiteral("align"), QStringLiteral("txpower"), QStringLiteral("--settings"),
                   m_settings, QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), m_meter,
                   QStringLiteral("--program")});
    // Into the second row, keyed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return countPrefix(log(), QStringLiteral("3B")) == 2 &&
                   state().value(QStringLiteral("transmitting")).toBool();
        },
        60000));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGINT);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("zolta2-cli: Stopped at nimh-high-2 (value ")) &&
                 err.contains(QLatin1String("): Interrupted. Nothing was committed")),
             qPrintable(err));
    QVERIFY(err.endsWith(QLatin1String("zolta2-cli: Interrupted.\n")));
    QCOMPARE(eeprom(0x2C, 16), before);
    QVERIFY(!state().value(QStringLiteral("transmitting")).toBool());
    const QStringList frames = log();
    QCOMPARE(countPrefix(frames, QStringLiteral("3B")), 2);
    QVERIFY(releasedThroughout(frames).isEmpty());
    QCOMPARE(frames.constLast(), frames::exitTuning());
    QVERIFY(frames.at(frames.size() - 2).startsWith(QLatin1String("3D02")));
    QCOMPARE(countPrefix(frames, QStringLiteral("57")), 0);
}

// No meter at the address: said before the radio is ever keyed.
void TestE2eAlign::noMeterNoKeying() {
    QVERIFY(startSim());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("tcp:127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const Run run = align({QStringLiteral("--port"), m_pty, QStringLiteral("--meter"), address});
    QCOMPARE(run.code, 1);
    QVERIFY2(
        run.err.contains(QStringLiteral("No power meter at %1: Connection refused.").arg(address)),
        qPrintable(run.err));
    QCOMPARE(countPrefix(log(), QStringLiteral("3B")), 0);
    QVERIFY(!state().value(QStringLiteral("tuningMode")).toBool());
}

void TestE2eAlign::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing to align") << QStringList{} << "Say what to align";
    QTest::newRow("unknown alignment") << QStringList{"squelch", "--meter", "sim", "--port", "sim"}
                                       << "Unknown alignment: squelch; there is txpower.";
    QTest::newRow("bad battery") << QStringList{"txpower", "--meter",   "sim",    "--port",
                                                "sim",     "--battery", "lithium"}
                                 << "--battery is nimh, alkaline or both, not \"lithium\".";
    QTest::newRow("no meter") << QStringList{"txpower", "--port", "sim"}
                              << "No power meter given: use --meter ADDRESS.";
    QTest::newRow("bad meter address")
        << QStringList{"txpower", "--port", "sim", "--meter", "10.0.0.5"}
        << "\"10.0.0.5\" is no power meter address";
    QTest::newRow("missing targets file")
        << QStringList{"txpower",           "--port", "sim", "--meter", "sim", "--targets",
                       "/nonexistent/t.ini"}
        << "/nonexistent/t.ini:";
    QTest::newRow("unknown targets")
        << QStringList{"txpower", "--port", "sim", "--meter", "sim", "--targets", "nosuch"}
        << "No target profile named \"nosuch\"; there are: default.";
    QTest::newRow("simulated meter, real radio")
        << QStringList{"txpower", "--port", "/dev/ttyUSB7", "--meter", "sim"}
        << "The simulated meter (--meter sim) measures the simulated radio only: use --port sim.";
    QTest::newRow("stray argument")
        << QStringList{"txpower", "extra", "--meter", "sim", "--port", "sim"}
        << "Unexpected argument: extra.";
}

void TestE2eAlign::usage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = runCli(
        QStringList{QStringLiteral("align"), QStringLiteral("--settings"), m_settings} + args,
        environment());
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("See zolta2-cli align --help.")));
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestE2eAlign)
#include "tst_e2e_align.moc"
