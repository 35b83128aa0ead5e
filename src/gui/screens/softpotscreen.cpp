#include "gui/screens/softpotscreen.h"

#include "link/commandqueue.h"
#include "link/frames.h"
#include "core/checks.h"
#include "core/tuningsession.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWheelEvent>
#include <algorithm>

namespace {

/// A line edit without a maximum length reports this one.
constexpr int kNoMaxLength = 32767;

/// The character a key press types, as a character code; -1 when the key
/// types none (navigation, Tab, Delete, Esc and modifier keys), so that only
/// real characters meet the key filter.
int characterCode(const QKeyEvent* key) {
    // Keys that edit without typing a character (Ctrl+Backspace, Ctrl+Delete,
    // Shift+Insert, Shift+Delete, undo) meet the filter as the control
    // character DEL, which Ctrl+Backspace types, and are refused with it.
    constexpr int kDel = 127;
    static const QKeySequence::StandardKey edits[] = {QKeySequence::Paste,
                                                      QKeySequence::Cut,
                                                      QKeySequence::Undo,
                                                      QKeySequence::Redo,
                                                      QKeySequence::DeleteStartOfWord,
                                                      QKeySequence::DeleteEndOfWord,
                                                      QKeySequence::DeleteEndOfLine,
                                                      QKeySequence::DeleteCompleteLine};
    for (const QKeySequence::StandardKey edit : edits)
        if (key->matches(edit))
            return kDel;
    const bool modified =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modified && (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete))
        return kDel;
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return -1;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    default:
        break;
    }
    // Ctrl+letter types a control character (Ctrl+V is 22): paste, copy,
    // undo and the like go through the filter and are refused.
    if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_A &&
        key->key() <= Qt::Key_Z)
        return key->key() - Qt::Key_A + 1;
    const QString text = key->text();
    if (text.isEmpty())
        return -1;
    return text.at(0).unicode();
}

/// Draws the focus of the screen's controls whichever way it came: a frame
/// round a focused scroll bar, which Fusion and others do not mark at all, and
/// the style's own focus mark on a button also after a mouse click.
class FocusFrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar || !(option->state & State_HasFocus))
            return;
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
        painter->restore();
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == CE_PushButton && button && (button->state & State_HasFocus)) {
            QStyleOptionButton marked(*button);
            marked.state |= State_KeyboardFocusChange;
            QProxyStyle::drawControl(element, &marked, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameLineEdit && (option->state & State_HasFocus)) {
            QStyleOption marked(*option);
            marked.state |= State_KeyboardFocusChange;
            QProxyStyle::drawPrimitive(element, &marked, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

/// One style for the controls of every screen, living as long as the application.
QStyle* focusFrameStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new FocusFrameStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    return style;
}

bool ignoredFocusReason(const QFocusEvent* focus) {
    // Another application or a popup taking the focus is no move between controls.
    return focus->reason() == Qt::ActiveWindowFocusReason ||
           focus->reason() == Qt::PopupFocusReason;
}

} // namespace

SoftpotScreen::SoftpotScreen(TuningSession& session, QWidget* parent)
    : ScreenWindow(parent), m_session(&session) {}

SoftpotScreen::~SoftpotScreen() {
    m_closed = true;
    for (const Row& row : std::as_const(m_rows)) {
        row.box->removeEventFilter(this);
        row.bar->removeEventFilter(this);
    }
    for (QPushButton* button : std::as_const(m_buttons))
        button->removeEventFilter(this);
}

int SoftpotScreen::addSoftpot(const Softpot& softpot, QLineEdit* box, QScrollBar* bar,
                              QLabel* defLabel, const QList<Follower>& followers) {
    const int i = int(m_rows.size());
    m_rows.append(Row{softpot, followers, box, bar, defLabel});
    bar->setRange(0, 255);
    bar->setSingleStep(1);
    bar->setPageStep(10);
    bar->setFocusPolicy(Qt::StrongFocus);
    if (softpot.inverted) {
        // The byte's 255 sits at the left end. Qt's scroll bar draws it there
        // but still steps by the value, so its arrows and page clicks would
        // move the thumb away from them: each step is turned round to follow
        // the thumb. The keys (barKeyPress) ask for the same actions.
        bar->setInvertedAppearance(true);
        connect(bar, &QAbstractSlider::actionTriggered, bar, [bar](int action) {
            const int value = bar->value();
            int target = value;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                target = value - bar->singleStep();
                break;
            case QAbstractSlider::SliderSingleStepSub:
                target = value + bar->singleStep();
                break;
            case QAbstractSlider::SliderPageStepAdd:
                target = value - bar->pageStep();
                break;
            case QAbstractSlider::SliderPageStepSub:
                target = value + bar->pageStep();
                break;
            case QAbstractSlider::SliderToMinimum:
                target = bar->maximum();
                break;
            case QAbstractSlider::SliderToMaximum:
                target = bar->minimum();
                break;
            default:
                return; // a drag or "scroll here" already follows the pointer
            }
            bar->setSliderPosition(std::clamp(target, bar->minimum(), bar->maximum()));
        });
    }
    // A bar starts at 0 as a new window's bar does, so that load sends every
    // non-zero working value. Values set before registration would be lost.
    bar->setValue(0);
    box->installEventFilter(this);
    bar->installEventFilter(this);
    box->setStyle(focusFrameStyle());
    bar->setStyle(focusFrameStyle());
    // Only valueChanged: it fires for a drag, a click and a setValue alike, and
    // only when the value really changes, so no change is handled twice.
    connect(bar, &QScrollBar::valueChanged, this, [this, i] { scr_Change(i); });
    return i;
}

