#include "link/frames.h"
#include "support/sessionfixture.h"

#include <QCoro/QCoroTask>
#include <QtTest>

namespace {
const QStringList kStartFrames = {"2B00D5",     "520319000191", "F1000F",       "7102010587",
                                  "7102000588", "3D020401BC",   "520328006A19", "520300002883"};
const QString kCommError = "Radio Communication Error";
const QString kVersionError =
    "Radio not suitable for Tuning due to different Tuning Procedure Version";
} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void successfulStart();
    void failures_data();
    void failures();
    void portOpenFailureExplainsWhy();
    void startTwiceDoesNothing();
    void secondClickDuringStartDoesNothing();
    void radioType_data();
    void radioType();
    void blankSerial();
    void erasedFrequenciesStillStart();
    void exitDropsQueueAndLeavesTuningMode();
    void exitWhileWaitingForAck();
    void closeDuringSession();
    void closeDuringStart();
    void unpluggedRadio_data();
    void unpluggedRadio();
    void deviceGoneInsideWrite();
    void doneAfterCommit();
    void commitRefused_data();
    void commitRefused();
    void destroyedWhileSuspended_data();
    void destroyedWhileSuspended();
    void radioIdCheck();
    void idCheckWaitsForFrameInFlight();
};

void TestSession::successfulStart() {
    SessionFixture f;
    QSignalSpy started(f.session.get(), &TuningSession::sessionStarted);
    QVERIFY(f.start());
    QCOMPARE(f.frames(), kStartFrames);
    QCOMPARE(started.count(), 1);
    QVERIFY(f.session->blnTuning());
    QVERIFY(f.session->blnQueueRun());
    QVERIFY(f.radio->tuningMode());
    const TuneData& d = f.session->data();
    for (int i = 0; i <= 145; ++i) {
        QCOMPARE(d.bytTuneWork[i], f.radio->eepromByte(i));
        QCOMPARE(d.bytTuneDef[i], f.radio->eepromByte(i));
    }
    QCOMPARE(int(d.bytTuneWork[146]), 0); // the checksum word is never read
    QCOMPARE(d.strTestFreq[0], QStringLiteral("400.0000MHz"));
    QCOMPARE(d.strTestFreq[3], QStringLiteral("450.0000MHz"));
    QCOMPARE(d.bytTXLimit[0], f.radio->eepromByte(141));
    QCOMPARE(d.bytTXLimit[7], f.radio->eepromByte(144));
    QVERIFY(!d.blnSerialBlank);
    QVERIFY(f.prompts.asked.isEmpty());
}

void TestSession::failures_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("framesBeforeExit"); // start frames sent before the ending
    QTest::addColumn<bool>("exitSent");
    QTest::addColumn<int>("kind"); // the start's outcome
    const int refused = int(Outcome::Kind::Refused);
    const int link = int(Outcome::Kind::LinkFailure);
    QTest::newRow("no answer to 2B") << "silent" << kCommError << 1 << false << link;
    QTest::newRow("2B refused") << "nak2B" << kCommError << 1 << false << link;
    QTest::newRow("version bit 6 clear") << "version" << kVersionError << 2 << true << refused;
    // A line fault on the version read says nothing about the radio's version.
    QTest::newRow("version answer checksum") << "badChecksum" << kCommError << 2 << true << link;
    QTest::newRow("version read refused") << "nak52" << kCommError << 2 << true << link;
    QTest::newRow("version read fails") << "unplug1" << kCommError << 2 << true << link;
    QTest::newRow("radio type missing") << "nakF1" << kCommError << 3 << true << link;
    QTest::newRow("first 71 refused") << "nak71" << kCommError << 4 << true << link;
    QTest::newRow("channel refused") << "nak3D" << kCommError << 6 << true << link;
    QTest::newRow("tuning block read fails") << "unplug6" << kCommError << 7 << true << link;
    QTest::newRow("identity read fails") << "unplug7" << kCommError << 8 << true << link;
    QTest::newRow("tuning block answer checksum")
        << "badChecksumFrom6" << kCommError << 7 << true << link;
    QTest::newRow("identity answer checksum")
        << "badChecksumFrom7" << kCommError << 8 << true << link;
}

