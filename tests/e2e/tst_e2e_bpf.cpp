#include "link/frames.h"
#include "gui/screens/frmbpf.h"
#include "simradio.h"
#include "support/ptyradio.h"

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

/// The front end filter screen against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eBpf : public QObject {
    Q_OBJECT
private slots:
    void dragAndProgramOverPty();
};

void TestE2eBpf::dragAndProgramOverPty() {
    PtyRadio r;
    QVERIFY(r.start());
    TuningSession& session = r.session;
    ScriptedPrompts& prompts = r.prompts;

    auto screen = std::make_unique<frmBPF>(session);
    QVERIFY(r.idle());
    QScrollBar* bar = screen->findChild<QScrollBar*>(QStringLiteral("scrBPF_0"));
    QVERIFY(bar);
    // A drag: many positions, with the event loop running now and then as it
    // does between mouse moves, so some values go out while others wait.
    int last = 0;
    for (int k = 0; k < 300; ++k) {
        last = (k * 7 + 3) % 256;
        bar->setValue(last);
        if (k % 25 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(r.idle());
    QVERIFY(
        QTest::qWaitFor([&] { return r.live(frames::kOpFrontEnd, 0, 1).value(0) == last; }, 5000));
    QCOMPARE(int(session.data().bytTuneWork[40]), last);

    // Program the four working values.
    const QList<uint8_t> values{uint8_t(last), 0xD2, 0xF0, 0xFF};
    for (int i = 1; i < 4; ++i)
        session.data().bytTuneWork[40 + i] = values[i];
    prompts.answers = {Prompts::Answer::Ok};
    screen->findChild<QPushButton*>(QStringLiteral("cmdBPFProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000));
    QCOMPARE(prompts.texts(), (QStringList{"Commit new softpot values?", "Done"}));

    const uint16_t sum = TuneData::tuneSum(session.data().bytTuneDef);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray area = r.tuningArea();
            return area.size() == SimRadio::kTuningAreaSize && uint8_t(area[0x93]) == sum >> 8 &&
                   uint8_t(area[0x92]) == (sum & 0xFF);
        },
        5000));
    const QByteArray area = r.tuningArea();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(uint8_t(area[0x28 + i]), values[i]);
    // The word the radio holds is the checksum of what it holds.
    QCOMPARE(SimRadio::tuningChecksum(area), sum);

    screen->close();
    QVERIFY(r.idle());
    QCoro::waitFor(session.subTuningExit());
    QCOMPARE(prompts.count(QStringLiteral("Done")), 1);
    r.sim.stop();
}

QTEST_MAIN(TestE2eBpf)
#include "tst_e2e_bpf.moc"
