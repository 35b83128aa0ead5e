#include "link/frames.h"
#include "gui/screens/frmtxpower.h"
#include "gui/screens/screens.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/mainwindowfixture.h"
#include "support/ptyradio.h"
#include "support/sessionfixture.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonObject>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

/// The TX power screen against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eTxPower : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void transmitTuneProgramClose();
    void sessionEndReleasesTheTransmitter_data();
    void sessionEndReleasesTheTransmitter();
};

void TestE2eTxPower::initTestCase() {
    MainWindowFixture::useTemporarySettings();
}

namespace {

QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// Index of the last frame with this opcode (two hex digits), -1 for none.
qsizetype lastWithOpcode(const QStringList& log, const QString& opcode) {
    for (qsizetype k = log.size() - 1; k >= 0; --k)
        if (log[k].startsWith(opcode))
            return k;
    return -1;
}

} // namespace

void TestE2eTxPower::transmitTuneProgramClose() {
    PtyRadio r;
    const QString logPath = r.dir.filePath(QStringLiteral("frames.log"));
    QVERIFY(r.launch({QStringLiteral("--state"), r.statePath, QStringLiteral("--log"), logPath,
                      QStringLiteral("--baud"), QStringLiteral("9600")}));
    QVERIFY(r.startSession());
    TuningSession& session = r.session;
    ScriptedPrompts& prompts = r.prompts;

    auto screen = std::make_unique<frmTXPower>(session);
    QVERIFY(r.idle());
    auto* lowFreq1 = screen->findChild<QPushButton*>(QStringLiteral("cmdNiLoFreq_1"));
    auto* ptt = screen->findChild<QPushButton*>(QStringLiteral("btnTXPTT"));
    auto* bar = screen->findChild<QScrollBar*>(QStringLiteral("scrNiLo_1"));
    QVERIFY(lowFreq1 && ptt && bar);

    // Key the transmitter at low power on the second test frequency (channel 03).
    lowFreq1->click();
    ptt->click();
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject s = r.state();
            return s.value(QStringLiteral("transmitting")).toBool() &&
                   s.value(QStringLiteral("channel")).toInt() == 3 &&
                   s.value(QStringLiteral("txPower")).toInt() == 1;
        },
        5000));

    // Tune it while it transmits: the low-power softpot of that frequency, number 13.
    QVERIFY(bar->isEnabled());
    QVERIFY(bar->maximum() > 70);
    bar->setValue(70);
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return r.state().value(QStringLiteral("softpots")).toObject().value("92:0D").toInt() ==
                   70;
        },
        5000));

    prompts.answers = {Prompts::Answer::Ok};
    screen->findChild<QPushButton*>(QStringLiteral("cmdTXProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000));
    QCOMPARE(prompts.texts(), (QStringList{"Commit new softpot values?", "Done"}));

    screen->close();
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject s = r.state();
            return !s.value(QStringLiteral("transmitting")).toBool() &&
                   s.value(QStringLiteral("channel")).toInt() == 4;
        },
        5000));
    const QJsonObject closed = r.state();
    QVERIFY(closed.value(QStringLiteral("tuningMode")).toBool()); // released before the exit
    QCOMPARE(closed.value(QStringLiteral("band")).toInt(), 1);

    // The EEPROM holds the sixteen working values and the checksum of what it holds.
    const QByteArray area =
        QByteArray::fromHex(closed.value(QStringLiteral("tuningArea")).toString().toLatin1());
    QCOMPARE(area.size(), SimRadio::kTuningAreaSize);
    const TuneData& d = session.data();
    QCOMPARE(uint8_t(area[0x39]), uint8_t(70)); // the NiMH/NiCd low-power softpot of frequency 1
    for (int a = 0x2C; a <= 0x3B; ++a)
        QCOMPARE(uint8_t(area[a]), d.bytTuneWork[a]);
    const uint16_t sum = SimRadio::tuningChecksum(area);
    QCOMPARE(uint8_t(area[0x92]), uint8_t(sum & 0xFF));
    QCOMPARE(uint8_t(area[0x93]), uint8_t(sum >> 8));
    QCOMPARE(TuneData::tuneSum(d.bytTuneDef), sum);

    QCoro::waitFor(session.subTuningExit());
    r.sim.stop();

    // The radio's own log: it transmitted on 03 at low power, and the last
    // request it got before leaving tuning mode was to receive on 04.
    const QStringList log = logLines(logPath);
    const qsizetype transmit = log.indexOf(QStringLiteral("3B0403010001BC"));
    const qsizetype receive = log.lastIndexOf(QStringLiteral("3D020401BC"));
    const qsizetype exit = log.lastIndexOf(QStringLiteral("2D00D3"));
    QVERIFY(transmit >= 0);
    QVERIFY(receive > transmit);
    QVERIFY(exit > receive);
    QVERIFY(lastWithOpcode(log, QStringLiteral("3B")) < receive);
}