void TestSession::failures() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(int, framesBeforeExit);
    QFETCH(bool, exitSent);
    QFETCH(int, kind);
    SessionFixture f;
    SimFaults& faults = f.radio->faults();
    if (fault == "silent")
        faults.silent = true;
    else if (fault.startsWith("nak"))
        faults.nakOpcodes.insert(fault.mid(3).toInt(nullptr, 16));
    else if (fault == "version")
        f.radio->setEepromByte(0x19, 0x19);
    else if (fault.startsWith("badChecksum")) {
        faults.badAnswerChecksum = true;
        faults.faultsAfterFrames = fault.mid(15).toInt(); // "badChecksumFromN"
    } else if (fault.startsWith("unplug"))
        faults.unplugAfterFrames = fault.mid(6).toInt();
    QSignalSpy started(f.session.get(), &TuningSession::sessionStarted);

    const Outcome outcome = QCoro::waitFor(f.session->subTuningStart());
    QCOMPARE(int(outcome.kind), kind);
    QCOMPARE(outcome.reason, kind == int(Outcome::Kind::Refused) ? Outcome::Reason::TuningProcedure
                                                                 : Outcome::Reason::None);

    QStringList expected = kStartFrames.mid(0, framesBeforeExit);
    if (exitSent)
        expected << "2D00D3";
    QCOMPARE(f.frames(), expected);
    QCOMPARE(f.prompts.texts(), QStringList{message});
    const auto m = f.prompts.messages().first();
    QCOMPARE(m.icon, Prompts::Icon::Critical);
    QCOMPARE(m.title, QString());
    QCOMPARE(outcome.message.text, message); // what the technician was told
    if (message == kCommError)
        QVERIFY2(!m.details.isEmpty(), "no word of what failed");
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->blnQueueRun());
    QVERIFY(!f.session->link().isOpen());
    QCOMPARE(started.count(), 0);
    if (!fault.startsWith("unplug") && fault != "silent")
        QVERIFY(!f.radio->tuningMode());
    // A failed start leaves the tool ready for the next one.
    faults = SimFaults();
    f.radio->setEepromByte(0x19, 0x59);
    f.radio->clearLog();
    QVERIFY(f.start());
    QCOMPARE(f.frames(), kStartFrames);
}

void TestSession::portOpenFailureExplainsWhy() {
    SessionFixture f;
    f.failOpen = "Permission denied";
    QVERIFY(!QCoro::waitFor(f.session->subTuningStart()));
    QVERIFY(f.frames().isEmpty());
    QCOMPARE(f.prompts.texts(), QStringList{kCommError});
    QVERIFY(f.prompts.messages().first().details.contains("Permission denied"));
}

void TestSession::startTwiceDoesNothing() {
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->clearLog();
    QVERIFY(!QCoro::waitFor(f.session->subTuningStart()));
    QVERIFY(f.frames().isEmpty());
    QVERIFY(f.session->blnTuning());
}

void TestSession::secondClickDuringStartDoesNothing() {
    SessionFixture f;
    f.radio->faults().answerDelayMs = 20;
    bool second = true;
    QTimer::singleShot(30, [&] {
        QVERIFY(f.session->starting());
        QCoro::Task<Outcome> again = f.session->subTuningStart();
        second = !again.isReady() || bool(QCoro::waitFor(again));
    });
    QVERIFY(f.start());
    QVERIFY(!second);
    QCOMPARE(f.frames(), kStartFrames);
}

void TestSession::radioType_data() {
    QTest::addColumn<bool>("small");
    QTest::newRow("4096-byte EEPROM") << false;
    QTest::newRow("2048-byte EEPROM") << true;
}

void TestSession::radioType() {
    QFETCH(bool, small);
    SessionFixture f;
    f.radio->setEepromSmall(small);
    QVERIFY(f.start());
    QCOMPARE(f.session->data().blnEepromSmall, small);
}

void TestSession::blankSerial() {
    SessionFixture f;
    f.radio->setBlankSerial();
    QVERIFY(f.start());
    QVERIFY(f.session->data().blnSerialBlank);
}

void TestSession::erasedFrequenciesStillStart() {
    // An erased tuning area must not stop a session: restoring a backup needs one.
    SessionFixture f;
    for (int a = 0x5A; a <= 0x65; ++a)
        f.radio->setEepromByte(a, 0xFF);
    QVERIFY(f.start());
    const TuneData& d = f.session->data();
    QCOMPARE(d.strTestFreq[0], d.strTestFreq[3]);
    QCOMPARE(d.bytTXLimit[1], d.bytTXLimit[0]);
    QCOMPARE(d.bytTXLimit[6], d.bytTXLimit[4]);
}

