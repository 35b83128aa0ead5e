// wirebench: measures the tool against the 9600-baud wire limit.
//
// The tool's own code (main window, tuning session, link, queue, dispatcher,
// and the front end filter screen when it is registered) talks through the
// real QSerialPort to zolta2-sim, a separate process on a pseudo-terminal
// that paces its replies at 9600 baud. Every figure is a ratio to what the
// wire allows, so that a busy machine moves the figures as little as possible.
//
// Without options the program is the driver: for each run it starts a fresh
// simulated radio, checks the radio's pacing with plain POSIX reads (no Qt
// in the path), then runs itself with --once as the tool process and reads
// that process's figures. It prints one table of medians.

#include "benchsupport.h"
#include "eeprombench.h"
#include "link/dispatcher.h"
#include "link/frames.h"
#include "core/appsettings.h"
#include "core/prompts.h"
#include "core/tuningsession.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "simprocess.h"
#if __has_include("screens/screens.h")
#include "gui/screens/screens.h"
#define WIREBENCH_HAS_SCREENS 1
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// ---- the wire ----------------------------------------------------------------

constexpr int kBaud = 9600;
constexpr double kBitsPerByte = 10.0; // start bit, 8 data bits, stop bit

/// Time the wire needs for `bytes` bytes, in milliseconds. The echo runs
/// alongside the frame, so an exchange costs (frame + answer) bytes.
double wireMs(int bytes) {
    return bytes * kBitsPerByte * 1000.0 / kBaud;
}

struct Exchange {
    const char* frame;
    int answerBytes;
    int bytes() const { return int(qstrlen(frame) / 2) + answerBytes; }
};

/// The eight exchanges of a successful tuning start.
constexpr Exchange kStartExchanges[] = {
    {"2B00D5", 1},     {"520319000191", 6}, {"F1000F", 4},         {"7102010587", 1},
    {"7102000588", 1}, {"3D020401BC", 1},   {"520328006A19", 111}, {"520300002883", 45},
};

double startWireMs() {
    int bytes = 0;
    for (const Exchange& e : kStartExchanges)
        bytes += e.bytes();
    return wireMs(bytes);
}

// A live set of the front end filter softpot 0: five frame bytes, one ACK.
constexpr int kLiveSetBytes = 5 + 1;
constexpr int kLiveSetKey = 64;
constexpr int kStreamChanges = 2000;
constexpr int kStartsPerRun = 3;
constexpr int kIdleMs = 10000;

double liveSetFrameMs() {
    return wireMs(kLiveSetBytes);
}
double liveSetLimitFps() {
    return 1000.0 / liveSetFrameMs(); // 160 frames/s
}

// Goals.
constexpr double kIdleGoalPercent = 0.5;
constexpr double kStartGoalRatio = 1.10;
constexpr double kStreamGoalRatio = 0.90;
constexpr double kLagGoalFrames = 2.0;
constexpr double kEepromGoalRatio = 1.05;

const char kResultTag[] = "WIREBENCH-RESULT ";

