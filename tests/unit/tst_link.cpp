#include "link/frames.h"
#include "link/linktrace.h"
#include "link/radiolink.h"
#include "support/fakedevice.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <chrono>
#include <utility>

namespace {
LinkTiming fastTiming() {
    LinkTiming t;
    t.waitWindowMs = 250;
    t.retryPauseMs = 5;
    t.dispatcherStartMs = 1;
    return t;
}
QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}
} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandWithAck();
    void nakFailsAtOnce();
    void splitEchoIsCollected();
    void staleBytesAreDropped();
    void restStaysForNextRead();
    void readAnswerKeepsLeadingZeros();
    void silenceFailsAfterWindow();
    void malformedFrameWritesNothing_data();
    void malformedFrameWritesNothing();
    void closedPortFails();
    void openFailure();
    void nestedExchangeWaitsItsTurn();
    void releaseEndsWaitsAtOnce();
    void hostilePort_data();
    void hostilePort();
    void asyncResultNeverInsideSubmit();
    void resultWithDialogDoesNotHoldUpOthers();
    void traceRecordsWireAndTimeouts();
    void deviceDeletedDuringWait();
    void realTimingFigures();
    void eachWaitHasItsOwnWindow_data();
    void eachWaitHasItsOwnWindow();
    void traceClaimsOnlyBytesTheDriverTook();
    void drainWaitsForTheDriver_data();
    void drainWaitsForTheDriver();
    void traceWritesEachFrameBeforeItsEcho();
    void releasedExchangeLeavesNoBytesBehind_data();
    void releasedExchangeLeavesNoBytesBehind();
    void windowsAreNeverCutShort_data();
    void windowsAreNeverCutShort();
    void waitWindowTestHook_data();
    void waitWindowTestHook();

private:
    RadioLink* link = nullptr;
    FakeDevice* dev = nullptr;
};

void TestLink::init() {
    link = new RadioLink;
    link->setTiming(fastTiming());
    dev = new FakeDevice;
    link->setDevice(dev);
    QVERIFY(link->funcPortOpen());
}

void TestLink::cleanup() {
    delete link;
    link = nullptr;
}

void TestLink::commandWithAck() {
    QVERIFY(QCoro::waitFor(link->funcSendCommand("2B00D5")));
    QCOMPARE(dev->written, QList<QByteArray>{bytes("2B00D5")});
}

void TestLink::nakFailsAtOnce() {
    LinkTiming t = fastTiming();
    t.waitWindowMs = 20000; // a wait for the window would hang the test
    link->setTiming(t);
    dev->reply = [](const QByteArray& f) { return f + QByteArray(1, '\x15'); };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2B00D5")));
    QVERIFY(clock.elapsed() < 10000);
}

void TestLink::splitEchoIsCollected() {
    dev->reply = [](const QByteArray&) { return QByteArray(); };
    dev->arrive(bytes("52"), 5);
    dev->arrive(bytes("0319"), 15);
    dev->arrive(bytes("000191"), 25);
    dev->arrive(bytes("06"), 35);
    QVERIFY(QCoro::waitFor(link->funcSendCommand("520319000191")));
}

void TestLink::staleBytesAreDropped() {
    dev->preload(bytes("0606FF"));
    QVERIFY(QCoro::waitFor(link->funcSendCommand("2B00D5")));
    dev->reply = [](const QByteArray& f) { return f + bytes("15"); };
    dev->preload(bytes("06"));
    QVERIFY(
        !QCoro::waitFor(link->funcSendCommand("2B00D5"))); // the stale 06 is not taken for the ACK
}

void TestLink::restStaysForNextRead() {
    // Echo and acknowledgement arrive back to back; the echo read takes exactly its count.
    QVERIFY(QCoro::waitFor(link->funcSendRecv("2B00D5")));
    const std::optional<QString> rest = QCoro::waitFor(link->funcRecvData(1));
    QVERIFY(rest);
    QCOMPARE(*rest, QStringLiteral("06"));
}