void TestSession::exitDropsQueueAndLeavesTuningMode() {
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->clearLog();
    f.radio->faults().answerDelayMs = 30; // keep the first frame in flight
    QSignalSpy ending(f.session.get(), &TuningSession::sessionEnding);
    QSignalSpy ended(f.session.get(), &TuningSession::sessionEnded);
    f.session->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 1));
    QTRY_VERIFY(f.session->dispatcher().sending());
    f.session->funcQueueCommand(65, frames::softpot(frames::kOpFrontEnd, 1, 2));
    f.session->funcQueueCommand(66, frames::softpot(frames::kOpFrontEnd, 2, 3));
    QCoro::waitFor(f.session->subTuningExit());
    QVERIFY(f.session->queue().isEmpty());
    QCOMPARE(f.frames(), (QStringList{"910200016C", "2D00D3"}));
    QCOMPARE(ending.count(), 1);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->blnQueueRun());
    QVERIFY(!f.session->link().isOpen());
    QTest::qWait(100);
    QVERIFY(f.prompts.asked.isEmpty());
    QCoro::waitFor(f.session->subTuningExit()); // outside a session: nothing
    QCOMPARE(f.frames().size(), 2);
}

void TestSession::exitWhileWaitingForAck() {
    SessionFixture f;
    LinkTiming t = SessionFixture::fastTiming();
    t.waitWindowMs = 20000; // the exit must not wait for the window
    f.session->setTiming(t);
    QVERIFY(f.start());
    f.radio->faults().silent = true;
    f.session->funcQueueCommand(19, frames::monitor(true));
    QTRY_COMPARE(f.frames().size(), kStartFrames.size() + 1);
    QElapsedTimer clock;
    clock.start();
    f.radio->faults().silent = false; // the monitor frame stays unanswered
    QCoro::waitFor(f.session->subTuningExit());
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!f.frames().isEmpty());
    QCOMPARE(f.frames().constLast(), QStringLiteral("2D00D3"));
    QTest::qWait(50);
    QVERIFY(f.prompts.asked.isEmpty()); // no "Program Radio Error"
    QVERIFY(!f.session->blnTuning());
}

void TestSession::closeDuringSession() {
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->clearLog();
    f.radio->faults().answerDelayMs = 30;
    QSignalSpy stopped(f.session.get(), &TuningSession::stopped);
    f.session->funcQueueCommand(18, frames::channel(3, 1));
    QTRY_VERIFY(f.session->dispatcher().sending());
    f.session->funcQueueCommand(19, frames::monitor(true));
    f.session->closeForShutdown();
    QVERIFY(f.session->busy()); // the main window waits for stopped()
    QVERIFY(stopped.wait(5000));
    QCOMPARE(f.frames(), (QStringList{frames::channel(3, 1), "2D00D3"}));
    QCOMPARE(f.frames().count("2D00D3"), 1);
    QVERIFY(!f.session->link().isOpen());
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->busy());
    QTest::qWait(100);
    QCOMPARE(f.frames().size(), 2);
}

void TestSession::closeDuringStart() {
    SessionFixture f;
    f.radio->faults().answerDelayMs = 20;
    QTimer::singleShot(60, [&] { f.session->closeForShutdown(); });
    QVERIFY(!QCoro::waitFor(f.session->subTuningStart()));
    QVERIFY(f.prompts.asked.isEmpty()); // closing is not an error to report
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->link().isOpen());
    QVERIFY(!f.frames().isEmpty());
    QCOMPARE(f.frames().constLast(), QStringLiteral("2D00D3"));
}

void TestSession::unpluggedRadio_data() {
    QTest::addColumn<QList<Prompts::Answer>>("answers");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("attempts");
    QTest::newRow("cancel") << QList<Prompts::Answer>{Prompts::Answer::Cancel}
                            << QStringList{"Program Radio Error", "Interface Error!"} << 2;
    QTest::newRow("retry, still unplugged")
        << QList<Prompts::Answer>{Prompts::Answer::Retry}
        << QStringList{"Program Radio Error", "Interface Error!"} << 3;
}

