// The command-line tool as a script runs it: the built program against the
// simulated radio program on a pseudo-terminal.

#include "simprocess.h"
#include "support/cliprocess.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What the simulated radio holds unless told otherwise.
const QString kSerial = QStringLiteral("7AB1234567");
const QString kModel = QStringLiteral("KV5300U4A01B");
const QByteArray kPassword = "abc";
// "abc" as stored: 255 minus each character code, in hex.
const QString kPassCode = QStringLiteral("9E9D9C");

/// File offset of EEPROM address `a` (not 0x21..0x25).
int fileOffset(int a) {
    return a < 0x21 ? 1 + a : 1 + a - 5;
}

} // namespace

class TestE2eCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() {
        m_silentRadio = false;
        m_workDir.clear();
    }
    void usage_data();
    void usage();
    void info_data();
    void info();
    void softpots();
    void readThenWrite();
    void historyNamesFilesByTheirWholePath();
    void refusals_data();
    void refusals();
    void specialFiles_data();
    void specialFiles();
    void startRefusals_data();
    void startRefusals();
    void passwordFileProblems_data();
    void passwordFileProblems();
    void radioLeftInTuningMode_data();
    void radioLeftInTuningMode();
    void passwordOnTerminal();
    void progressLineEndsBeforeMessage();
    void traceProblems_data();
    void traceProblems();
    void interruptedRead_data();
    void interruptedRead();
    void interruptedWriteRunsToItsEnd_data();
    void interruptedWriteRunsToItsEnd();
    void portProblems();

private:
    /// Starts the simulated radio; false (with the reason in `m_failure`) when it does not start.
    bool startSim(const QStringList& extra = {});
    /// Stops the radio, which writes its last state, and reads that state.
    QJsonObject finalState() {
        m_sim->stop();
        return SimProcess::readState(m_state);
    }
    /// The simulated radio's EEPROM as it starts, written to a file of the test.
    QByteArray defaultImage();
    /// Runs the tool to its end (or 60 s), with the settings and a data folder of the test.
    Run cli(const QStringList& args, const QString& wrapper = {},
            const QStringList& wrapperArgs = {});

    QTemporaryDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    QString m_port;
    QString m_image; // the radio's EEPROM as the simulator writes it out
    QString m_state;
    QString m_settings;
    QString m_passwordFile;
    QString m_failure;
    bool m_silentRadio = false; // the radio falls silent: shorter time-outs
    QString m_workDir;          // where the tool runs, when not here
};

void TestE2eCli::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_settings = m_dir.filePath(QStringLiteral("settings.ini"));
    QVERIFY(writeFile(m_settings, "[Dornel]\nPCode=" + kPassCode.toLatin1() + "\n"));
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(m_passwordFile, kPassword + "\n"));
}

bool TestE2eCli::startSim(const QStringList& extra) {
    static int count = 0;
    ++count;
    m_image = m_dir.filePath(QStringLiteral("image%1.bin").arg(count));
    m_state = m_dir.filePath(QStringLiteral("state%1.json").arg(count));
    m_sim = std::make_unique<SimProcess>(QStringLiteral(ZOLTA_SIM_EXE));
    m_port = m_sim->start(
        QStringList{QStringLiteral("--image-out"), m_image, QStringLiteral("--state"), m_state} +
        extra);
    m_failure = m_sim->errorText();
    return !m_port.isEmpty();
}

Run TestE2eCli::cli(const QStringList& args, const QString& wrapper,
                    const QStringList& wrapperArgs) {

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    if (m_silentRadio) // its time-outs, shortened
        env.insert(QStringLiteral("ZOLTA2_WAIT_WINDOW_MS"), QStringLiteral("200"));
    return runCli(args, env, wrapper, wrapperArgs, m_workDir);
}

