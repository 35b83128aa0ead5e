#pragma once

#include "gui/screens/screenwindow.h"
#include "core/tuningsession.h"

#include <QList>
#include <QPointer>
#include <QString>

class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QScrollBar;
class QWheelEvent;

/// What every alignment screen shares: softpot rows of a value box, a scroll
/// bar and a default label bound to one byte of the tuning images; the key
/// filter, focus and validation of the boxes; the change handling that writes
/// the working image and queues the live set; the frequency buttons, the
/// monitor toggle, Program, Reset and the closing commands.
///
/// A screen builds its own widgets and layout, describes each softpot with a
/// `Softpot` entry, registers the controls, and calls subFormLoad() at the end
/// of its constructor. Where a screen departs from the common pattern it
/// overrides a hook (funcChange, subReset, prepareProgram, queueClosing, band,
/// validRange, enterCommits, loadSoftpot). Bytes that follow a softpot from
/// their defaults are declared with it (addSoftpot) rather than coded per screen.
///
/// The screen never talks to the radio itself apart from the same-radio check
/// before Program: every command goes into the session's command queue.
class SoftpotScreen : public ScreenWindow {
    Q_OBJECT
public:
    /// A byte that moves live with a softpot: its default shifted by the
    /// softpot's distance from its own default, limited to 0..255.
    struct Follower {
        int imageIndex = 0;
        int liveNumber = 0;
        int key = 0;
    };

    /// One softpot shown on the screen.
    struct Softpot {
        int imageIndex = 0; ///< index in bytTuneWork / bytTuneDef (= EEPROM address)
        int liveOpcode = 0; ///< opcode of the live set; 0: edits are not sent live
        int liveNumber = 0; ///< softpot number S of the live set
        int key = 0;        ///< queue key of the live set
        /// Shown as 255 minus the byte; the bar carries the byte with 255 at its
        /// left end. Its keys, arrows, page clicks and wheel still move the thumb
        /// the way they point (Right moves it right, lowering the byte).
        bool inverted = false;
        /// Test frequency of the row where rows follow the frequency; -1: the row index.
        int frequency = -1;
        /// Power level of the row (0 high, 1 low) on screens that choose one.
        int power = 0;
    };

    ~SoftpotScreen() override;

    TuningSession* session() const { return m_session; }
    int softpotCount() const { return int(m_rows.size()); }
    const Softpot& softpot(int i) const { return m_rows.at(i).info; }
    QLineEdit* valueBox(int i) const { return m_rows.at(i).box; }
    QScrollBar* scrollBar(int i) const { return m_rows.at(i).bar; }
    QLabel* defaultLabel(int i) const { return m_rows.at(i).defLabel; }

    QString strOldText() const { return m_oldText; }
    /// Test channel now selected, two hex digits: "04" for frequency button 0 .. "01" for 3.
    QString strChannel() const { return m_channel; }
    bool blnMonitor() const { return m_monitor; }
    /// Program runs: waiting for the technician or the same-radio check.
    bool programming() const { return m_programming; }
    /// Index of the selected frequency button (4 minus the channel).
    int selectedFrequency() const { return 4 - m_channel.toInt(nullptr, 16); }
    /// Power level of the selected frequency button, two hex digits: "00" high, "01" low.
    QString strTXPower() const;
    /// The screen has keyed the transmitter (PTT on).
    bool blnTXPTT() const { return m_ptt; }

    /// Window procedure: takes value box `i` into the working image and queues
    /// its live set. Screens with follower bytes override it.
    virtual bool funcChange(int i);
    /// Frequency button captions and bold face; on screens whose rows follow
    /// the frequency, only the selected row's box and bar are enabled.
    virtual void subFreqDisp();

    // Event handlers, public so that a test can press them as the controls do.
    void txtWork_GotFocus(int i);
    void txtWork_LostFocus(int i);
    /// The bar's Change/Scroll: the box shows the bar, then the change procedure runs.
    void scr_Change(int i);
    virtual void cmdFreq_Click(int i);
    /// A frequency button of power level `power`: selects the power, then frequency i.
    void selectFrequency(int i, int power);
    void btnMon_Click();
    /// Keys or releases the transmitter and queues the matching request.
    void btnPTT_Click();
    void cmdProg_Click();
    void cmdReset_Click();

protected:
    SoftpotScreen(TuningSession& session, QWidget* parent = nullptr);

    /// Registers the controls of one softpot; returns its row index. The box,
    /// bar and label must be children of this screen. `followers` are bytes
    /// derived from the softpot: their live sets go out with its own, all in
    /// ascending image index.
    int addSoftpot(const Softpot& softpot, QLineEdit* box, QScrollBar* bar, QLabel* defLabel,
                   const QList<Follower>& followers = {});
    /// Frequency buttons 0..3 of power level `power` (0 high, 1 low); screens
    /// with buttons per power level call it once per set. When
    /// `rowsFollowFrequency`, a row is editable only while its frequency (and
    /// power level) is selected.
    void setFrequencyButtons(const QList<QPushButton*>& buttons, bool rowsFollowFrequency,
                             int power = 0);
    void setMonitorButton(QPushButton* button);
    /// The transmitter toggle: while it is on, the frequency buttons ask the
    /// radio to transmit instead of to receive.
    void setPttButton(QPushButton* button);
    /// Program, Reset and Cancel. Cancel is the window's cancel button (Esc).
    void setCommandButtons(QPushButton* prog, QPushButton* reset, QPushButton* cancel);
    /// The image block that Program writes (first..last index, inclusive).
    void setProgramBlock(int first, int last);
    /// Fills the rows from the images (which queues the live sets of non-zero
    /// working values), selects channel "04" and sets the monitor
    /// caption. Called once, at the end of the screen's constructor.
    void subFormLoad();

