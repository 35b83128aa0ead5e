#include "link/commandqueue.h"
#include "link/dispatcher.h"
#include "link/frames.h"
#include "link/radiolink.h"
#include "support/fakedevice.h"

#include <QtTest>

namespace {
using Op = QPair<int, QString>; // key, frame (key 0: probe)
using Slot = QPair<int, QString>;
} // namespace

class TestQueue : public QObject {
    Q_OBJECT
private slots:
    void queueing_data();
    void queueing();
    void probeLeavesQueueAlone();
    void fullQueueRefusesNewKey();
    void takeFirstShifts();
    void removeKey_data();
    void removeKey();
    void removeFromFullQueueMakesRoom();

    void init();
    void cleanup();
    void sendsInQueueOrderAfterStartDelay();
    void newerValueWhileOneIsInFlight();
    void batchCoalescesBeforeTheFirstLeaves_data();
    void batchCoalescesBeforeTheFirstLeaves();
    void retryAfterPause();
    void askRetry_data();
    void askRetry();
    void doneOnceAfterCommitDrains();
    void stopWhileWaitingForAck();
    void stopDuringRetryPause();
    void stopWhileQuestionOpen();
    void idleSendsNothing();

private:
    QList<Slot> contents(const CommandQueue& q) const;
    void startDispatcher();
    RadioLink* link = nullptr;
    FakeDevice* dev = nullptr;
    CommandQueue* queue = nullptr;
    Dispatcher* disp = nullptr;
    int asked = 0;
    int done = 0;
    int interfaceErrors = 0;
    std::deque<bool> retryAnswers;
};

QList<Slot> TestQueue::contents(const CommandQueue& q) const {
    QList<Slot> out;
    for (int i = 0; i < CommandQueue::kSlots; ++i)
        if (q.intCmdKey()[i] != 0)
            out.append({q.intCmdKey()[i], q.strCmdQueue()[i]});
    return out;
}

void TestQueue::queueing_data() {
    QTest::addColumn<QList<Op>>("ops");
    QTest::addColumn<QList<int>>("returned");
    QTest::addColumn<QList<Slot>>("expected");
    QTest::newRow("same key replaces in place")
        << QList<Op>{{32, "A"}, {33, "B"}, {32, "C"}} << QList<int>{0, 1, 0}
        << QList<Slot>{{32, "C"}, {33, "B"}};
    QTest::newRow("replaced channel still goes before monitor")
        << QList<Op>{{18, "ch3"}, {19, "mon"}, {18, "ch2"}} << QList<int>{0, 1, 0}
        << QList<Slot>{{18, "ch2"}, {19, "mon"}};
    QTest::newRow("probe on empty queue") << QList<Op>{{0, ""}} << QList<int>{0} << QList<Slot>{};
    QTest::newRow("probe counts waiting frames")
        << QList<Op>{{64, "a"}, {65, "b"}, {66, "c"}, {0, ""}} << QList<int>{0, 1, 2, 3}
        << QList<Slot>{{64, "a"}, {65, "b"}, {66, "c"}};
    QTest::newRow("commit pair keeps order")
        << QList<Op>{{21, "block"}, {22, "sum"}, {21, "block2"}} << QList<int>{0, 1, 0}
        << QList<Slot>{{21, "block2"}, {22, "sum"}};
}

void TestQueue::queueing() {
    QFETCH(QList<Op>, ops);
    QFETCH(QList<int>, returned);
    QFETCH(QList<Slot>, expected);
    CommandQueue q;
    QList<int> got;
    for (const auto& [key, frame] : ops)
        got.append(q.funcQueueCommand(key, frame));
    QCOMPARE(got, returned);
    QCOMPARE(contents(q), expected);
}

void TestQueue::probeLeavesQueueAlone() {
    CommandQueue q;
    QSignalSpy spy(&q, &CommandQueue::queued);
    q.funcQueueCommand(0, QString());
    q.funcQueueCommand(0, QStringLiteral("2B00D5")); // key 0 never stores a frame
    QCOMPARE(spy.count(), 0);
    QVERIFY(q.isEmpty());
}