double median(std::vector<double> v) {
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double mean(const std::vector<double>& v) {
    if (v.empty())
        return std::nan("");
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / double(v.size());
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// ---- the tool process (--once) ----------------------------------------------

using benchsupport::BenchPrompts;
using benchsupport::procStatusKb;
using benchsupport::readState;

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

qint64 contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

bool drained(TuningSession& s) {
    return s.dispatcher().armed() && !s.dispatcher().sending() && s.queue().isEmpty() &&
           !s.link().busy();
}

/// Waits (event-driven) until the dispatcher has sent everything queued.
bool waitDrained(TuningSession& s, int timeoutMs) {
    if (drained(s))
        return true;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued: by then the dispatcher has taken the next frame, if any.
    QObject::connect(
        &s.dispatcher(), &Dispatcher::frameSent, &loop,
        [&] {
            if (drained(s))
                loop.quit();
        },
        Qt::QueuedConnection);
    guard.start(timeoutMs);
    loop.exec();
    return drained(s);
}

/// A fast drag that sweeps back and forth over 0..255, starting next to
/// `from`; consecutive values always differ, as a moving scroll bar's do.
int sweepValue(int from, int i) {
    const int n = (from + 1 + i) % 510;
    return n < 256 ? n : 510 - n;
}

/// Value byte of a front end filter softpot-0 live set, or -1 for any other frame.
int liveSetValue(const QString& frame) {
    const auto bytes = frames::toBytes(frame);
    if (!bytes || bytes->size() != 5 || uint8_t(bytes->at(0)) != frames::kOpFrontEnd ||
        bytes->at(2) != 0)
        return -1;
    return uint8_t(bytes->at(3));
}

/// What one run of the tool measures, and the session it measures it on.
struct ToolRun {
    mfrmMain& window;
    TuningSession& session;
    QString statePath;
    QJsonObject out;
    QStringList errors;
    QScrollBar* bar = nullptr; // the front end filter's first bar, when the screen opened
};

/// Session starts, several times; the last session stays open.
void measureStarts(ToolRun& run) {
    TuningSession& session = run.session;
    QStringList& errors = run.errors;
    QJsonArray startMs;
    for (int k = 0; k < kStartsPerRun; ++k) {
        QElapsedTimer t;
        t.start();
        const bool started = bool(QCoro::waitFor(session.subTuningStart()));
        const double ms = t.nsecsElapsed() / 1e6;
        if (!started || !session.blnTuning()) {
            errors << QStringLiteral("tuning start %1 failed").arg(k + 1);
            break;
        }
        startMs.append(ms);
        if (k + 1 < kStartsPerRun) {
            QCoro::waitFor(session.subTuningExit());
            waitMs(50);
        }
    }
    run.out[QStringLiteral("startMs")] = startMs;
}

/// Opens the front end filter screen, when the window has it; else the
/// queue is driven the way the screen drives it.
void openFrontEndScreen(ToolRun& run) {
    TuningSession& session = run.session;
    QScrollBar*& bar = run.bar;
    auto* window = &run.window;
    if (session.blnTuning()) {
        waitMs(session.link().timing().dispatcherStartMs + 50);
        window->menuWinSub_Click(mfrmMain::BPF);
        bar = window->findChild<QScrollBar*>(QStringLiteral("scrBPF_0"));
        if (bar && !bar->isEnabled())
            bar = nullptr;
        if (!waitDrained(session, 5000))
            run.errors << QStringLiteral("the queue did not drain after the start");
    }
    run.out[QStringLiteral("driver")] = bar ? QStringLiteral("scrBPF_0") : QStringLiteral("queue");
}

/// Idle cost of the open session.
void measureIdle(ToolRun& run) {
    TuningSession& session = run.session;
    if (session.blnTuning()) {
        waitMs(500);
        const double cpu0 = cpuSeconds();
        const qint64 cs0 = contextSwitches();
        QElapsedTimer wall;
        wall.start();
        waitMs(kIdleMs);
        const double seconds = wall.nsecsElapsed() / 1e9;
        run.out[QStringLiteral("idlePercent")] = 100.0 * (cpuSeconds() - cpu0) / seconds;
        run.out[QStringLiteral("idleWakeupsPerS")] = double(contextSwitches() - cs0) / seconds;
    }
}

/// Live-set stream: changes come every millisecond (in bursts when the
/// event loop is late), far faster than the 6.25 ms a frame needs.
void measureStream(ToolRun& run) {
    TuningSession& session = run.session;
    QScrollBar* bar = run.bar;
    const QString& statePath = run.statePath;
    QStringList& errors = run.errors;
    if (session.blnTuning()) {
        const int frames0 = readState(statePath).value(QStringLiteral("frames")).toInt(-1);
        const int from = bar ? bar->value() : 128;
        const int finalValue = sweepValue(from, kStreamChanges - 1);
        QElapsedTimer clock;
        int produced = 0;
        int acked = 0;
        qint64 t0 = 0, lastChangeNs = -1, finalAckNs = -1, prevAckNs = -1;
        std::vector<double> gapsMs;
        // Where a frame's time goes: write -> last byte of the reply seen by
        // the port, and that byte -> the dispatcher's acknowledgement.
        qint64 writeNs = -1, readNs = -1;
        std::vector<double> exchangeMs, deliveryMs;
        QEventLoop loop;
        QTimer producer;
        producer.setTimerType(Qt::PreciseTimer);
        producer.setInterval(1);
        QTimer guard;
        guard.setSingleShot(true);

        auto change = [&](int value) {
            if (bar)
                bar->setValue(value);
            else
                session.funcQueueCommand(kLiveSetKey,
                                         frames::softpot(frames::kOpFrontEnd, 0, value));
        };
        QObject::connect(&producer, &QTimer::timeout, &loop, [&] {
            const qint64 due = std::min<qint64>(kStreamChanges, clock.elapsed() + 1);
            while (produced < due)
                change(sweepValue(from, produced++));
            if (produced == kStreamChanges) {
                producer.stop();
                lastChangeNs = clock.nsecsElapsed();
            }
        });
        auto onSent = [&](const QString& frame) {
            const int value = liveSetValue(frame);
            if (value < 0)
                return;
            const qint64 now = clock.nsecsElapsed();
            ++acked;
            if (writeNs >= 0 && readNs >= writeNs) {
                exchangeMs.push_back((readNs - writeNs) / 1e6);
                deliveryMs.push_back((now - readNs) / 1e6);
            }
            if (prevAckNs >= 0)
                gapsMs.push_back((now - prevAckNs) / 1e6);
            prevAckNs = now;
            if (lastChangeNs >= 0 && value == finalValue && session.queue().isEmpty()) {
                finalAckNs = now;
                loop.quit();
            }
        };
        const auto sentConnection =
            QObject::connect(&session.dispatcher(), &Dispatcher::frameSent, &loop, onSent);
        const auto writeConnection =
            QObject::connect(&session.link(), &RadioLink::bytesWritten, &loop,
                             [&](const QByteArray&) { writeNs = clock.nsecsElapsed(); });
        const auto readConnection =
            QObject::connect(session.link().device(), &LinkDevice::readyRead, &loop,
                             [&] { readNs = clock.nsecsElapsed(); });
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(60000);
        const double cpu0 = cpuSeconds();
        clock.start();
        t0 = clock.nsecsElapsed();
        change(sweepValue(from, produced++));
        producer.start();
        loop.exec();
        const double streamCpu = cpuSeconds() - cpu0;
        QObject::disconnect(sentConnection);
        QObject::disconnect(writeConnection);
        QObject::disconnect(readConnection);
        producer.stop();

        if (finalAckNs < 0) {
            errors << QStringLiteral("the final live value was never acknowledged (%1 of %2 "
                                     "changes made, %3 frames acknowledged)")
                          .arg(produced)
                          .arg(kStreamChanges)
                          .arg(acked);
        } else {
            const double seconds = (finalAckNs - t0) / 1e9;
            run.out[QStringLiteral("streamFrames")] = acked;
            run.out[QStringLiteral("streamFps")] = acked / seconds;
            run.out[QStringLiteral("streamLagMs")] = (finalAckNs - lastChangeNs) / 1e6;
            run.out[QStringLiteral("streamChangesPerS")] =
                kStreamChanges / ((lastChangeNs - t0) / 1e9);
            run.out[QStringLiteral("streamGapMedianMs")] = median(gapsMs);
            run.out[QStringLiteral("streamGapMeanMs")] = mean(gapsMs);
            run.out[QStringLiteral("streamExchangeMeanMs")] = mean(exchangeMs);
            run.out[QStringLiteral("streamDeliveryMeanMs")] = mean(deliveryMs);
            run.out[QStringLiteral("streamCpuPercent")] = 100.0 * streamCpu / seconds;
        }
        const QJsonObject state = readState(statePath);
        const int live = state.value(QStringLiteral("softpots"))
                             .toObject()
                             .value(QStringLiteral("91:00"))
                             .toInt(-1);
        run.out[QStringLiteral("finalExpected")] = finalValue;
        run.out[QStringLiteral("finalRadio")] = live;
        run.out[QStringLiteral("radioFrames")] =
            frames0 >= 0 ? state.value(QStringLiteral("frames")).toInt(-1) - frames0 : -1;
    }
}

/// The whole-EEPROM transfers: a read into a file, the block writes of that
/// file, and the whole write command with its backup.
void measureEeprom(ToolRun& run) {
    if (!run.session.blnTuning())
        return;
    const QJsonObject eeprom = eeprombench::measure(run.session);
    for (auto it = eeprom.begin(); it != eeprom.end(); ++it)
        run.out[it.key()] = it.value();
    const QJsonArray said = eeprom.value(QStringLiteral("eepromMessages")).toArray();
    if (said.size() != 2 ||
        said.at(0).toString() != QStringLiteral("Radio has been successfully read!!") ||
        !said.at(1).toString().startsWith(
            QStringLiteral("Radio has been programmed successfully!!")))
        run.errors << QStringLiteral("the EEPROM transfers said: %1")
                          .arg(QString::fromUtf8(
                              QJsonDocument(said).toJson(QJsonDocument::Compact)));
}

int runTool(const QString& device, const QString& statePath) {
    BenchPrompts prompts;
    // Declared after the prompts: the window's session uses them until it goes.
    auto window = std::make_unique<mfrmMain>(&prompts);
    window->overridePort(PortChoice::path(device));
#ifdef WIREBENCH_HAS_SCREENS
    registerAlignmentScreens(*window);
#endif
    window->show();
    TuningSession& session = window->session();
    waitMs(200);

    ToolRun run{*window, session, statePath, {}, {}};
    measureStarts(run);
    openFrontEndScreen(run);
    measureIdle(run);
    measureStream(run);
    QJsonObject& out = run.out;
    QStringList& errors = run.errors;

    // 4. Peak memory with the session open.
    out[QStringLiteral("vmHwmKb")] = procStatusKb("VmHWM");
    measureEeprom(run);

    QCoro::waitFor(session.subTuningExit());
    for (const QString& text : prompts.asked)
        errors << QStringLiteral("the tool asked: \"%1\"").arg(text);
    out[QStringLiteral("errors")] = QJsonArray::fromStringList(errors);
    window.reset();

    std::printf("%s%s\n", kResultTag, QJsonDocument(out).toJson(QJsonDocument::Compact).data());
    std::fflush(stdout);
    return errors.isEmpty() ? 0 : 1;
}

// ---- the driver ---------------------------------------------------------------

/// The radio's own pacing, measured with plain POSIX calls on the
/// pseudo-terminal: milliseconds from writing a frame until the last reply
/// byte has arrived, median of `repeats`. Tells a slow simulated wire apart
/// from a slow tool.
std::optional<double> probeExchange(const QString& path, const QByteArray& frame, int replyBytes,
                                    int repeats) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    std::vector<double> samples;
    for (int r = 0; r < repeats; ++r) {
        ::tcflush(fd, TCIOFLUSH);
        timespec a{}, b{};
        clock_gettime(CLOCK_MONOTONIC, &a);
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            break;
        int got = 0;
        bool ok = true;
        while (got < replyBytes) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, 1000);
            if (n <= 0) {
                ok = false;
                break;
            }
            char buf[256];
            const ssize_t k = ::read(fd, buf, sizeof buf);
            if (k > 0)
                got += int(k);
            else if (k < 0 && errno != EAGAIN && errno != EINTR) {
                ok = false;
                break;
            }
        }
        clock_gettime(CLOCK_MONOTONIC, &b);
        if (!ok)
            break;
        samples.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
        // A pause between exchanges, as the radio would see between commands.
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
    if (samples.size() != size_t(repeats))
        return std::nullopt;
    return median(samples);
}