void SoftpotScreen::setFrequencyButtons(const QList<QPushButton*>& buttons,
                                        bool rowsFollowFrequency, int power) {
    m_rowsFollowFrequency = rowsFollowFrequency;
    for (QPushButton* b : buttons)
        watchButton(b);
    for (int i = 0; i < buttons.size(); ++i) {
        m_freqButtons.append({buttons[i], i, power});
        connect(buttons[i], &QPushButton::clicked, this,
                [this, i, power] { selectFrequency(i, power); });
    }
}

void SoftpotScreen::setMonitorButton(QPushButton* button) {
    m_monButton = button;
    watchButton(button);
    connect(button, &QPushButton::clicked, this, &SoftpotScreen::btnMon_Click);
}

void SoftpotScreen::setPttButton(QPushButton* button) {
    m_pttButton = button;
    button->setAutoDefault(false);
    watchButton(button);
    connect(button, &QPushButton::clicked, this, &SoftpotScreen::btnPTT_Click);
}

void SoftpotScreen::setCommandButtons(QPushButton* prog, QPushButton* reset, QPushButton* cancel) {
    m_progButton = prog;
    m_resetButton = reset;
    m_cancelButton = cancel;
    connect(prog, &QPushButton::clicked, this, &SoftpotScreen::cmdProg_Click);
    connect(reset, &QPushButton::clicked, this, &SoftpotScreen::cmdReset_Click);
    connect(cancel, &QPushButton::clicked, this, &SoftpotScreen::cmdCancel_Click);
    // There is no default button: Enter in a box is a refused key, never a click.
    for (QPushButton* b : {prog, reset, cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        watchButton(b);
    }
}

void SoftpotScreen::watchButton(QPushButton* button) {
    if (m_buttons.contains(button))
        return;
    m_buttons.append(button);
    button->installEventFilter(this);
    button->setStyle(focusFrameStyle());
}

void SoftpotScreen::setProgramBlock(int first, int last) {
    m_blockFirst = first;
    m_blockLast = last;
}

// ---- loading -----------------------------------------------------------------

void SoftpotScreen::subFormLoad() {
    for (int i = 0; i < softpotCount(); ++i)
        loadSoftpot(i);
    // The radio is already on channel "04", wide: no channel command.
    m_channel = QStringLiteral("04");
    m_power = 0;
    m_ptt = false;
    subFreqDisp();
    m_loaded = true;
    m_monitor = false;
    if (m_monButton)
        m_monButton->setText(QStringLiteral("MON ON"));
    if (m_pttButton)
        m_pttButton->setText(QStringLiteral("PTT ON"));
}

void SoftpotScreen::loadSoftpot(int i) {
    const Row& row = m_rows.at(i);
    const TuneData& data = m_session->data();
    row.defLabel->setText(QString::number(shown(i, data.bytTuneDef[row.info.imageIndex])));
    const int work = data.bytTuneWork[row.info.imageIndex];
    row.box->setText(QString::number(shown(i, work)));
    row.bar->setValue(work);
    // Limits narrower than the byte range pull a value outside them in; the
    // bar's change handling then brings box, working image and radio along,
    // so that none of them disagrees with the bar.
    const auto [low, high] = barLimits(i);
    row.bar->setRange(low, high);
}

// ---- values ------------------------------------------------------------------

int SoftpotScreen::shown(int i, int value) const {
    return m_rows.at(i).info.inverted ? 255 - value : value;
}

int SoftpotScreen::boxByte(int i) const {
    const int value = std::clamp(int(leadingNumber(m_rows.at(i).box->text())), 0, 255);
    return stored(i, value);
}

void SoftpotScreen::showByte(int i, int value) {
    m_rows.at(i).box->setText(QString::number(shown(i, value)));
    m_rows.at(i).bar->setValue(value);
}

void SoftpotScreen::queueLiveSet(int opcode, int number, int key, int value) {
    if (m_session)
        m_session->funcQueueCommand(key, frames::softpot(opcode, number, value));
}

void SoftpotScreen::refreshDefaultLabels() {
    for (int i = 0; i < softpotCount(); ++i)
        m_rows[i].defLabel->setText(
            QString::number(shown(i, m_session->data().bytTuneDef[m_rows[i].info.imageIndex])));
}

// ---- change handling -----------------------------------------------------------

void SoftpotScreen::scr_Change(int i) {
    if (!m_session)
        return;
    const Row& row = m_rows.at(i);
    row.box->setText(QString::number(shown(i, row.bar->value())));
    funcChange(i);
}

bool SoftpotScreen::funcChange(int i) {
    const Row& row = m_rows.at(i);
    const Softpot& info = row.info;
    TuneData& data = m_session->data();
    const int value = boxByte(i);
    data.bytTuneWork[info.imageIndex] = uint8_t(value);
    // Followers always start from their defaults, so the softpot back at its
    // default brings them back too, even where they were limited meanwhile.
    const int delta = value - data.bytTuneDef[info.imageIndex];
    QList<Follower> sets = row.followers;
    for (const Follower& f : std::as_const(sets))
        data.bytTuneWork[f.imageIndex] = shiftedDefault(f.imageIndex, delta);
    if (info.liveOpcode == 0)
        return true;
    sets.append({info.imageIndex, info.liveNumber, info.key});
    std::stable_sort(sets.begin(), sets.end(), [](const Follower& a, const Follower& b) {
        return a.imageIndex < b.imageIndex;
    });
    for (const Follower& f : std::as_const(sets))
        queueLiveSet(info.liveOpcode, f.liveNumber, f.key, data.bytTuneWork[f.imageIndex]);
    return true;
}

uint8_t SoftpotScreen::shiftedDefault(int index, int delta) const {
    return uint8_t(std::clamp(m_session->data().bytTuneDef[index] + delta, 0, 255));
}

// ---- value boxes ----------------------------------------------------------------

int SoftpotScreen::rowOfBox(const QObject* box) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].box == box)
            return i;
    return -1;
}

