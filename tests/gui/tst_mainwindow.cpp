// The main window: menus, toolbar, status bar, comm port choice and its
// settings, the one-screen-at-a-time rule, help and About.

#include "core/password.h"
#include "link/linktiming.h"
#include "link/linktrace.h"
#include "gui/aboutdialog.h"
#include "core/appsettings.h"
#include "core/tuningsession.h"
#include "gui/helpviewer.h"
#include "gui/mainwindow.h"
#include "simdevice.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

/// A screen that records that its closing code ran; it refuses to close
/// while `refuse` is set.
class FakeScreen : public QWidget {
public:
    FakeScreen(QStringList* log, const QString& name) : m_log(log), m_name(name) {
        setObjectName(name);
    }
    bool refuse = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        m_log->append(m_name);
        if (refuse)
            event->ignore();
        else
            QWidget::closeEvent(event);
    }

private:
    QStringList* m_log;
    QString m_name;
};

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void menuTreeAtStartUp_data();
    void menuTreeAtStartUp();
    void toolbarAtStartUp();
    void coolBarAndStatusBarAtStartUp();
    void savedPortNo_data();
    void savedPortNo();
    void chosenPortWrittenAtClose();
    void portListBeyondTheFour();
    void listedDeviceChosenAndRestored();
    void portOverrideIsForThisRunOnly();
    void sessionSwitchesMenus();
    void closingDuringSessionTakesRadioOutOfTuning();
    void traceRecordsTheSession();
    void windowOpenRuleRefusesSecondScreen();
    void screenOpensInMdiAreaAndClosesAtSessionEnd();
    void refusingScreenOpensNothing();
    void commandsOutsideSessionDoNothing();
    void helpOpensContents();
    void helpGivesTheDeliveredPassword();
    void missingHelpFileIsReported();
    void aboutShowsVersionCentred();
    void versionText_data();
    void versionText();

private:
    mfrmMain* makeWindow();
    QSettings& settings();
    bool startSimSession();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<SimRadio> m_radio; // the simulated port's radio
    std::unique_ptr<mfrmMain> m_main;
};

void tst_MainWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString ini = m_dir->filePath(QStringLiteral("settings.ini"));
    AppSettings::useFile(ini);
    m_settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_radio = std::make_unique<SimRadio>();
}

void tst_MainWindow::cleanup() {
    m_main.reset();
    m_radio.reset();
    m_settings.reset();
    AppSettings::useFile({});
}

mfrmMain* tst_MainWindow::makeWindow() {
    m_settings->sync();
    m_main = std::make_unique<mfrmMain>(m_prompts.get());
    m_main->ports().setSimulatedFactory([radio = m_radio.get()] { return new SimDevice(radio); });
    LinkTiming fast;
    fast.waitWindowMs = 200;
    fast.retryPauseMs = 20;
    fast.dispatcherStartMs = 10;
    m_main->session().setTiming(fast);
    return m_main.get();
}

QSettings& tst_MainWindow::settings() {
    m_settings->sync();
    return *m_settings;
}

bool tst_MainWindow::startSimSession() {
    m_main->selectPort(PortChoice::simulated());
    m_main->menuFileStart_Click();
    return QTest::qWaitFor([this] { return !m_main->session().starting(); }, 5000) &&
           m_main->session().blnTuning();
}

void tst_MainWindow::menuTreeAtStartUp_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("menu");
    auto row = [](const char* name, const char* caption, bool enabled, bool visible,
                  const char* menu) {
        QTest::newRow(name) << name << caption << enabled << visible << menu;
    };
    row("menuFileStart", "Tuning &Init", true, true, "menuFile");
    row("menuFileExit", "Tuning &Exit", false, true, "menuFile");
    row("menuFileOpen", "File &Open", false, true, "menuFile");
    row("menuFileSave", "File &Save", false, true, "menuFile");
    row("menuFileRead", "EEPROM &Read", false, true, "menuFile");
    row("menuFileWrite", "EEPROM &Write", false, true, "menuFile");
    row("menuFileQuit", "&Quit", true, true, "menuFile");
    row("menuWinSub_1", "TX &Power", true, true, "menuWindow");
    row("menuWinSub_2", "&Front End Filter", true, true, "menuWindow");
    row("menuWinSub_3", "&Squelch", true, true, "menuWindow");
    row("menuWinSub_4", "&RSSI", true, true, "menuWindow");
    row("menuWinSub_5", "Serial &No", true, true, "menuWindow");
    row("menuWinSub_6", "&Temp", false, false, "menuWindow"); // a hidden action is disabled
    row("menuCP_1", "Port &1", true, true, "menuComm");
    row("menuCP_2", "Port &2", true, true, "menuComm");
    row("menuCP_3", "Port &3", true, true, "menuComm");
    row("menuCP_4", "Port &4", true, true, "menuComm");
    row("menuUtiPw", "&Change Password", true, true, "menuUti");
    row("menuHHelp", "&Help", true, true, "menuHelp");
    row("menuHAbout", "&About", true, true, "menuHelp");
}

