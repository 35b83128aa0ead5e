#include "gui/mainwindow.h"

#include "link/linktrace.h"
#include "gui/aboutdialog.h"
#include "core/appsettings.h"
#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "core/historyrecorder.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"
#include "gui/helpviewer.h"
#include "gui/historywindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTime>
#include <QToolBar>

// The icons are compiled into the static library; make sure they link in.
static void initResources() {
    Q_INIT_RESOURCE(zolta2);
}

namespace {

/// How long a read of the service history in the window waits for another
/// program's lock: short enough never to disturb a radio exchange.
constexpr int kHistoryReadWaitMs = 200;

QIcon icon(const char* themeName, const char* resource) {
    return QIcon::fromTheme(QLatin1String(themeName),
                            QIcon(QStringLiteral(":/icons/") + QLatin1String(resource)));
}

QAction* addEntry(QMenu* menu, const char* objectName, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(objectName));
    return action;
}

QAction* addSeparator(QMenu* menu, const char* objectName) {
    QAction* separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(objectName));
    return separator;
}

} // namespace

mfrmMain::mfrmMain(Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), m_prompts(prompts), m_session(std::make_unique<TuningSession>(prompts)),
      m_helpPath(HelpViewer::defaultSearchPath()) {
    initResources();
    setObjectName(QStringLiteral("mfrmMain"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/zolta2.png")));
    resize(1000, 700);

    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);

    buildMenus();
    buildToolbars();
    buildStatusBar();

    m_files = std::make_unique<FileCommands>(*m_session, prompts);
    setCommandHandler(Command::FileOpen, [this] { m_files->subFileRead(); });
    setCommandHandler(Command::FileSave, [this] { m_files->funcFileWrite(); });
    setCommandHandler(Command::EepromRead, [this] { m_files->subEEPROMRead(); });
    setCommandHandler(Command::EepromWrite, [this] { m_files->subEEPROMWrite(); });
    connect(m_files.get(), &FileCommands::transferStarted, this, &mfrmMain::onTransferStarted);
    connect(m_files.get(), &FileCommands::transferProgress, this, &mfrmMain::onTransferProgress);
    connect(m_files.get(), &FileCommands::transferFinished, this, &mfrmMain::onTransferFinished);

    m_session->setDeviceFactory([this] { return m_ports.createDevice(m_choice); });
    connect(m_session.get(), &TuningSession::sessionStarted, this,
            [this] { applySessionState(true); });
    connect(m_session.get(), &TuningSession::sessionEnding, this, &mfrmMain::closeScreens);
    connect(m_session.get(), &TuningSession::sessionEnded, this,
            [this] { applySessionState(false); });
    // A close that waited for the radio goes on once the port is closed.
    connect(m_session.get(), &TuningSession::stopped, this, [this] {
        if (m_closing)
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
    });
    applySessionState(false);

    // The saved comm port; a device chosen from the list outranks the number.
    const PortChoice saved = Ports::loadChoice();
    m_savedPortNo = Ports::savedPortNo();
    menuCP_Click(m_savedPortNo);
    if (saved.kind != PortChoice::Kind::Numbered)
        selectPort(saved);

    setWindowTitle(QStringLiteral("Quorvel"));

    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::CoarseTimer);
    connect(&m_clock, &QTimer::timeout, this, &mfrmMain::updateClock);
    updateClock();
}

mfrmMain::~mfrmMain() {
    // Screens go first: their closing code uses the session.
    for (auto& screen : m_screens)
        delete screen.data();
}

void mfrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    m_menuFile = bar->addMenu(QStringLiteral("&File"));
    m_menuFile->setObjectName(QStringLiteral("menuFile"));
    m_menuFileStart = addEntry(m_menuFile, "menuFileStart", QStringLiteral("Tuning &Init"));
    m_menuFileExit = addEntry(m_menuFile, "menuFileExit", QStringLiteral("Tuning &Exit"));
    m_menuFileOpen = addEntry(m_menuFile, "menuFileOpen", QStringLiteral("File &Open"));
    m_menuFileSave = addEntry(m_menuFile, "menuFileSave", QStringLiteral("File &Save"));
    m_menuFileRead = addEntry(m_menuFile, "menuFileRead", QStringLiteral("EEPROM &Read"));
    m_menuFileWrite = addEntry(m_menuFile, "menuFileWrite", QStringLiteral("EEPROM &Write"));
    addSeparator(m_menuFile, "menuFilespace");
    QAction* quit = addEntry(m_menuFile, "menuFileQuit", QStringLiteral("&Quit"));
    m_menuFileStart->setIcon(icon("media-playback-start", "tuning-start.png"));
    m_menuFileExit->setIcon(icon("media-playback-stop", "tuning-exit.png"));
    m_menuFileOpen->setIcon(icon("document-open", "file-open.png"));
    m_menuFileSave->setIcon(icon("document-save", "file-save.png"));
    m_menuFileRead->setIcon(QIcon(QStringLiteral(":/icons/eeprom-read.png")));
    m_menuFileWrite->setIcon(QIcon(QStringLiteral(":/icons/eeprom-write.png")));
    quit->setIcon(icon("application-exit", "quit.png"));
    connect(m_menuFileStart, &QAction::triggered, this, &mfrmMain::menuFileStart_Click);
    connect(m_menuFileExit, &QAction::triggered, this, &mfrmMain::menuFileExit_Click);
    connect(m_menuFileOpen, &QAction::triggered, this, &mfrmMain::menuFileOpen_Click);
    connect(m_menuFileSave, &QAction::triggered, this, &mfrmMain::menuFileSave_Click);
    connect(m_menuFileRead, &QAction::triggered, this, &mfrmMain::menuFileRead_Click);
    connect(m_menuFileWrite, &QAction::triggered, this, &mfrmMain::menuFileWrite_Click);
    connect(quit, &QAction::triggered, this, &mfrmMain::menuFileQuit_Click);

    m_menuWindow = bar->addMenu(QStringLiteral("&Alignment"));
    m_menuWindow->setObjectName(QStringLiteral("menuWindow"));
    const QString screens[] = {QStringLiteral("TX &Power"),  QStringLiteral("&Front End Filter"),
                               QStringLiteral("&Squelch"),   QStringLiteral("&RSSI"),
                               QStringLiteral("Serial &No"), QStringLiteral("&Temp")};
    for (int i = 1; i <= 6; ++i) {
        QAction* entry = m_menuWindow->addAction(screens[i - 1]);
        entry->setObjectName(QStringLiteral("menuWinSub_%1").arg(i));
        connect(entry, &QAction::triggered, this, [this, i] { menuWinSub_Click(i); });
        m_menuWinSub[i] = entry;
    }
    // The temperature screen is reached by no menu.
    m_menuWinSub[Temp]->setVisible(false);

    m_menuComm = bar->addMenu(QStringLiteral("&Comm Port"));
    m_menuComm->setObjectName(QStringLiteral("menuComm"));
    for (int n = 1; n <= 4; ++n) {
        QAction* entry = m_menuComm->addAction(QStringLiteral("Port &%1").arg(n));
        entry->setObjectName(QStringLiteral("menuCP_%1").arg(n));
        entry->setCheckable(true);
        // A checkable entry toggles itself; the selection decides what is checked.
        connect(entry, &QAction::triggered, this, [this, n] { menuCP_Click(n); });
        m_menuCP[n] = entry;
    }
    addSeparator(m_menuComm, "menuCPspace");
    m_portListEnd = addSeparator(m_menuComm, "menuCPspace2");
    m_menuCPSim = addEntry(m_menuComm, "menuCPSim", QStringLiteral("S&imulated radio"));
    m_menuCPSim->setCheckable(true);
    m_menuCPSim->setStatusTip(
        QStringLiteral("A radio simulated inside this program, for training and trying out"));
    connect(m_menuCPSim, &QAction::triggered, this,
            [this] { selectPort(PortChoice::simulated()); });
    connect(m_menuComm, &QMenu::aboutToShow, this, &mfrmMain::refreshPortMenu);
    refreshPortMenu();

    m_menuUti = bar->addMenu(QStringLiteral("&Utilities"));
    m_menuUti->setObjectName(QStringLiteral("menuUti"));
    QAction* password = addEntry(m_menuUti, "menuUtiPw", QStringLiteral("&Change Password"));
    connect(password, &QAction::triggered, this, &mfrmMain::menuUtiPw_Click);
    QAction* history = addEntry(m_menuUti, "menuUtiHist", QStringLiteral("&History"));
    history->setStatusTip(
        QStringLiteral("The service record of every radio this tool has changed"));
    connect(history, &QAction::triggered, this, &mfrmMain::menuUtiHist_Click);

    m_menuHelp = bar->addMenu(QStringLiteral("&Help"));
    m_menuHelp->setObjectName(QStringLiteral("menuHelp"));
    QAction* help = addEntry(m_menuHelp, "menuHHelp", QStringLiteral("&Help"));
    help->setIcon(icon("help-contents", "help.png"));
    help->setShortcut(QKeySequence::HelpContents);
    addSeparator(m_menuHelp, "menuHspace");
    QAction* about = addEntry(m_menuHelp, "menuHAbout", QStringLiteral("&About"));
    about->setIcon(icon("help-about", "about.png"));
    connect(help, &QAction::triggered, this, &mfrmMain::menuHHelp_Click);
    connect(about, &QAction::triggered, this, &mfrmMain::menuHAbout_Click);
}

