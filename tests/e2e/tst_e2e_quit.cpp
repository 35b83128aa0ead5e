// Quitting the real program while it starts a session or holds one: the
// radio (the simulated radio program on a pseudo-terminal, answering a
// little slowly) must receive "2D00D3" and leave tuning mode before the
// program ends. Quitting during an EEPROM write lets the write finish, then
// ends the session at once, with nobody asked anything.

#include "link/linktrace.h"
#include "core/appsettings.h"
#include "core/filecommands.h"
#include "core/quitsignal.h"
#include "core/servicehistory.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"
#include "gui/mainwindow.h"
#include "simprocess.h"
#include "support/scriptedprompts.h"
#include "support/testfiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

QStringList framesIn(const QString& logPath) {
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestE2eQuit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void quitLeavesTuningMode_data();
    void quitLeavesTuningMode();
    void quitDuringEepromWrite_data();
    void quitDuringEepromWrite();
    void signalQuitNeverWaitsForABox_data();
    void signalQuitNeverWaitsForABox();

private:
    QTemporaryDir m_data; // the application's data folder: backups, journal
    std::unique_ptr<mfrmMain> m_main;
};

void TestE2eQuit::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
    // As the program does: a quit signal reaches the main window.
    QString error;
    QVERIFY2(onQuitSignals(
                 this,
                 [this](int signal) {
                     if (m_main)
                         m_main->quitOnSignal(signal);
                 },
                 &error),
             qPrintable(error));
}

void TestE2eQuit::quitLeavesTuningMode_data() {
    QTest::addColumn<int>("framesFirst"); // frames the radio has got when the quit comes
    QTest::addColumn<bool>("inSession");  // the start has finished by then
    QTest::newRow("during 2B00D5") << 1 << false;
    QTest::newRow("during the version read") << 2 << false;
    QTest::newRow("during the start settings") << 5 << false;
    QTest::newRow("during the tuning block read") << 7 << false;
    QTest::newRow("during the identity read") << 8 << false;
    QTest::newRow("in the session") << 8 << true;
}

void TestE2eQuit::quitLeavesTuningMode() {
    QFETCH(int, framesFirst);
    QFETCH(bool, inSession);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString trace = dir.filePath(QStringLiteral("trace.log"));
    constexpr int kAnswerDelayMs = 150;
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path =
        sim.start({QStringLiteral("--log"), log, QStringLiteral("--state"), state,
                   QStringLiteral("--answer-delay"), QString::number(kAnswerDelayMs)});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ZOLTA_APP_EXE),
              {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings.ini")),
               QStringLiteral("--port"), path, QStringLiteral("--trace"), trace,
               QStringLiteral("--start")});
    QVERIFY(app.waitForStarted(10000));
    QVERIFY2(QTest::qWaitFor([&] { return framesIn(log).size() >= framesFirst; }, 20000),
             qPrintable(framesIn(log).join(' ')));
    QCOMPARE(framesIn(log).size(), framesFirst); // the quit comes while that frame is answered
    if (inSession)
        QTest::qWait(4 * kAnswerDelayMs); // the last answer is in; the session runs
    app.terminate();                      // as a logout does; the same path as File > Quit

    // Bounded: the step in flight and the exit frame each within their windows.
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    sim.stop(); // writes its final state
    const QStringList got = framesIn(log);
    QVERIFY2(!got.isEmpty() && got.last() == QStringLiteral("2D00D3"), qPrintable(got.join(' ')));
    QCOMPARE(got.count(QStringLiteral("2D00D3")), 1);
    QCOMPARE(SimProcess::readState(state).value(QStringLiteral("tuningMode")).toBool(true), false);
    // The trace claims the exit frame only as written, and the port closed after it.
    QFile t(trace);
    QVERIFY(t.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(t.readAll());
    const qsizetype exitAt = lines.lastIndexOf(QStringLiteral("TX 2D 00 D3"));
    QVERIFY2(exitAt >= 0, qPrintable(lines));
    QVERIFY2(lines.indexOf(QStringLiteral("CLOSE "), exitAt) > exitAt, qPrintable(lines));
}

