// The main window around the file commands: progress on pbMain and status
// panel 3, no other command while a transfer runs, and closing the window
// during an EEPROM read or write.

#include "link/linktiming.h"
#include "session/appsettings.h"
#include "session/core/eepromfile.h"
#include "session/core/filecommands.h"
#include "session/core/tuningsession.h"
#include "session/mainwindow.h"
#include "simdevice.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

class TestTransferWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progressOnBarAndPanel_data();
    void progressOnBarAndPanel();
    void nothingElseStartsDuringTransfer();
    void closingDuringReadStopsIt();
    void closingDuringWriteLetsItFinish();

private:
    mfrmMain* makeWindow(bool small = false);
    SimRadio* radio() { return m_radio.get(); }
    QAction* action(const char* name) { return m_main->findChild<QAction*>(QLatin1String(name)); }

    QTemporaryDir m_data;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<SimRadio> m_radio; // the simulated port's radio
    std::unique_ptr<mfrmMain> m_main;
    int m_passwordAsked = 0;
};

void TestTransferWindow::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
}

void TestTransferWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AppSettings::useFile(m_dir->filePath(QStringLiteral("settings.ini")));
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_passwordAsked = 0;
}

void TestTransferWindow::cleanup() {
    m_main.reset();
    m_radio.reset();
    AppSettings::useFile({});
}

mfrmMain* TestTransferWindow::makeWindow(bool small) {
    m_radio = std::make_unique<SimRadio>();
    m_main = std::make_unique<mfrmMain>(m_prompts.get());
    m_main->ports().setSimulatedFactory([radio = m_radio.get()] { return new SimDevice(radio); });
    LinkTiming fast;
    fast.waitWindowMs = 200;
    fast.retryPauseMs = 20;
    fast.dispatcherStartMs = 10;
    m_main->session().setTiming(fast);
    m_main->files().setPasswordCheck([this] {
        ++m_passwordAsked;
        return true;
    });
    m_main->selectPort(PortChoice::simulated());
    radio()->setEepromSmall(small);
    m_main->show();
    m_main->menuFileStart_Click();
    const bool started = QTest::qWaitFor([this] { return !m_main->session().starting(); }, 5000) &&
                         m_main->session().blnTuning();
    return started ? m_main.get() : nullptr;
}

void TestTransferWindow::progressOnBarAndPanel_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<QString>("afterBlock0");
    QTest::newRow("32 blocks") << true << "3%";
    QTest::newRow("64 blocks") << false << "2%";
}

void TestTransferWindow::progressOnBarAndPanel() {
    QFETCH(bool, small);
    QFETCH(QString, afterBlock0);
    mfrmMain* w = makeWindow(small);
    QVERIFY(w);
    QProgressBar* bar = w->pbMain();
    QStringList panel;
    QList<int> values;
    // Connected after the window's own handler: sees what the window shows.
    connect(&w->files(), &FileCommands::transferProgress, this, [&] {
        panel << w->panel(3)->text();
        values << bar->value();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), small ? 32 : 64);
    });
    m_prompts->files = {m_dir->filePath("radio.eep")};
    QSignalSpy finished(&w->files(), &FileCommands::transferFinished);
    // Toolbar button 7 is the "EEPROM &Read" entry's action.
    QToolButton* button = w->findChild<QToolButton*>(QStringLiteral("Toolbar1_7"));
    QVERIFY(button);
    button->click();
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_prompts->texts(), QStringList{"Radio has been successfully read!!"});
    QVERIFY(panel.size() >= 3);
    QCOMPARE(panel.first(), QStringLiteral("0%"));
    QCOMPARE(panel.at(1), afterBlock0);
    QCOMPARE(panel.last(), QStringLiteral("100%"));
    QCOMPARE(values.last(), small ? 32 : 64);
    QVERIFY(!bar->isVisible());
    QCOMPARE(w->panel(3)->text(), QString());
}

