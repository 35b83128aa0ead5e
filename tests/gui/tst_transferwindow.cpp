// The main window around the file commands: progress on pbMain and status
// panel 3, no other command while a transfer runs, closing the window during
// an EEPROM read or write, and the warning at start after a write cut short.

#include "link/linktiming.h"
#include "core/appsettings.h"
#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "core/servicehistory.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"
#include "gui/mainwindow.h"
#include "simdevice.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLockFile>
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
    void closingBeforeWriteFramesStopsWrite();
    void startWarnsOfWriteCutShort_data();
    void startWarnsOfWriteCutShort();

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
    QDir(WriteJournal::directory()).removeRecursively();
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
    // On the way out nobody is asked anything: the outcome is reported.
    QCOMPARE(m_prompts->texts(), QStringList());
    QCOMPARE(m_prompts->reported.size(), 1);
    QVERIFY(m_prompts->reported.at(0).text.startsWith("Radio has been programmed successfully!!"));
    QVERIFY(QTest::qWaitFor([&] { return !radio()->tuningMode(); }, 2000));
}

void TestTransferWindow::closingBeforeWriteFramesStopsWrite() {
    mfrmMain* w = makeWindow();
    QVERIFY(w);
    const QByteArray original = radio()->eeprom();
    QByteArray wanted = original;
    for (int a = 0x40; a < wanted.size(); a += 0x40)
        wanted[a] = char(~uint8_t(wanted[a]));
    const QString path = m_dir->filePath("radio.eep");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(eepromfile::encode(wanted, false));
    }
    radio()->faults().answerDelayMs = 2;
    radio()->clearLog();
    m_prompts->files = {path};
    QSignalSpy progress(&w->files(), &FileCommands::transferProgress);
    w->menuFileWrite_Click();
    // Into the backup, before the first write frame.
    while (progress.count() < 5)
        QVERIFY(progress.wait(5000));
    QVERIFY(!w->close());
    QVERIFY(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000));
    // Nothing was written: there is nothing to finish.
    for (const QString& frame : radio()->receivedFrames())
        QVERIFY2(!frame.startsWith("57"), qPrintable(frame));
    QCOMPARE(radio()->eeprom(), original);
    QCOMPARE(m_prompts->texts(), QStringList());
    QCOMPARE(m_prompts->reported.size(), 1);
    QCOMPARE(
        m_prompts->reported.at(0).text,
        QStringLiteral("The EEPROM write was stopped before anything was written to the radio."));
    QCOMPARE(w->files().lastOutcome().kind, Outcome::Kind::Stopped);
    QVERIFY(QDir(WriteJournal::directory()).entryList(QDir::Files).isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !radio()->tuningMode(); }, 2000));
}

void TestTransferWindow::startWarnsOfWriteCutShort_data() {
    QTest::addColumn<QByteArray>("journal"); // empty: none
    QTest::addColumn<bool>("running");       // its program still writes
    QTest::addColumn<QString>("text");       // %1 the journal, %2 the backups folder
    QTest::addColumn<bool>("again");         // said again at the next start
    QTest::addColumn<bool>("recorded");      // a failed write in the history

    WriteJournal::Entry e;
    e.started = QDateTime(QDate(2026, 12, 12), QTime(20, 45, 1), Qt::UTC);
    e.serial = QStringLiteral("7AB1234567");
    e.model = QStringLiteral("KV5300U4A01B");
    e.codeplug = QStringLiteral("01.0A");
    e.port = QStringLiteral("ttyUSB0");
    e.file = QStringLiteral("/radios/new.eep");
    e.backup = QStringLiteral("/backups/KV5300U4A01B_7AB1234567_20261212-204500.eep");
    const QByteArray journal = WriteJournal::encode(e);
    const QString cutShort =
        "An EEPROM write did not finish: the radio with serial number 7AB1234567 (model "
        "KV5300U4A01B) may be left partly written.\n\nThe write started on " +
        e.started.toLocalTime().toString("yyyy-MM-dd HH:mm:ss") +
        " through ttyUSB0, from the file\n/radios/new.eep\n\nThe backup saved before that "
        "write restores the radio with EEPROM Write:\n"
        "/backups/KV5300U4A01B_7AB1234567_20261212-204500.eep\n\nThis warning comes at every "
        "start until an EEPROM write into this radio has finished.";
    QTest::newRow("write cut short") << journal << false << cutShort << true << true;
    QTest::newRow("write still running") << journal << true << QString() << false << false;
    QTest::newRow("none") << QByteArray() << false << QString() << false << false;

    const QString damaged =
        "The write journal %1 cannot be read: %3.\n\nA program stopped during an EEPROM "
        "write leaves such a journal: a radio may be left partly written. The backups saved "
        "before each write are in:\n%2\n\nThe journal was renamed to %1.damaged; this "
        "warning does not come again.";
    const QByteArray cut = journal.left(journal.size() / 2);
    QJsonParseError parse;
    QJsonDocument::fromJson(cut, &parse);
    QTest::newRow("cut in the middle")
        << cut << false
        << damaged.arg("%1", "%2",
                       QStringLiteral("it is not JSON (%1 at offset %2)")
                           .arg(parse.errorString())
                           .arg(parse.offset))
        << false << false;
    QTest::newRow("not a journal")
        << QByteArray("[]") << false
        << damaged.arg("%1", "%2", "it is not a write journal of this version of the tool") << false
        << false;
    QJsonObject noBackup = QJsonDocument::fromJson(journal).object();
    noBackup.remove("backup");
    QTest::newRow("no backup named")
        << QJsonDocument(noBackup).toJson() << false
        << damaged.arg("%1", "%2", "the start time, the serial number or the backup is missing")
        << false << false;
}