void TestE2eCli::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("program help") << QStringList{"--help"} << 0 << "Usage: zolta2-cli COMMAND"
                                  << "";
    QTest::newRow("read help") << QStringList{"read", "--help"} << 0
                               << "Usage: zolta2-cli read [--port P] [--password-file F] FILE.eep"
                               << "";
    QTest::newRow("info help") << QStringList{"info", "--help"} << 0 << "--json"
                               << "";
    QTest::newRow("no command") << QStringList{} << 2 << ""
                                << "No command given.";
    QTest::newRow("unknown command") << QStringList{"erase"} << 2 << ""
                                     << "Unknown command: erase.";
    QTest::newRow("unknown option") << QStringList{"info", "--force"} << 2 << ""
                                    << "force";
    QTest::newRow("read without file") << QStringList{"read"} << 2 << ""
                                       << "read needs one EEPROM file.";
    QTest::newRow("info with a file") << QStringList{"info", "x.eep"} << 2 << ""
                                      << "Unexpected argument: x.eep.";
    QTest::newRow("password on the command line")
        << QStringList{"read", "--password", "abc", "x.eep"} << 2 << ""
        << "password";
    QTest::newRow("bad port") << QStringList{"info", "--port", "COM1"} << 2 << ""
                              << "COM1";
    QTest::newRow("history help") << QStringList{"history", "--help"} << 0 << "--serial"
                                  << "";
    QTest::newRow("history takes no port") << QStringList{"history", "--port", "sim"} << 2 << ""
                                           << "port";
}

void TestE2eCli::usage() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    const Run run = cli(args);
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.out.contains(stdoutHas), qPrintable(run.out));
    QVERIFY2(run.err.contains(stderrHas), qPrintable(run.err));
}

void TestE2eCli::info_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("eepromSize");
    QTest::newRow("large EEPROM") << QStringList{} << 4096;
    QTest::newRow("small EEPROM") << QStringList{"--small"} << 2048;
}

void TestE2eCli::info() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, eepromSize);
    QVERIFY2(startSim(simArgs), qPrintable(m_failure));

    const Run json = cli({"info", "--port", m_port, "--json"});
    QVERIFY2(json.code == 0, qPrintable(QString::number(json.code) + ": " + json.err));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
    QCOMPARE(o.value("serialNumber").toString(), kSerial);
    QCOMPARE(o.value("modelNumber").toString(), kModel);
    QCOMPARE(o.value("eepromSize").toInt(), eepromSize);
    const QByteArray image = readAll(m_image);
    QCOMPARE(image.size(), eepromSize);
    QCOMPARE(o.value("codeplugVersion").toString(),
             QStringLiteral("%1.%2")
                 .arg(uint8_t(image[30]), 2, 16, QLatin1Char('0'))
                 .arg(uint8_t(image[31]), 2, 16, QLatin1Char('0'))
                 .toUpper());
    const QJsonArray freqs = o.value("testFrequencies").toArray();
    QCOMPARE(freqs.size(), 4);
    const QStringList captions{"400.0000MHz", "410.0000MHz", "430.0000MHz", "450.0000MHz"};
    // The radio's limit points at the first and fourth frequency, interpolated between.
    const int highMax[4] = {200, 196, 188, 180};
    const int highMin[4] = {120, 116, 108, 100};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject f = freqs[i].toObject();
        QCOMPARE(f.value("caption").toString(), captions[i]);
        QCOMPARE(qint64(f.value("hz").toDouble()), captions[i].left(3).toLongLong() * 1000000);
        QCOMPARE(f.value("txHighMax").toInt(), highMax[i]);
        QCOMPARE(f.value("txHighMin").toInt(), highMin[i]);
    }

    const QString trace = m_dir.filePath("info.trace");
    const Run text = cli({"info", "--port", m_port, "--trace", trace});
    QVERIFY2(text.code == 0, qPrintable(QString::number(text.code) + ": " + text.err));
    const QByteArray traced = readAll(trace);
    QVERIFY2(traced.contains("TX 2B 00 D5") && traced.contains("TX 2D 00 D3"), traced.constData());
    QVERIFY2(text.out.contains(QRegularExpression("Serial number: +" + kSerial + "\n")),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QRegularExpression("Model number: +" + kModel + "\n")),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(
                 QRegularExpression(QStringLiteral("EEPROM size: +%1 bytes\n").arg(eepromSize))),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QRegularExpression("410\\.0000MHz +196 +116\n")),
             qPrintable(text.out));
    // Each run left the radio out of tuning mode.
    QCOMPARE(finalState().value("tuningMode").toBool(true), false);
}