struct Row {
    QString figure;
    QString measured;
    QString limit;
    QString ratio;
    QString goal;
    QString verdict;
};

QString fmt(double v, int decimals) {
    return std::isnan(v) ? QStringLiteral("n/a") : QString::number(v, 'f', decimals);
}

QString renderTable(const QList<Row>& rows, bool markdown) {
    const QStringList head = {QStringLiteral("Figure"), QStringLiteral("Measured (median)"),
                              QStringLiteral("Limit"),  QStringLiteral("Ratio"),
                              QStringLiteral("Goal"),   QStringLiteral("Result")};
    QList<QStringList> cells{head};
    for (const Row& r : rows)
        cells << QStringList{r.figure, r.measured, r.limit, r.ratio, r.goal, r.verdict};
    QString text;
    if (markdown) {
        for (int i = 0; i < cells.size(); ++i) {
            text += QStringLiteral("| ") + cells[i].join(QStringLiteral(" | ")) +
                    QStringLiteral(" |\n");
            if (i == 0)
                text += QStringLiteral("|---|---:|---:|---:|---|---|\n");
        }
        return text;
    }
    QList<int> width(head.size(), 0);
    for (const QStringList& line : cells)
        for (int c = 0; c < line.size(); ++c)
            width[c] = std::max<int>(width[c], int(line[c].size()));
    for (int i = 0; i < cells.size(); ++i) {
        QStringList padded;
        for (int c = 0; c < cells[i].size(); ++c)
            padded << (c == 0 ? cells[i][c].leftJustified(width[c])
                              : cells[i][c].rightJustified(width[c]));
        text += padded.join(QStringLiteral("  ")) + QLatin1Char('\n');
        if (i == 0) {
            int total = 0;
            for (int w : width)
                total += w;
            text += QString(total + 2 * (width.size() - 1), QLatin1Char('-')) + QLatin1Char('\n');
        }
    }
    return text;
}

