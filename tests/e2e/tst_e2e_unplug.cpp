// The serial device going away under a running session (the simulated radio
// program killed: its pseudo-terminal closes), through the real main window
// and serial port code: the loss is told once, the session ends, and after
// re-plugging (a new program on a new pseudo-terminal) a new start works.

#include "link/frames.h"
#include "link/linktiming.h"
#include "core/appsettings.h"
#include "core/tuningsession.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "simprocess.h"
#include "support/scriptedprompts.h"

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/resource.h>

class TestE2eUnplug : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unplugEndsSessionAndReplugStarts_data();
    void unplugEndsSessionAndReplugStarts();

private:
    bool startOn(const QString& path);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<mfrmMain> m_main;
};

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

void TestE2eUnplug::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AppSettings::useFile(m_dir->filePath(QStringLiteral("settings.ini")));
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_main = std::make_unique<mfrmMain>(m_prompts.get());
    LinkTiming fast;
    fast.waitWindowMs = 300;
    fast.retryPauseMs = 20;
    fast.dispatcherStartMs = 10;
    m_main->session().setTiming(fast);
    m_main->show();
}

void TestE2eUnplug::cleanup() {
    m_main.reset();
    m_prompts.reset();
    AppSettings::useFile({});
    m_dir.reset();
}

bool TestE2eUnplug::startOn(const QString& path) {
    m_main->selectPort(PortChoice::path(path));
    m_main->menuFileStart_Click();
    return QTest::qWaitFor([this] { return !m_main->session().starting(); }, 10000) &&
           m_main->session().blnTuning();
}

void TestE2eUnplug::unplugEndsSessionAndReplugStarts_data() {
    QTest::addColumn<int>("liveSets");
    QTest::newRow("idle session") << 0;
    QTest::newRow("live sets streaming") << 60;
}

void TestE2eUnplug::unplugEndsSessionAndReplugStarts() {
    QFETCH(int, liveSets);
    SimProcess first(QStringLiteral(ZOLTA_SIM_EXE));
    const QString firstPath = first.start();
    QVERIFY2(!firstPath.isEmpty(), qPrintable(first.errorText()));
    QVERIFY(startOn(firstPath));
    QVERIFY(QTest::qWaitFor([this] { return m_main->session().dispatcher().armed(); }, 5000));
    QCOMPARE(m_prompts->texts(), QStringList());

    TuningSession& session = m_main->session();
    for (int i = 0; i < liveSets; ++i)
        session.funcQueueCommand(i % 4 + 1, frames::softpot(frames::kOpSquelch, i % 4, i));
    first.stop(); // the cable is pulled: the pseudo-terminal closes

    QVERIFY(QTest::qWaitFor([&] { return !session.busy(); }, 5000));
    QCOMPARE(m_prompts->texts(), QStringList{"Radio Communication Error"});
    const double before = cpuSeconds();
    // Anything still queued would be reported now; nothing may be.
    QTest::qWait(1000);
    qInfo("CPU time over 1 s after the unplug: %.0f ms", (cpuSeconds() - before) * 1000);
    QCOMPARE(m_prompts->texts(), QStringList{"Radio Communication Error"});
    QVERIFY(!session.link().isOpen());
    auto* start = m_main->findChild<QAction*>(QStringLiteral("menuFileStart"));
    QVERIFY(start);
    QVERIFY(start->isEnabled());

    // Re-plugged: a new radio on a new device, without restarting the tool.
    SimProcess second(QStringLiteral(ZOLTA_SIM_EXE));
    const QString secondPath = second.start();
    QVERIFY2(!secondPath.isEmpty(), qPrintable(second.errorText()));
    QVERIFY(startOn(secondPath));
    QCOMPARE(m_prompts->texts(), QStringList{"Radio Communication Error"});
    m_main->menuFileExit_Click();
    QVERIFY(QTest::qWaitFor([&] { return !session.busy(); }, 5000));
    QCOMPARE(m_prompts->texts(), QStringList{"Radio Communication Error"});
    second.stop();
}

QTEST_MAIN(TestE2eUnplug)
#include "tst_e2e_unplug.moc"