void TestE2eQuit::signalQuitNeverWaitsForABox_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("settingsWritable");
    QTest::addColumn<int>("framesFirst"); // frames the radio has got before the signal
    QTest::addColumn<QString>("atStart"); // told on stderr at start
    QTest::addColumn<QString>("atQuit");  // told on stderr at the quit
    // The settings are saved on the way out; that they cannot be is said,
    // never asked.
    QTest::newRow("settings cannot be written")
        << QStringList{} << false << 8 << "cannot be written"
        << "The comm port choice was not saved.";
    // A box nobody can answer is open when the signal comes: the start failed.
    QTest::newRow("a message box is open")
        << QStringList{"--nak", "52"} << true << 3 << QString() << QString();
}

void TestE2eQuit::signalQuitNeverWaitsForABox() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, settingsWritable);
    QFETCH(int, framesFirst);
    QFETCH(QString, atStart);
    QFETCH(QString, atQuit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start(
        QStringList{QStringLiteral("--log"), log, QStringLiteral("--state"), state} + simArgs);
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    // A folder where the settings file should be: it can be read from, never written.
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    if (!settingsWritable)
        QVERIFY(QDir().mkpath(settings));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ZOLTA_APP_EXE),
              {QStringLiteral("--settings"), settings, QStringLiteral("--port"), path,
               QStringLiteral("--start")});
    QVERIFY(app.waitForStarted(10000));
    QVERIFY2(QTest::qWaitFor([&] { return framesIn(log).size() >= framesFirst; }, 20000),
             qPrintable(framesIn(log).join(' ')));
    // The last answer is in: the session runs, or the failed start's box is up.
    QTest::qWait(500);
    QString err = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(err.contains(atStart), qPrintable(err));
    app.terminate();
    const bool ended = app.waitForFinished(15000);
    if (!ended)
        app.kill(); // the test must not leave it behind
    QVERIFY2(ended, "still waiting for somebody to answer a box");
    err += QString::fromLocal8Bit(app.readAllStandardError());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(err.contains(atQuit), qPrintable(err));
    sim.stop();
    QCOMPARE(SimProcess::readState(state).value(QStringLiteral("tuningMode")).toBool(true), false);
}

namespace {
/// The time of a trace line ("2026-12-12 17:55:01.123 TX ...").
QDateTime traceTime(const QString& line) {
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}
} // namespace

void TestE2eQuit::quitDuringEepromWrite_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "signal";
    QTest::newRow("close box") << "close";
    QTest::newRow("File > Quit") << "menu";
}