void TestQueue::fullQueueRefusesNewKey() {
    CommandQueue q;
    for (int k = 1; k <= CommandQueue::kSlots; ++k)
        QCOMPARE(q.funcQueueCommand(100 + k, QString::number(k)), k - 1);
    const auto before = contents(q);
    QCOMPARE(q.funcQueueCommand(999, "new"), -1);
    QCOMPARE(contents(q), before);
    QCOMPARE(q.funcQueueCommand(0, QString()), CommandQueue::kSlots);
    // A key that is waiting can still be replaced.
    QCOMPARE(q.funcQueueCommand(105, "newer"), 4);
    QCOMPARE(q.strCmdQueue()[4], QStringLiteral("newer"));
}

void TestQueue::takeFirstShifts() {
    CommandQueue q;
    q.funcQueueCommand(18, "a");
    q.funcQueueCommand(19, "b");
    QCOMPARE(q.takeFirst(), QStringLiteral("a"));
    QCOMPARE(contents(q), (QList<Slot>{{19, "b"}}));
    QCOMPARE(q.takeFirst(), QStringLiteral("b"));
    QCOMPARE(q.takeFirst(), QString());
    QCOMPARE(q.intCmdKey()[CommandQueue::kSlots - 1], qint16(0));
}

void TestQueue::removeKey_data() {
    QTest::addColumn<QList<Op>>("ops");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QList<Slot>>("expected");
    QTest::newRow("middle closes the gap") << QList<Op>{{18, "rx"}, {17, "tx"}, {48, "live"}} << 17
                                           << true << QList<Slot>{{18, "rx"}, {48, "live"}};
    QTest::newRow("first") << QList<Op>{{17, "tx"}, {18, "rx"}} << 17 << true
                           << QList<Slot>{{18, "rx"}};
    QTest::newRow("last") << QList<Op>{{18, "rx"}, {17, "tx"}} << 17 << true
                          << QList<Slot>{{18, "rx"}};
    QTest::newRow("key not waiting")
        << QList<Op>{{18, "rx"}} << 17 << false << QList<Slot>{{18, "rx"}};
    QTest::newRow("empty queue") << QList<Op>{} << 17 << false << QList<Slot>{};
    QTest::newRow("key 0 marks empty slots")
        << QList<Op>{{18, "rx"}} << 0 << false << QList<Slot>{{18, "rx"}};
}

void TestQueue::removeKey() {
    QFETCH(QList<Op>, ops);
    QFETCH(int, key);
    QFETCH(bool, removed);
    QFETCH(QList<Slot>, expected);
    CommandQueue q;
    for (const auto& [k, frame] : ops)
        q.funcQueueCommand(k, frame);
    QCOMPARE(q.remove(key), removed);
    QCOMPARE(contents(q), expected);
    QCOMPARE(q.count(), int(expected.size()));
}

void TestQueue::removeFromFullQueueMakesRoom() {
    CommandQueue q;
    for (int k = 1; k <= CommandQueue::kSlots; ++k)
        q.funcQueueCommand(100 + k, QString::number(k));
    QVERIFY(q.remove(101));
    QCOMPARE(q.count(), CommandQueue::kSlots - 1);
    QCOMPARE(q.strCmdQueue()[0], QStringLiteral("2"));
    QCOMPARE(q.funcQueueCommand(999, "new"), CommandQueue::kSlots - 1);
    QCOMPARE(q.takeFirst(), QStringLiteral("2"));
}

void TestQueue::init() {
    link = new RadioLink;
    LinkTiming t;
    t.waitWindowMs = 250;
    t.retryPauseMs = 10;
    t.dispatcherStartMs = 20;
    link->setTiming(t);
    dev = new FakeDevice;
    link->setDevice(dev);
    QVERIFY(link->funcPortOpen());
    queue = new CommandQueue;
    disp = new Dispatcher(link, queue);
    asked = done = interfaceErrors = 0;
    retryAnswers.clear();
    disp->askRetry = [this] {
        ++asked;
        if (retryAnswers.empty())
            return false;
        const bool r = retryAnswers.front();
        retryAnswers.pop_front();
        return r;
    };
    disp->reportDone = [this] { ++done; };
    disp->interfaceError = [this] { ++interfaceErrors; };
}

void TestQueue::cleanup() {
    delete disp;
    delete queue;
    delete link;
}