void TestE2eCli::softpots() {
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QByteArray image = readAll(m_image);
    QVERIFY(image.size() == 4096);

    const Run json = cli({"softpots", "--port", m_port, "--json"});
    QVERIFY2(json.code == 0, qPrintable(QString::number(json.code) + ": " + json.err));
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QMap<QString, int> perScreen;
    QSet<QString> names;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const QString screen = row.value("screen").toString();
        const int address = row.value("address").toInt();
        ++perScreen[screen];
        QVERIFY2(!names.contains(screen + '/' + row.value("name").toString()),
                 qPrintable(row.value("name").toString()));
        names.insert(screen + '/' + row.value("name").toString());
        QVERIFY(address >= 0 && address < image.size());
        QCOMPARE(row.value("byte").toInt(), int(uint8_t(image[address])));
        // Squelch levels are shown as 255 minus the byte, like on their screen.
        const int shown =
            screen == "squelch" ? 255 - uint8_t(image[address]) : int(uint8_t(image[address]));
        QCOMPARE(row.value("value").toInt(), shown);
    }
    const QMap<QString, int> expected{{"front-end-filter", 4},
                                      {"tx-power", 16},
                                      {"rssi", 6},
                                      {"squelch", 30},
                                      {"temperature", 2}};
    QCOMPARE(perScreen, expected);

    const Run text = cli({"softpots", "--port", m_port});
    QVERIFY2(text.code == 0, qPrintable(QString::number(text.code) + ": " + text.err));
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 58);
    QVERIFY2(lines[0].startsWith("SCREEN"), qPrintable(lines[0]));
    QVERIFY2(
        text.out.contains(QRegularExpression(
            QStringLiteral("front-end-filter +freq-1 +0x28 +%1 +%1\n").arg(uint8_t(image[0x28])))),
        qPrintable(text.out));
    QVERIFY2(text.out.contains(
                 QRegularExpression(QStringLiteral("squelch +wide-basic-level +0x76 +%1 +%2\n")
                                        .arg(uint8_t(image[0x76]))
                                        .arg(255 - uint8_t(image[0x76])))),
             qPrintable(text.out));
}

void TestE2eCli::readThenWrite() {
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QByteArray before = readAll(m_image);
    QCOMPARE(before.size(), 4096);

    const QString eep = m_dir.filePath("radio.eep");
    const Run read = cli({"read", "--port", m_port, "--settings", m_settings, "--password-file",
                          m_passwordFile, eep});
    QVERIFY2(read.code == 0, qPrintable(QString::number(read.code) + ": " + read.err));
    QVERIFY2(read.err.contains("Radio has been successfully read!!"), qPrintable(read.err));
    QVERIFY2(!read.err.contains('%'), qPrintable(read.err)); // no progress bar into a pipe
    QCOMPARE(readAll(eep), eepFile(before));

    // A changed front end filter value goes back into the radio.
    QByteArray changed = readAll(eep);
    changed[fileOffset(0x28)] = char(~uint8_t(0x5A));
    QVERIFY(writeFile(eep, changed));
    const QString backups = m_dir.filePath("data/ZOLTA2/backups");
    QDir(backups).removeRecursively();
    const Run write = cli({"write", "--port", m_port, "--settings", m_settings, "--password-file",
                           m_passwordFile, "--quiet", eep});
    QVERIFY2(write.code == 0, qPrintable(QString::number(write.code) + ": " + write.err));
    QCOMPARE(write.err, QString()); // quiet: no success message, no progress
    QByteArray expected = before;
    expected[0x28] = char(0x5A);
    QCOMPARE(readAll(m_image), expected);
    // The radio as it was is kept before the write.
    const QStringList saved = QDir(backups).entryList({"*.eep"}, QDir::Files);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(readAll(QDir(backups).filePath(saved.first())), eepFile(before));
    QCOMPARE(finalState().value("tuningMode").toBool(true), false);

    // Both transfers are in the service history, newest first, with file and backup.
    const QString serial = QString::fromLatin1(before.mid(2, 10)).trimmed();
    const Run csv = cli({"history", "--csv", "--serial", serial.left(6)});
    QCOMPARE(csv.code, 0);
    QCOMPARE(csv.err, QString());
    const QStringList lines = csv.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("id,date_time_utc,kind,status,serial,model,screen,file,backup"),
             qPrintable(lines[0]));
    const QStringList written = lines[1].split(',');
    const QStringList readBack = lines[2].split(',');
    QCOMPARE(written.size(), 14);
    QCOMPARE(readBack.size(), 14);
    QCOMPARE(written.mid(2, 3), (QStringList{"EEPROM write", "Done", serial}));
    QCOMPARE(written[7], eep);
    QCOMPARE(written[8], QDir(backups).filePath(saved.first()));
    QCOMPARE(readBack.mid(2, 3), (QStringList{"EEPROM read", "Done", serial}));
    QCOMPARE(readBack[7], eep);
    const Run other = cli({"history", "--serial", "NO-SUCH-RADIO"});
    QCOMPARE(other.code, 0);
    QCOMPARE(other.out, QString());
}