void mfrmMain::buildToolbars() {
    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(24, 24));

    // Each button is its menu entry's action, so the two share the handler
    // and the enable state; the button adds its tool tip. Buttons are
    // numbered 1..8 from the left, 3 and 6 being separators.
    const std::pair<QAction*, const char*> buttons[] = {
        {m_menuFileStart, "Tuning Start"}, {m_menuFileExit, "Tuning Exit"},   {nullptr, nullptr},
        {m_menuFileOpen, "File Open"},     {m_menuFileSave, "File Save"},     {nullptr, nullptr},
        {m_menuFileRead, "EEPROM Read"},   {m_menuFileWrite, "EEPROM Write"},
    };
    int number = 1;
    for (const auto& [action, tip] : buttons) {
        const QString name = QStringLiteral("Toolbar1_%1").arg(number++);
        if (!action) {
            m_toolbar->addSeparator()->setObjectName(name);
            continue;
        }
        action->setToolTip(QLatin1String(tip));
        m_toolbar->addAction(action);
        m_toolbar->widgetForAction(action)->setObjectName(name);
    }

    addToolBarBreak();
    m_coolBar = addToolBar(QStringLiteral("Alignment screens"));
    m_coolBar->setObjectName(QStringLiteral("CoolBar1"));
    m_coolBar->setMovable(false);
    m_coolBar->setFloatable(false);
    auto* strip = new QWidget(m_coolBar);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 2, 4, 2);
    struct ScreenButton {
        const char* name;
        const char* caption;
    };
    const ScreenButton screens[] = {{"btnTXPow", "TX Power"},  {"btnBPF", "Front End Filter"},
                                    {"btnSQL", "Squelch"},     {"btnRSSI", "RSSI"},
                                    {"btnSeri", "Serial No."}, {"btnTemp", "Temp"}};
    for (int i = 1; i <= 6; ++i) {
        auto* button = new QPushButton(QLatin1String(screens[i - 1].caption), strip);
        button->setObjectName(QLatin1String(screens[i - 1].name));
        button->setMinimumWidth(110);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, i] { menuWinSub_Click(i); });
        row->addWidget(button);
        m_screenButtons[i] = button;
    }
    row->addStretch();
    m_screenButtons[Temp]->setVisible(false);
    m_coolBar->addWidget(strip);
}