void TestE2eQuit::quitDuringEepromWrite() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AppSettings::useFile(dir.filePath(QStringLiteral("settings.ini")));
    const auto restore = qScopeGuard([this] {
        m_main.reset();
        AppSettings::useFile({});
    });
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString imageOut = dir.filePath(QStringLiteral("image.bin"));
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString device = sim.start({QStringLiteral("--log"), log, QStringLiteral("--state"),
                                      state, QStringLiteral("--image-out"), imageOut,
                                      QStringLiteral("--answer-delay"), QStringLiteral("15")});
    QVERIFY2(!device.isEmpty(), qPrintable(sim.errorText()));
    const QByteArray initial = readAll(imageOut);
    QCOMPARE(initial.size(), 4096);
    QByteArray wanted = initial;
    for (int a = 0x40; a < wanted.size(); a += 5)
        wanted[a] = char(~uint8_t(wanted[a]));
    const QString eep = dir.filePath(QStringLiteral("new.eep"));
    QVERIFY(writeFile(eep, eepFile(wanted)));

    // The real window on the radio's pseudo-terminal, with the link's own
    // time-outs, a trace with times and a service history.
    ScriptedPrompts prompts;
    LinkTrace trace;
    QVERIFY(trace.open(dir.filePath(QStringLiteral("trace.log"))));
    ServiceHistory history(dir.filePath(QStringLiteral("history.sqlite")));
    m_main = std::make_unique<mfrmMain>(&prompts);
    m_main->setHistory(&history);
    m_main->setTrace(&trace);
    m_main->files().setPasswordCheck([] { return true; });
    m_main->selectPort(PortChoice::path(device));
    m_main->show();
    TuningSession& session = m_main->session();
    m_main->menuFileStart_Click();
    QVERIFY(QTest::qWaitFor([&] { return session.blnTuning(); }, 15000));
    prompts.files = {eep};
    m_main->menuFileWrite_Click();
    // The start (8 frames), the identity read, the backup (65), a few writes.
    QVERIFY(QTest::qWaitFor([&] { return framesIn(log).size() >= 8 + 1 + 65 + 5; }, 30000));
    QVERIFY(m_main->transferRunning());

    if (how == QLatin1String("signal"))
        ::kill(::getpid(), SIGTERM);
    else if (how == QLatin1String("close"))
        QVERIFY(!m_main->close()); // waits for the write
    else
        m_main->findChild<QAction*>(QStringLiteral("menuFileQuit"))->trigger();

    // Nobody answers anything: the window goes once the radio is left alone.
    QVERIFY(QTest::qWaitFor([&] { return !m_main->isVisible() && !session.busy(); }, 30000));
    QCOMPARE(prompts.texts(), QStringList());
    // The outcome went where it can be read later.
    QCOMPARE(prompts.reported.size(), 1);
    QVERIFY2(prompts.reported.at(0).text.startsWith(
                 QStringLiteral("Radio has been programmed successfully!!")),
             qPrintable(prompts.reported.at(0).text));
    const QList<ServiceHistory::Record> records = history.records();
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.first().kind, ServiceHistory::Kind::EepromWrite);
    QCOMPARE(records.first().status, ServiceHistory::Status::Done);
    QVERIFY(QDir(WriteJournal::directory()).entryList(QDir::Files).isEmpty());

    // The whole file reached the radio, and the exit frame followed its last write frame.
    sim.stop();
    QCOMPARE(readAll(imageOut).mid(0x40), wanted.mid(0x40));
    QCOMPARE(SimProcess::readState(state).value(QStringLiteral("tuningMode")).toBool(true), false);
    const QStringList got = framesIn(log);
    QCOMPARE(got.count(QStringLiteral("2D00D3")), 1);
    QCOMPARE(got.last(), QStringLiteral("2D00D3"));
    QVERIFY2(got.at(got.size() - 2).startsWith(QStringLiteral("5742C00F")),
             qPrintable(got.mid(got.size() - 3).join(' ')));
    // ...within one exchange's time (the wait for an answer) of its answer.
    trace.close();
    QFile t(dir.filePath(QStringLiteral("trace.log")));
    QVERIFY(t.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(t.readAll()).split(QLatin1Char('\n'));
    qsizetype lastWrite = -1;
    qsizetype exitAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].mid(24).startsWith(QStringLiteral("TX 57")))
            lastWrite = i;
        if (lines[i].mid(24).startsWith(QStringLiteral("TX 2D 00 D3")))
            exitAt = i;
    }
    QVERIFY2(lastWrite >= 0 && exitAt > lastWrite, qPrintable(lines.join('\n')));
    const QDateTime written = traceTime(lines[lastWrite]);
    const QDateTime exited = traceTime(lines[exitAt]);
    QVERIFY(written.isValid() && exited.isValid());
    QVERIFY2(written.msecsTo(exited) <= LinkTiming().waitWindowMs,
             qPrintable(lines.mid(lastWrite, exitAt - lastWrite + 1).join('\n')));
}

QTEST_MAIN(TestE2eQuit)
#include "tst_e2e_quit.moc"