void TestTransferWindow::nothingElseStartsDuringTransfer() {
    mfrmMain* w = makeWindow();
    QVERIFY(w);
    radio()->faults().answerDelayMs = 5; // long enough to click around meanwhile
    int screens = 0;
    w->registerScreen(mfrmMain::BPF, [&screens](mfrmMain*) {
        ++screens;
        return nullptr;
    });
    m_prompts->files = {m_dir->filePath("radio.eep")};
    QSignalSpy finished(&w->files(), &FileCommands::transferFinished);
    w->menuFileRead_Click();
    QVERIFY(w->transferRunning());
    const char* blocked[] = {"menuFileStart", "menuFileExit", "menuFileOpen",
                             "menuFileSave",  "menuFileRead", "menuFileWrite"};
    for (const char* name : blocked)
        QVERIFY2(!action(name)->isEnabled(), name);
    for (int i : {1, 2, 4, 5, 7, 8}) {
        auto* tool = w->findChild<QToolButton*>(QStringLiteral("Toolbar1_%1").arg(i));
        QVERIFY(tool);
        QVERIFY(!tool->isEnabled());
    }
    QVERIFY(!w->findChild<QToolBar*>(QStringLiteral("CoolBar1"))->isEnabled());
    QVERIFY(!w->mdiArea()->isEnabled());
    // The handlers refuse as well, whatever reaches them.
    w->menuFileRead_Click();
    w->menuFileWrite_Click();
    w->menuFileSave_Click();
    w->menuFileOpen_Click();
    w->menuFileExit_Click();
    w->menuWinSub_Click(mfrmMain::BPF);
    QCOMPARE(m_passwordAsked, 1);
    QCOMPARE(m_prompts->asked.size(), 1); // the one file dialog
    QCOMPARE(screens, 0);
    QVERIFY(w->session().blnTuning());

    QVERIFY(finished.wait(10000));
    QCOMPARE(m_prompts->texts(), QStringList{"Radio has been successfully read!!"});
    for (const char* name : blocked)
        QVERIFY2(action(name)->isEnabled(), name);
    QVERIFY(w->mdiArea()->isEnabled());
}

void TestTransferWindow::closingDuringReadStopsIt() {
    mfrmMain* w = makeWindow();
    QVERIFY(w);
    const QString path = m_dir->filePath("radio.eep");
    radio()->faults().answerDelayMs = 5;
    m_prompts->files = {path};
    QSignalSpy progress(&w->files(), &FileCommands::transferProgress);
    w->menuFileRead_Click();
    while (w->pbMain()->value() < 3)
        QVERIFY(progress.wait(5000));
    QSignalSpy finished(&w->files(), &FileCommands::transferFinished);
    w->close(); // closes once the radio has left tuning mode
    // The read ends at the next event-loop pass, quietly and without a file.
    QVERIFY(finished.count() == 1 || finished.wait(2000));
    QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, 2000));
    QVERIFY(!QFile::exists(path));
    QVERIFY(m_prompts->messages().isEmpty());
    QVERIFY(
        QTest::qWaitFor([&] { return !radio()->tuningMode() && !w->session().blnTuning(); }, 2000));
}

void TestTransferWindow::closingDuringWriteLetsItFinish() {
    mfrmMain* w = makeWindow();
    QVERIFY(w);
    const QByteArray original = radio()->eeprom();
    const QString path = m_dir->filePath("radio.eep");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(eepromfile::encode(original, false));
    }
    for (int a = 0x40; a < 0x1000; a += 0x40)
        radio()->setEepromByte(a, uint8_t(~original[a]));
    radio()->faults().answerDelayMs = 2;
    m_prompts->files = {path};
    QSignalSpy written(radio(), &SimRadio::eepromWritten);
    QSignalSpy finished(&w->files(), &FileCommands::transferFinished);
    w->menuFileWrite_Click();
    // Well into the writing, after the backup.
    while (written.count() < 10)
        QVERIFY(written.wait(5000));
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(w->transferRunning());
    QVERIFY(w->pbMain()->isVisible());
    QVERIFY(finished.wait(10000));
    QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, 2000));
    QVERIFY(!w->transferRunning());
    for (int a = 0x40; a < 0x1000; a += 0x40)
        QCOMPARE(radio()->eepromByte(a), uint8_t(original[a]));
    QVERIFY(m_prompts->texts().at(0).startsWith("Radio has been programmed successfully!!"));
    QVERIFY(QTest::qWaitFor([&] { return !radio()->tuningMode(); }, 2000));
}

QTEST_MAIN(TestTransferWindow)
#include "tst_transferwindow.moc"