void mfrmMain::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    for (int i = 1; i <= 5; ++i) {
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("panel%1").arg(i));
        label->setContentsMargins(4, 0, 4, 0);
        m_panels[i] = label;
    }
    m_panels[1]->setMinimumWidth(160);
    m_panels[3]->setMinimumWidth(60);
    m_panels[3]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_panels[4]->setAlignment(Qt::AlignCenter);
    m_panels[5]->setAlignment(Qt::AlignCenter);

    m_pbMain = new QProgressBar(bar);
    m_pbMain->setObjectName(QStringLiteral("pbMain"));
    m_pbMain->setRange(0, 100);
    m_pbMain->setValue(0);
    m_pbMain->setMaximumWidth(240);
    m_pbMain->setVisible(false);

    bar->addWidget(m_panels[1]);
    bar->addWidget(m_panels[2], 1);
    bar->addPermanentWidget(m_pbMain);
    bar->addPermanentWidget(m_panels[3]);
    bar->addPermanentWidget(m_panels[4]);
    bar->addPermanentWidget(m_panels[5]);
}

QLabel* mfrmMain::panel(int index) const {
    return index >= 1 && index <= 5 ? m_panels[index] : nullptr;
}

void mfrmMain::updateClock() {
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    m_panels[4]->setText(locale.toString(now.date(), QLocale::ShortFormat));
    m_panels[5]->setText(locale.toString(now.time(), timeFormat));
    // Wake only when the shown text can change: at the next minute, or the
    // next second if the locale's short time shows seconds.
    const bool seconds = timeFormat.contains(QLatin1Char('s'));
    const QTime t = now.time();
    int wait = 1000 - t.msec();
    if (!seconds)
        wait += (59 - t.second()) * 1000;
    m_clock.start(wait + 20);
}

// ---- Comm port -------------------------------------------------------------

void mfrmMain::menuCP_Click(int n) {
    setCurrentPort(PortChoice::numbered(n), true);
}

void mfrmMain::selectPort(const PortChoice& choice) {
    setCurrentPort(choice, true);
}

void mfrmMain::overridePort(const PortChoice& choice) {
    setCurrentPort(choice, false);
}

void mfrmMain::setCurrentPort(const PortChoice& choice, bool remember) {
    m_choice = choice;
    if (remember) {
        m_savedChoice = choice;
        if (choice.kind == PortChoice::Kind::Numbered)
            m_savedPortNo = choice.number;
    }
    m_panels[1]->setText(choice.panelText());
    const QString path = Ports::devicePath(choice);
    m_panels[1]->setToolTip(path.isEmpty() ? choice.shortName() : path);
    updatePortChecks();
}

void mfrmMain::updatePortChecks() {
    for (int n = 1; n <= 4; ++n)
        m_menuCP[n]->setChecked(m_choice == PortChoice::numbered(n));
    m_menuCPSim->setChecked(m_choice.kind == PortChoice::Kind::Simulated);
    for (QAction* entry : std::as_const(m_portEntries))
        entry->setChecked(m_choice == PortChoice::path(entry->data().toString()));
}