QString verdict(bool ok) {
    return ok ? QStringLiteral("met") : QStringLiteral("MISSED");
}

/// The figures of all runs, gathered for the medians.
struct Figures {
    std::vector<double> startRatio, idlePct, wakeups, streamRatio, lagFrames, memMb, gapMs,
        changesPerS, probeSmall, probeRead, gapMean, exchangeMean, deliveryMean, streamCpu,
        eepromRead, eepromWrite, eepromWriteBackup;
    int finalOk = 0, finalRuns = 0, failedRuns = 0;
    QStringList drivers;
    bool simFailed = false; // the simulated radio did not start: no figures at all
};

/// The radio's pacing alone, then one run of the tool against it; the
/// tool's result object, or nothing (the failure is counted and reported).
std::optional<QJsonObject> runOnce(int run, const QString& simProgram, QTemporaryDir& dir,
                                   Figures& f, QTextStream& errStream) {
    std::vector<double>& probeSmall = f.probeSmall;
    std::vector<double>& probeRead = f.probeRead;
    int& failedRuns = f.failedRuns;
    const QByteArray liveSet = *frames::toBytes(frames::softpot(frames::kOpFrontEnd, 0, 0x80));
    const QByteArray blockRead = QByteArray::fromHex("520328006A19");
    const QString state = dir.filePath(QStringLiteral("state%1.json").arg(run));
    SimProcess sim(simProgram);
    if (sim.start(
               {QStringLiteral("--baud"), QString::number(kBaud), QStringLiteral("--state"), state})
            .isEmpty()) {
        errStream << "wirebench: " << sim.errorText() << Qt::endl;
        f.simFailed = true;
        return std::nullopt;
    }

    // The radio's pacing alone. Outside tuning mode the radio answers a
    // live set with NAK: the same five bytes out and six back.
    if (auto ms = probeExchange(sim.devicePath(), liveSet, kLiveSetBytes, 40))
        probeSmall.push_back(*ms / liveSetFrameMs());
    if (auto ms = probeExchange(sim.devicePath(), blockRead, 6 + 111, 3))
        probeRead.push_back(*ms / wireMs(6 + 111));

    QProcess tool;
    benchsupport::startToolProcess(tool, dir.path(),
                                   {QStringLiteral("--once"), QStringLiteral("--device"),
                                    sim.devicePath(), QStringLiteral("--state"), state,
                                    QStringLiteral("--settings"),
                                    dir.filePath(QStringLiteral("settings%1.ini").arg(run))});
    if (!tool.waitForFinished(180000)) {
        tool.kill();
        tool.waitForFinished(1000);
        errStream << "wirebench: run " << run << " did not finish" << Qt::endl;
        ++failedRuns;
        return std::nullopt;
    }
    sim.stop();

    QJsonObject r;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n'))
        if (line.startsWith(kResultTag))
            r = QJsonDocument::fromJson(line.mid(qstrlen(kResultTag))).object();
    if (r.isEmpty()) {
        errStream << "wirebench: run " << run << " gave no result (exit code " << tool.exitCode()
                  << ")" << Qt::endl;
        ++failedRuns;
        return std::nullopt;
    }
    const QJsonArray errors = r.value(QStringLiteral("errors")).toArray();
    for (const auto& e : errors)
        errStream << "wirebench: run " << run << ": " << e.toString() << Qt::endl;
    if (!errors.isEmpty())
        ++failedRuns;

    return r;
}