void TestLink::readAnswerKeepsLeadingZeros() {
    const QByteArray answer = bytes("52011900") + bytes("0A");
    QByteArray full = answer + QByteArray(1, char((256 - (0x52 + 0x01 + 0x19 + 0x0A) % 256) % 256));
    dev->reply = [full](const QByteArray& f) { return f + full; };
    const std::optional<QByteArray> got = QCoro::waitFor(link->funcReadData("520319000191", 6));
    QVERIFY(got);
    QCOMPARE(*got, full);
    // The text form keeps the leading zero of every byte; the answer stays
    // after the echo for the receive.
    QVERIFY(QCoro::waitFor(link->funcSendRecv("520319000191")));
    const std::optional<QString> text = QCoro::waitFor(link->funcRecvData(6));
    QVERIFY(text);
    QCOMPARE(text->mid(8, 2), QStringLiteral("0A"));
    QCOMPARE(text->size(), 12);
}

void TestLink::silenceFailsAfterWindow() {
    dev->mode = FakeDevice::Mode::Silent;
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2B00D5")));
    // The echo came late: it is dropped by the next send, not taken for its echo.
    dev->mode = FakeDevice::Mode::Normal;
    dev->preload(bytes("2B00D5"));
    QVERIFY(QCoro::waitFor(link->funcSendCommand("2D00D3")));
}

void TestLink::malformedFrameWritesNothing_data() {
    QTest::addColumn<QString>("frame");
    QTest::newRow("empty") << "";
    QTest::newRow("odd length") << "2B00D";
    QTest::newRow("not hex") << "2B00ZZ";
    QTest::newRow("spaces") << "2B 00 D5";
}

void TestLink::malformedFrameWritesNothing() {
    QFETCH(QString, frame);
    QVERIFY(!QCoro::waitFor(link->funcSendData(frame)));
    QVERIFY(!QCoro::waitFor(link->funcSendRecv(frame)));
    QVERIFY(!QCoro::waitFor(link->funcSendCommand(frame)));
    QVERIFY(!QCoro::waitFor(link->funcReadData(frame, 6)));
    bool asyncDone = false, asyncOk = true;
    link->submitCommand(frame, [&](bool ok, const QByteArray&) {
        asyncDone = true;
        asyncOk = ok;
    });
    QTRY_VERIFY(asyncDone);
    QVERIFY(!asyncOk);
    QVERIFY(dev->written.isEmpty());
}

void TestLink::closedPortFails() {
    QVERIFY(link->funcPortClose());
    QVERIFY(!QCoro::waitFor(link->funcSendData("2B00D5")));
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2B00D5")));
    QVERIFY(dev->written.isEmpty());
    QVERIFY(link->funcPortClose()); // closing twice is harmless
}

void TestLink::openFailure() {
    RadioLink other;
    auto* failing = new FakeDevice;
    failing->failOpen = true;
    other.setDevice(failing);
    QVERIFY(!other.funcPortOpen());
    RadioLink none;
    QVERIFY(!none.funcPortOpen());
    QVERIFY(!QCoro::waitFor(none.funcSendCommand("2B00D5")));
}

void TestLink::nestedExchangeWaitsItsTurn() {
    // The first exchange's answer is slow; while it waits, an event handler
    // starts a second one. The second frame must not reach the wire before the
    // first exchange has finished, and each gets its own answer.
    const QByteArray versionAnswer = bytes("520119005983");
    dev->reply = [&](const QByteArray& f) -> QByteArray {
        if (f == bytes("520319000191")) {
            dev->arrive(f, 1);
            dev->arrive(versionAnswer, 30);
            return {};
        }
        return f + bytes("06");
    };
    std::optional<QCoro::Task<bool>> nested;
    int writtenWhenNestedStarted = -1;
    QTimer::singleShot(10, [&] {
        writtenWhenNestedStarted = int(dev->written.size());
        nested.emplace(link->funcSendCommand("4B00B5"));
    });
    const std::optional<QByteArray> answer = QCoro::waitFor(link->funcReadData("520319000191", 6));
    QVERIFY(answer);
    QCOMPARE(*answer, versionAnswer);
    QVERIFY(nested);
    QVERIFY(QCoro::waitFor(*nested));
    QCOMPARE(writtenWhenNestedStarted, 1);
    QCOMPARE(dev->written, (QList<QByteArray>{bytes("520319000191"), bytes("4B00B5")}));
}