void mfrmMain::refreshPortMenu() {
    for (QAction* entry : std::as_const(m_portEntries)) {
        m_menuComm->removeAction(entry);
        entry->deleteLater();
    }
    m_portEntries.clear();

    QList<SerialPortEntry> listed = m_ports.listSerialPorts();
    // A chosen device that is not plugged in stays visible, so the technician
    // sees what is selected.
    if (m_choice.kind == PortChoice::Kind::Device) {
        const bool present =
            std::any_of(listed.begin(), listed.end(), [this](const SerialPortEntry& e) {
                return m_choice == PortChoice::path(e.location) ||
                       m_choice == PortChoice::path(e.preferredPath());
            });
        if (!present)
            listed.prepend({m_choice.device, QStringLiteral("not connected"), {}});
    }

    int index = 1;
    for (const SerialPortEntry& port : std::as_const(listed)) {
        auto* entry = new QAction(port.caption(), m_menuComm);
        entry->setObjectName(QStringLiteral("menuCPDevice_%1").arg(index++));
        entry->setCheckable(true);
        const bool chosenByLocation = m_choice == PortChoice::path(port.location);
        // Remember the name the technician chose; a new choice takes the stable one.
        entry->setData(chosenByLocation ? m_choice.device : port.preferredPath());
        entry->setStatusTip(port.stableName.isEmpty() ? port.location : port.stableName);
        connect(entry, &QAction::triggered, this,
                [this, entry] { selectPort(PortChoice::path(entry->data().toString())); });
        m_menuComm->insertAction(m_portListEnd, entry);
        m_portEntries << entry;
    }
    if (m_portEntries.isEmpty()) {
        auto* none = new QAction(QStringLiteral("No other serial ports found"), m_menuComm);
        none->setObjectName(QStringLiteral("menuCPNone"));
        none->setEnabled(false);
        m_menuComm->insertAction(m_portListEnd, none);
        m_portEntries << none;
    }
    // Offered only where the program has wired a simulated radio in.
    m_menuCPSim->setVisible(m_ports.hasSimulatedRadio());
    updatePortChecks();
}

// ---- Session ---------------------------------------------------------------

void mfrmMain::applySessionState(bool inSession) {
    for (QAction* entry :
         {m_menuFileExit, m_menuFileOpen, m_menuFileSave, m_menuFileRead, m_menuFileWrite})
        entry->setEnabled(inSession);
    m_menuFileStart->setEnabled(true);
    m_menuWindow->setEnabled(inSession);
    m_menuWindow->menuAction()->setEnabled(inSession);
    m_menuComm->setEnabled(!inSession);
    m_menuComm->menuAction()->setEnabled(!inSession);
    m_coolBar->setVisible(inSession);
}

void mfrmMain::setTrace(LinkTrace* trace) {
    m_session->setTrace(trace);
    if (!trace)
        return;
    const QString path = trace->fileName();
    trace->setFailureHandler([this, path](const QString& why) {
        // Said without a box: the radio work goes on without its trace.
        const QString text =
            QStringLiteral("The trace file %1 could not be written; it stops here: %2")
                .arg(QDir::toNativeSeparators(path), why);
        m_panels[2]->setText(text);
        m_prompts->report({text, {}, Prompts::Icon::Exclamation, Prompts::Buttons::Ok, {}});
    });
}

void mfrmMain::menuFileStart_Click() {
    if (!m_closing && !transferRunning())
        m_session->subTuningStart(); // runs on by itself
}

void mfrmMain::menuFileExit_Click() {
    if (!transferRunning())
        m_session->subTuningExit(); // runs on by itself
}

bool mfrmMain::transferRunning() const {
    return m_files && m_files->busy();
}

void mfrmMain::onTransferStarted() {
    // Nothing else may reach the radio or change the images meanwhile: the
    // commands (menu and toolbar share their actions), the screen buttons and
    // the open screens wait.
    for (QAction* entry : {m_menuFileStart, m_menuFileExit, m_menuFileOpen, m_menuFileSave,
                           m_menuFileRead, m_menuFileWrite})
        entry->setEnabled(false);
    m_menuWindow->menuAction()->setEnabled(false);
    m_menuComm->menuAction()->setEnabled(false);
    m_coolBar->setEnabled(false);
    m_mdi->setEnabled(false);
    m_pbMain->setValue(0);
    m_pbMain->setVisible(true);
}

void mfrmMain::onTransferProgress(int done, int total) {
    m_pbMain->setMaximum(total);
    m_pbMain->setValue(done);
    m_pbMain->setVisible(true);
    m_panels[3]->setText(eepromfile::progressText(done, total));
}