/// Adds one run's result to the figures.
void collectRun(int run, const QJsonObject& r, Figures& f, QTextStream& errStream) {
    std::vector<double> starts;
    for (const auto& v : r.value(QStringLiteral("startMs")).toArray())
        starts.push_back(v.toDouble());
    if (!starts.empty())
        f.startRatio.push_back(median(starts) / startWireMs());
    if (r.contains(QStringLiteral("idlePercent"))) {
        f.idlePct.push_back(r.value(QStringLiteral("idlePercent")).toDouble());
        f.wakeups.push_back(r.value(QStringLiteral("idleWakeupsPerS")).toDouble());
    }
    if (r.contains(QStringLiteral("streamFps"))) {
        f.streamRatio.push_back(r.value(QStringLiteral("streamFps")).toDouble() /
                                liveSetLimitFps());
        f.lagFrames.push_back(r.value(QStringLiteral("streamLagMs")).toDouble() / liveSetFrameMs());
        f.gapMs.push_back(r.value(QStringLiteral("streamGapMedianMs")).toDouble());
        f.changesPerS.push_back(r.value(QStringLiteral("streamChangesPerS")).toDouble());
        f.gapMean.push_back(r.value(QStringLiteral("streamGapMeanMs")).toDouble());
        f.exchangeMean.push_back(r.value(QStringLiteral("streamExchangeMeanMs")).toDouble());
        f.deliveryMean.push_back(r.value(QStringLiteral("streamDeliveryMeanMs")).toDouble());
        f.streamCpu.push_back(r.value(QStringLiteral("streamCpuPercent")).toDouble());
    }
    if (r.contains(QStringLiteral("finalExpected"))) {
        ++f.finalRuns;
        if (r.value(QStringLiteral("finalExpected")).toInt() ==
            r.value(QStringLiteral("finalRadio")).toInt())
            ++f.finalOk;
        if (r.value(QStringLiteral("radioFrames")).toInt() !=
            r.value(QStringLiteral("streamFrames")).toInt())
            errStream << "wirebench: run " << run << ": the radio counted "
                      << r.value(QStringLiteral("radioFrames")).toInt() << " frames, the tool saw "
                      << r.value(QStringLiteral("streamFrames")).toInt() << " acknowledged"
                      << Qt::endl;
    }
    f.memMb.push_back(r.value(QStringLiteral("vmHwmKb")).toDouble() / 1024.0);
    f.drivers << r.value(QStringLiteral("driver")).toString();
    const bool small = r.value(QStringLiteral("eepromSmall")).toBool();
    for (auto [key, bytes, ratios] :
         {std::tuple{"eepromReadMs", eeprombench::readWireBytes(small), &f.eepromRead},
          std::tuple{"eepromWriteMs", eeprombench::writeWireBytes(small), &f.eepromWrite},
          std::tuple{"eepromWriteBackupMs", eeprombench::writeCommandWireBytes(small),
                     &f.eepromWriteBackup}}) {
        const double ms = r.value(QLatin1String(key)).toDouble(-1);
        if (ms > 0)
            ratios->push_back(ms / wireMs(bytes));
    }
}