void TestE2eCli::historyNamesFilesByTheirWholePath() {
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QString work = m_dir.filePath("work");
    QVERIFY(QDir().mkpath(work));
    m_workDir = work;
    const Run read = cli({"read", "--port", m_port, "--settings", m_settings, "--password-file",
                          m_passwordFile, "cli1.eep"});
    QVERIFY2(read.code == 0, qPrintable(QString::number(read.code) + ": " + read.err));
    const QString eep = QDir(work).filePath("cli1.eep");
    QVERIFY(QFile::exists(eep));

    // Read from elsewhere, the record still names the file.
    m_workDir.clear();
    const Run history = cli({"history", "--json"});
    QVERIFY2(history.code == 0, qPrintable(QString::number(history.code) + ": " + history.err));
    const QJsonObject newest =
        QJsonDocument::fromJson(history.out.toUtf8()).array().first().toObject();
    QCOMPARE(newest.value("kind").toString(), QStringLiteral("EEPROM read"));
    QCOMPARE(newest.value("status").toString(), QStringLiteral("Done"));
    QCOMPARE(newest.value("file").toString(), eep);
}

void TestE2eCli::refusals_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("changeAddress");   // EEPROM byte changed in the file; -1: none
    QTest::addColumn<QByteArray>("fileHead"); // replaces the file's start when not empty
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong password")
        << QStringList{} << "read"
        << "r.eep" << -1 << QByteArray() << QByteArray("abd") << 3 << "Password Mismatched";
    QTest::newRow("password case")
        << QStringList{} << "write"
        << "w.eep" << -1 << QByteArray() << QByteArray("ABC") << 3 << "Password Mismatched";
    QTest::newRow("serial mismatch")
        << QStringList{} << "write"
        << "w.eep" << 0x05 << QByteArray() << kPassword << 3 << "Serial No mismatch";
    QTest::newRow("model mismatch")
        << QStringList{} << "write"
        << "w.eep" << 0x10 << QByteArray() << kPassword << 3 << "Model Type Error";
    // The version byte without its tuning bit: the radio would refuse every later start.
    QTest::newRow("image that locks the radio out") << QStringList{} << "write"
                                                    << "w.eep" << 0x19 << QByteArray() << kPassword
                                                    << 3 << "must not be written into the radio";
    QTest::newRow("size marker") << QStringList{} << "write"
                                 << "w.eep" << -1 << QByteArray(1, char(99)) << kPassword << 3
                                 << "EEPROM Size Mismatched";
    QTest::newRow("blank serial, read")
        << QStringList{"--blank-serial"} << "read"
        << "r.eep" << -1 << QByteArray() << kPassword << 3 << "serial number is blank";
    QTest::newRow("blank serial, write")
        << QStringList{"--blank-serial"} << "write"
        << "w.eep" << -1 << QByteArray() << kPassword << 3 << "serial number is blank";
    QTest::newRow("read into a file without .eep")
        << QStringList{} << "read"
        << "r.bin" << -1 << QByteArray() << kPassword << 2 << "File Name Error!";
    QTest::newRow("write a file that is not there")
        << QStringList{} << "write"
        << "missing.eep" << -1 << QByteArray() << kPassword << 2 << "missing.eep cannot be read";
    QTest::newRow("read into a folder that is not there")
        << QStringList{} << "read"
        << "no/such/folder/r.eep" << -1 << QByteArray() << kPassword << 2 << "could not be written";
    QTest::newRow("radio does not answer")
        << QStringList{"--unplug-after", "10"} << "read"
        << "r.eep" << -1 << QByteArray() << kPassword << 1 << "EEPROM Access Error";
}

void TestE2eCli::refusals() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, command);
    QFETCH(QString, fileName);
    QFETCH(int, changeAddress);
    QFETCH(QByteArray, fileHead);
    QFETCH(QByteArray, password);
    QFETCH(int, code);
    QFETCH(QString, message);
    m_silentRadio = simArgs.contains("--unplug-after");
    QVERIFY2(startSim(simArgs), qPrintable(m_failure));
    const QByteArray before = readAll(m_image);
    QCOMPARE(before.size(), 4096);

    const QString file = m_dir.filePath(fileName);
    QFile::remove(file);
    if (command == "write" && fileName != "missing.eep") {
        QByteArray bytes = eepFile(before);
        // The version byte loses its tuning bit; other bytes their lowest.
        const int mask = changeAddress == 0x19 ? 0x40 : 0x01;
        if (changeAddress >= 0)
            bytes[fileOffset(changeAddress)] = char(bytes[fileOffset(changeAddress)] ^ mask);
        bytes.replace(0, fileHead.size(), fileHead);
        QVERIFY(writeFile(file, bytes));
    }
    const QByteArray fileBefore = readAll(file);
    const QString passwordFile = m_dir.filePath("given-password");
    QVERIFY(writeFile(passwordFile, password + "\n"));

    const Run run = cli({command, "--port", m_port, "--settings", m_settings, "--password-file",
                         passwordFile, file});
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(readAll(m_image), before);  // nothing reached the radio
    QCOMPARE(readAll(file), fileBefore); // and no file was made or changed
    if (!m_silentRadio)
        QCOMPARE(finalState().value("tuningMode").toBool(true), false);
}

