#include "link/frames.h"
#include "gui/screens/frmrssi.h"
#include "gui/screens/frmsql.h"
#include "simradio.h"
#include "support/ptyradio.h"

#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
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