void tst_MainWindow::menuTreeAtStartUp() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(QString, menu);
    mfrmMain* w = makeWindow();
    auto* action = w->findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(action->isVisible(), visible);
    auto* owner = w->findChild<QMenu*>(menu);
    QVERIFY(owner);
    QVERIFY(owner->actions().contains(action));
}

void tst_MainWindow::toolbarAtStartUp() {
    mfrmMain* w = makeWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("Quorvel"));

    // Menu bar order, captions and menu states.
    const QList<QAction*> top = w->menuBar()->actions();
    QStringList captions;
    for (QAction* a : top)
        captions << a->text();
    QCOMPARE(captions, (QStringList{"&File", "&Alignment", "&Comm Port", "&Utilities", "&Help"}));
    QVERIFY(!w->findChild<QMenu*>(QStringLiteral("menuWindow"))->menuAction()->isEnabled());
    QVERIFY(w->findChild<QMenu*>(QStringLiteral("menuComm"))->menuAction()->isEnabled());
    const QList<QAction*> file = w->findChild<QMenu*>(QStringLiteral("menuFile"))->actions();
    QCOMPARE(file.size(), 8);
    QVERIFY(file.at(6)->isSeparator());
    QCOMPARE(file.at(6)->objectName(), QStringLiteral("menuFilespace"));
    const QList<QAction*> help = w->findChild<QMenu*>(QStringLiteral("menuHelp"))->actions();
    QCOMPARE(help.size(), 3);
    QVERIFY(help.at(1)->isSeparator());

    auto* bar = w->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    QVERIFY(bar);
    const QList<QAction*> buttons = bar->actions();
    QCOMPARE(buttons.size(), 8);
    const QStringList tips{"Tuning Start", "Tuning Exit", "", "File Open", "File Save", "",
                           "EEPROM Read",  "EEPROM Write"};
    // Each button is its menu entry's action, so the two cannot drift apart.
    const QStringList entries{"menuFileStart", "menuFileExit", "",
                              "menuFileOpen",  "menuFileSave", "",
                              "menuFileRead",  "menuFileWrite"};
    for (int i = 0; i < 8; ++i) {
        QAction* b = buttons.at(i);
        const QString name = QStringLiteral("Toolbar1_%1").arg(i + 1);
        if (tips.at(i).isEmpty()) {
            QVERIFY2(b->isSeparator(), qPrintable(name));
            QCOMPARE(b->objectName(), name);
            continue;
        }
        QCOMPARE(b->toolTip(), tips.at(i));
        QVERIFY2(!b->icon().isNull(), qPrintable(tips.at(i)));
        QCOMPARE(b->isEnabled(), i == 0);
        QCOMPARE(b, w->findChild<QAction*>(entries.at(i)));
        auto* tool = bar->findChild<QToolButton*>(name);
        QVERIFY2(tool, qPrintable(name));
        QCOMPARE(tool->defaultAction(), b);
    }
}