void TestE2eCli::specialFiles_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind"); // fifo, folder, dev-zero
    QTest::addColumn<QString>("message");
    QTest::newRow("write a named pipe") << "write"
                                        << "fifo"
                                        << "it is a named pipe, not a regular file";
    QTest::newRow("read into a named pipe") << "read"
                                            << "fifo"
                                            << "it is a named pipe, not a regular file";
    QTest::newRow("write a folder") << "write"
                                    << "folder"
                                    << "it is a folder, not a regular file";
    QTest::newRow("write /dev/zero") << "write"
                                     << "dev-zero"
                                     << "it is a device, not a regular file";
}

void TestE2eCli::specialFiles() {
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QByteArray before = readAll(m_image);
    QString path =
        m_dir.filePath("special-" + QString(QTest::currentDataTag()).replace(' ', '-') + ".eep");
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else
        path = "/dev/zero";
    // A named pipe without a writer would hold the tool in open() for ever
    // (here: until the run is given up after a minute).
    const Run run = cli({command, "--port", m_port, "--settings", m_settings, "--password-file",
                         m_passwordFile, path});
    QVERIFY2(run.code == 2, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.err.contains(path + " ") && run.err.contains(message), qPrintable(run.err));
    QCOMPARE(readAll(m_image), before);
    QCOMPARE(finalState().value("tuningMode").toBool(true), false);
    if (kind == "fifo") {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }
}

QByteArray TestE2eCli::defaultImage() {
    if (!startSim())
        return {};
    const QByteArray image = readAll(m_image);
    m_sim->stop();
    return image;
}

void TestE2eCli::startRefusals_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("versionByte"); // EEPROM 0x19 of the radio; -1: as it is
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("version read refused")
        << QStringList{"--nak", "52"} << -1 << 1 << "the read of its tuning procedure version";
    QTest::newRow("version answer damaged")
        << QStringList{"--bad-checksum"} << -1 << 1 << "the read of its tuning procedure version";
    QTest::newRow("version bit 6 clear")
        << QStringList{} << 0x19 << 3
        << "Radio not suitable for Tuning due to different Tuning Procedure Version";
    QTest::newRow("version bit 6 alone") << QStringList{} << 0x40 << 0 << "";
}

void TestE2eCli::startRefusals() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, versionByte);
    QFETCH(int, code);
    QFETCH(QString, message);
    QStringList args = simArgs;
    if (versionByte >= 0) {
        QByteArray image = defaultImage();
        QCOMPARE(image.size(), 4096);
        image[0x19] = char(versionByte);
        const QString path = m_dir.filePath("version.bin");
        QVERIFY(writeFile(path, image));
        args << "--image" << path;
    }
    QVERIFY2(startSim(args), qPrintable(m_failure));
    const Run run = cli({"info", "--port", m_port});
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A line fault is no verdict on the radio.
    if (code != 3)
        QVERIFY2(!run.err.contains("Tuning Procedure Version"), qPrintable(run.err));
    QCOMPARE(finalState().value("tuningMode").toBool(true), false);
}

void TestE2eCli::passwordFileProblems_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("passwordFile"); // under the test's folder
    QTest::newRow("read, missing file") << "read"
                                        << "no-such-password";
    QTest::newRow("write, missing file") << "write"
                                         << "no-such-password";
    QTest::newRow("read, a folder") << "read"
                                    << "password-folder";
}