void TestQueue::startDispatcher() {
    disp->start();
    QTRY_VERIFY(disp->armed());
}

void TestQueue::sendsInQueueOrderAfterStartDelay() {
    disp->start();
    queue->funcQueueCommand(18, frames::channel(3, 1));
    queue->funcQueueCommand(19, frames::monitor(true));
    QVERIFY(dev->written.isEmpty()); // armed, not yet running
    QTRY_COMPARE(dev->written.size(), 2);
    QCOMPARE(dev->written[0], *frames::toBytes(frames::channel(3, 1)));
    QCOMPARE(dev->written[1], *frames::toBytes(frames::monitor(true)));
    QTRY_VERIFY(!disp->sending());
    QVERIFY(queue->isEmpty());
}

void TestQueue::newerValueWhileOneIsInFlight() {
    startDispatcher();
    dev->reply = [this](const QByteArray& f) {
        dev->arrive(f + QByteArray(1, '\x06'), 15);
        return QByteArray();
    };
    queue->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 1));
    QTRY_VERIFY(disp->sending());
    for (int v = 2; v <= 50; ++v)
        queue->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, v));
    QTRY_VERIFY(!disp->sending() && queue->isEmpty());
    // The first value was on the wire; of the 49 that followed only the newest.
    QCOMPARE(dev->written.size(), 2);
    QCOMPARE(dev->written[0], *frames::toBytes(frames::softpot(frames::kOpFrontEnd, 0, 1)));
    QCOMPARE(dev->written[1], *frames::toBytes(frames::softpot(frames::kOpFrontEnd, 0, 50)));
}

void TestQueue::batchCoalescesBeforeTheFirstLeaves_data() {
    QTest::addColumn<QList<Op>>("ops");
    QTest::addColumn<QStringList>("wire");
    const QString wide0A = frames::softpot(frames::kOpSquelch, 0x0A, 0x58);
    const QString wide0C = frames::softpot(frames::kOpSquelch, 0x0C, 0x60);
    const QString narrow19 = frames::softpot(frames::kOpSquelch, 0x19, 0x68);
    const QString narrow1B = frames::softpot(frames::kOpSquelch, 0x1B, 0x70);
    QTest::newRow("shared keys: the later pair replaces the earlier")
        << QList<Op>{{80, wide0A}, {96, wide0C}, {96, narrow19}, {80, narrow1B}}
        << QStringList{narrow1B, narrow19};
    const QString above = frames::softpot(frames::kOpTxPower, 4, 230);
    const QString clamped = frames::softpot(frames::kOpTxPower, 4, 200);
    QTest::newRow("a value pulled into its limits replaces the one outside")
        << QList<Op>{{48, above}, {48, clamped}, {18, frames::channel(4, 1)}}
        << QStringList{clamped, frames::channel(4, 1)};
    QTest::newRow("replaced channel still goes before monitor")
        << QList<Op>{{18, frames::channel(3, 1)},
                     {19, frames::monitor(true)},
                     {18, frames::channel(2, 1)}}
        << QStringList{frames::channel(2, 1), frames::monitor(true)};
}

void TestQueue::batchCoalescesBeforeTheFirstLeaves() {
    // Frames queued in one step, with the dispatcher idle, coalesce by key
    // before any of them goes out: the wire gets the queue as it stands once
    // the step is over.
    QFETCH(QList<Op>, ops);
    QFETCH(QStringList, wire);
    startDispatcher();
    for (const auto& [key, frame] : ops)
        queue->funcQueueCommand(key, frame);
    QVERIFY(dev->written.isEmpty());
    QTRY_VERIFY(queue->isEmpty() && !disp->sending());
    QStringList got;
    for (const QByteArray& w : dev->written)
        got << frames::toText(w);
    QCOMPARE(got, wire);
}

void TestQueue::retryAfterPause() {
    startDispatcher();
    int calls = 0;
    dev->reply = [&](const QByteArray& f) {
        return f + QByteArray(1, ++calls == 1 ? '\x15' : '\x06');
    };
    queue->funcQueueCommand(21, "57062800"
                                "96D2F0FF24");
    queue->funcQueueCommand(22, frames::writeEeprom(0x92, QByteArray::fromHex("1234")));
    QTRY_COMPARE(dev->written.size(), 3);
    QCOMPARE(dev->written[0], dev->written[1]);
    QCOMPARE(asked, 0);
    QCOMPARE(interfaceErrors, 0);
}