void mfrmMain::onTransferFinished() {
    m_pbMain->setVisible(false);
    m_panels[3]->clear();
    m_mdi->setEnabled(true);
    if (!m_closing) {
        m_coolBar->setEnabled(true);
        applySessionState(m_session->blnTuning());
    }
    if (m_closeAfterTransfer) {
        m_closeAfterTransfer = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void mfrmMain::setCommandHandler(Command command, std::function<void()> handler) {
    m_commands[command] = std::move(handler);
}

void mfrmMain::runCommand(Command command, bool needsSession) {
    if ((needsSession && !m_session->blnTuning()) || transferRunning())
        return;
    // Copied: the handler may replace itself while it waits for the radio.
    const std::function<void()> handler = m_commands.value(command);
    if (handler)
        handler();
}

void mfrmMain::menuFileOpen_Click() {
    runCommand(Command::FileOpen, true);
}

void mfrmMain::menuFileSave_Click() {
    runCommand(Command::FileSave, true);
}

void mfrmMain::menuFileRead_Click() {
    runCommand(Command::EepromRead, true);
}

void mfrmMain::menuFileWrite_Click() {
    runCommand(Command::EepromWrite, true);
}

void mfrmMain::menuUtiPw_Click() {
    runCommand(Command::ChangePassword, false);
}

void mfrmMain::setHistory(ServiceHistory* history) {
    if (m_history)
        disconnect(m_history, nullptr, this, nullptr);
    m_history = history;
    delete m_recorder;
    m_recorder = history ? new HistoryRecorder(history, this) : nullptr;
    m_session->setRecorder(m_recorder);
    if (!history)
        return;
    // The window's own reads (the History window) give up quickly rather
    // than freeze it while another program writes; the recorder writes on
    // a thread of its own.
    history->setBusyTimeout(kHistoryReadWaitMs);
    connect(history, &ServiceHistory::unavailable, this, [this](const QString& message) {
        m_panels[2]->setText(message);
        m_panels[2]->setToolTip(message);
    });
    connect(m_recorder, &HistoryRecorder::changed, this, [this] {
        if (m_historyWindow)
            m_historyWindow->refresh();
    });
}

ServiceHistory* mfrmMain::history() const {
    return m_history;
}

HistoryWindow* mfrmMain::historyWindow() const {
    return m_historyWindow;
}

QList<Prompts::Message> mfrmMain::reportInterruptedWrites() {
    const QList<Prompts::Message> warnings = interruptedWriteWarnings(m_history);
    for (const Prompts::Message& warning : warnings)
        m_prompts->message(warning);
    if (!warnings.isEmpty() && m_historyWindow)
        m_historyWindow->refresh();
    return warnings;
}

void mfrmMain::menuUtiHist_Click() {
    if (!m_historyWindow)
        m_historyWindow = new HistoryWindow(m_history, m_prompts, this);
    else
        m_historyWindow->refresh();
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

void mfrmMain::menuFileQuit_Click() {
    close();
}

void mfrmMain::quitOnSignal(int) {
    m_prompts->setUnattended();
    // A dialog left open would hold the program after the window has gone.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    close();
}

// ---- Screens ---------------------------------------------------------------

void mfrmMain::registerScreen(int index, ScreenFactory factory) {
    if (index >= 1 && index <= 6)
        m_factories[index] = std::move(factory);
}

QMdiSubWindow* mfrmMain::screenWindow(int index) const {
    return index >= 1 && index <= 6 ? m_screens[index].data() : nullptr;
}

void mfrmMain::menuWinSub_Click(int index) {
    if (index < 1 || index > 6 || transferRunning())
        return;
    if (blnWinOpen()) {
        m_prompts->info(QStringLiteral("Current window still open! Please close first!"));
        return;
    }
    const ScreenFactory factory = m_factories.value(index);
    if (!factory)
        return;
    QPointer<mfrmMain> self(this);
    QWidget* screen = factory(this);
    // The factory may have waited (the password prompt) while the window closed.
    if (!self || !screen)
        return;
    screen->setAttribute(Qt::WA_DeleteOnClose);
    // The size the screen gave itself; the MDI frame would shrink it to its minimum.
    const QSize wanted =
        screen->testAttribute(Qt::WA_Resized) ? screen->size() : screen->sizeHint();
    // Screens have a fixed layout: no maximise button.
    QMdiSubWindow* window =
        m_mdi->addSubWindow(screen, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowIcon(windowIcon());
    window->move(0, 0);
    // A screen that closes itself takes its frame with it (once it is gone,
    // so the frame does not ask it to close a second time).
    connect(screen, &QObject::destroyed, window, &QWidget::close, Qt::QueuedConnection);
    m_screens[index] = window;
    m_openScreen = screen;
    screen->installEventFilter(this);
    window->show();
    if (wanted.isValid())
        window->resize(wanted + (window->size() - screen->size()));
}

void mfrmMain::closeScreens() {
    // The order in which the session's end closes the screens; each screen's
    // own closing code runs. The temperature screen goes last.
    for (int index : {BPF, RSSI, Serial, SQL, TXPower, Temp}) {
        if (QMdiSubWindow* window = m_screens[index].data())
            window->close();
    }
}

// ---- Help, About -----------------------------------------------------------

void mfrmMain::menuHHelp_Click() {
    const QString fileName = QStringLiteral("index.html");
    const QString file = HelpViewer::findHelpFile(fileName, m_helpPath);
    if (file.isEmpty()) {
        QStringList looked;
        for (const QString& dir : std::as_const(m_helpPath))
            looked << QDir(dir).filePath(fileName);
        m_prompts->message({QStringLiteral("The help file %1 was not found. Looked for:\n%2")
                                .arg(fileName, looked.join(QLatin1Char('\n'))),
                            {},
                            Prompts::Icon::Exclamation,
                            Prompts::Buttons::Ok,
                            {}});
        return;
    }
    if (!m_help)
        m_help = new HelpViewer(this);
    m_help->showPage(file);
}

void mfrmMain::menuHAbout_Click() {
    frmAbout about(this);
    about.exec();
}

// ---- Closing ---------------------------------------------------------------

bool mfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_openScreen && event->type() == QEvent::Close) {
        // The screen's own closing code runs first; only an accepted close
        // frees the slot for the next screen.
        QPointer<QObject> screen(watched);
        watched->event(event);
        if (event->isAccepted() && screen == m_openScreen) {
            screen->removeEventFilter(this);
            m_openScreen = nullptr;
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void mfrmMain::closeEvent(QCloseEvent* event) {
    if (m_files->busy()) {
        // A read stops at once and leaves no file. A radio is never left
        // half-written: a write whose frames go out finishes (its progress
        // still showing), its outcome goes to standard error and the
        // history, not into a box nobody may answer, and the window closes.
        if (m_files->quitPending())
            m_panels[2]->setText(QStringLiteral("Closing when the EEPROM write has finished..."));
        m_closeAfterTransfer = true;
        event->ignore();
        return;
    }
    // Never refused, but the radio must first be out of tuning mode: a start
    // stops at its next step, a session ends on the radio, and the close
    // comes back when the port is closed (bounded by the link's windows).
    if (m_session->busy()) {
        event->ignore();
        if (!m_closing) {
            m_closing = true;
            menuBar()->setEnabled(false);
            m_toolbar->setEnabled(false);
            m_coolBar->setEnabled(false);
            m_session->closeForShutdown();
        }
        return;
    }
    Ports::saveChoice(m_savedChoice, m_savedPortNo);
    QString error;
    if (!AppSettings::sync(&error))
        m_prompts->exclamation(error + QStringLiteral(" The comm port choice was not saved."));
    if (m_help)
        m_help->close();
    event->accept();
}
