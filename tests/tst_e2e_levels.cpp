#include "link/frames.h"
#include "link/serialdevice.h"
#include "screens/frmrssi.h"
#include "screens/frmsql.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

/// The squelch and RSSI screens against the simulated radio program, through
/// a pseudo-terminal and the real serial port code.
class TestE2eLevels : public QObject {
    Q_OBJECT
private slots:
    void squelchOverPty();
    void rssiOverPty();
};

namespace {

/// The simulated radio program with a session on its pseudo-terminal.
struct PtyRadio {
    QTemporaryDir dir;
    QString statePath = dir.filePath(QStringLiteral("state.json"));
    SimProcess sim{QStringLiteral(ZOLTA_SIM_EXE)};
    ScriptedPrompts prompts;
    TuningSession session{&prompts};

    ~PtyRadio() {
        QCoro::waitFor(session.subTuningExit());
        sim.stop();
    }
    bool start() {
        const QString path = sim.start({QStringLiteral("--state"), statePath});
        if (path.isEmpty()) {
            qWarning("%s", qPrintable(sim.errorText()));
            return false;
        }
        session.setDeviceFactory([path] { return new SerialDevice(path); });
        return QCoro::waitFor(session.subTuningStart()) &&
               QTest::qWaitFor([&] { return session.dispatcher().armed(); });
    }
    bool idle() {
        return QTest::qWaitFor(
            [&] { return session.queue().isEmpty() && !session.dispatcher().sending(); }, 10000);
    }
    QJsonObject state() const { return SimProcess::readState(statePath); }
    /// The live softpot values the radio holds for `opcode`, numbers from `first` on.
    QList<int> live(int opcode, int first, int count) const {
        const QJsonObject softpots = state().value(QStringLiteral("softpots")).toObject();
        QList<int> out;
        for (int n = first; n < first + count; ++n)
            out << softpots.value(frames::hexByte(opcode) + QLatin1Char(':') + frames::hexByte(n))
                       .toInt(-1);
        return out;
    }
    QByteArray tuningArea() const {
        return QByteArray::fromHex(
            state().value(QStringLiteral("tuningArea")).toString().toLatin1());
    }
    /// Program confirmed; true once the radio holds the new checksum word.
    bool program(QPushButton* prog) {
        prompts.answers = {Prompts::Answer::Ok};
        prog->click();
        if (!QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000))
            return false;
        const uint16_t sum = TuneData::tuneSum(session.data().bytTuneDef);
        return QTest::qWaitFor(
            [&] {
                const QByteArray area = tuningArea();
                return area.size() == SimRadio::kTuningAreaSize &&
                       uint8_t(area[0x92]) == (sum & 0xFF) && uint8_t(area[0x93]) == sum >> 8;
            },
            5000);
    }
};

QList<int> bytes(const QByteArray& area, int first, int count) {
    QList<int> out;
    for (int a = first; a < first + count; ++a)
        out << uint8_t(area.at(a));
    return out;
}

} // namespace

void TestE2eLevels::squelchOverPty() {
    PtyRadio r;
    QVERIFY(r.start());
    const QByteArray before = r.tuningArea();
    QCOMPARE(before.size(), SimRadio::kTuningAreaSize);
    const QList<int> wideDef = bytes(before, 0x6C, 15);
    const QList<int> narrowDef = bytes(before, 0x7B, 15);

    frmSQL screen(r.session);
    QVERIFY(r.idle());
    auto* wide = screen.findChild<QScrollBar*>(QStringLiteral("scrSQLWide_0"));
    auto* narrow = screen.findChild<QScrollBar*>(QStringLiteral("scrSQLNarrow_0"));
    auto* tabs = screen.findChild<QTabWidget*>(QStringLiteral("SSTab1"));
    QVERIFY(wide && narrow && tabs);

    // Ten clicks on the wide bar's right arrow: the shown value 10 higher, the byte 10 lower.
    for (int k = 0; k < 10; ++k)
        wide->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QVERIFY(r.idle());
    const int wideBasic = wideDef[10] - 10;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return r.live(frames::kOpSquelch, 0x0A, 3) ==
                   QList<int>{wideBasic, -1, wideDef[12] - 10};
        },
        5000));

    tabs->setCurrentIndex(1);
    narrow->setValue(narrowDef[10] + 15);
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return r.live(frames::kOpSquelch, 0x19, 3) ==
                   QList<int>{narrowDef[10] + 15, -1, std::min(narrowDef[12] + 15, 255)};
        },
        5000));
    QCOMPARE(r.state().value(QStringLiteral("band")).toInt(), 0);

    QVERIFY(r.program(screen.findChild<QPushButton*>(QStringLiteral("cmdSQLProg"))));
    const QByteArray area = r.tuningArea();
    for (int k = 0; k < 15; ++k) {
        QCOMPARE(int(uint8_t(area[0x6C + k])), std::clamp(wideDef[k] - 10, 0, 255));
        QCOMPARE(int(uint8_t(area[0x7B + k])), std::clamp(narrowDef[k] + 15, 0, 255));
    }
    QCOMPARE(area.mid(0x8A, 0x92 - 0x8A), before.mid(0x8A, 0x92 - 0x8A));
    QCOMPARE(SimRadio::tuningChecksum(area), TuneData::tuneSum(r.session.data().bytTuneDef));

    screen.close();
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor([&] { return r.state().value(QStringLiteral("band")).toInt() == 1; },
                            5000));
    QCOMPARE(r.state().value(QStringLiteral("channel")).toInt(), 4);
    QCOMPARE(r.prompts.count(QStringLiteral("Done")), 1);
}

void TestE2eLevels::rssiOverPty() {
    PtyRadio r;
    QVERIFY(r.start());
    const QList<int> def = bytes(r.tuningArea(), 0x66, 6);

    frmRSSI screen(r.session);
    QVERIFY(r.idle());
    // Opening sends the six working values: here the defaults.
    QVERIFY(QTest::qWaitFor([&] { return r.live(frames::kOpRssi, 0, 6) == def; }, 5000));

    auto* bar = screen.findChild<QScrollBar*>(QStringLiteral("scrRSSI_3"));
    QVERIFY(bar);
    const int delta = 240 - def[3];
    for (int v = def[3]; v <= 240; ++v) {
        bar->setValue(v);
        if (v % 16 == 0)
            QCoreApplication::processEvents();
    }
    QList<int> expected;
    for (int k = 0; k < 6; ++k)
        expected << std::clamp(def[k] + delta, 0, 255);
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor([&] { return r.live(frames::kOpRssi, 0, 6) == expected; }, 5000));

    screen.findChild<QPushButton*>(QStringLiteral("btnRSSIMon"))->click();
    QVERIFY(r.idle());
    QVERIFY(
        QTest::qWaitFor([&] { return r.state().value(QStringLiteral("monitor")).toBool(); }, 5000));

    QVERIFY(r.program(screen.findChild<QPushButton*>(QStringLiteral("cmdRSSIProg"))));
    const QByteArray area = r.tuningArea();
    QCOMPARE(bytes(area, 0x66, 6), expected);
    QCOMPARE(SimRadio::tuningChecksum(area), TuneData::tuneSum(r.session.data().bytTuneDef));

    screen.close();
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor([&] { return !r.state().value(QStringLiteral("monitor")).toBool(); },
                            5000));
}

QTEST_MAIN(TestE2eLevels)
#include "tst_e2e_levels.moc"
