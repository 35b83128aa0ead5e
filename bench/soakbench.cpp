// soakbench: a long run of live sets through the tool, watching for leaks.
//
// The real main window opens the front end filter screen from its button
// bar, and the bench changes the screen's four scroll bars the way a
// technician does: arrow and page keys, clicks on the bar's arrows and in its
// trough, both directions, row after row (a frequency button selects the
// row). Each change is waited for until the radio has acknowledged it, so
// every change goes through the screen, the command queue, the dispatcher
// and the link, over QSerialPort to zolta2-sim on a pseudo-terminal. It
// measures the tool process's memory and open file descriptors, and checks
// that every frame the tool wrote reached the radio and was acknowledged.
//
// Without --once the program is the driver: it starts the simulated radio
// with a frame log and a state file, runs itself with --once as the tool
// process, stops the radio and prints the report.

#include "benchsupport.h"
#include "link/dispatcher.h"
#include "link/frames.h"
#include "gui/screens/screens.h"
#include "core/appsettings.h"
#include "core/tuningsession.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "simprocess.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <climits>
#include <coroutine>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <utility>

using namespace std::chrono_literals;
using benchsupport::BenchPrompts;
using benchsupport::openDescriptors;
using benchsupport::procStatusKb;
using benchsupport::readState;

namespace {

constexpr int kRows = 4;
/// Changes on one row before the next frequency button is pressed.
constexpr int kChangesPerRow = 250;
/// Live sets before the first memory figure: the tool's caches, the
/// allocator's pools and the offscreen backing store are in place by then.
constexpr int kWarmUp = 1000;
/// Session start and exit cycles after the soak, each with the screen opened.
constexpr int kExtraCycles = 3;
constexpr int kAckTimeoutMs = 5000;
constexpr int kSessionTimeoutMs = 15000;
constexpr qint64 kGrowthGoalKb = 1024;

const char kResultTag[] = "SOAKBENCH-RESULT ";

// ---- the tool process (--once) ----------------------------------------------

/// Wakes the soak's waits: every acknowledged frame and session change pokes
/// it, and the one waiting coroutine resumes from the event loop, never from
/// inside the tool's own signal.
class Relay : public QObject {
public:
    Relay() {
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, this, &Relay::wake);
    }

    void poke() {
        if (m_waiter && !m_posted) {
            m_posted = true;
            QMetaObject::invokeMethod(this, &Relay::wake, Qt::QueuedConnection);
        }
    }

