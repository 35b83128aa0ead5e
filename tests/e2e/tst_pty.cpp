// The link and the tuning start over a real pseudo-terminal, through
// QSerialPort, against the zolta2-sim program.
#include "link/frames.h"
#include "link/linktrace.h"
#include "link/radiolink.h"
#include "link/serialdevice.h"
#include "core/tuningsession.h"
#include "simprocess.h"
#include "support/scriptedprompts.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

class TestPty : public QObject {
    Q_OBJECT
private slots:
    void commandAndEepromRead();
    void splitEchoAndStaleBytes();
    void traceShowsEachFrameBeforeItsEcho();
    void successfulStart();
    void missingPortFails();
    void transientReadErrors_data();
    void transientReadErrors();
    void hangUpIsFailure();
};

void TestPty::commandAndEepromRead() {
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start();
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    RadioLink link;
    link.setDevice(new SerialDevice(path));
    QVERIFY(link.funcPortOpen());
    QVERIFY(QCoro::waitFor(link.funcSendCommand(frames::enterTuning())));
    std::optional<QByteArray> answer =
        QCoro::waitFor(link.funcReadData(frames::readEeprom(0x28, 106), 111));
    QVERIFY(answer);
    QCOMPARE(answer->size(), 111);
    QVERIFY(frames::answerChecksumOk(*answer));
    answer = QCoro::waitFor(link.funcReadData(frames::radioType(), 4));
    QVERIFY(answer);
    QVERIFY(frames::answerChecksumOk(*answer));
    QVERIFY(QCoro::waitFor(link.funcSendCommand(frames::exitTuning())));
    QVERIFY(link.funcPortClose());
}

void TestPty::splitEchoAndStaleBytes() {
    // The echo comes in pieces, and bytes arrive late after every answer: the
    // next exchange must drop them instead of taking them for its echo.
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start({"--split-echo", "3:15", "--late", "0615"});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    RadioLink link;
    LinkTiming t;
    t.waitWindowMs = 500;
    link.setTiming(t);
    link.setDevice(new SerialDevice(path));
    QVERIFY(link.funcPortOpen());
    QVERIFY(QCoro::waitFor(link.funcSendCommand(frames::enterTuning())));
    QTest::qWait(100); // the late bytes are in the input buffer now
    QVERIFY(QCoro::waitFor(link.funcSendCommand(frames::channel(4, 1))));
    QTest::qWait(100);
    const std::optional<QByteArray> answer =
        QCoro::waitFor(link.funcReadData(frames::readEeprom(0x19, 1), 6));
    QVERIFY(answer);
    QVERIFY(frames::answerChecksumOk(*answer));
}

void TestPty::traceShowsEachFrameBeforeItsEcho() {
    // Through the real serial port code the radio's echo can be read before
    // the port reports the write done: the support trace must still show
    // every frame before the bytes that came back for it.
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start();
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    QTemporaryDir dir;
    const QString tracePath = dir.filePath("trace.txt");
    LinkTrace trace;
    QVERIFY(trace.open(tracePath));
    RadioLink link;
    link.setTrace(&trace);
    link.setDevice(new SerialDevice(path));
    QVERIFY(link.funcPortOpen());
    QStringList sent{frames::enterTuning()};
    for (int k = 0; k < 32; ++k)
        sent << frames::channel(4 - k % 4, k % 2);
    for (const QString& frame : sent)
        QVERIFY(QCoro::waitFor(link.funcSendCommand(frame)));
    QTest::qWait(50);
    link.funcPortClose();
    trace.close();
    QFile f(tracePath);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList wire;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QString entry = line.section(' ', 2);
        if (entry.startsWith("TX ") || entry.startsWith("RX "))
            wire << entry;
    }
    QStringList expected;
    for (const QString& frame : sent) {
        const QString spaced = QString::fromLatin1(frames::toBytes(frame)->toHex(' ').toUpper());
        expected << "TX " + spaced << "RX " + spaced << "RX 06";
    }
    QCOMPARE(wire, expected);
}

void TestPty::successfulStart() {
    QTemporaryDir dir;
    const QString log = dir.filePath("frames.log");
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start({"--log", log});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));
    ScriptedPrompts prompts;
    TuningSession session(&prompts);
    session.setDeviceFactory([path] { return new SerialDevice(path); });
    QVERIFY(QCoro::waitFor(session.subTuningStart()));
    QVERIFY(prompts.asked.isEmpty());
    QCOMPARE(session.data().strTestFreq[1], QStringLiteral("410.0000MHz"));
    QCoro::waitFor(session.subTuningExit());
    sim.stop();
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList sent = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(sent, (QStringList{"2B00D5", "520319000191", "F1000F", "7102010587", "7102000588",
                                "3D020401BC", "520328006A19", "520300002883", "2D00D3"}));
}

void TestPty::missingPortFails() {
    ScriptedPrompts prompts;
    TuningSession session(&prompts);
    session.setDeviceFactory([] { return new SerialDevice("/dev/does-not-exist-zolta"); });
    QVERIFY(!QCoro::waitFor(session.subTuningStart()));
    QCOMPARE(prompts.texts(), QStringList{"Radio Communication Error"});
    QVERIFY(!prompts.messages().first().details.isEmpty());
}

void TestPty::transientReadErrors_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("hungUp");
    QTest::addColumn<bool>("transient");
    QTest::newRow("would block, line there") << EAGAIN << false << true;
    QTest::newRow("interrupted, line there") << EINTR << false << true;
    QTest::newRow("would block, other end gone") << EAGAIN << true << false;
    QTest::newRow("interrupted, other end gone") << EINTR << true << false;
    QTest::newRow("I/O error, line there") << EIO << false << false;
}

void TestPty::transientReadErrors() {
    // A failed read is told by the system's wording of errno, which a read
    // that finds the other end gone can leave stale ("Resource temporarily
    // unavailable" from an earlier read): the line itself decides.
    QFETCH(int, error);
    QFETCH(bool, hungUp);
    QFETCH(bool, transient);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int line = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    if (hungUp)
        ::close(master);
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    QCOMPARE(SerialDevice::transientReadError(reason, line), transient);
    ::close(line);
    if (!hungUp)
        ::close(master);
}

void TestPty::hangUpIsFailure() {
    // The other end of the line goes away (an adapter pulled, the simulated
    // radio's terminal closed) while a frame is being written: the device
    // says so once and closes. Many times over, since what the port sees
    // depends on timing.
    for (int round = 0; round < 20; ++round) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString path = QString::fromLocal8Bit(::ptsname(master));
        SerialDevice device(path);
        QSignalSpy failed(&device, &LinkDevice::failed);
        QVERIFY2(device.open(), qPrintable(device.errorString()));
        QVERIFY(::write(master, "\x06\x06", 2) == 2);
        QVERIFY(QTest::qWaitFor([&] { return device.bytesAvailable() == 2; }, 2000));
        QVERIFY(device.write(QByteArray::fromHex("2B00D5")));
        ::close(master);
        QVERIFY2(QTest::qWaitFor([&] { return failed.count() > 0; }, 2000),
                 qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(failed.count(), 1);
        QVERIFY(!device.isOpen());
    }
}

QTEST_GUILESS_MAIN(TestPty)
#include "tst_pty.moc"