void TestE2eCli::passwordFileProblems() {
    QFETCH(QString, command);
    QFETCH(QString, passwordFile);
    QVERIFY(QDir(m_dir.path()).mkpath("password-folder"));
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QByteArray before = readAll(m_image);
    const QString eep = m_dir.filePath("pw.eep");
    QVERIFY(writeFile(eep, eepFile(before)));
    const QString path = m_dir.filePath(passwordFile);
    const Run run =
        cli({command, "--port", m_port, "--settings", m_settings, "--password-file", path, eep});
    QVERIFY2(run.code == 2, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.err.contains("The password file " + path + " cannot be read"),
             qPrintable(run.err));
    // Found out before the radio was touched.
    const QJsonObject state = finalState();
    QCOMPARE(state.value("frames").toInt(-1), 0);
    QCOMPARE(readAll(m_image), before);
    QCOMPARE(readAll(eep), eepFile(before));
}

void TestE2eCli::radioLeftInTuningMode_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("silentAfter"); // frames the radio answers before it falls silent
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // what the job itself says
    // The start takes 8 frames; a write's identity read, backup (65 reads)
    // and writes (65) follow; then come its refresh read and the exit frame.
    QTest::newRow("info, silent after the start") << "info" << 8 << 4 << "Serial number";
    QTest::newRow("write, its last exchange lost")
        << "write" << 8 + 1 + 65 + 65 << 4 << "Radio has been programmed successfully!!";
    // A failure keeps its own status; the warning comes all the same.
    QTest::newRow("read, silent during the read") << "read" << 12 << 1 << "EEPROM Access Error";
}

void TestE2eCli::radioLeftInTuningMode() {
    QFETCH(QString, command);
    QFETCH(int, silentAfter);
    QFETCH(int, code);
    QFETCH(QString, message);
    m_silentRadio = true;
    QVERIFY2(startSim({"--unplug-after", QString::number(silentAfter)}), qPrintable(m_failure));
    const QString eep = m_dir.filePath("left-in-tuning.eep");
    QFile::remove(eep);
    if (command == "write")
        QVERIFY(writeFile(eep, eepFile(readAll(m_image))));
    QStringList args{command, "--port", m_port, "--settings", m_settings};
    if (command != "info")
        args << "--password-file" << m_passwordFile << eep;
    const Run run = cli(args);
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
    QVERIFY2(run.err.contains("The radio did not confirm that it left tuning mode: switch it off "
                              "and on before using it."),
             qPrintable(run.err));
    QCOMPARE(finalState().value("tuningMode").toBool(false), true);
}

void TestE2eCli::passwordOnTerminal() {
    // script(1) gives the tool a terminal of its own; what the test writes is typed there.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        QSKIP("script(1) is not installed: no terminal to type on");
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QString eep = m_dir.filePath("typed.eep");
    QFile::remove(eep);
    const QStringList args{
        QStringLiteral(ZOLTA_CLI_EXE), "read", "--port", m_port, "--settings", m_settings, eep};
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(script, {"-q", "-e", "-c", args.join(' '), "/dev/null"});
    QVERIFY(process.waitForStarted(10000));
    QByteArray seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += process.readAll();
            return seen.contains("Password: ");
        },
        20000));
    // A wrong password first: asked again on a terminal.
    process.write("nope\n");
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += process.readAll();
            return seen.count("Password: ") == 2;
        },
        20000));
    process.write(kPassword + "\n");
    QVERIFY(process.waitForFinished(30000));
    seen += process.readAll();
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(seen.contains("Password Mismatched"), seen.constData());
    QVERIFY2(!seen.contains("nope") && !seen.contains(kPassword), seen.constData()); // no echo
    QVERIFY2(seen.contains("100%"), seen.constData()); // the progress bar
    QVERIFY2(seen.contains("Radio has been successfully read!!"), seen.constData());
    QVERIFY(QFile::exists(eep));
}

