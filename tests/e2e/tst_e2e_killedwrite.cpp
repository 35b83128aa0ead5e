// A write cut short for real: the built command-line tool, writing an EEPROM
// file into the simulated radio program on a pseudo-terminal, is killed once
// write frames have reached the radio. The next starts (the command-line tool
// and the main window, on the same data folder) name the radio and the backup,
// the backup puts the radio back as it was, and after that completed write the
// warning is gone.

#include "core/servicehistory.h"
#include "core/writejournal.h"
#include "gui/mainwindow.h"
#include "simprocess.h"
#include "support/cliprocess.h"
#include "support/scriptedprompts.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

const QString kSerial = QStringLiteral("7AB1234567");
const QString kModel = QStringLiteral("KV5300U4A01B");

/// Lines of the radio's frame log that are EEPROM writes.
int writeFrames(const QString& log) {
    int count = 0;
    for (const QByteArray& line : readAll(log).split('\n'))
        count += line.startsWith("57") ? 1 : 0;
    return count;
}

} // namespace

class TestE2eKilledWrite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedWriteIsReportedAndUndone();

private:
    QProcessEnvironment environment() const;
    /// Runs the tool to its end (or 60 s).
    Run cli(const QStringList& args);
    /// The main window's start on the same data folder: the warnings it showed.
    QList<Prompts::Message> windowStart();

    QTemporaryDir m_dir;
    QString m_data;
    QString m_settings;
    QString m_passwordFile;
};

void TestE2eKilledWrite::initTestCase() {
    QVERIFY(m_dir.isValid());
    // This process's main window shares the tool's data folder: same name, same place.
    QCoreApplication::setApplicationName(QStringLiteral("ZOLTA2"));
    m_data = m_dir.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", m_data.toLocal8Bit());
    m_settings = m_dir.filePath(QStringLiteral("settings.ini"));
    // The password "abc", stored as 255 minus each character code.
    QVERIFY(writeFile(m_settings, "[Dornel]\nPCode=9E9D9C\n"));
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(m_passwordFile, "abc\n"));
}

QProcessEnvironment TestE2eKilledWrite::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
    return env;
}

Run TestE2eKilledWrite::cli(const QStringList& args) {
    return runCli(args, environment());
}

QList<Prompts::Message> TestE2eKilledWrite::windowStart() {
    ScriptedPrompts prompts;
    ServiceHistory history;
    mfrmMain window(&prompts);
    window.setHistory(&history);
    window.reportInterruptedWrites();
    return prompts.messages();
}

void TestE2eKilledWrite::killedWriteIsReportedAndUndone() {
    const QString image = m_dir.filePath("image.bin");
    const QString log = m_dir.filePath("frames.log");
    const QString state = m_dir.filePath("state.json");
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    // Slow answers leave time to see the write frames and kill the tool among them.
    const QString port =
        sim.start({"--image-out", image, "--state", state, "--log", log, "--answer-delay", "20"});
    QVERIFY2(!port.isEmpty(), qPrintable(sim.errorText()));
    const QByteArray original = readAll(image);
    QCOMPARE(original.size(), 4096);

    // A file that changes the first and the last block of the radio.
    QByteArray changed = original;
    changed[0x40] = char(~uint8_t(changed[0x40]));
    changed[0xFC0] = char(~uint8_t(changed[0xFC0]));
    const QString eep = m_dir.filePath("new.eep");
    QVERIFY(writeFile(eep, eepFile(changed)));

    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.start(QStringLiteral(ZOLTA_CLI_EXE), {"write", "--port", port, "--settings", m_settings,
                                               "--password-file", m_passwordFile, eep});
    QVERIFY(tool.waitForStarted(10000));
    QVERIFY2(QTest::qWaitFor([&] { return writeFrames(log) >= 5; }, 60000),
             qPrintable(QString::fromLocal8Bit(tool.readAllStandardError())));
    ::kill(pid_t(tool.processId()), SIGKILL);
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    // Partly written: the first block is new, the last one old.
    QVERIFY(QTest::qWaitFor([&] { return readAll(image).at(0x40) == changed.at(0x40); }, 5000));
    QCOMPARE(readAll(image).at(0xFC0), original.at(0xFC0));

    // The journal is left behind and names the backup of the radio as it was.
    const QDir journals(m_data + "/ZOLTA2/journal");
    const QStringList left = journals.entryList({"*.json"}, QDir::Files);
    QCOMPARE(left.size(), 1);
    QString error;
    const auto entry = WriteJournal::decode(readAll(journals.filePath(left.first())), &error);
    QVERIFY2(entry, qPrintable(error));
    QCOMPARE(entry->serial, kSerial);
    QCOMPARE(entry->model, kModel);
    QCOMPARE(entry->file, eep);
    const QString backup = entry->backup;
    QCOMPARE(readAll(backup), eepFile(original));

    // The next start of the command-line tool says so, whatever the command.
    const Run next = cli({"history"});
    QVERIFY2(next.code == 0, qPrintable(QString::number(next.code) + ": " + next.err));
    for (const QString& named :
         {"serial number " + kSerial + " (model " + kModel + ") may be left partly written",
          "from the file\n" + eep, "restores the radio with EEPROM Write:\n" + backup})
        QVERIFY2(next.err.contains(named), qPrintable(next.err));
    // ...and the history it prints holds the write, failed.
    QVERIFY2(next.out.contains(QRegularExpression("EEPROM write  Failed  serial " + kSerial +
                                                  ".*backup " + QRegularExpression::escape(backup) +
                                                  "  Cut short")),
             qPrintable(next.out));

    // So does the main window's, recording nothing twice.
    const QList<Prompts::Message> shown = windowStart();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.at(0).text.contains(kSerial) && shown.at(0).text.contains(backup),
             qPrintable(shown.at(0).text));
    QCOMPARE(shown.at(0).title, QStringLiteral("WARNING"));
    QCOMPARE(shown.at(0).icon, Prompts::Icon::Exclamation);
    QCOMPARE(ServiceHistory().records().size(), 1);

    // The backup puts the radio back as it was.
    const Run undo = cli({"write", "--port", port, "--settings", m_settings, "--password-file",
                          m_passwordFile, "--quiet", backup});
    QVERIFY2(undo.code == 0, qPrintable(QString::number(undo.code) + ": " + undo.err));
    QCOMPARE(readAll(image), original);

    // A write into that radio completed: no journal, no warning.
    QCOMPARE(journals.entryList({"*.json"}, QDir::Files), QStringList());
    const Run after = cli({"history"});
    QCOMPARE(after.code, 0);
    QCOMPARE(after.err, QString());
    QVERIFY(windowStart().isEmpty());

    sim.stop();
    QCOMPARE(SimProcess::readState(state).value("tuningMode").toBool(true), false);
}

QTEST_MAIN(TestE2eKilledWrite)
#include "tst_e2e_killedwrite.moc"