    /// Awaitable: the next poke, or `timeoutMs` passing.
    auto next(int timeoutMs) {
        struct Awaiter {
            Relay& relay;
            int timeoutMs;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) {
                relay.m_waiter = waiter;
                relay.m_timeout.start(timeoutMs);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this, timeoutMs};
    }

private:
    void wake() {
        m_posted = false;
        m_timeout.stop();
        if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    QTimer m_timeout;
    std::coroutine_handle<> m_waiter;
    bool m_posted = false;
};

/// One kind of change a technician makes on a scroll bar.
struct Action {
    enum Kind { Key, ArrowClick, TroughClick };
    const char* name;
    Kind kind;
    Qt::Key up;   ///< the key that raises the value (Key)
    Qt::Key down; ///< the key that lowers it
    int step;
};

constexpr Action kActions[] = {
    {"Right/Left key", Action::Key, Qt::Key_Right, Qt::Key_Left, 1},
    {"Up/Down key", Action::Key, Qt::Key_Up, Qt::Key_Down, 1},
    {"PgDn/PgUp key", Action::Key, Qt::Key_PageDown, Qt::Key_PageUp, 10},
    {"click on an arrow", Action::ArrowClick, Qt::Key_unknown, Qt::Key_unknown, 1},
    {"click in the trough", Action::TroughClick, Qt::Key_unknown, Qt::Key_unknown, 10},
};
constexpr int kActionCount = int(std::size(kActions));

/// The order of the changes, over and over: mostly arrow keys.
constexpr int kPattern[] = {0, 0, 0, 3, 0, 1, 2, 0, 3, 4, 1, 0};

/// Row and value of a front end filter live set; false for any other frame.
bool liveSet(const QByteArray& bytes, int* row, int* value) {
    if (bytes.size() != 5 || uint8_t(bytes.at(0)) != frames::kOpFrontEnd)
        return false;
    *row = uint8_t(bytes.at(2));
    *value = uint8_t(bytes.at(3));
    return true;
}

/// Centre of a part of the scroll bar, as the bar's style lays it out now.
QPoint partCentre(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    opt.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
    return r.isEmpty() ? QPoint(-1, -1) : r.center();
}

/// User and system CPU time of the process so far.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void click(QWidget* widget, QPoint at) {
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

void keyClick(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

QJsonArray toJson(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

/// The soak, run inside the tool process on its own event loop.
class Soak {
public:
    Soak(mfrmMain& window, BenchPrompts& prompts, QString statePath, int changes)
        : m_window(window), m_session(window.session()), m_prompts(prompts),
          m_statePath(std::move(statePath)), m_changes(changes) {
        QObject::connect(&m_session.link(), &RadioLink::bytesWritten, &m_relay,
                         [this](const QByteArray& bytes) {
                             ++m_written;
                             int row, value;
                             if (liveSet(bytes, &row, &value))
                                 ++m_liveWritten;
                         });
        QObject::connect(
            &m_session.dispatcher(), &Dispatcher::frameSent, &m_relay,
            [this](const QString& frame) {
                ++m_acked;
                int row, value;
                if (liveSet(frames::toBytes(frame).value_or(QByteArray()), &row, &value) &&
                    row >= 0 && row < kRows) {
                    ++m_liveAcked;
                    m_lastLive[row] = value;
                }
                emit m_relay.poke();
            });
        for (auto signal : {&TuningSession::sessionStarted, &TuningSession::sessionEnded,
                            &TuningSession::stopped})
            QObject::connect(&m_session, signal, &m_relay, [this] { m_relay.poke(); });
    }

    QCoro::Task<> run();
    QJsonObject result() const { return m_out; }
    bool failed() const { return !m_errors.isEmpty(); }

private:
    /// Resumes when `done` holds; false when it still does not after `timeoutMs`.
    QCoro::Task<bool> until(std::function<bool()> done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                co_return false;
            co_await m_relay.next(int(left));
        }
        co_return true;
    }

    bool drained() const {
        return m_session.dispatcher().armed() && !m_session.dispatcher().sending() &&
               m_session.queue().isEmpty() && !m_session.link().busy();
    }

    bool trigger(const char* actionName) {
        QAction* action = m_window.findChild<QAction*>(QLatin1String(actionName));
        if (!action || !action->isEnabled()) {
            m_errors << QStringLiteral("%1 is missing or disabled").arg(actionName);
            return false;
        }
        action->trigger();
        return true;
    }

    template <typename T> T* find(const QString& name) {
        T* widget = m_window.findChild<T*>(name);
        if (!widget)
            m_errors << QStringLiteral("%1 was not found").arg(name);
        return widget;
    }

    QCoro::Task<bool> startSession();
    QCoro::Task<bool> openScreen();
    QCoro::Task<bool> exitSession();
    QCoro::Task<bool> selectRow(int row);
    /// One change on row `row`'s bar; false (with the reason) when the bar
    /// did not move as asked or the radio did not acknowledge the new value.
    QCoro::Task<bool> change(int row, int n);
    /// Waits until the radio's state file has seen every frame written.
    QCoro::Task<QJsonObject> radioCaughtUp();
    void sampleMemory(const char* key);

    mfrmMain& m_window;
    TuningSession& m_session;
    BenchPrompts& m_prompts;
    QString m_statePath;
    int m_changes;
    Relay m_relay;

    qint64 m_written = 0;     // frames the link wrote
    qint64 m_liveWritten = 0; // of them, live sets
    qint64 m_acked = 0;       // frames the dispatcher saw acknowledged
    qint64 m_liveAcked = 0;   // of them, live sets
    int m_lastLive[kRows] = {-1, -1, -1, -1};
    int m_direction[kRows] = {1, -1, 1, -1};
    int m_actionCount[kActionCount] = {};

    QJsonObject m_out;
    QStringList m_errors;
};

QCoro::Task<bool> Soak::startSession() {
    if (!trigger("menuFileStart"))
        co_return false;
    co_await until([this] { return m_session.blnTuning() || !m_session.busy(); },
                   kSessionTimeoutMs);
    if (!m_session.blnTuning()) {
        m_errors << QStringLiteral("\"Tuning &Init\" did not start a session");
        co_return false;
    }
    // The dispatcher takes its first frame after its start delay.
    co_await QCoro::sleepFor(
        std::chrono::milliseconds(m_session.link().timing().dispatcherStartMs + 50));
    co_return true;
}

QCoro::Task<bool> Soak::openScreen() {
    auto* button = find<QAbstractButton>(QStringLiteral("btnBPF"));
    if (!button)
        co_return false;
    button->click();
    if (!find<QScrollBar>(QStringLiteral("scrBPF_0")))
        co_return false;
    // The screen sends its values as it loads.
    if (!co_await until([this] { return drained(); }, kAckTimeoutMs)) {
        m_errors << QStringLiteral("the queue did not drain after the screen opened");
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Soak::exitSession() {
    if (!trigger("menuFileExit"))
        co_return false;
    if (!co_await until([this] { return !m_session.busy(); }, kSessionTimeoutMs)) {
        m_errors << QStringLiteral("\"Tuning &Exit\" did not end the session");
        co_return false;
    }
    // The closed screen goes away on the next passes of the event loop.
    co_await QCoro::sleepFor(200ms);
    co_return true;
}

QCoro::Task<bool> Soak::selectRow(int row) {
    auto* button = find<QAbstractButton>(QStringLiteral("cmdBPFFreq_%1").arg(row));
    auto* bar = find<QScrollBar>(QStringLiteral("scrBPF_%1").arg(row));
    if (!button || !bar)
        co_return false;
    button->click();
    if (!co_await until([this] { return drained(); }, kAckTimeoutMs)) {
        m_errors << QStringLiteral("the channel select for row %1 was not acknowledged").arg(row);
        co_return false;
    }
    if (!bar->isEnabled()) {
        m_errors << QStringLiteral("scrBPF_%1 stayed disabled after its frequency button").arg(row);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Soak::change(int row, int n) {
    auto* bar = find<QScrollBar>(QStringLiteral("scrBPF_%1").arg(row));
    if (!bar)
        co_return false;
    const int kind = kPattern[n % int(std::size(kPattern))];
    const Action& action = kActions[kind];
    const int from = bar->value();
    int& direction = m_direction[row];
    if (from + direction * action.step < bar->minimum() ||
        from + direction * action.step > bar->maximum())
        direction = -direction;
    const int expected = from + direction * action.step;
    const bool up = direction > 0;

    switch (action.kind) {
    case Action::Key:
        keyClick(bar, up ? action.up : action.down);
        break;
    case Action::ArrowClick:
    case Action::TroughClick: {
        const QStyle::SubControl part =
            action.kind == Action::ArrowClick
                ? (up ? QStyle::SC_ScrollBarAddLine : QStyle::SC_ScrollBarSubLine)
                : (up ? QStyle::SC_ScrollBarAddPage : QStyle::SC_ScrollBarSubPage);
        const QPoint at = partCentre(bar, part);
        if (at.x() < 0) {
            m_errors << QStringLiteral("scrBPF_%1 has no %2 at value %3")
                            .arg(row)
                            .arg(QLatin1String(action.name))
                            .arg(from);
            co_return false;
        }
        click(bar, at);
        break;
    }
    }
    ++m_actionCount[kind];
    if (bar->value() != expected) {
        m_errors << QStringLiteral("%1 on scrBPF_%2 moved it from %3 to %4, not to %5")
                        .arg(QLatin1String(action.name))
                        .arg(row)
                        .arg(from)
                        .arg(bar->value())
                        .arg(expected);
        co_return false;
    }
    const qint64 wanted = m_liveAcked + 1;
    if (!co_await until([&] { return m_liveAcked >= wanted; }, kAckTimeoutMs)) {
        m_errors << QStringLiteral("change %1 (row %2 to %3) was not acknowledged")
                        .arg(n + 1)
                        .arg(row)
                        .arg(expected);
        co_return false;
    }
    if (m_liveAcked != wanted || m_lastLive[row] != expected) {
        m_errors << QStringLiteral("change %1 (row %2 to %3): %4 live sets acknowledged, the "
                                   "last with %5")
                        .arg(n + 1)
                        .arg(row)
                        .arg(expected)
                        .arg(m_liveAcked - wanted + 1)
                        .arg(m_lastLive[row]);
        co_return false;
    }
    co_return true;
}

QCoro::Task<QJsonObject> Soak::radioCaughtUp() {
    // The radio rewrites its state file just after each reply.
    QJsonObject state;
    for (int i = 0; i < 100; ++i) {
        state = readState(m_statePath);
        if (state.value(QStringLiteral("frames")).toInteger(-1) >= m_written)
            break;
        co_await QCoro::sleepFor(50ms);
    }
    co_return state;
}

void Soak::sampleMemory(const char* key) {
    QJsonObject m;
    m[QStringLiteral("vmRssKb")] = procStatusKb("VmRSS");
    m[QStringLiteral("rssAnonKb")] = procStatusKb("RssAnon");
    m[QStringLiteral("vmHwmKb")] = procStatusKb("VmHWM");
    m[QStringLiteral("fds")] = int(openDescriptors().size());
    m_out[QLatin1String(key)] = m;
}

QCoro::Task<> Soak::run() {
    // The window is shown and painted before anything is counted.
    co_await QCoro::sleepFor(300ms);
    const QStringList fdsBefore = openDescriptors();
    m_out[QStringLiteral("fdsBefore")] = int(fdsBefore.size());
    sampleMemory("beforeSession");

    if (!co_await startSession() || !co_await openScreen()) {
        m_out[QStringLiteral("errors")] = toJson(m_errors);
        co_return;
    }
    m_out[QStringLiteral("liveSetsAtLoad")] = m_liveAcked;
    const qint64 liveAcked0 = m_liveAcked;
    const qint64 liveWritten0 = m_liveWritten;

    QJsonArray trace; // memory every tenth of the run
    const qint64 written0 = m_written;
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    double warmUpSeconds = 0;
    int done = 0;
    int row = -1;
    for (int n = 0; n < m_changes; ++n) {
        const int wantedRow = (n / kChangesPerRow) % kRows;
        if (wantedRow != row) {
            if (!co_await selectRow(wantedRow))
                break;
            row = wantedRow;
        }
        if (!co_await change(row, n))
            break;
        done = n + 1;
        if (done == std::min(kWarmUp, m_changes)) {
            sampleMemory("warmUp");
            warmUpSeconds = clock.nsecsElapsed() / 1e9;
        }
        if (m_changes >= 10 && done % (m_changes / 10) == 0) {
            const qint64 rss = procStatusKb("VmRSS");
            trace.append(QJsonArray{done, rss});
            std::fprintf(stderr, "soakbench: %d of %d live sets, VmRSS %lld kB, %d fds\n", done,
                         m_changes, rss, int(openDescriptors().size()));
        }
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    m_out[QStringLiteral("cpuSeconds")] = cpuSeconds() - cpu0;
    m_out[QStringLiteral("framesDuringChanges")] = m_written - written0;
    sampleMemory("end");
    m_out[QStringLiteral("changes")] = done;
    m_out[QStringLiteral("seconds")] = seconds;
    m_out[QStringLiteral("warmUpSeconds")] = warmUpSeconds;
    m_out[QStringLiteral("trace")] = trace;
    m_out[QStringLiteral("liveSetsAcked")] = m_liveAcked - liveAcked0;
    m_out[QStringLiteral("liveSetsWritten")] = m_liveWritten - liveWritten0;
    QJsonObject actions;
    for (int k = 0; k < kActionCount; ++k)
        actions[QLatin1String(kActions[k].name)] = m_actionCount[k];
    m_out[QStringLiteral("actions")] = actions;

    // The screen's values against the radio's live values.
    QJsonArray screen, radio;
    if (m_session.blnTuning()) {
        const QJsonObject state = co_await radioCaughtUp();
        m_out[QStringLiteral("framesWrittenAtEnd")] = m_written;
        m_out[QStringLiteral("radioFramesAtEnd")] = state.value(QStringLiteral("frames"));
        const QJsonObject live = state.value(QStringLiteral("softpots")).toObject();
        for (int r = 0; r < kRows; ++r) {
            auto* box = m_window.findChild<QLineEdit*>(QStringLiteral("txtBPFWork_%1").arg(r));
            auto* bar = m_window.findChild<QScrollBar*>(QStringLiteral("scrBPF_%1").arg(r));
            const int shown = box ? box->text().toInt() : -1;
            screen.append(shown);
            radio.append(live.value(QStringLiteral("91:0%1").arg(r)).toInt(-1));
            if (!bar || bar->value() != shown)
                m_errors << QStringLiteral("txtBPFWork_%1 shows %2, its bar %3")
                                .arg(r)
                                .arg(shown)
                                .arg(bar ? bar->value() : -1);
        }
    }
    m_out[QStringLiteral("screenValues")] = screen;
    m_out[QStringLiteral("radioValues")] = radio;
    if (screen != radio)
        m_errors << QStringLiteral("the radio's live values differ from the screen's");

    bool ended = co_await exitSession();
    const QStringList fdsAfter = openDescriptors();
    m_out[QStringLiteral("fdsAfterExit")] = int(fdsAfter.size());
    sampleMemory("afterExit");

    QJsonArray fdsCycles;
    for (int k = 0; ended && k < kExtraCycles; ++k) {
        ended = co_await startSession() && co_await openScreen() && co_await exitSession();
        fdsCycles.append(int(openDescriptors().size()));
    }
    m_out[QStringLiteral("fdsAfterCycles")] = fdsCycles;
    sampleMemory("afterCycles");
    // What stayed open, or went, when the counts differ.
    const QStringList fdsLast = openDescriptors();
    QStringList added, gone;
    for (const QString& fd : fdsLast)
        if (!fdsBefore.contains(fd))
            added << fd;
    for (const QString& fd : fdsBefore)
        if (!fdsLast.contains(fd))
            gone << fd;
    m_out[QStringLiteral("fdsAdded")] = toJson(added);
    m_out[QStringLiteral("fdsGone")] = toJson(gone);

    m_out[QStringLiteral("framesWritten")] = m_written;
    m_out[QStringLiteral("framesAcked")] = m_acked;
    for (const QString& text : std::as_const(m_prompts.asked))
        m_errors << QStringLiteral("the tool asked: \"%1\"").arg(text);
    if (m_prompts.beeps)
        m_errors << QStringLiteral("the tool refused %1 keys").arg(m_prompts.beeps);
    m_out[QStringLiteral("errors")] = toJson(m_errors);
}

int runTool(const QString& device, const QString& statePath, int changes) {
    BenchPrompts prompts;
    // Declared after the prompts: the window's session uses them until it goes.
    auto window = std::make_unique<mfrmMain>(&prompts);
    window->overridePort(PortChoice::path(device));
    registerAlignmentScreens(*window);
    window->show();

    QJsonObject out;
    {
        Soak soak(*window, prompts, statePath, changes);
        QCoro::Task<> task = soak.run();
        task.then([] { QCoreApplication::quit(); });
        QApplication::exec();
        out = soak.result();
    }
    window.reset();
    std::printf("%s%s\n", kResultTag, QJsonDocument(out).toJson(QJsonDocument::Compact).data());
    std::fflush(stdout);
    return out.value(QStringLiteral("errors")).toArray().isEmpty() ? 0 : 1;
}

// ---- the driver ---------------------------------------------------------------

QString mib(qint64 kb) {
    return QString::number(kb / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

qint64 lineCount(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 16);
        lines += chunk.count('\n');
    }
    return lines;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

/// The report, as rows of figure and value, and whether every check held.
struct Report {
    QList<QPair<QString, QString>> rows;
    QStringList problems;
    void add(const QString& figure, const QString& value) { rows.append({figure, value}); }
    void check(bool ok, const QString& problem) {
        if (!ok)
            problems << problem;
    }
};

Report buildReport(const QJsonObject& r, int changes, int baud, qint64 radioFrames,
                   qint64 logLines) {
    Report rep;
    auto kb = [&](const char* when, const char* field) {
        return r.value(QLatin1String(when)).toObject().value(QLatin1String(field)).toInteger(-1);
    };
    const qint64 done = r.value(QStringLiteral("changes")).toInteger();
    const double seconds = r.value(QStringLiteral("seconds")).toDouble();
    const qint64 written = r.value(QStringLiteral("framesWritten")).toInteger(-1);
    const qint64 acked = r.value(QStringLiteral("framesAcked")).toInteger(-1);
    const qint64 liveAcked = r.value(QStringLiteral("liveSetsAcked")).toInteger(-1);
    const qint64 liveWritten = r.value(QStringLiteral("liveSetsWritten")).toInteger(-1);

    QStringList actions;
    const QJsonObject a = r.value(QStringLiteral("actions")).toObject();
    for (auto it = a.begin(); it != a.end(); ++it)
        actions << QStringLiteral("%1 %2").arg(it.value().toInt()).arg(it.key());
    rep.add(QStringLiteral("Changes on scrBPF_0..3 (one live set each)"),
            QStringLiteral("%1 of %2 (%3)").arg(done).arg(changes).arg(actions.join(", ")));
    rep.add(QStringLiteral("Simulated radio"),
            baud > 0 ? QStringLiteral("paced at %1 baud").arg(baud) : QStringLiteral("unpaced"));
    const double frames = r.value(QStringLiteral("framesDuringChanges")).toDouble();
    const double cpu = r.value(QStringLiteral("cpuSeconds")).toDouble();
    rep.add(QStringLiteral("Wall time of the changes"),
            QStringLiteral("%1 s: %2 live sets/s, %3 frames/s; tool CPU %4 % of one core")
                .arg(seconds, 0, 'f', 1)
                .arg(seconds > 0 ? done / seconds : 0, 0, 'f', 1)
                .arg(seconds > 0 ? frames / seconds : 0, 0, 'f', 1)
                .arg(seconds > 0 ? 100 * cpu / seconds : 0, 0, 'f', 1));

    const qint64 warm = kb("warmUp", "vmRssKb"), end = kb("end", "vmRssKb");
    const qint64 growth = end - warm;
    rep.add(QStringLiteral("VmRSS before the session"), mib(kb("beforeSession", "vmRssKb")));
    rep.add(QStringLiteral("VmRSS after the warm-up (%1 live sets)").arg(kWarmUp), mib(warm));
    rep.add(QStringLiteral("VmRSS at the end"), mib(end));
    rep.add(QStringLiteral("VmRSS growth, warm-up to end (goal under 1024 kB)"),
            QStringLiteral("%1 kB (RssAnon %2 kB)")
                .arg(growth)
                .arg(kb("end", "rssAnonKb") - kb("warmUp", "rssAnonKb")));
    rep.check(warm > 0 && end > 0 && growth < kGrowthGoalKb,
              QStringLiteral("VmRSS grew by %1 kB").arg(growth));
    QStringList trace;
    for (const auto& p : r.value(QStringLiteral("trace")).toArray())
        trace << QStringLiteral("%1").arg(p.toArray().at(1).toInteger());
    rep.add(QStringLiteral("VmRSS every tenth of the run, kB"), trace.join(QStringLiteral(" ")));
    rep.add(QStringLiteral("VmRSS after exit / after %1 more sessions").arg(kExtraCycles),
            mib(kb("afterExit", "vmRssKb")) + QStringLiteral(" / ") +
                mib(kb("afterCycles", "vmRssKb")));
    rep.add(QStringLiteral("VmHWM"), mib(kb("afterCycles", "vmHwmKb")));

    const int before = r.value(QStringLiteral("fdsBefore")).toInt(-1);
    const int after = r.value(QStringLiteral("fdsAfterExit")).toInt(-1);
    QStringList cycles;
    bool cyclesOk = true;
    for (const auto& v : r.value(QStringLiteral("fdsAfterCycles")).toArray()) {
        cycles << QString::number(v.toInt());
        cyclesOk = cyclesOk && v.toInt() == before;
    }
    rep.add(QStringLiteral("Open fds: before / during (warm-up, end) / after exit / after each "
                           "further session"),
            QStringLiteral("%1 / %2, %3 / %4 / %5")
                .arg(before)
                .arg(kb("warmUp", "fds"))
                .arg(kb("end", "fds"))
                .arg(after)
                .arg(cycles.join(QStringLiteral(", "))));
    rep.check(before >= 0 && after == before && cyclesOk && cycles.size() == kExtraCycles,
              QStringLiteral("descriptors: %1 before, %2 after exit, %3 after the cycles")
                  .arg(before)
                  .arg(after)
                  .arg(cycles.join(QStringLiteral(", "))));
    const QJsonArray added = r.value(QStringLiteral("fdsAdded")).toArray();
    const QJsonArray gone = r.value(QStringLiteral("fdsGone")).toArray();
    if (!added.isEmpty() || !gone.isEmpty())
        rep.add(QStringLiteral("Descriptors opened / closed since before the session"),
                QString::fromUtf8(QJsonDocument(added).toJson(QJsonDocument::Compact)) +
                    QStringLiteral(" / ") +
                    QString::fromUtf8(QJsonDocument(gone).toJson(QJsonDocument::Compact)));

    rep.add(QStringLiteral("Frames the tool wrote / the radio counted / lines in its log"),
            QStringLiteral("%1 / %2 / %3").arg(written).arg(radioFrames).arg(logLines));
    rep.check(written > 0 && written == radioFrames && written == logLines,
              QStringLiteral("frames: the tool wrote %1, the radio counted %2 and logged %3")
                  .arg(written)
                  .arg(radioFrames)
                  .arg(logLines));
    rep.add(QStringLiteral("Live sets of the changes written / acknowledged"),
            QStringLiteral("%1 / %2").arg(liveWritten).arg(liveAcked));
    rep.check(liveAcked == done && liveWritten == done && done == changes,
              QStringLiteral("%1 changes made, %2 live sets written, %3 acknowledged")
                  .arg(done)
                  .arg(liveWritten)
                  .arg(liveAcked));
    rep.add(QStringLiteral("Queue frames acknowledged (live sets, channel selects)"),
            QString::number(acked));
    rep.add(QStringLiteral("Radio's live values / screen's, at the end"),
            QString::fromUtf8(QJsonDocument(r.value(QStringLiteral("radioValues")).toArray())
                                  .toJson(QJsonDocument::Compact)) +
                QStringLiteral(" / ") +
                QString::fromUtf8(QJsonDocument(r.value(QStringLiteral("screenValues")).toArray())
                                      .toJson(QJsonDocument::Compact)));
    const QJsonArray errors = r.value(QStringLiteral("errors")).toArray();
    rep.add(QStringLiteral("Messages shown, keys refused, failures"),
            errors.isEmpty()
                ? QStringLiteral("none")
                : QString::fromUtf8(QJsonDocument(errors).toJson(QJsonDocument::Compact)));
    for (const auto& e : errors)
        rep.problems << e.toString();
    return rep;
}

QString renderReport(const Report& rep, bool markdown) {
    QString text;
    if (markdown) {
        text += QStringLiteral("| Figure | Value |\n|---|---|\n");
        for (const auto& [figure, value] : rep.rows)
            text += QStringLiteral("| %1 | %2 |\n").arg(figure, value);
        return text;
    }
    int width = 0;
    for (const auto& row : rep.rows)
        width = std::max(width, int(row.first.size()));
    for (const auto& [figure, value] : rep.rows)
        text += figure.leftJustified(width + 2) + value + QLatin1Char('\n');
    return text;
}

int runDriver(int changes, int baud, const QString& simProgram, const QString& markdownPath) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The radio rewrites its state file after every frame: keep it in memory.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                          ? shm + QStringLiteral("/soakbench-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/soakbench-XXXXXX"));
    if (!dir.isValid()) {
        err << "soakbench: no temporary directory\n";
        return 2;
    }
    const QString state = dir.filePath(QStringLiteral("state.json"));
    const QString log = dir.filePath(QStringLiteral("frames.log"));
    SimProcess sim(simProgram);
    if (sim.start({QStringLiteral("--baud"), QString::number(baud), QStringLiteral("--state"),
                   state, QStringLiteral("--log"), log})
            .isEmpty()) {
        err << "soakbench: " << sim.errorText() << Qt::endl;
        return 2;
    }
    const QString loadBefore = loadAverage();
    out << "soakbench: " << changes << " changes, radio "
        << (baud > 0 ? QStringLiteral("paced at %1 baud").arg(baud) : QStringLiteral("unpaced"))
        << ", load " << loadBefore << Qt::endl;

    QProcess tool;
    benchsupport::startToolProcess(
        tool, dir.path(),
        {QStringLiteral("--once"), QStringLiteral("--changes"), QString::number(changes),
         QStringLiteral("--device"), sim.devicePath(), QStringLiteral("--state"), state,
         QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings.ini"))});
    // At most 60 ms a change even on a loaded machine, and the sessions.
    const int limitMs = int(std::min<qint64>(qint64(changes) * 60 + 120000, INT_MAX));
    if (!tool.waitForFinished(limitMs)) {
        tool.kill();
        tool.waitForFinished(1000);
        err << "soakbench: the tool did not finish within " << limitMs / 1000 << " s" << Qt::endl;
        return 1;
    }
    // SIGTERM: the radio writes its state once more and exits.
    sim.stop();
    const QString loadAfter = loadAverage();

    QJsonObject r;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n'))
        if (line.startsWith(kResultTag))
            r = QJsonDocument::fromJson(line.mid(qstrlen(kResultTag))).object();
    if (r.isEmpty()) {
        err << "soakbench: the tool gave no result (exit code " << tool.exitCode() << ")"
            << Qt::endl;
        return 1;
    }
    const qint64 radioFrames = readState(state).value(QStringLiteral("frames")).toInteger(-1);
    const Report rep = buildReport(r, changes, baud, radioFrames, lineCount(log));
    const QString notes = QStringLiteral("Load average before %1, after %2 (%3 cores).\n")
                              .arg(loadBefore, loadAfter)
                              .arg(QThread::idealThreadCount());
    out << "\n" << renderReport(rep, false) << "\n" << notes;
    if (!markdownPath.isEmpty()) {
        QFile md(markdownPath);
        if (md.open(QIODevice::WriteOnly | QIODevice::Text))
            QTextStream(&md) << renderReport(rep, true) << "\n" << notes;
        else
            err << "soakbench: cannot write " << markdownPath << Qt::endl;
    }
    for (const QString& p : rep.problems)
        err << "soakbench: " << p << Qt::endl;
    out << (rep.problems.isEmpty() ? "All checks held.\n" : "Checks failed.\n");
    return rep.problems.isEmpty() ? 0 : 1;
}

/// The offscreen platform says this once per window; it is noise in the report.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(quietMessages);
    bool once = false;
    const auto app = benchsupport::makeApplication(argc, argv, &once);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Soak: live sets through the main window and the front end filter screen "
                       "against zolta2-sim, with the tool's memory and descriptors watched."));
    parser.addHelpOption();
    const QCommandLineOption changesOption(QStringLiteral("changes"),
                                           QStringLiteral("Number of live sets (default 100000)."),
                                           QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption baudOption(
        QStringLiteral("baud"), QStringLiteral("Pace the radio at N baud (default 0: unpaced)."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({changesOption, baudOption});
    const benchsupport::CommonOptions common;
    common.addTo(parser);
    parser.process(*app);

    bool ok = false;
    const int changes = parser.value(changesOption).toInt(&ok);
    if (!ok || changes < 1) {
        std::fprintf(stderr, "soakbench: --changes needs a number of 1 or more\n");
        return 2;
    }
    if (once) {
        if (!common.toolReady(parser, "soakbench"))
            return 2;
        return runTool(parser.value(common.device), parser.value(common.state), changes);
    }
    const int baud = parser.value(baudOption).toInt(&ok);
    if (!ok || baud < 0) {
        std::fprintf(stderr, "soakbench: --baud needs a number of 0 or more\n");
        return 2;
    }
    return runDriver(changes, baud, parser.value(common.sim), parser.value(common.markdown));
}