/// One line per run, as it finishes.
void printRunLine(QTextStream& outStream, const QJsonObject& r, const Figures& f) {
    outStream << QStringLiteral("  start %1  idle %2 %  stream %3  lag %4 frames  "
                                "final %5/%6  VmHWM %7 MiB  sim pacing %8")
                     .arg(fmt(f.startRatio.empty() ? NAN : f.startRatio.back(), 3),
                          fmt(f.idlePct.empty() ? NAN : f.idlePct.back(), 3),
                          fmt(f.streamRatio.empty() ? NAN : f.streamRatio.back(), 3),
                          fmt(f.lagFrames.empty() ? NAN : f.lagFrames.back(), 2),
                          QString::number(r.value(QStringLiteral("finalRadio")).toInt()),
                          QString::number(r.value(QStringLiteral("finalExpected")).toInt()),
                          fmt(f.memMb.back(), 1),
                          fmt(f.probeSmall.empty() ? NAN : f.probeSmall.back(), 3))
              << Qt::endl;
}

/// The summary table of the medians.
QList<Row> summaryRows(const Figures& f) {
    const double mStart = median(f.startRatio), mIdle = median(f.idlePct),
                 mStream = median(f.streamRatio), mLag = median(f.lagFrames),
                 mMem = median(f.memMb), mSmall = median(f.probeSmall), mRead = median(f.probeRead);
    QList<Row> rows;
    rows << Row{QStringLiteral("Idle CPU, open session + main window (share of one core)"),
                fmt(mIdle, 3) + QStringLiteral(" %"),
                fmt(kIdleGoalPercent, 1) + QStringLiteral(" %"),
                fmt(mIdle / kIdleGoalPercent, 2),
                QStringLiteral("<= 1.00 (<= 0.5 %)"),
                verdict(mIdle <= kIdleGoalPercent)};
    rows << Row{QStringLiteral("Session start / wire time of its 8 exchanges"),
                fmt(mStart * startWireMs(), 1) + QStringLiteral(" ms"),
                fmt(startWireMs(), 1) + QStringLiteral(" ms"),
                fmt(mStart, 3),
                QStringLiteral("<= 1.10"),
                verdict(mStart <= kStartGoalRatio)};
    rows << Row{QStringLiteral("Live-set stream: acknowledged frames/s / wire limit"),
                fmt(mStream * liveSetLimitFps(), 1) + QStringLiteral(" /s"),
                fmt(liveSetLimitFps(), 1) + QStringLiteral(" /s"),
                fmt(mStream, 3),
                QStringLiteral(">= 0.90"),
                verdict(mStream >= kStreamGoalRatio)};
    rows << Row{QStringLiteral("Live-set stream: last change -> ACK of final value"),
                fmt(mLag * liveSetFrameMs(), 2) + QStringLiteral(" ms"),
                fmt(liveSetFrameMs(), 2) + QStringLiteral(" ms (1 frame)"),
                fmt(mLag, 2) + QStringLiteral(" frames"),
                QStringLiteral("<= 2 frames"),
                verdict(mLag <= kLagGoalFrames)};
    rows << Row{QStringLiteral("Live-set stream: radio's final value = last change"),
                QStringLiteral("%1 of %2 runs").arg(f.finalOk).arg(f.finalRuns),
                QStringLiteral("all runs"),
                QStringLiteral("-"),
                QStringLiteral("must"),
                verdict(f.finalRuns > 0 && f.finalOk == f.finalRuns)};
    struct Transfer {
        const char* what;
        int bytes;
        const std::vector<double>& ratios;
    };
    for (const Transfer& t :
         {Transfer{"EEPROM read, 64 blocks / wire time of its 65 exchanges",
                   eeprombench::readWireBytes(false), f.eepromRead},
          Transfer{"EEPROM write, 64 blocks / wire time of its 65 exchanges",
                   eeprombench::writeWireBytes(false), f.eepromWrite},
          Transfer{"EEPROM write command with backup / wire time of its 132 exchanges",
                   eeprombench::writeCommandWireBytes(false), f.eepromWriteBackup}}) {
        const double m = median(t.ratios);
        rows << Row{QLatin1String(t.what),
                    fmt(m * wireMs(t.bytes), 0) + QStringLiteral(" ms"),
                    fmt(wireMs(t.bytes), 0) + QStringLiteral(" ms"),
                    fmt(m, 3),
                    QStringLiteral("<= 1.05"),
                    verdict(!t.ratios.empty() && m <= kEepromGoalRatio)};
    }
    rows << Row{QStringLiteral("Peak memory (VmHWM), session open"),
                fmt(mMem, 1) + QStringLiteral(" MiB"),
                QStringLiteral("-"),
                QStringLiteral("-"),
                QStringLiteral("(reported)"),
                QStringLiteral("-")};
    rows << Row{QStringLiteral("Bench check: sim pacing, live set 5+1 bytes (raw read)"),
                fmt(mSmall * liveSetFrameMs(), 2) + QStringLiteral(" ms"),
                fmt(liveSetFrameMs(), 2) + QStringLiteral(" ms"),
                fmt(mSmall, 3),
                QStringLiteral("~1.00"),
                QStringLiteral("-")};
    rows << Row{QStringLiteral("Bench check: sim pacing, read 6+111 bytes (raw read)"),
                fmt(mRead * wireMs(117), 1) + QStringLiteral(" ms"),
                fmt(wireMs(117), 1) + QStringLiteral(" ms"),
                fmt(mRead, 3),
                QStringLiteral("~1.00"),
                QStringLiteral("-")};

    return rows;
}