void TestE2eTxPower::sessionEndReleasesTheTransmitter_data() {
    QTest::addColumn<bool>("quit"); // closing the main window, else "Tuning &Exit"
    QTest::addColumn<bool>("transmitWaiting");
    QTest::newRow("Tuning Exit, transmitting") << false << false;
    QTest::newRow("Tuning Exit, transmit request waiting") << false << true;
    QTest::newRow("main window closing, transmitting") << true << false;
    QTest::newRow("main window closing, transmit request waiting") << true << true;
}

void TestE2eTxPower::sessionEndReleasesTheTransmitter() {
    QFETCH(bool, quit);
    QFETCH(bool, transmitWaiting);
    QTemporaryDir dir;
    const QString statePath = dir.filePath(QStringLiteral("state.json"));
    const QString logPath = dir.filePath(QStringLiteral("frames.log"));
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    // A slow radio, so that a request queued now still waits behind the one on the wire.
    const QString path =
        sim.start({QStringLiteral("--state"), statePath, QStringLiteral("--log"), logPath,
                   QStringLiteral("--answer-delay"), QStringLiteral("80")});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));

    ScriptedPrompts prompts;
    auto main = std::make_unique<mfrmMain>(&prompts);
    registerAlignmentScreens(*main);
    main->overridePort(PortChoice::path(path));
    main->session().setTiming(SessionFixture::fastTiming());
    main->show();
    main->menuFileStart_Click();
    QVERIFY(QTest::qWaitFor([&] { return main->session().blnTuning(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return main->session().dispatcher().armed(); }));
    main->menuWinSub_Click(mfrmMain::TXPower);
    QPointer<QMdiSubWindow> window = main->screenWindow(mfrmMain::TXPower);
    QVERIFY(window);
    auto* screen = qobject_cast<frmTXPower*>(window->widget());
    QVERIFY(screen);

    // Transmitting at low power on the third test frequency (channel 02).
    screen->findChild<QPushButton*>(QStringLiteral("cmdAlLoFreq_2"))->click();
    screen->findChild<QPushButton*>(QStringLiteral("btnTXPTT"))->click();
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject s = SimProcess::readState(statePath);
            return s.value(QStringLiteral("transmitting")).toBool() &&
                   s.value(QStringLiteral("channel")).toInt() == 2;
        },
        10000));
    QVERIFY(QTest::qWaitFor([&] { return main->session().queue().isEmpty(); }, 10000));
    if (transmitWaiting) {
        // A live set goes on the wire; the transmit request for another channel waits behind it.
        screen->findChild<QScrollBar*>(QStringLiteral("scrNiLo_2"))->setValue(40);
        screen->findChild<QPushButton*>(QStringLiteral("cmdNiHiFreq_1"))->click();
        const CommandQueue& queue = main->session().queue();
        QVERIFY(queue.count() >= 1);
        QCOMPARE(queue.strCmdQueue()[queue.count() - 1], QStringLiteral("3B0403000001BD"));
    }

    if (quit) {
        // The close comes back once the radio has left tuning mode.
        main->close();
        QVERIFY(QTest::qWaitFor([&] { return !main->isVisible(); }, 10000));
    } else {
        main->menuFileExit_Click();
        QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }, 10000));
    }
    QVERIFY(QTest::qWaitFor([&] { return !main->session().busy(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return logLines(logPath).contains("2D00D3"); }, 10000));
    main.reset();
    sim.stop();

    const QStringList log = logLines(logPath);
    const qsizetype receive = log.lastIndexOf(QStringLiteral("3D020401BC"));
    const qsizetype exit = log.indexOf(QStringLiteral("2D00D3"));
    QVERIFY2(receive >= 0 && exit > receive, qPrintable(log.join(QLatin1Char(' '))));
    QVERIFY(lastWithOpcode(log, QStringLiteral("3B")) < receive);
    QVERIFY(!log.contains(QStringLiteral("3B0403000001BD"))); // the waiting request never went out
    QCOMPARE(log.size(), exit + 1);
}

QTEST_MAIN(TestE2eTxPower)
#include "tst_e2e_txpower.moc"
