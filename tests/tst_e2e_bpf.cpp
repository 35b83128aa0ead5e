#include "link/frames.h"
#include "link/serialdevice.h"
#include "screens/frmbpf.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

/// The front end filter screen against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eBpf : public QObject {
    Q_OBJECT
private slots:
    void dragAndProgramOverPty();
};

namespace {

QByteArray tuningArea(const QString& statePath) {
    const QJsonObject state = SimProcess::readState(statePath);
    return QByteArray::fromHex(state.value(QStringLiteral("tuningArea")).toString().toLatin1());
}

int liveFrontEnd(const QString& statePath, int number) {
    const QJsonObject softpots =
        SimProcess::readState(statePath).value(QStringLiteral("softpots")).toObject();
    return softpots.value(QStringLiteral("91:") + frames::hexByte(number)).toInt(-1);
}

} // namespace

void TestE2eBpf::dragAndProgramOverPty() {
    QTemporaryDir dir;
    const QString statePath = dir.filePath(QStringLiteral("state.json"));
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path = sim.start({QStringLiteral("--state"), statePath});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));

    ScriptedPrompts prompts;
    TuningSession session(&prompts);
    session.setDeviceFactory([path] { return new SerialDevice(path); });
    QVERIFY(QCoro::waitFor(session.subTuningStart()));
    QVERIFY(QTest::qWaitFor([&] { return session.dispatcher().armed(); }));
    auto idle = [&] {
        return QTest::qWaitFor(
            [&] { return session.queue().isEmpty() && !session.dispatcher().sending(); }, 10000);
    };

    auto screen = std::make_unique<frmBPF>(session);
    QVERIFY(idle());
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
    QVERIFY(idle());
    QVERIFY(QTest::qWaitFor([&] { return liveFrontEnd(statePath, 0) == last; }, 5000));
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
            const QByteArray area = tuningArea(statePath);
            return area.size() == SimRadio::kTuningAreaSize && uint8_t(area[0x93]) == sum >> 8 &&
                   uint8_t(area[0x92]) == (sum & 0xFF);
        },
        5000));
    const QByteArray area = tuningArea(statePath);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(uint8_t(area[0x28 + i]), values[i]);
    // The word the radio holds is the checksum of what it holds.
    QCOMPARE(SimRadio::tuningChecksum(area), sum);

    screen->close();
    QVERIFY(idle());
    QCoro::waitFor(session.subTuningExit());
    QCOMPARE(prompts.count(QStringLiteral("Done")), 1);
    sim.stop();
}

QTEST_MAIN(TestE2eBpf)
#include "tst_e2e_bpf.moc"