void TestSession::unpluggedRadio() {
    QFETCH(QList<Prompts::Answer>, answers);
    QFETCH(QStringList, messages);
    QFETCH(int, attempts);
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->faults().unplugAfterFrames = kStartFrames.size();
    for (auto a : answers)
        f.prompts.answers.push_back(a);
    QSignalSpy ended(f.session.get(), &TuningSession::sessionEnded);
    f.session->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 9));
    f.session->funcQueueCommand(65, frames::softpot(frames::kOpFrontEnd, 1, 9));
    QTRY_COMPARE(ended.count(), 1);
    QCOMPARE(f.prompts.texts(), messages);
    const auto shown = f.prompts.messages();
    QCOMPARE(shown[0].icon, Prompts::Icon::Exclamation);
    QCOMPARE(shown[0].buttons, Prompts::Buttons::RetryCancel);
    QCOMPARE(shown[1].icon, Prompts::Icon::Critical);
    const QStringList sent = f.frames().mid(kStartFrames.size());
    QCOMPARE(sent.count(frames::softpot(frames::kOpFrontEnd, 0, 9)), attempts);
    QCOMPARE(sent.count(frames::softpot(frames::kOpFrontEnd, 1, 9)), 0);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.constLast(), QStringLiteral("2D00D3"));
    QVERIFY(f.session->exitUnconfirmed()); // unanswered: the radio may still be in tuning mode
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->link().isOpen());
}

void TestSession::deviceGoneInsideWrite() {
    // A serial port finds its adapter pulled while it writes a live set and
    // says so from inside the write: the session must not end (and free the
    // exchange being written) under the write's feet. It ends once the
    // write has returned, with one message.
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(f.device);
    f.device->setVanishInWrite(true);
    QSignalSpy ended(f.session.get(), &TuningSession::sessionEnded);
    f.session->funcQueueCommand(64, frames::softpot(frames::kOpFrontEnd, 0, 9));
    f.session->funcQueueCommand(65, frames::softpot(frames::kOpFrontEnd, 1, 9));
    QTRY_COMPARE(ended.count(), 1);
    QTest::qWait(100); // the dispatcher's retry pause: nothing more is told
    QCOMPARE(f.prompts.texts(), QStringList{"Radio Communication Error"});
    QVERIFY(!f.session->blnTuning());
    QVERIFY(!f.session->link().isOpen());
}

void TestSession::doneAfterCommit() {
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->clearLog();
    f.radio->faults().answerDelayMs = 20; // the block write stays on the wire a while
    TuneData& d = f.session->data();
    const QByteArray block = QByteArray::fromHex("96D2F0FF");
    for (int i = 0; i < 4; ++i)
        d.bytTuneWork[0x28 + i] = uint8_t(block[i]);
    QVERIFY(f.session->commitBlock(0x28, 0x2B));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(d.bytTuneDef[0x28 + i], uint8_t(block[i]));
    // The checksum of the new default image, in both images.
    const uint16_t sum = TuneData::tuneSum(d.bytTuneDef);
    QCOMPARE(int(d.bytTuneDef[146] | d.bytTuneDef[147] << 8), int(sum));
    QCOMPARE(int(d.bytTuneWork[146] | d.bytTuneWork[147] << 8), int(sum));
    QByteArray sumBytes;
    sumBytes.append(char(sum & 0xFF)).append(char(sum >> 8));
    const QString blockFrame = frames::writeEeprom(0x28, block);
    const QString sumFrame = frames::writeEeprom(0x92, sumBytes);
    // Both wait under their keys, the block first; on the event loop's next
    // turn the block write goes on the wire and the checksum waits.
    QCOMPARE(f.session->queue().count(), 2);
    QCOMPARE(int(f.session->queue().intCmdKey()[0]), queuekey::kBlockWrite);
    QCOMPARE(f.session->queue().strCmdQueue()[0], blockFrame);
    QTRY_VERIFY(f.session->dispatcher().sending());
    QCOMPARE(f.session->queue().count(), 1);
    QCOMPARE(int(f.session->queue().intCmdKey()[0]), queuekey::kChecksumWrite);
    QCOMPARE(f.session->queue().strCmdQueue()[0], sumFrame);
    QVERIFY(f.session->blnProgDone());
    QTRY_COMPARE(f.prompts.count("Done"), 1);
    QCOMPARE(f.prompts.messages().first().icon, Prompts::Icon::Information);
    QCOMPARE(f.frames(), (QStringList{blockFrame, sumFrame}));
    QCOMPARE(f.radio->eepromByte(0x29), uint8_t(0xD2));
    QCOMPARE(f.radio->eepromByte(0x92), uint8_t(sum & 0xFF));
    QCOMPARE(f.radio->eepromByte(0x93), uint8_t(sum >> 8));
    QVERIFY(!f.session->blnProgDone());
}