void TestLink::releaseEndsWaitsAtOnce() {
    LinkTiming t = fastTiming();
    t.waitWindowMs = 20000;
    link->setTiming(t);
    dev->mode = FakeDevice::Mode::Silent;
    bool queuedResult = true;
    link->submitCommand("4B00B5", [&](bool ok, const QByteArray&) { queuedResult = ok; });
    QTimer::singleShot(20, [&] { link->releaseWaits(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2B00D5")));
    QVERIFY(clock.elapsed() < 10000);
    QTRY_VERIFY(!queuedResult);
    QVERIFY(!link->busy());
}

void TestLink::hostilePort_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("operation");
    const QList<QPair<const char*, FakeDevice::Mode>> modes = {
        {"silent", FakeDevice::Mode::Silent},
        {"write error", FakeDevice::Mode::WriteError},
        {"garbage", FakeDevice::Mode::Garbage},
        {"short garbage", FakeDevice::Mode::ShortGarbage},
        {"vanishes mid-wait", FakeDevice::Mode::VanishOnWrite},
        {"vanishes inside write", FakeDevice::Mode::VanishInWrite},
    };
    const char* ops[] = {"send+echo", "command", "read", "receive", "async command"};
    for (const auto& [name, mode] : modes)
        for (int op = 0; op < 5; ++op)
            QTest::newRow(QStringLiteral("%1 / %2").arg(name, ops[op]).toLatin1())
                << int(mode) << op;
}

void TestLink::hostilePort() {
    QFETCH(int, mode);
    QFETCH(int, operation);
    dev->mode = FakeDevice::Mode(mode);
    const QString frame = frames::readEeprom(0x28, 106);
    bool ok = true;
    switch (operation) {
    case 0:
        ok = QCoro::waitFor(link->funcSendRecv(frame));
        // The echo is read, not compared: garbage of the right length passes for one.
        if (dev->mode == FakeDevice::Mode::Garbage) {
            QVERIFY(ok);
            ok = QCoro::waitFor(link->funcRecvData(200)).has_value();
        }
        break;
    case 1:
        ok = QCoro::waitFor(link->funcSendCommand(frame));
        break;
    case 2:
        ok = QCoro::waitFor(link->funcReadData(frame, 111)).has_value();
        break;
    case 3:
        QCoro::waitFor(link->funcSendData(frame));
        ok = QCoro::waitFor(link->funcRecvData(200)).has_value();
        break;
    case 4: {
        bool done = false;
        link->submitCommand(frame, [&](bool r, const QByteArray&) {
            done = true;
            ok = r;
        });
        QTRY_VERIFY(done);
        break;
    }
    }
    QVERIFY(!ok);
    // Nothing half-sent: every write was the whole frame.
    for (const QByteArray& w : dev->written)
        QCOMPARE(w, *frames::toBytes(frame));
    QVERIFY(!link->busy());
}

void TestLink::asyncResultNeverInsideSubmit() {
    bool done = false;
    link->funcPortClose();
    link->submitCommand("2B00D5", [&](bool, const QByteArray&) { done = true; });
    QVERIFY(!done); // a caller may still be setting up when it submits
    QTRY_VERIFY(done);
}

void TestLink::resultWithDialogDoesNotHoldUpOthers() {
    // The dispatcher answers a failure with a modal question; results that
    // became due at the same moment must still arrive while it is open.
    dev->mode = FakeDevice::Mode::Silent;
    bool secondDone = false;
    bool secondSeenInsideFirst = false;
    link->submitCommand("4B00B5", [&](bool, const QByteArray&) {
        secondSeenInsideFirst = QTest::qWaitFor([&] { return secondDone; }, 2000);
    });
    link->submitCommand("4D00B3", [&](bool, const QByteArray&) { secondDone = true; });
    link->releaseWaits();
    QTRY_VERIFY(secondDone);
    QVERIFY(secondSeenInsideFirst);
}

void TestLink::traceRecordsWireAndTimeouts() {
    QTemporaryDir dir;
    LinkTrace trace;
    QVERIFY(trace.open(dir.filePath("trace.txt")));
    link->setTrace(&trace);
    QVERIFY(QCoro::waitFor(link->funcSendCommand("2B00D5")));
    dev->mode = FakeDevice::Mode::Silent;
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2D00D3")));
    trace.close();
    QFile f(dir.filePath("trace.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(f.readAll());
    QVERIFY2(all.contains(" TX 2B 00 D5"), qPrintable(all));
    QVERIFY2(all.contains(" RX 2B 00 D5"), qPrintable(all));
    QVERIFY2(all.contains(" RX 06"), qPrintable(all));
    QVERIFY2(all.contains("TIMEOUT"), qPrintable(all));
    QVERIFY(QRegularExpression(R"(\d\d:\d\d:\d\d\.\d\d\d TX)").match(all).hasMatch());
}

void TestLink::deviceDeletedDuringWait() {
    // The whole link goes away while a procedure waits on the stack: the wait
    // must end with false instead of hanging or touching freed memory.
    dev->mode = FakeDevice::Mode::Silent;
    LinkTiming t = fastTiming();
    t.waitWindowMs = 20000;
    link->setTiming(t);
    RadioLink* doomed = link;
    QTimer::singleShot(10, [&] {
        delete doomed;
        link = nullptr;
    });
    QVERIFY(!QCoro::waitFor(doomed->funcSendCommand("2B00D5")));
}

void TestLink::realTimingFigures() {
    // The figures the radio is specified for; tests shorten them, the product must not.
    const LinkTiming t;
    QCOMPARE(t.waitWindowMs, 1000);
    QCOMPARE(t.dispatcherStartMs, 100);
    QCOMPARE(t.retryPauseMs, 200);
    const RadioLink fresh;
    QCOMPARE(fresh.timing().waitWindowMs, 1000);
    QCOMPARE(fresh.timing().dispatcherStartMs, 100);
    QCOMPARE(fresh.timing().retryPauseMs, 200);
}

void TestLink::eachWaitHasItsOwnWindow_data() {
    QTest::addColumn<bool>("read");
    QTest::newRow("echo, then acknowledgement") << false;
    QTest::newRow("echo, then answer") << true;
}

void TestLink::eachWaitHasItsOwnWindow() {
    // Echo and reply each come late within their own window: together they
    // take longer than one window, and the exchange still succeeds.
    QFETCH(bool, read);
    LinkTiming t = fastTiming();
    t.waitWindowMs = 300;
    link->setTiming(t);
    const QByteArray answer = bytes("520119005983");
    const QByteArray second = read ? answer : bytes("06");
    dev->reply = [&](const QByteArray& f) {
        dev->arrive(f, 220);
        dev->arrive(second, 440);
        return QByteArray();
    };
    if (read) {
        const std::optional<QByteArray> got = QCoro::waitFor(link->funcReadData("520319000191", 6));
        QVERIFY(got);
        QCOMPARE(*got, answer);
    } else {
        QVERIFY(QCoro::waitFor(link->funcSendCommand("2B00D5")));
    }
}

void TestLink::traceClaimsOnlyBytesTheDriverTook() {
    QTemporaryDir dir;
    LinkTrace trace;
    const QString path = dir.filePath("trace.txt");
    QVERIFY(trace.open(path));
    link->setTrace(&trace);
    auto traced = [&path] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    dev->holdWrites = true;
    QCoro::Task<bool> command = link->funcSendCommand("2B00D5");
    QCoreApplication::processEvents();
    QVERIFY2(!traced().contains(" TX "), qPrintable(traced()));
    dev->releaseWrites();
    QVERIFY(QCoro::waitFor(command));
    QVERIFY2(traced().contains(" TX 2B 00 D5"), qPrintable(traced()));

    // Bytes a closing port never handed over are marked as such.
    QCoro::Task<bool> lost = link->funcSendData("2D00D3");
    QVERIFY(QCoro::waitFor(lost));
    link->funcPortClose();
    QVERIFY2(!traced().contains(" TX 2D 00 D3"), qPrintable(traced()));
    QVERIFY2(traced().contains("NOT WRITTEN 2D 00 D3"), qPrintable(traced()));
}

void TestLink::drainWaitsForTheDriver_data() {
    QTest::addColumn<bool>("driverTakesThem");
    QTest::newRow("driver takes the bytes") << true;
    QTest::newRow("driver stuck: one window") << false;
}

void TestLink::drainWaitsForTheDriver() {
    QFETCH(bool, driverTakesThem);
    dev->holdWrites = true;
    QVERIFY(QCoro::waitFor(link->funcSendData("2D00D3")));
    QCOMPARE(dev->bytesToWrite(), 3);
    QCoro::Task<bool> drain = link->funcDrain();
    QCoreApplication::processEvents();
    QVERIFY(!drain.isReady());
    if (driverTakesThem)
        dev->releaseWrites();
    QCOMPARE(QCoro::waitFor(drain), driverTakesThem);
    QVERIFY(!link->busy());
    // Nothing pending: done at once.
    dev->releaseWrites();
    QVERIFY(QCoro::waitFor(link->funcDrain()));
}

void TestLink::traceWritesEachFrameBeforeItsEcho() {
    // A serial port tells that the driver took the bytes only at its next
    // write notification, which may come after the echo has been read: the
    // trace still shows each frame before anything read after it.
    QTemporaryDir dir;
    LinkTrace trace;
    const QString path = dir.filePath("trace.txt");
    QVERIFY(trace.open(path));
    link->setTrace(&trace);
    dev->lateWrittenSignal = true;
    const QStringList sent{"2B00D5", "4B00B5", "4D00B3"};
    for (const QString& frame : sent)
        QVERIFY(QCoro::waitFor(link->funcSendCommand(frame)));
    QTest::qWait(60); // the port's late word on every write is in
    trace.close();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList wire; // the TX and RX lines, in the order written
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QString entry = line.section(' ', 2);
        if (entry.startsWith("TX ") || entry.startsWith("RX "))
            wire << entry;
    }
    QStringList expected;
    for (const QString& frame : sent) {
        const QString spaced =
            QString::fromLatin1(QByteArray::fromHex(frame.toLatin1()).toHex(' ').toUpper());
        expected << "TX " + spaced << "RX " + spaced << "RX 06";
    }
    QCOMPARE(wire, expected);
}

void TestLink::releasedExchangeLeavesNoBytesBehind_data() {
    // The exchange released on the wire, what of its reply came before the
    // release and what comes after it: the radio answers the next frame
    // only once it has finished with that one.
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("answerLength"); // 0: a command with acknowledgement
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("rest of the echo and the acknowledgement late")
        << "4B00B5" << 0 << bytes("4B") << bytes("00B506");
    QTest::newRow("acknowledgement late") << "4B00B5" << 0 << bytes("4B00B5") << bytes("06");
    QByteArray answer = bytes("52280028") + QByteArray(40, '\x20');
    answer.append(char(0));
    QTest::newRow("answer of a read late")
        << "520300002883" << 45 << bytes("520300002883") << answer;
    QTest::newRow("nothing more: the radio fell silent")
        << "4B00B5" << 0 << bytes("4B00") << QByteArray();
}

void TestLink::releasedExchangeLeavesNoBytesBehind() {
    QFETCH(QString, frame);
    QFETCH(int, answerLength);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    bool first = true;
    dev->reply = [&](const QByteArray& f) {
        if (std::exchange(first, false)) {
            dev->arrive(before, 0);
            dev->arrive(after, 60);
        } else {
            dev->arrive(f + bytes("06"), 50);
        }
        return QByteArray();
    };
    bool released = false;
    auto done = [&](bool ok, const QByteArray&) { released = !ok; };
    if (answerLength > 0)
        link->submitRead(frame, answerLength, done);
    else
        link->submitCommand(frame, done);
    QTest::qWait(20);
    link->releaseWaits();
    // The exit frame follows at once, as the session's end sends it.
    QVERIFY(QCoro::waitFor(link->funcSendCommand("2D00D3")));
    QVERIFY(released);
    QCOMPARE(dev->written, (QList<QByteArray>{*frames::toBytes(frame), bytes("2D00D3")}));
    QTest::qWait(100);
    QVERIFY(!link->busy());
    QCOMPARE(dev->bytesAvailable(), 0);
}

void TestLink::windowsAreNeverCutShort_data() {
    // Where in the system clock's second the window starts: a coarse timer
    // moves its end to a round fraction of a second up to 5 % early (from
    // .540 to .500, from .040 to .000).
    QTest::addColumn<int>("phaseMs");
    QTest::newRow("starting at .540 s") << 540;
    QTest::newRow("starting at .040 s") << 40;
}

void TestLink::windowsAreNeverCutShort() {
    QFETCH(int, phaseMs);
    LinkTiming t; // the real figures
    link->setTiming(t);
    dev->mode = FakeDevice::Mode::Silent;
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    const int wait = int((phaseMs - sinceEpoch.count() % 1000 + 1000) % 1000);
    QThread::msleep(wait);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!QCoro::waitFor(link->funcSendCommand("2B00D5")));
    const qint64 ms = clock.elapsed();
    // Never before the full window; late only by the event loop's own delay.
    QVERIFY2(ms >= t.waitWindowMs && ms < t.waitWindowMs + 400, qPrintable(QString::number(ms)));
    for (const QTimer* timer : link->findChildren<QTimer*>())
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
}

void TestLink::waitWindowTestHook_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("window");
    QTest::newRow("not set") << QByteArray() << 1000;
    QTest::newRow("shortened") << QByteArray("250") << 250;
    QTest::newRow("zero: ignored") << QByteArray("0") << 1000;
    QTest::newRow("negative: ignored") << QByteArray("-20") << 1000;
    QTest::newRow("not a number: ignored") << QByteArray("fast") << 1000;
}

void TestLink::waitWindowTestHook() {
    // ZOLTA2_WAIT_WINDOW_MS shortens the wait window of every link the
    // programs make, so that their tests need not wait out a silent radio.
    QFETCH(QByteArray, value);
    QFETCH(int, window);
    if (value.isNull())
        qunsetenv("ZOLTA2_WAIT_WINDOW_MS");
    else
        qputenv("ZOLTA2_WAIT_WINDOW_MS", value);
    const RadioLink fresh;
    qunsetenv("ZOLTA2_WAIT_WINDOW_MS");
    QCOMPARE(fresh.timing().waitWindowMs, window);
    QCOMPARE(fresh.timing().retryPauseMs, LinkTiming().retryPauseMs);
    QCOMPARE(fresh.timing().dispatcherStartMs, LinkTiming().dispatcherStartMs);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