void tst_MainWindow::coolBarAndStatusBarAtStartUp() {
    mfrmMain* w = makeWindow();
    w->show();
    auto* cool = w->findChild<QToolBar*>(QStringLiteral("CoolBar1"));
    QVERIFY(cool);
    QVERIFY(!cool->isVisible());
    const QList<std::pair<QString, QString>> buttons{
        {"btnTXPow", "TX Power"}, {"btnBPF", "Front End Filter"}, {"btnSQL", "Squelch"},
        {"btnRSSI", "RSSI"},      {"btnSeri", "Serial No."},      {"btnTemp", "Temp"}};
    int previous = -1;
    for (const auto& [name, caption] : buttons) {
        auto* b = w->findChild<QPushButton*>(name);
        QVERIFY2(b, qPrintable(name));
        QCOMPARE(b->text(), caption);
        const int place = b->parentWidget()->layout()->indexOf(b);
        QVERIFY(place > previous); // left to right
        previous = place;
    }
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("btnTemp"))->isHidden());

    QVERIFY(w->statusBar());
    QCOMPARE(w->statusBar()->objectName(), QStringLiteral("StatusBar1"));
    QCOMPARE(w->panel(1)->text(), QStringLiteral("Comm Port = 1"));
    QVERIFY(w->panel(2)->text().isEmpty());
    QVERIFY(w->panel(3)->text().isEmpty());
    QCOMPARE(w->panel(4)->text(), QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    QVERIFY(!w->panel(5)->text().isEmpty());
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(w->panel(i)->objectName(), QStringLiteral("panel%1").arg(i));
    QCOMPARE(w->pbMain()->objectName(), QStringLiteral("pbMain"));
    QCOMPARE(w->pbMain()->minimum(), 0);
    QCOMPARE(w->pbMain()->maximum(), 100);
    QVERIFY(!w->pbMain()->isVisible());
    QVERIFY(qobject_cast<QMdiArea*>(w->centralWidget()));
}

void tst_MainWindow::savedPortNo_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("checked"); // 0: none
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("written");
    QTest::newRow("absent") << QVariant() << 1 << "Comm Port = 1"
                            << "1";
    QTest::newRow("3") << QVariant("3") << 3 << "Comm Port = 3"
                       << "3";
    QTest::newRow("abc") << QVariant("abc") << 1 << "Comm Port = 1"
                         << "1";
    QTest::newRow("2.7") << QVariant("2.7") << 2 << "Comm Port = 2"
                         << "2";
    QTest::newRow("outside 1..4") << QVariant("7") << 0 << "Comm Port = 7"
                                  << "7";
}

void tst_MainWindow::savedPortNo() {
    QFETCH(QVariant, stored);
    QFETCH(int, checked);
    QFETCH(QString, panel);
    QFETCH(QString, written);
    if (stored.isValid())
        settings().setValue(QStringLiteral("Dornel/PortNo"), stored);
    mfrmMain* w = makeWindow();
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(w->findChild<QAction*>(QStringLiteral("menuCP_%1").arg(n))->isChecked(),
                 n == checked);
    QCOMPARE(w->panel(1)->text(), panel);
    QVERIFY(w->close());
    QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), written);
}

void tst_MainWindow::chosenPortWrittenAtClose() {
    settings().setValue(QStringLiteral("Dornel/PortNo"), QStringLiteral("2"));
    mfrmMain* w = makeWindow();
    w->findChild<QAction*>(QStringLiteral("menuCP_4"))->trigger();
    QCOMPARE(w->panel(1)->text(), QStringLiteral("Comm Port = 4"));
    QVERIFY(w->findChild<QAction*>(QStringLiteral("menuCP_4"))->isChecked());
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("menuCP_2"))->isChecked());
    // Triggering the checked entry again leaves it checked.
    w->findChild<QAction*>(QStringLiteral("menuCP_4"))->trigger();
    QVERIFY(w->findChild<QAction*>(QStringLiteral("menuCP_4"))->isChecked());
    // Not written before closing...
    QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), QStringLiteral("2"));
    w->findChild<QAction*>(QStringLiteral("menuFileQuit"))->trigger();
    QVERIFY(!w->isVisible());
    // ...but at closing.
    QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), QStringLiteral("4"));
}

void tst_MainWindow::portListBeyondTheFour() {
    mfrmMain* w = makeWindow();
    QList<SerialPortEntry> plugged{
        {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"),
         QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0")}};
    w->ports().setLister([&plugged] { return plugged; });
    auto* menu = w->findChild<QMenu*>(QStringLiteral("menuComm"));
    auto captions = [menu] {
        QStringList list;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                list << a->text();
        return list;
    };
    emit menu->aboutToShow();
    QCOMPARE(captions(),
             (QStringList{"Port &1", "Port &2", "Port &3", "Port &4",
                          "/dev/ttyUSB0 \u2013 FT232R USB UART (usb-FTDI_FT232R_A1-if00-port0)",
                          "S&imulated radio"}));

    // Plugging in another adapter shows up the next time the menu opens.
    plugged.append({QStringLiteral("/dev/ttyACM0"), QStringLiteral("CDC ACM"), {}});
    emit menu->aboutToShow();
    QCOMPARE(captions().size(), 7);
    QVERIFY(captions().contains(QStringLiteral("/dev/ttyACM0 \u2013 CDC ACM")));

    plugged.clear();
    emit menu->aboutToShow();
    QCOMPARE(captions(), (QStringList{"Port &1", "Port &2", "Port &3", "Port &4",
                                      "No other serial ports found", "S&imulated radio"}));
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("menuCPNone"))->isEnabled());
    QAction* sim = w->findChild<QAction*>(QStringLiteral("menuCPSim"));
    QVERIFY(sim);
    QVERIFY(sim->isVisible());

    // Without a simulated radio wired in, there is none to choose.
    w->ports().setSimulatedFactory({});
    emit menu->aboutToShow();
    QVERIFY(!sim->isVisible());
}