void TestE2eCli::progressLineEndsBeforeMessage() {
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        QSKIP("script(1) is not installed: no terminal to draw the progress on");
    // The radio falls silent in the middle of the read, with the bar drawn.
    QVERIFY2(startSim({"--unplug-after", "20"}), qPrintable(m_failure));
    const QString eep = m_dir.filePath("progress.eep");
    QFile::remove(eep);
    const QStringList args{QStringLiteral(ZOLTA_CLI_EXE),
                           "read",
                           "--port",
                           m_port,
                           "--settings",
                           m_settings,
                           "--password-file",
                           m_passwordFile,
                           eep};
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("ZOLTA2_WAIT_WINDOW_MS"), QStringLiteral("200"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(script, {"-q", "-e", "-c", args.join(' '), "/dev/null"});
    QVERIFY(process.waitForFinished(30000));
    const QString seen = QString::fromLocal8Bit(process.readAll());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(seen.contains('%'), qPrintable(seen)); // the bar was drawn
    // Every message starts a line of its own, none behind the bar.
    QVERIFY2(seen.contains("zolta2-cli: EEPROM Access Error"), qPrintable(seen));
    QVERIFY2(!seen.contains(QRegularExpression("[^\\n]zolta2-cli: ")), qPrintable(seen));
}

void TestE2eCli::traceProblems_data() {
    QTest::addColumn<QString>("trace");
    QTest::addColumn<int>("fileBlocks"); // the shell's file size limit (512 bytes each); 0: none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("a full device") << "full" << 0 << 2 << "cannot be written: ";
    // The disk fills up during the run: the job goes on without its trace.
    QTest::newRow("disk full later")
        << "full.trace" << 2 << 0 << "could not be written; it stops here: ";
}

void TestE2eCli::traceProblems() {
    QFETCH(QString, trace);
    QFETCH(int, fileBlocks);
    QFETCH(int, code);
    QFETCH(QString, message);
    QVERIFY2(startSim(), qPrintable(m_failure));
    const QString path = m_dir.filePath(trace);
    QFile::remove(path);
    // A device of our own that takes nothing, as /dev/full does.
    if (trace == "full" &&
        ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        QSKIP("cannot make a device node here (not root)");
    QStringList args{"info", "--port", m_port, "--trace", path};
    QString wrapper;
    QStringList wrapperArgs;
    if (fileBlocks > 0) {
        // A file size limit stands for the full disk (writes beyond it fail
        // as they do on a full disk, the signal for it ignored).
        wrapper = QStringLiteral("/bin/sh");
        wrapperArgs = {
            "-c", QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(fileBlocks)};
    }
    const Run run = cli(args, wrapper, wrapperArgs);
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + ": " + run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.err.count(message), 1); // told once
    const QJsonObject state = finalState();
    QCOMPARE(state.value("tuningMode").toBool(true), false);
    if (code == 2)
        QCOMPARE(state.value("frames").toInt(-1), 0); // refused before the radio was touched
    else
        QVERIFY2(run.out.contains("Serial number"), qPrintable(run.out));
}

void TestE2eCli::interruptedRead_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestE2eCli::interruptedRead() {
    QFETCH(int, signal);
    // Paced at the radio's own 9600 baud, a 64-block read takes seconds.
    QVERIFY2(startSim({"--baud", "9600"}), qPrintable(m_failure));
    const QString eep = m_dir.filePath("interrupted.eep");
    QFile::remove(eep);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZOLTA_CLI_EXE),
                  {"read", "--port", m_port, "--settings", m_settings, "--password-file",
                   m_passwordFile, eep});
    QVERIFY(process.waitForStarted(10000));
    // The start takes nine frames; a few blocks of the read follow.
    QVERIFY(QTest::qWaitFor(
        [&] { return SimProcess::readState(m_state).value("frames").toInt() >= 14; }, 30000));
    QVERIFY(SimProcess::readState(m_state).value("tuningMode").toBool(false));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);
    QVERIFY2(process.readAllStandardError().contains("Interrupted."),
             "no word of the interruption");
    QVERIFY(!QFile::exists(eep));
    QCOMPARE(finalState().value("tuningMode").toBool(true), false);

    // The read that was stopped is in the service history.
    const Run history = cli({"history", "--json"});
    QVERIFY2(history.code == 0, qPrintable(QString::number(history.code) + ": " + history.err));
    const QJsonObject newest =
        QJsonDocument::fromJson(history.out.toUtf8()).array().first().toObject();
    QCOMPARE(newest.value("kind").toString(), QStringLiteral("EEPROM read"));
    QCOMPARE(newest.value("status").toString(), QStringLiteral("Failed"));
    QCOMPARE(newest.value("file").toString(), eep);
    QCOMPARE(newest.value("serial").toString(), kSerial);
}

void TestE2eCli::interruptedWriteRunsToItsEnd_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("framesFirst"); // frames the radio has got when the signal comes
    QTest::addColumn<bool>("written");    // the write ran on to its end
    // The start (8 frames), the identity read, the backup (65 reads), the writes (65).
    QTest::newRow("Ctrl+C during the writes") << int(SIGINT) << 8 + 1 + 65 + 5 << true;
    QTest::newRow("SIGTERM during the writes") << int(SIGTERM) << 8 + 1 + 65 + 5 << true;
    // Nothing written yet: nothing to finish.
    QTest::newRow("Ctrl+C during the backup") << int(SIGINT) << 8 + 1 + 10 << false;
}