void TestQueue::askRetry_data() {
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("thirdSucceeds");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("errors");
    QTest::newRow("cancel") << false << false << 2 << 1;
    QTest::newRow("retry, radio back") << true << true << 3 << 0;
    QTest::newRow("retry, still dead") << true << false << 3 << 1;
}

void TestQueue::askRetry() {
    QFETCH(bool, retry);
    QFETCH(bool, thirdSucceeds);
    QFETCH(int, attempts);
    QFETCH(int, errors);
    startDispatcher();
    int calls = 0;
    dev->reply = [&](const QByteArray& f) {
        ++calls;
        return f + QByteArray(1, calls >= 3 && thirdSucceeds ? '\x06' : '\x15');
    };
    retryAnswers = {retry};
    queue->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 7));
    queue->funcQueueCommand(65, frames::softpot(frames::kOpFrontEnd, 1, 8));
    QTRY_VERIFY(asked == 1 && (errors ? interfaceErrors == 1 : dev->written.size() == 4));
    QCOMPARE(asked, 1);
    QCOMPARE(interfaceErrors, errors);
    if (errors) {
        QCOMPARE(dev->written.size(), attempts);
        QVERIFY(queue->isEmpty()); // dropped, not sent
        QVERIFY(!disp->blnQueueRun());
    } else {
        QCOMPARE(dev->written.size(), attempts + 1); // then the second frame
        QVERIFY(disp->blnQueueRun());
    }
}

void TestQueue::doneOnceAfterCommitDrains() {
    startDispatcher();
    queue->funcQueueCommand(21, frames::writeEeprom(0x28, QByteArray::fromHex("96D2F0FF")));
    queue->funcQueueCommand(22, frames::writeEeprom(0x92, QByteArray::fromHex("1234")));
    disp->setProgDone(true);
    QTRY_COMPARE(done, 1);
    QCOMPARE(dev->written.size(), 2);
    QVERIFY(!disp->blnProgDone());
    queue->funcQueueCommand(18, frames::channel(4, 1));
    QTRY_COMPARE(dev->written.size(), 3);
    QTRY_VERIFY(!disp->sending());
    QCOMPARE(done, 1);
}

void TestQueue::stopWhileWaitingForAck() {
    startDispatcher();
    dev->mode = FakeDevice::Mode::Silent;
    queue->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 1));
    queue->funcQueueCommand(65, frames::softpot(frames::kOpFrontEnd, 1, 1));
    QTRY_COMPARE(dev->written.size(), 1);
    disp->stop();
    link->releaseWaits();
    QVERIFY(queue->isEmpty());
    QTest::qWait(150);
    QCOMPARE(asked, 0);
    QCOMPARE(interfaceErrors, 0);
    QCOMPARE(dev->written.size(), 1);
}

void TestQueue::stopDuringRetryPause() {
    LinkTiming t = link->timing();
    t.retryPauseMs = 100;
    link->setTiming(t);
    startDispatcher();
    dev->reply = [](const QByteArray& f) { return f + QByteArray(1, '\x15'); };
    queue->funcQueueCommand(19, frames::monitor(true));
    QTRY_VERIFY(dev->written.size() == 1 && !link->busy());
    disp->stop();
    QTest::qWait(200);
    QCOMPARE(dev->written.size(), 1);
    QCOMPARE(asked, 0);
}

void TestQueue::stopWhileQuestionOpen() {
    startDispatcher();
    dev->mode = FakeDevice::Mode::Silent;
    disp->askRetry = [this] {
        ++asked;
        disp->stop(); // the session ends while "Program Radio Error" is open
        return true;
    };
    queue->funcQueueCommand(19, frames::monitor(true));
    QTRY_COMPARE(asked, 1);
    QTest::qWait(100);
    QCOMPARE(dev->written.size(), 2); // no third attempt
    QCOMPARE(interfaceErrors, 0);
}

void TestQueue::idleSendsNothing() {
    startDispatcher();
    QTest::qWait(50);
    QVERIFY(dev->written.isEmpty());
    QVERIFY(!disp->sending());
}

QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