void tst_MainWindow::listedDeviceChosenAndRestored() {
    settings().setValue(QStringLiteral("Dornel/PortNo"), QStringLiteral("3"));
    {
        mfrmMain* w = makeWindow();
        w->ports().setLister([] {
            return QList<SerialPortEntry>{{QStringLiteral("/dev/ttyUSB0"), {}, {}}};
        });
        emit w->findChild<QMenu*>(QStringLiteral("menuComm"))->aboutToShow();
        QAction* entry = w->findChild<QAction*>(QStringLiteral("menuCPDevice_1"));
        QVERIFY(entry);
        entry->trigger();
        QCOMPARE(w->panel(1)->text(), QStringLiteral("Comm Port = ttyUSB0"));
        QVERIFY(entry->isChecked());
        for (int n = 1; n <= 4; ++n)
            QVERIFY(!w->findChild<QAction*>(QStringLiteral("menuCP_%1").arg(n))->isChecked());
        QVERIFY(w->close());
        QCOMPARE(settings().value(QStringLiteral("Dornel/PortDevice")).toString(),
                 QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), QStringLiteral("3"));
    }
    // The next run comes back on the device, listed even while unplugged.
    mfrmMain* w = makeWindow();
    w->ports().setLister([] { return QList<SerialPortEntry>{}; });
    QCOMPARE(w->panel(1)->text(), QStringLiteral("Comm Port = ttyUSB0"));
    emit w->findChild<QMenu*>(QStringLiteral("menuComm"))->aboutToShow();
    QAction* entry = w->findChild<QAction*>(QStringLiteral("menuCPDevice_1"));
    QVERIFY(entry);
    QVERIFY(entry->isChecked());
    QVERIFY(entry->text().contains(QStringLiteral("not connected")));

    // Back to a numbered port: the device is forgotten.
    w->menuCP_Click(1);
    QVERIFY(w->close());
    QVERIFY(!settings().contains(QStringLiteral("Dornel/PortDevice")));
    QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), QStringLiteral("1"));
}

void tst_MainWindow::portOverrideIsForThisRunOnly() {
    settings().setValue(QStringLiteral("Dornel/PortNo"), QStringLiteral("2"));
    mfrmMain* w = makeWindow();
    w->overridePort(PortChoice::simulated());
    QCOMPARE(w->panel(1)->text(), QStringLiteral("Comm Port = Simulated radio"));
    QVERIFY(w->findChild<QAction*>(QStringLiteral("menuCPSim"))->isChecked());
    QVERIFY(!w->findChild<QAction*>(QStringLiteral("menuCP_2"))->isChecked());
    QCOMPARE(w->currentPort().kind, PortChoice::Kind::Simulated);
    QVERIFY(w->close());
    QCOMPARE(settings().value(QStringLiteral("Dornel/PortNo")).toString(), QStringLiteral("2"));
    QVERIFY(!settings().contains(QStringLiteral("Dornel/PortDevice")));
}