void TestTransferWindow::startWarnsOfWriteCutShort() {
    QFETCH(QByteArray, journal);
    QFETCH(bool, running);
    QFETCH(QString, text);
    QFETCH(bool, again);
    QFETCH(bool, recorded);
    const QString path = QDir(WriteJournal::directory()).filePath("KV5300U4A01B_7AB.json");
    QLockFile writer(path + ".lock"); // what a program writing holds
    if (!journal.isEmpty()) {
        QVERIFY(QDir().mkpath(WriteJournal::directory()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(journal), journal.size());
        if (running)
            QVERIFY(writer.tryLock(0));
    }
    ServiceHistory history(m_dir->filePath("history.sqlite"));
    m_main = std::make_unique<mfrmMain>(m_prompts.get());
    m_main->setHistory(&history);
    m_main->show();

    for (int start = 1; start <= 2; ++start) {
        m_prompts->reset();
        const QList<Prompts::Message> shown = m_main->reportInterruptedWrites();
        const bool expected = !text.isEmpty() && (start == 1 || again);
        QCOMPARE(m_prompts->messages().size(), expected ? 1 : 0);
        QCOMPARE(shown.size(), expected ? 1 : 0);
        if (!expected)
            continue;
        const Prompts::Message warning = m_prompts->messages().at(0);
        QCOMPARE(warning.text,
                 text.contains("%1")
                     ? text.arg(QDir::toNativeSeparators(path),
                                QDir::toNativeSeparators(FileCommands::backupDirectory()))
                     : text);
        QCOMPARE(warning.title, QStringLiteral("WARNING"));
        QCOMPARE(warning.icon, Prompts::Icon::Exclamation);
        QCOMPARE(warning.buttons, Prompts::Buttons::Ok);
    }
    // Recorded once, however often it is said.
    const QList<ServiceHistory::Record> records = history.records();
    QCOMPARE(records.size(), recorded ? 1 : 0);
    if (recorded) {
        const ServiceHistory::Record r = records.at(0);
        QCOMPARE(r.kind, ServiceHistory::Kind::EepromWrite);
        QCOMPARE(r.status, ServiceHistory::Status::Failed);
        QCOMPARE(r.when, QDateTime(QDate(2026, 12, 12), QTime(20, 45, 1), Qt::UTC));
        QCOMPARE(r.serial, QStringLiteral("7AB1234567"));
        QCOMPARE(r.model, QStringLiteral("KV5300U4A01B"));
        QCOMPARE(r.file, QStringLiteral("/radios/new.eep"));
        QCOMPARE(r.backup, QStringLiteral("/backups/KV5300U4A01B_7AB1234567_20261212-204500.eep"));
        QVERIFY2(r.note.startsWith("Cut short"), qPrintable(r.note));
    }
    // A running write and one cut short keep their journal; a damaged one is set aside.
    QCOMPARE(QFile::exists(path), journal.isEmpty() ? false : (running || again));
    QCOMPARE(QFile::exists(path + ".damaged"), !journal.isEmpty() && !running && !again);
}

QTEST_MAIN(TestTransferWindow)
#include "tst_transferwindow.moc"
