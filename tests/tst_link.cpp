#include "link/frames.h"
#include "link/linktrace.h"
#include "link/radiolink.h"
#include "support/fakedevice.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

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
    QVERIFY(link->funcSendCommand("2B00D5"));
    QCOMPARE(dev->written, QList<QByteArray>{bytes("2B00D5")});
}

void TestLink::nakFailsAtOnce() {
    LinkTiming t = fastTiming();
    t.waitWindowMs = 20000; // a wait for the window would hang the test
    link->setTiming(t);
    dev->reply = [](const QByteArray& f) { return f + QByteArray(1, '\x15'); };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link->funcSendCommand("2B00D5"));
    QVERIFY(clock.elapsed() < 10000);
}

void TestLink::splitEchoIsCollected() {
    dev->reply = [](const QByteArray&) { return QByteArray(); };
    dev->arrive(bytes("52"), 5);
    dev->arrive(bytes("0319"), 15);
    dev->arrive(bytes("000191"), 25);
    dev->arrive(bytes("06"), 35);
    QVERIFY(link->funcSendCommand("520319000191"));
}

void TestLink::staleBytesAreDropped() {
    dev->preload(bytes("0606FF"));
    QVERIFY(link->funcSendCommand("2B00D5"));
    dev->reply = [](const QByteArray& f) { return f + bytes("15"); };
    dev->preload(bytes("06"));
    QVERIFY(!link->funcSendCommand("2B00D5")); // the stale 06 is not taken for the ACK
}

void TestLink::restStaysForNextRead() {
    // Echo and acknowledgement arrive back to back; the echo read takes exactly its count.
    QVERIFY(link->funcSendRecv("2B00D5"));
    QString rest;
    QVERIFY(link->funcRecvData(rest, 1));
    QCOMPARE(rest, QStringLiteral("06"));
}

void TestLink::readAnswerKeepsLeadingZeros() {
    const QByteArray answer = bytes("52011900") + bytes("0A");
    QByteArray full = answer + QByteArray(1, char((256 - (0x52 + 0x01 + 0x19 + 0x0A) % 256) % 256));
    dev->reply = [full](const QByteArray& f) { return f + full; };
    QString text;
    QByteArray got;
    QVERIFY(link->funcReadData("520319000191", text, got, 6));
    QCOMPARE(got, full);
    QCOMPARE(text.mid(8, 2), QStringLiteral("0A"));
    QCOMPARE(text.size(), 12);
}

void TestLink::silenceFailsAfterWindow() {
    dev->mode = FakeDevice::Mode::Silent;
    QVERIFY(!link->funcSendCommand("2B00D5"));
    // The echo came late: it is dropped by the next send, not taken for its echo.
    dev->mode = FakeDevice::Mode::Normal;
    dev->preload(bytes("2B00D5"));
    QVERIFY(link->funcSendCommand("2D00D3"));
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
    QVERIFY(!link->funcSendData(frame));
    QVERIFY(!link->funcSendRecv(frame));
    QVERIFY(!link->funcSendCommand(frame));
    QString text;
    QByteArray answer;
    QVERIFY(!link->funcReadData(frame, text, answer, 6));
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
    QVERIFY(!link->funcSendData("2B00D5"));
    QVERIFY(!link->funcSendCommand("2B00D5"));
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
    QVERIFY(!none.funcSendCommand("2B00D5"));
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
    bool nestedOk = false;
    int writtenWhenNestedStarted = -1;
    QTimer::singleShot(10, [&] {
        writtenWhenNestedStarted = int(dev->written.size());
        nestedOk = link->funcSendCommand("4B00B5");
    });
    QString text;
    QByteArray answer;
    QVERIFY(link->funcReadData("520319000191", text, answer, 6));
    QCOMPARE(answer, versionAnswer);
    QTRY_VERIFY(nestedOk);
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
    QVERIFY(!link->funcSendCommand("2B00D5"));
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
    QString text;
    QByteArray answer;
    bool ok = true;
    switch (operation) {
    case 0:
        ok = link->funcSendRecv(frame);
        // The echo is read, not compared: garbage of the right length passes for one.
        if (dev->mode == FakeDevice::Mode::Garbage) {
            QVERIFY(ok);
            ok = link->funcRecvData(text, 200);
        }
        break;
    case 1:
        ok = link->funcSendCommand(frame);
        break;
    case 2:
        ok = link->funcReadData(frame, text, answer, 111);
        break;
    case 3:
        link->funcSendData(frame);
        ok = link->funcRecvData(text, 200);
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
    QVERIFY(link->funcSendCommand("2B00D5"));
    dev->mode = FakeDevice::Mode::Silent;
    QVERIFY(!link->funcSendCommand("2D00D3"));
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
    QVERIFY(!doomed->funcSendCommand("2B00D5"));
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