/// The notes under the table.
QString summaryNotes(Figures& f, int runs, const QString& loadBefore, const QString& loadAfter) {
    const double mStream = median(f.streamRatio), mSmall = median(f.probeSmall);
    f.drivers.removeDuplicates();
    QString notes;
    QTextStream n(&notes);
    n << "Runs: " << runs << " (" << f.failedRuns << " with errors); medians over runs. "
      << "Session start: median of " << kStartsPerRun << " starts per run. "
      << "Live set driven through: " << f.drivers.join(QStringLiteral(", ")) << ".\n";
    n << "Idle wake-ups (context switches) per second, median: " << fmt(median(f.wakeups), 1)
      << ". Stream: changes made per second, median " << fmt(median(f.changesPerS), 0)
      << "; interval between acknowledgements median " << fmt(median(f.gapMs), 3) << " ms, mean "
      << fmt(median(f.gapMean), 3) << " ms (wire " << fmt(liveSetFrameMs(), 3) << " ms), of which "
      << "write -> reply complete at the port " << fmt(median(f.exchangeMean), 3)
      << " ms and reply -> acknowledged in the dispatcher " << fmt(median(f.deliveryMean), 3)
      << " ms (means); tool CPU during the stream " << fmt(median(f.streamCpu), 1)
      << " % of one core.\n";
    n << "Stream against the radio's measured pace (stream ratio x sim pacing ratio): "
      << fmt(mStream * mSmall, 3) << ".\n";
    n << "Load average before " << loadBefore << ", after " << loadAfter << " ("
      << QThread::idealThreadCount() << " cores).\n";

    return notes;
}