void tst_MainWindow::sessionSwitchesMenus() {
    mfrmMain* w = makeWindow();
    w->show();
    QVERIFY2(startSimSession(), qPrintable(m_prompts->texts().join(" | ")));
    auto enabled = [w](const char* name) {
        return w->findChild<QAction*>(QLatin1String(name))->isEnabled();
    };
    auto* cool = w->findChild<QToolBar*>(QStringLiteral("CoolBar1"));
    auto* menuWindow = w->findChild<QMenu*>(QStringLiteral("menuWindow"));
    auto* menuComm = w->findChild<QMenu*>(QStringLiteral("menuComm"));
    const QList<QAction*> toolbar = w->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->actions();
    for (const char* name : {"menuFileStart", "menuFileExit", "menuFileOpen", "menuFileSave",
                             "menuFileRead", "menuFileWrite"})
        QVERIFY2(enabled(name), name);
    QVERIFY(menuWindow->menuAction()->isEnabled());
    QVERIFY(!menuComm->menuAction()->isEnabled());
    for (int i : {0, 1, 3, 4, 6, 7})
        QVERIFY(toolbar.at(i)->isEnabled());
    QVERIFY(cool->isVisible());
    QVERIFY(w->findChild<QPushButton*>(QStringLiteral("btnTemp"))->isHidden());

    // Toolbar button 2 ends the session like "Tuning &Exit".
    toolbar.at(1)->trigger();
    QTRY_VERIFY(!w->session().busy());
    QVERIFY(!w->session().blnTuning());
    for (const char* name :
         {"menuFileExit", "menuFileOpen", "menuFileSave", "menuFileRead", "menuFileWrite"})
        QVERIFY2(!enabled(name), name);
    QVERIFY(enabled("menuFileStart"));
    QVERIFY(!menuWindow->menuAction()->isEnabled());
    QVERIFY(menuComm->menuAction()->isEnabled());
    for (int i : {1, 3, 4, 6, 7})
        QVERIFY(!toolbar.at(i)->isEnabled());
    QVERIFY(toolbar.at(0)->isEnabled());
    QVERIFY(!cool->isVisible());
    QVERIFY(!m_radio->tuningMode());
}