void TestSession::commitRefused_data() {
    QTest::addColumn<bool>("inSession");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("no session") << false << 0x28 << 0x2B;
    QTest::newRow("block reversed") << true << 0x2B << 0x28;
    QTest::newRow("block over the checksum") << true << 0x90 << 0x93;
    QTest::newRow("negative index") << true << -1 << 0x2B;
}

void TestSession::commitRefused() {
    QFETCH(bool, inSession);
    QFETCH(int, first);
    QFETCH(int, last);
    SessionFixture f;
    if (inSession)
        QVERIFY(f.start());
    f.radio->clearLog();
    TuneData& d = f.session->data();
    d.bytTuneWork[0x28] = 0x77;
    const TuneData before = d;
    QVERIFY(!f.session->commitBlock(first, last));
    QVERIFY(d.bytTuneDef == before.bytTuneDef);
    QVERIFY(d.bytTuneWork == before.bytTuneWork);
    QVERIFY(f.session->queue().isEmpty());
    QVERIFY(!f.session->blnProgDone());
    QTest::qWait(20);
    QVERIFY(f.frames().isEmpty());
}

void TestSession::destroyedWhileSuspended_data() {
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("framesFirst"); // frames the radio has when the session goes
    QTest::newRow("start, tuning mode request") << "start" << 1;
    QTest::newRow("start, block read") << "start" << 7;
    QTest::newRow("same-radio check") << "idcheck" << 10;
    QTest::newRow("exit") << "exit" << 10;
}

void TestSession::destroyedWhileSuspended() {
    // The owner goes away while a sequence waits for the radio: the sequence
    // ends quietly (the sanitizer build proves nothing resumes into freed memory).
    QFETCH(QString, sequence);
    QFETCH(int, framesFirst);
    SessionFixture f;
    LinkTiming t = SessionFixture::fastTiming();
    t.waitWindowMs = 5000; // the answer is late, not missing
    f.session->setTiming(t);
    if (sequence != "start") {
        QVERIFY(f.start());
        f.session->funcQueueCommand(19, frames::monitor(true));
        QTRY_VERIFY(!f.session->dispatcher().sending() && f.session->queue().isEmpty());
    }
    f.radio->faults().answerDelayMs = 300;
    QCoro::Task<> running = [](TuningSession* s, QString which) -> QCoro::Task<> {
        if (which == "start")
            co_await s->subTuningStart();
        else if (which == "idcheck")
            co_await s->funcRadioIdCheck();
        else
            co_await s->subTuningExit();
    }(f.session.get(), sequence);
    QTRY_COMPARE(f.frames().size(), framesFirst);
    QVERIFY(!running.isReady());
    f.session.reset();
    QVERIFY(running.isReady());
    QVERIFY(f.prompts.asked.isEmpty());
}

void TestSession::radioIdCheck() {
    SessionFixture f;
    QVERIFY(f.start());
    QVERIFY(QCoro::waitFor(f.session->funcRadioIdCheck()));
    f.radio->setEepromByte(0x0B, f.radio->eepromByte(0x0B) ^ 1); // another radio
    QVERIFY(!QCoro::waitFor(f.session->funcRadioIdCheck()));
    f.radio->setEepromByte(0x0B, f.radio->eepromByte(0x0B) ^ 1);
    f.radio->faults().silent = true;
    QVERIFY(!QCoro::waitFor(f.session->funcRadioIdCheck()));
}

void TestSession::idCheckWaitsForFrameInFlight() {
    SessionFixture f;
    QVERIFY(f.start());
    f.radio->clearLog();
    f.radio->faults().answerDelayMs = 20;
    f.session->funcQueueCommand(21, frames::writeEeprom(0x28, QByteArray::fromHex("01020304")));
    QTRY_VERIFY(f.session->link().busy()); // the write is on the wire
    QVERIFY(QCoro::waitFor(f.session->funcRadioIdCheck()));
    QTRY_VERIFY(!f.session->dispatcher().sending());
    QCOMPARE(f.frames(), (QStringList{frames::writeEeprom(0x28, QByteArray::fromHex("01020304")),
                                      "520300002883"}));
    QVERIFY(f.prompts.asked.isEmpty());
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