    // Hooks.
    /// Fills row i at load: default label, box, then the bar (raising the change handling).
    virtual void loadSoftpot(int i);
    /// Band byte of the channel command: 1 wide, 0 narrow.
    virtual int band() const { return 1; }
    /// Limits of row i's bar (as stored bytes), set at load after its value.
    virtual std::pair<int, int> barLimits(int) const { return {0, 255}; }
    /// Limits of a typed value (as shown) of row i.
    virtual std::pair<int, int> validRange(int i) const;
    /// Enter in a value box commits it instead of being refused.
    virtual bool enterCommits() const { return false; }
    /// Last changes to the working image before Program copies the block.
    virtual void prepareProgram() {}
    /// Puts the rows back to the default image.
    virtual void subReset();
    /// Puts row i back to its default, pulled into its bar's limits.
    void resetSoftpot(int i);
    /// Queues the request for the selected frequency: transmit (key 17) while
    /// PTT is on, receive (key 18) otherwise. Each supersedes the other.
    void subTXRXRequest();
    /// Commands queued when the screen closes during a session: monitor off
    /// (screens with a monitor button), then channel "04" wide, which also
    /// releases a keyed transmitter (a transmit request still waiting is dropped).
    virtual void queueClosing();

    // Helpers for the hooks.
    /// The value a box shows for image byte `value` of row i.
    int shown(int i, int value) const;
    /// The image byte that the shown value of row i stands for.
    int stored(int i, int shownValue) const { return shown(i, shownValue); }
    /// The image byte that box i stands for.
    int boxByte(int i) const;
    /// Sets box i to show image byte `value` and moves the bar there; the bar's
    /// change handling runs when the bar moves.
    void showByte(int i, int value);
    void queueLiveSet(int opcode, int number, int key, int value);
    /// Channel select for strChannel with band(), under the channel key.
    void queueChannel();
    /// Default byte `index` moved by `delta`, limited to 0..255.
    uint8_t shiftedDefault(int index, int delta) const;
    void refreshDefaultLabels();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        Softpot info;
        QList<Follower> followers;
        QLineEdit* box = nullptr;
        QScrollBar* bar = nullptr;
        QLabel* defLabel = nullptr;
    };

    int rowOfBox(const QObject* box) const;
    int rowOfBar(const QObject* bar) const;
    /// Arrow, page and end keys on bar i; true when the key was used.
    bool barKeyPress(int i, QKeyEvent* key);
    /// The wheel on bar i; true when the event was handled here.
    bool barWheel(int i, QWheelEvent* wheel);
    /// Key filter, focus style and Enter handling for one of the screen's buttons.
    void watchButton(QPushButton* button);
    /// Enter on a focused button presses it; true when the key was used.
    bool buttonKeyPress(QPushButton* button, QKeyEvent* key);
    /// Input method text for box i: only digits get through; true when refused.
    bool boxInputMethod(int i, QInputMethodEvent* event);
    /// Mouse on box i: no middle-button paste; the focusing click keeps the
    /// selection. True when the event is consumed.
    bool boxMouse(int i, QMouseEvent* mouse);
    /// The box's context menu, without the entries that edit.
    void boxContextMenu(int i, QContextMenuEvent* request);
    /// A refused key or paste: the beep.
    void refuse();
    /// True when the key was consumed (refused or committed).
    bool txtWork_KeyPress(int i, int keyAscii);
    /// Runs the close handling once; later calls do nothing.
    void subFormUnload();
    /// Program: confirmation, same-radio check, commit.
    QCoro::Task<> program();

    QPointer<TuningSession> m_session;
    QList<Row> m_rows;
    struct FreqButton {
        QPushButton* button;
        int frequency;
        int power;
    };
    int rowFrequency(int i) const;

    QList<FreqButton> m_freqButtons;
    QList<QPushButton*> m_buttons; ///< every button the screen registered
    bool m_rowsFollowFrequency = false;
    QPushButton* m_monButton = nullptr;
    QPushButton* m_pttButton = nullptr;
    QPushButton* m_progButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    int m_blockFirst = 0;
    int m_blockLast = -1;

    QString m_oldText;
    QString m_channel = QStringLiteral("04");
    bool m_monitor = false;
    int m_power = 0;
    bool m_ptt = false;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_programming = false;
    bool m_turningWheel = false;
    /// The box that just got the focus by a click, until that click arrives.
    QObject* m_focusClickBox = nullptr;
    /// The box whose focusing click is being swallowed, until its release.
    QObject* m_swallowedClickBox = nullptr;
};