int runDriver(int runs, const QString& simProgram, const QString& markdownPath) {
    QTextStream outStream(stdout);
    QTextStream errStream(stderr);
    // The radio rewrites its state file after every frame: keep it in memory,
    // so a slow disk cannot stall the radio's pacing.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                          ? shm + QStringLiteral("/wirebench-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/wirebench-XXXXXX"));
    if (!dir.isValid()) {
        errStream << "wirebench: no temporary directory\n";
        return 2;
    }

    const QString loadBefore = loadAverage();
    Figures f;
    for (int run = 1; run <= runs; ++run) {
        outStream << "run " << run << "/" << runs << " ..." << Qt::endl;
        const std::optional<QJsonObject> r = runOnce(run, simProgram, dir, f, errStream);
        if (f.simFailed)
            return 2;
        if (!r)
            continue;
        collectRun(run, *r, f, errStream);
        printRunLine(outStream, *r, f);
    }
    const QString loadAfter = loadAverage();
    const QList<Row> rows = summaryRows(f);
    const QString notes = summaryNotes(f, runs, loadBefore, loadAfter);

    outStream << "\n" << renderTable(rows, false) << "\n" << notes;
    if (!markdownPath.isEmpty()) {
        QFile md(markdownPath);
        if (md.open(QIODevice::WriteOnly | QIODevice::Text)) {
            QTextStream m(&md);
            m << renderTable(rows, true) << "\n" << notes;
        } else {
            errStream << "wirebench: cannot write " << markdownPath << Qt::endl;
        }
    }
    return f.failedRuns == 0 ? 0 : 1;
}

} // namespace

/// The offscreen platform says this once per window; it is noise in the table.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

int main(int argc, char* argv[]) {
    qInstallMessageHandler(quietMessages);
    bool once = false;
    const auto app = benchsupport::makeApplication(argc, argv, &once);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures the tool against the 9600-baud wire limit, with zolta2-sim as the radio."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Number of runs (default 5)."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    parser.addOptions({runsOption});
    const benchsupport::CommonOptions common;
    common.addTo(parser);
    parser.process(*app);

    if (once) {
        if (!common.toolReady(parser, "wirebench"))
            return 2;
        return runTool(parser.value(common.device), parser.value(common.state));
    }
    bool ok = false;
    const int runs = parser.value(runsOption).toInt(&ok);
    if (!ok || runs < 1) {
        std::fprintf(stderr, "wirebench: --runs needs a number of 1 or more\n");
        return 2;
    }
    return runDriver(runs, parser.value(common.sim), parser.value(common.markdown));
}