void TestE2eCli::interruptedWriteRunsToItsEnd() {
    QFETCH(int, signal);
    QFETCH(int, framesFirst);
    QFETCH(bool, written);
    // Paced at 9600 baud: the backup and the write take seconds each.
    const QString log =
        m_dir.filePath(QStringLiteral("interrupted-%1.log").arg(QTest::currentDataTag()));
    QVERIFY2(startSim({"--baud", "9600", "--log", log}), qPrintable(m_failure));
    const QByteArray before = readAll(m_image);
    QCOMPARE(before.size(), 4096);
    QByteArray wanted = before;
    for (int a = 0x40; a < wanted.size(); a += 7)
        wanted[a] = char(~uint8_t(wanted[a]));
    const QString eep = m_dir.filePath("interrupted-write.eep");
    QVERIFY(writeFile(eep, eepFile(wanted)));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZOLTA_CLI_EXE),
                  {"write", "--port", m_port, "--settings", m_settings, "--password-file",
                   m_passwordFile, eep});
    QVERIFY(process.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor(
        [&] { return SimProcess::readState(m_state).value("frames").toInt() >= framesFirst; },
        60000));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QJsonObject state = finalState();
    QCOMPARE(state.value("tuningMode").toBool(true), false);
    const QStringList frames = QString::fromLatin1(readAll(log)).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last(), QStringLiteral("2D00D3"));
    if (!written) {
        QVERIFY2(process.exitCode() == 128 + signal,
                 qPrintable(QString::number(process.exitCode()) + ": " + err));
        QVERIFY2(err.contains("The EEPROM write was stopped before anything was written to the "
                              "radio.") &&
                     err.contains("Interrupted."),
                 qPrintable(err));
        QCOMPARE(readAll(m_image), before);
        for (const QString& frame : frames)
            QVERIFY2(!frame.startsWith("57"), qPrintable(frame));
        return;
    }
    // The work is done: a script must not take it for undone.
    QVERIFY2(process.exitCode() == 0, qPrintable(QString::number(process.exitCode()) + ": " + err));
    QVERIFY2(err.contains("The interrupt waited for the EEPROM write, which has completed."),
             qPrintable(err));
    QVERIFY2(err.contains("Radio has been programmed successfully!!"), qPrintable(err));
    QVERIFY2(!err.contains("Interrupted."), qPrintable(err));
    QCOMPARE(readAll(m_image).mid(0x40), wanted.mid(0x40));
    // The radio leaves tuning mode right after the last write frame.
    QVERIFY2(frames.at(frames.size() - 2).startsWith("5742C00F"),
             qPrintable(frames.mid(frames.size() - 3).join(' ')));
}

void TestE2eCli::portProblems() {
    const Run missing = cli({"info", "--port", m_dir.filePath("ttyNONE")});
    QVERIFY2(missing.code == 1, qPrintable(QString::number(missing.code) + ": " + missing.err));
    QVERIFY2(missing.err.contains("ttyNONE does not exist"), qPrintable(missing.err));

    // A port this user may not open: the radio's pseudo-terminal, mode 000.
    QVERIFY2(startSim(), qPrintable(m_failure));
    QVERIFY(::chmod(QFile::encodeName(m_port).constData(), 0) == 0);
    QString wrapper;
    QStringList wrapperArgs;
    if (::geteuid() == 0) {
        // Root may open anything: the tool runs as nobody instead.
        wrapper = QStandardPaths::findExecutable("setpriv");
        if (wrapper.isEmpty())
            QSKIP("running as root without setpriv: cannot test a refused permission");
        wrapperArgs = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    const Run refused = cli({"info", "--port", m_port}, wrapper, wrapperArgs);
    if (refused.code != 1 && refused.err.contains("setpriv"))
        QSKIP(qPrintable("setpriv cannot drop privileges here: " + refused.err));
    QVERIFY2(refused.code == 1, qPrintable(QString::number(refused.code) + ": " + refused.err));
    QVERIFY2(refused.err.contains("Permission denied: " + m_port), qPrintable(refused.err));
    QVERIFY2(refused.err.contains("mode c---------"), qPrintable(refused.err));

    // ports lists what the system reports, as JSON a script can read.
    const Run ports = cli({"ports", "--json"});
    QVERIFY2(ports.code == 0, qPrintable(QString::number(ports.code) + ": " + ports.err));
    QJsonParseError error;
    QVERIFY(QJsonDocument::fromJson(ports.out.toUtf8(), &error).isArray());
}

QTEST_GUILESS_MAIN(TestE2eCli)
#include "tst_e2e_cli.moc"
