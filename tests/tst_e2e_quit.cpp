// Quitting the real program while it starts a session or holds one: the
// radio (the simulated radio program on a pseudo-terminal, answering a
// little slowly) must receive "2D00D3" and leave tuning mode before the
// program ends.

#include "simprocess.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    void quitLeavesTuningMode_data();
    void quitLeavesTuningMode();
};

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

QTEST_GUILESS_MAIN(TestE2eQuit)
#include "tst_e2e_quit.moc"
