#pragma once

#include "core/prompts.h"
#include "gui/helpviewer.h"
#include "core/ports.h"

#include <QAction>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class LinkTrace;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolBar;
class FileCommands;
class HistoryRecorder;
class HistoryWindow;
class ServiceHistory;
class TuningSession;

/// The main window: the alignment screens live in its MDI area; it owns the
/// tuning session, the port choice, the status bar and the progress bar.
///
/// Controls carry their given names as object names (menuFileStart,
/// menuCP_1, Toolbar1, CoolBar1, btnTXPow, StatusBar1, panel1..panel5,
/// pbMain, ...) so tests and other windows find them. A Toolbar1 button
/// shares the QAction of its menu entry; the tool button widget of button N
/// is named Toolbar1_N (the separators 3 and 6 are actions of that name).
class mfrmMain : public QMainWindow {
    Q_OBJECT
public:
    /// Makes one alignment screen; returns nullptr when the screen refuses to
    /// open (the serial number screen without the password).
    using ScreenFactory = std::function<QWidget*(mfrmMain*)>;

    /// Menu commands whose work other windows provide.
    enum class Command { FileOpen, FileSave, EepromRead, EepromWrite, ChangePassword };

    /// Screen indexes, as the "&Alignment" entries and the CoolBar1 buttons.
    enum Screen { TXPower = 1, BPF = 2, SQL = 3, RSSI = 4, Serial = 5, Temp = 6 };

    explicit mfrmMain(Prompts* prompts, QWidget* parent = nullptr);
    ~mfrmMain() override;

    TuningSession& session() { return *m_session; }
    /// File Save/Open and EEPROM Read/Write; their password check is wired
    /// by the application (setPasswordCheck).
    FileCommands& files() { return *m_files; }
    /// The service history that sessions record into (not owned; none: nothing
    /// is recorded and "&History" says so). Its failures are said once in the
    /// status bar.
    void setHistory(ServiceHistory* history);
    ServiceHistory* history() const;
    HistoryWindow* historyWindow() const;
    /// Says which radios an EEPROM write cut short by a killed program left
    /// partly written (recording each in the history once); the warnings shown.
    QList<Prompts::Message> reportInterruptedWrites();
    /// An EEPROM transfer runs: no other command starts.
    bool transferRunning() const;
    Prompts* prompts() const { return m_prompts; }
    QMdiArea* mdiArea() const { return m_mdi; }
    QProgressBar* pbMain() const { return m_pbMain; }
    /// Status bar panel 1..5.
    QLabel* panel(int index) const;
    Ports& ports() { return m_ports; }

    /// The screen behind "&Alignment" entry and CoolBar1 button `index` (1..6).
    void registerScreen(int index, ScreenFactory factory);
    /// The open MDI window of screen `index`, or nullptr.
    QMdiSubWindow* screenWindow(int index) const;
    /// An alignment or serial number screen is open: no second one opens.
    bool blnWinOpen() const { return !m_openScreen.isNull(); }
    /// Work behind a menu command. File and EEPROM commands run only in a
    /// session; Change Password always.
    void setCommandHandler(Command command, std::function<void()> handler);

    /// The port in use now.
    PortChoice currentPort() const { return m_choice; }
    /// Chooses the port from the Comm Port menu (kept for the next start).
    void selectPort(const PortChoice& choice);
    /// Uses the port for this run only (`--port`); the saved choice stays.
    void overridePort(const PortChoice& choice);

    /// A protocol trace for support (not owned; nullptr for none).
    void setTrace(LinkTrace* trace);
    /// Where "&Help" looks for its pages.
    void setHelpSearchPath(const QStringList& path) { m_helpPath = path; }
    QStringList helpSearchPath() const { return m_helpPath; }
    HelpViewer* helpViewer() const { return m_help; }

public slots:
    void menuFileStart_Click();
    void menuFileExit_Click();
    void menuFileOpen_Click();
    void menuFileSave_Click();
    void menuFileRead_Click();
    void menuFileWrite_Click();
    void menuFileQuit_Click();
    /// A quit signal (SIGTERM, SIGINT, SIGHUP): nobody may be at the screen
    /// to answer anything. Open dialogs close with their "no" answer, the
    /// prompts only report from now on (standard error), and the window
    /// closes as by File > Quit.
    void quitOnSignal(int signal);
    void menuWinSub_Click(int index);
    /// Selects numbered comm port n: only menuCP_n is checked (none for n
    /// outside 1..4), panel 1 shows it.
    void menuCP_Click(int n);
    void menuUtiPw_Click();
    /// "&History": the service history window (works without a session).
    void menuUtiHist_Click();
    void menuHHelp_Click();
    void menuHAbout_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// No toolbar context menu: CoolBar1 must not be shown outside a session.
    QMenu* createPopupMenu() override { return nullptr; }

private:
    void buildMenus();
    void buildToolbars();
    void buildStatusBar();
    void refreshPortMenu();
    void setCurrentPort(const PortChoice& choice, bool remember);
    void updatePortChecks();
    void applySessionState(bool inSession);
    void closeScreens();
    void updateClock();
    void runCommand(Command command, bool needsSession);
    void onTransferStarted();
    void onTransferProgress(int done, int total);
    void onTransferFinished();

    Prompts* m_prompts;
    Ports m_ports;
    std::unique_ptr<TuningSession> m_session;
    std::unique_ptr<FileCommands> m_files; // after the session: goes first
    bool m_closeAfterTransfer = false;

    QMdiArea* m_mdi = nullptr;
    QMenu* m_menuFile = nullptr;
    QMenu* m_menuWindow = nullptr;
    QMenu* m_menuComm = nullptr;
    QMenu* m_menuUti = nullptr;
    QMenu* m_menuHelp = nullptr;
    QAction* m_menuFileStart = nullptr;
    QAction* m_menuFileExit = nullptr;
    QAction* m_menuFileOpen = nullptr;
    QAction* m_menuFileSave = nullptr;
    QAction* m_menuFileRead = nullptr;
    QAction* m_menuFileWrite = nullptr;
    std::array<QAction*, 7> m_menuWinSub{}; // 1..6
    std::array<QAction*, 5> m_menuCP{};     // 1..4
    QAction* m_portListEnd = nullptr;       // separator after the listed ports
    QAction* m_menuCPSim = nullptr;
    QList<QAction*> m_portEntries; // listed serial ports, rebuilt on opening
    QToolBar* m_toolbar = nullptr;
    QToolBar* m_coolBar = nullptr;
    std::array<QPushButton*, 7> m_screenButtons{}; // 1..6
    std::array<QLabel*, 6> m_panels{};             // 1..5
    QProgressBar* m_pbMain = nullptr;
    QTimer m_clock;

    PortChoice m_choice;
    PortChoice m_savedChoice;
    int m_savedPortNo = 1;

    QMap<int, ScreenFactory> m_factories;
    QPointer<QWidget> m_openScreen; // until its close is accepted
    bool m_closing = false;         // waiting for the session to leave the radio alone
    std::array<QPointer<QMdiSubWindow>, 7> m_screens{};
    QMap<Command, std::function<void()>> m_commands;
    QStringList m_helpPath;
    QPointer<HelpViewer> m_help;
    QPointer<ServiceHistory> m_history;
    HistoryRecorder* m_recorder = nullptr;
    QPointer<HistoryWindow> m_historyWindow;
};