int SoftpotScreen::rowOfBar(const QObject* bar) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].bar == bar)
            return i;
    return -1;
}

bool SoftpotScreen::barKeyPress(int i, QKeyEvent* key) {
    // The actions of the bar's own arrows and ends: the left arrow and the left
    // end for Left, Down, PgUp and Home, the right ones for the others, as a
    // Windows scroll bar does (Qt's default turns Left/Right and Up/Down round).
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    default:
        return false;
    }
    m_rows.at(i).bar->triggerAction(action);
    return true;
}

bool SoftpotScreen::barWheel(int i, QWheelEvent* wheel) {
    if (!m_rows.at(i).info.inverted || m_turningWheel)
        return false;
    // Qt moves the value the way a wheel scrolls; on a reversed bar that moves
    // the thumb against the wheel, so the bar gets the turn the other way round.
    QWheelEvent turned(wheel->position(), wheel->globalPosition(), -wheel->pixelDelta(),
                       -wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                       wheel->inverted(), wheel->source());
    m_turningWheel = true;
    QCoreApplication::sendEvent(m_rows.at(i).bar, &turned);
    m_turningWheel = false;
    wheel->setAccepted(turned.isAccepted());
    return true;
}

bool SoftpotScreen::eventFilter(QObject* watched, QEvent* event) {
    if (m_closed)
        return QWidget::eventFilter(watched, event);
    if (const int bar = rowOfBar(watched); bar >= 0) {
        if (event->type() == QEvent::KeyPress)
            return barKeyPress(bar, static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::Wheel)
            return barWheel(bar, static_cast<QWheelEvent*>(event));
        return QWidget::eventFilter(watched, event);
    }
    if (auto* button = qobject_cast<QPushButton*>(watched); button && m_buttons.contains(button)) {
        if (event->type() == QEvent::KeyPress)
            return buttonKeyPress(button, static_cast<QKeyEvent*>(event));
        return QWidget::eventFilter(watched, event);
    }
    const int i = rowOfBox(watched);
    if (i < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        m_focusClickBox = nullptr;
        const int code = characterCode(static_cast<QKeyEvent*>(event));
        return code >= 0 && txtWork_KeyPress(i, code);
    }
    case QEvent::InputMethod:
        return boxInputMethod(i, static_cast<QInputMethodEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return boxMouse(i, static_cast<QMouseEvent*>(event));
    case QEvent::Drop: {
        // Dragged text is not typed: only keys put digits into a value box.
        QDragLeaveEvent leave; // the box forgets its drop caret
        watched->event(&leave);
        auto* drop = static_cast<QDropEvent*>(event);
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
        refuse();
        return true;
    }
    case QEvent::ContextMenu:
        boxContextMenu(i, static_cast<QContextMenuEvent*>(event));
        return true;
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        const auto* focus = static_cast<QFocusEvent*>(event);
        if (ignoredFocusReason(focus))
            break;
        m_focusClickBox =
            event->type() == QEvent::FocusIn && focus->reason() == Qt::MouseFocusReason ? watched
                                                                                        : nullptr;
        // The box does its own focus handling first (a Tab into a line edit
        // selects all of it); ours comes after and has the last word.
        QPointer<SoftpotScreen> self(this);
        watched->event(event);
        if (self && !m_closed) {
            if (event->type() == QEvent::FocusIn)
                txtWork_GotFocus(i);
            else
                txtWork_LostFocus(i);
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool SoftpotScreen::buttonKeyPress(QPushButton* button, QKeyEvent* key) {
    // There is no default button, but Enter on a focused button presses it,
    // as Space does (a held key presses it once).
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

bool SoftpotScreen::boxInputMethod(int i, QInputMethodEvent* event) {
    // Text an input method commits is typed text: only its digits get through.
    const QString commit = event->commitString();
    QString digits;
    for (const QChar c : commit)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    if (digits.size() == commit.size())
        return false;
    refuse();
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    if (!digits.isEmpty())
        filtered.setCommitString(digits, event->replacementStart(), event->replacementLength());
    static_cast<QObject*>(m_rows.at(i).box)->event(&filtered);
    return true;
}

bool SoftpotScreen::boxMouse(int i, QMouseEvent* mouse) {
    QObject* box = m_rows.at(i).box;
    // The middle button pastes the selection under X11: refused like Ctrl+V.
    if (mouse->button() == Qt::MiddleButton) {
        if (mouse->type() == QEvent::MouseButtonRelease &&
            QApplication::clipboard()->supportsSelection())
            refuse();
        return true;
    }
    // The click that gave the box the focus only gives the focus: the value
    // stays selected as after a Tab, so that typing replaces it.
    if (mouse->type() == QEvent::MouseButtonPress) {
        const bool focusClick = m_focusClickBox == box && mouse->button() == Qt::LeftButton;
        m_focusClickBox = nullptr;
        if (focusClick) {
            m_swallowedClickBox = box;
            return true;
        }
        return false;
    }
    if (m_swallowedClickBox == box) {
        if (mouse->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
            m_swallowedClickBox = nullptr;
        return mouse->type() != QEvent::MouseButtonDblClick;
    }
    return false;
}

void SoftpotScreen::boxContextMenu(int i, QContextMenuEvent* request) {
    // Only what changes nothing: pasting, cutting and undoing would put into
    // the box what the keys may not.
    QLineEdit* box = m_rows.at(i).box;
    auto* menu = new QMenu(box);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(tr("&Copy"), box, &QLineEdit::copy);
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setEnabled(box->hasSelectedText());
    QAction* all = menu->addAction(tr("Select All"), box, &QLineEdit::selectAll);
    all->setObjectName(QStringLiteral("select-all"));
    all->setEnabled(!box->text().isEmpty());
    menu->popup(request->globalPos());
}

void SoftpotScreen::refuse() {
    if (m_session && m_session->prompts())
        m_session->prompts()->beep();
}

bool SoftpotScreen::txtWork_KeyPress(int i, int keyAscii) {
    if (keyAscii == 13 && enterCommits()) {
        txtWork_LostFocus(i);
        txtWork_GotFocus(i);
        return true;
    }
    if (funcNumKeyCheck(keyAscii))
        return false;
    refuse();
    return true;
}

void SoftpotScreen::txtWork_GotFocus(int i) {
    QLineEdit* box = m_rows.at(i).box;
    m_oldText = box->text();
    box->setCursorPosition(0);
    // Selecting as many characters as the box holds selects the whole value on
    // screens with a maximum length, and nothing on the others.
    if (box->maxLength() < kNoMaxLength)
        box->setSelection(0, box->maxLength());
}

void SoftpotScreen::txtWork_LostFocus(int i) {
    const Row& row = m_rows.at(i);
    QString text = row.box->text();
    const auto [low, high] = validRange(i);
    const bool accepted = !text.isEmpty() &&
                          funcCharCheck(text, QStringLiteral("0"), QStringLiteral("9")) &&
                          funcRangeCheck(text, low, high);
    if (!accepted)
        row.box->setText(m_oldText);
    // The box now holds a valid number; the bar's change handling sends it when it differs.
    row.bar->setValue(boxByte(i));
}

std::pair<int, int> SoftpotScreen::validRange(int) const {
    return {0, 255};
}

// ---- buttons --------------------------------------------------------------------

QString SoftpotScreen::strTXPower() const {
    return frames::hexByte(m_power);
}

int SoftpotScreen::rowFrequency(int i) const {
    const int frequency = m_rows.at(i).info.frequency;
    return frequency >= 0 ? frequency : i;
}

void SoftpotScreen::subFreqDisp() {
    const int selected = selectedFrequency();
    for (const FreqButton& b : std::as_const(m_freqButtons)) {
        if (m_session)
            b.button->setText(m_session->data().strTestFreq[b.frequency]);
        QFont font = b.button->font();
        font.setBold(b.frequency == selected && b.power == m_power);
        b.button->setFont(font);
    }
    if (m_rowsFollowFrequency) {
        for (int j = 0; j < m_rows.size(); ++j) {
            const bool editable = rowFrequency(j) == selected && m_rows[j].info.power == m_power;
            m_rows[j].box->setEnabled(editable);
            m_rows[j].bar->setEnabled(editable);
        }
    }
}

void SoftpotScreen::selectFrequency(int i, int power) {
    if (power < 0 || power > 1)
        return;
    m_power = power;
    cmdFreq_Click(i);
}

void SoftpotScreen::cmdFreq_Click(int i) {
    if (i < 0 || i > 3 || !m_session)
        return;
    m_channel = frames::hexByte(frames::channelOfButton(i));
    subFreqDisp();
    subTXRXRequest();
}

void SoftpotScreen::queueChannel() {
    if (m_session)
        m_session->funcQueueCommand(queuekey::kChannel,
                                    frames::channel(m_channel.toInt(nullptr, 16), band()));
}

void SoftpotScreen::subTXRXRequest() {
    if (!m_session)
        return;
    if (!m_pttButton) {
        queueChannel();
        return;
    }
    // The two requests share the radio's one state. A request waiting under
    // the other key would otherwise keep its older place in the queue and
    // could go out after this one: a transmitter keyed after PTT was released.
    if (m_ptt) {
        m_session->funcDropCommand(queuekey::kChannel);
        m_session->funcQueueCommand(queuekey::kTransmit,
                                    frames::transmit(m_channel.toInt(nullptr, 16), m_power));
    } else {
        m_session->funcDropCommand(queuekey::kTransmit);
        queueChannel();
    }
}

void SoftpotScreen::btnPTT_Click() {
    if (!m_session || !m_pttButton)
        return;
    m_ptt = !m_ptt;
    // The caption names what the next click does.
    m_pttButton->setText(m_ptt ? QStringLiteral("PTT OFF") : QStringLiteral("PTT ON"));
    subTXRXRequest();
}

void SoftpotScreen::btnMon_Click() {
    if (!m_session || !m_monButton)
        return;
    m_monitor = !m_monitor;
    m_session->funcQueueCommand(queuekey::kMonitor, frames::monitor(m_monitor));
    // The caption names what the next click does.
    m_monButton->setText(m_monitor ? QStringLiteral("MON OFF") : QStringLiteral("MON ON"));
}

void SoftpotScreen::cmdProg_Click() {
    // The confirmation and the identity check wait for the technician and the
    // radio; a second click meanwhile must not start a second commit.
    if (m_programming || !m_session || m_blockLast < m_blockFirst)
        return;
    program();
}

QCoro::Task<> SoftpotScreen::program() {
    m_programming = true;
    QPointer<SoftpotScreen> self(this);
    // The screen, or the session, may be gone whenever this resumes.
    auto gone = [&self] { return !self || !self->m_session || !self->m_session->blnQueueRun(); };
    const auto answer = m_session->prompts()->message({QStringLiteral("Commit new softpot values?"),
                                                       QStringLiteral("WARNING"),
                                                       Prompts::Icon::Information,
                                                       Prompts::Buttons::OkCancel,
                                                       {}});
    if (!self)
        co_return;
    if (answer != Prompts::Answer::Ok || gone()) {
        m_programming = false;
        co_return;
    }
    const bool sameRadio = co_await m_session->funcRadioIdCheck();
    if (gone()) {
        if (self)
            m_programming = false;
        co_return;
    }
    if (!sameRadio) {
        m_session->prompts()->message({QStringLiteral("Set Mismatched!!"),
                                       QStringLiteral("ERROR"),
                                       Prompts::Icon::Critical,
                                       Prompts::Buttons::Ok,
                                       {}});
        if (self)
            m_programming = false;
        co_return;
    }
    prepareProgram();
    if (m_session->commitBlock(m_blockFirst, m_blockLast))
        refreshDefaultLabels();
    m_programming = false;
}

void SoftpotScreen::cmdReset_Click() {
    if (m_session)
        subReset();
}

void SoftpotScreen::subReset() {
    for (int i = 0; i < softpotCount(); ++i)
        resetSoftpot(i);
}

void SoftpotScreen::resetSoftpot(int i) {
    TuneData& data = m_session->data();
    const Row& row = m_rows.at(i);
    // A bar with narrower limits than the byte range takes the nearest end.
    const int target = std::clamp(int(data.bytTuneDef[row.info.imageIndex]), row.bar->minimum(),
                                  row.bar->maximum());
    data.bytTuneWork[row.info.imageIndex] = uint8_t(target);
    showByte(i, target);
}

// ---- closing --------------------------------------------------------------------

void SoftpotScreen::closeEvent(QCloseEvent* event) {
    subFormUnload();
    event->accept(); // the close is never refused
}

void SoftpotScreen::subFormUnload() {
    if (m_closed)
        return;
    m_closed = true;
    // Only in a running session: when it ends, the session itself takes
    // care of what the radio must not be left doing.
    if (m_session && m_session->blnQueueRun())
        queueClosing();
}

void SoftpotScreen::queueClosing() {
    if (m_monButton)
        m_session->funcQueueCommand(queuekey::kMonitor, frames::monitor(false));
    if (m_pttButton) {
        // The transmitter is released whatever was selected; a transmit
        // request still waiting is dropped, never sent.
        m_ptt = false;
        m_power = 0;
        m_channel = QStringLiteral("04");
        m_pttButton->setText(QStringLiteral("PTT ON"));
        m_session->funcDropCommand(queuekey::kTransmit);
    }
    m_session->funcQueueCommand(queuekey::kChannel, frames::channel(4, 1));
}