void tst_MainWindow::traceRecordsTheSession() {
    QTemporaryDir dir;
    LinkTrace trace;
    QVERIFY(trace.open(dir.filePath("trace.log")));
    mfrmMain* w = makeWindow();
    w->setTrace(&trace);
    QVERIFY(startSimSession());
    w->menuFileExit_Click();
    QTRY_VERIFY(!w->session().busy());
    w->setTrace(nullptr);
    trace.close();
    QFile f(dir.filePath("trace.log"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    for (const char* line : {"OPEN Simulated radio", "TX 2B 00 D5", "RX 2B 00 D5", "RX 06",
                             "TX 52 03 28 00 6A 19", "TX 2D 00 D3", "CLOSE Simulated radio"})
        QVERIFY2(text.contains(QLatin1String(line)), line);
}

void tst_MainWindow::closingDuringSessionTakesRadioOutOfTuning() {
    mfrmMain* w = makeWindow();
    w->show();
    QVERIFY2(startSimSession(), qPrintable(m_prompts->texts().join(" | ")));
    QVERIFY(m_radio->tuningMode());
    // The close waits for the radio, then comes back by itself.
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(!w->session().blnTuning());
    QVERIFY(!m_radio->tuningMode());
    QVERIFY(m_prompts->asked.isEmpty());
}

void tst_MainWindow::windowOpenRuleRefusesSecondScreen() {
    mfrmMain* w = makeWindow();
    int made = 0;
    w->registerScreen(mfrmMain::BPF, [&made](mfrmMain*) {
        ++made;
        return new QWidget;
    });
    QStringList closed;
    w->registerScreen(mfrmMain::SQL, [&closed](mfrmMain*) {
        auto* screen = new FakeScreen(&closed, QStringLiteral("frmSQL"));
        screen->refuse = true;
        return screen;
    });
    QVERIFY(startSimSession());
    QVERIFY(!w->blnWinOpen());
    w->findChild<QPushButton*>(QStringLiteral("btnSQL"))->click();
    QVERIFY(w->blnWinOpen());
    // A screen that refuses to close keeps its slot.
    QMdiSubWindow* sub = w->screenWindow(mfrmMain::SQL);
    QVERIFY(sub);
    QVERIFY(!sub->widget()->close());
    QCOMPARE(closed, QStringList{"frmSQL"});
    QVERIFY(w->blnWinOpen());
    w->findChild<QPushButton*>(QStringLiteral("btnBPF"))->click();
    QCOMPARE(made, 0);
    QCOMPARE(w->mdiArea()->subWindowList(), QList<QMdiSubWindow*>{sub});
    QCOMPARE(m_prompts->messages().size(), 1);
    const Prompts::Message m = m_prompts->messages().constFirst();
    QCOMPARE(m.text, QStringLiteral("Current window still open! Please close first!"));
    QVERIFY(m.title.isEmpty()); // the application title shows
    QCOMPARE(m.icon, Prompts::Icon::Information);
    QCOMPARE(m.buttons, Prompts::Buttons::Ok);
}

void tst_MainWindow::screenOpensInMdiAreaAndClosesAtSessionEnd() {
    mfrmMain* w = makeWindow();
    w->show();
    QStringList closed;
    const QList<std::pair<int, QString>> screens{{mfrmMain::TXPower, "frmTXPower"},
                                                 {mfrmMain::BPF, "frmBPF"},
                                                 {mfrmMain::SQL, "frmSQL"},
                                                 {mfrmMain::RSSI, "frmRSSI"},
                                                 {mfrmMain::Serial, "frmSerial"}};
    for (const auto& [index, name] : screens)
        w->registerScreen(index, [&closed, name = name](mfrmMain* main) {
            Q_UNUSED(main);
            return new FakeScreen(&closed, name);
        });
    QVERIFY2(startSimSession(), qPrintable(m_prompts->texts().join(" | ")));

    // One per CoolBar1 button and menu entry; each session end closes it.
    const QList<std::pair<QString, QString>> openers{{"btnTXPow", "frmTXPower"},
                                                     {"menuWinSub_2", "frmBPF"},
                                                     {"btnSQL", "frmSQL"},
                                                     {"btnRSSI", "frmRSSI"},
                                                     {"btnSeri", "frmSerial"}};
    for (const auto& [opener, name] : openers) {
        if (auto* button = w->findChild<QPushButton*>(opener))
            button->click();
        else
            w->findChild<QAction*>(opener)->trigger();
        QCOMPARE(w->mdiArea()->subWindowList().size(), 1);
        QMdiSubWindow* sub = w->mdiArea()->subWindowList().constFirst();
        QCOMPARE(sub->widget()->objectName(), name);
        QVERIFY(sub->isVisible());
        QCOMPARE(sub->pos(), QPoint(0, 0));
        QVERIFY(w->blnWinOpen());

        // A second screen is refused while this one is open.
        w->findChild<QPushButton*>(QStringLiteral("btnRSSI"))->click();
        QCOMPARE(m_prompts->count(QStringLiteral("Current window still open! Please close first!")),
                 1);
        m_prompts->reset();

        closed.clear();
        w->menuFileExit_Click();
        QCOMPARE(closed, QStringList{name});
        QVERIFY(!w->blnWinOpen());
        QTRY_VERIFY(!w->session().busy());
        QTRY_VERIFY(w->mdiArea()->subWindowList().isEmpty());
        QVERIFY(startSimSession());
    }

    // A screen that closes itself takes its MDI window with it.
    w->findChild<QPushButton*>(QStringLiteral("btnSQL"))->click();
    QCOMPARE(w->mdiArea()->subWindowList().size(), 1);
    QPointer<QMdiSubWindow> sub = w->mdiArea()->subWindowList().constFirst();
    sub->widget()->close();
    QTRY_VERIFY(!sub);
    QVERIFY(!w->blnWinOpen());
}

void tst_MainWindow::refusingScreenOpensNothing() {
    mfrmMain* w = makeWindow();
    w->registerScreen(mfrmMain::Serial, [](mfrmMain*) { return nullptr; });
    w->menuWinSub_Click(mfrmMain::Serial);
    QVERIFY(w->mdiArea()->subWindowList().isEmpty());
    QVERIFY(!w->screenWindow(mfrmMain::Serial));
    // Indexes outside 1..6 and screens nobody registered do nothing.
    w->menuWinSub_Click(0);
    w->menuWinSub_Click(7);
    w->menuWinSub_Click(mfrmMain::Temp);
    QVERIFY(w->mdiArea()->subWindowList().isEmpty());
    QVERIFY(m_prompts->asked.isEmpty());
}

void tst_MainWindow::commandsOutsideSessionDoNothing() {
    mfrmMain* w = makeWindow();
    QStringList ran;
    w->setCommandHandler(mfrmMain::Command::FileOpen, [&] { ran << "open"; });
    w->setCommandHandler(mfrmMain::Command::EepromWrite, [&] { ran << "write"; });
    w->setCommandHandler(mfrmMain::Command::ChangePassword, [&] { ran << "password"; });
    w->menuFileOpen_Click();
    w->menuFileWrite_Click();
    w->menuFileSave_Click(); // no handler: nothing
    w->findChild<QAction*>(QStringLiteral("menuUtiPw"))->trigger();
    QCOMPARE(ran, QStringList{"password"});
    QVERIFY(startSimSession());
    w->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->actions().at(3)->trigger();
    w->findChild<QAction*>(QStringLiteral("menuFileWrite"))->trigger();
    QCOMPARE(ran, (QStringList{"password", "open", "write"}));
}

void tst_MainWindow::helpOpensContents() {
    mfrmMain* w = makeWindow();
    w->findChild<QAction*>(QStringLiteral("menuHHelp"))->trigger();
    QVERIFY2(m_prompts->asked.isEmpty(), qPrintable(m_prompts->texts().join(" | ")));
    HelpViewer* viewer = w->helpViewer();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QVERIFY(viewer->currentFile().endsWith(QStringLiteral("/index.html")));
    QVERIFY(viewer->browser()->toPlainText().contains(QStringLiteral("Contents")));
    // Every page the contents link to exists.
    const QString html = viewer->browser()->toHtml();
    static const QRegularExpression link(QStringLiteral("href=\"([a-z0-9-]+\\.html)"));
    int pages = 0;
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const QString page = it.next().captured(1);
        QVERIFY2(!HelpViewer::findHelpFile(page, w->helpSearchPath()).isEmpty(), qPrintable(page));
        ++pages;
    }
    QVERIFY(pages >= 5);
    // A second Help reuses the window.
    w->menuHHelp_Click();
    QCOMPARE(w->helpViewer(), viewer);
}

// Its characters are not on a keyboard: the help page is where a technician
// copies it from, so it must show exactly the password the tool checks.
void tst_MainWindow::helpGivesTheDeliveredPassword() {
    const auto delivered = passcode::decodePassCode(passcode::kDefaultCode);
    QVERIFY(delivered);
    const QString page =
        HelpViewer::findHelpFile(QStringLiteral("password.html"), HelpViewer::defaultSearchPath());
    QVERIFY(!page.isEmpty());
    HelpViewer viewer;
    viewer.showPage(page);
    QVERIFY2(viewer.browser()->toPlainText().contains(*delivered),
             qPrintable(viewer.browser()->toPlainText()));
}

void tst_MainWindow::missingHelpFileIsReported() {
    mfrmMain* w = makeWindow();
    w->setHelpSearchPath({m_dir->path()});
    w->menuHHelp_Click();
    QCOMPARE(m_prompts->messages().size(), 1);
    const QString text = m_prompts->messages().constFirst().text;
    QVERIFY2(text.contains(QStringLiteral("index.html")), qPrintable(text));
    QVERIFY2(text.contains(m_dir->filePath(QStringLiteral("index.html"))), qPrintable(text));
    QVERIFY(!w->helpViewer());
}

void tst_MainWindow::aboutShowsVersionCentred() {
    mfrmMain* w = makeWindow();
    w->setGeometry(130, 90, 1000, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QString version, caption, date;
    QRect aboutFrame;
    bool framed = false;
    QTimer::singleShot(0, this, [&] {
        auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        if (!about)
            return;
        caption = about->windowTitle();
        version = about->findChild<QLabel*>(QStringLiteral("lblVer"))->text();
        date = about->findChild<QLabel*>(QStringLiteral("lblDate"))->text();
        framed = about->findChild<QWidget*>(QStringLiteral("fraNotice")) != nullptr;
        aboutFrame = about->frameGeometry();
        about->findChild<QPushButton*>(QStringLiteral("cmdOk"))->click();
    });
    w->menuHAbout_Click(); // returns when OK is clicked
    QCOMPARE(caption, QStringLiteral("Quorvel"));
    QCOMPARE(version, QStringLiteral("R01.01"));
    QCOMPARE(date, QStringLiteral("Date : 18th June 2004"));
    QVERIFY(framed);
    // Its middle is the main window's middle (within the rounding of a half pixel).
    QVERIFY(aboutFrame.isValid());
    QVERIFY(aboutFrame.width() < 1000 && aboutFrame.height() < 700);
    const QPoint offset = aboutFrame.center() - w->frameGeometry().center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
             qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_MainWindow::versionText_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.1") << 1 << 1 << "R01.01";
    QTest::newRow("2.10") << 2 << 10 << "R02.10";
    QTest::newRow("12.0") << 12 << 0 << "R12.00";
}

void tst_MainWindow::versionText() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, text);
    QCOMPARE(frmAbout::versionText(major, minor), text);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
