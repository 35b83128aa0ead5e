// What each alignment screen's opening, tab switch and Reset put on the wire,
// against the simulated radio program on a pseudo-terminal: everything a
// step queues coalesces by key first, so the radio gets exactly the queue as
// it stands when the step is over, and no frame that a later one of the same
// step replaced.
#include "link/frames.h"
#include "gui/screens/frmbpf.h"
#include "gui/screens/frmrssi.h"
#include "gui/screens/frmsql.h"
#include "gui/screens/frmtemp.h"
#include "gui/screens/frmtxpower.h"
#include "simradio.h"
#include "support/ptyradio.h"

#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace {

enum class Screen { BPF, RSSI, SQL, TXPower, Temp };
enum class Step { Open, Tab, Reset };

/// Image index and value pairs.
using Bytes = QList<QPair<int, int>>;

QStringList logLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList queued(const CommandQueue& queue) {
    QStringList out;
    for (int i = 0; i < queue.count(); ++i)
        out << queue.strCmdQueue()[i];
    return out;
}

std::unique_ptr<SoftpotScreen> open(Screen screen, TuningSession& session) {
    switch (screen) {
    case Screen::BPF:
        return std::make_unique<frmBPF>(session);
    case Screen::RSSI:
        return std::make_unique<frmRSSI>(session);
    case Screen::SQL:
        return std::make_unique<frmSQL>(session);
    case Screen::TXPower:
        return std::make_unique<frmTXPower>(session);
    case Screen::Temp:
        return std::make_unique<frmTemp>(session);
    }
    return nullptr;
}

QPushButton* resetButton(const QWidget& screen) {
    for (QPushButton* b : screen.findChildren<QPushButton*>())
        if (b->objectName().endsWith(QLatin1String("Reset")))
            return b;
    return nullptr;
}

/// The simulated radio's own EEPROM byte at `address`.
int simByte(int address) {
    return uint8_t(SimRadio::defaultImage(false).at(address));
}

} // namespace

Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(Step)

class TestE2eScreenFrames : public QObject {
    Q_OBJECT
private slots:
    void wireMatchesTheCoalescedQueue_data();
    void wireMatchesTheCoalescedQueue();
};

void TestE2eScreenFrames::wireMatchesTheCoalescedQueue_data() {
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<Step>("step");
    QTest::addColumn<Bytes>("radio"); // the radio's own EEPROM bytes, where not its usual ones
    QTest::addColumn<Bytes>("work");  // working bytes changed before the screen opens
    QTest::addColumn<QStringList>("leading"); // the first frames on the wire, exactly
    QTest::addColumn<QStringList>("never");   // frames that must not go out

    auto bpf = [](int i, int v) { return frames::softpot(frames::kOpFrontEnd, i, v); };
    auto rssi = [](int k, int v) { return frames::softpot(frames::kOpRssi, k, v); };
    auto tx = [](int number, int v) { return frames::softpot(frames::kOpTxPower, number, v); };

    QTest::newRow("front end filter: opening")
        << Screen::BPF << Step::Open << Bytes{} << Bytes{{40, 150}, {41, 210}, {42, 240}, {43, 255}}
        << QStringList{"91020096D7", bpf(1, 210), bpf(2, 240), bpf(3, 255)} << QStringList{};
    QTest::newRow("front end filter: Reset")
        << Screen::BPF << Step::Reset << Bytes{} << Bytes{{41, simByte(41) + 9}}
        << QStringList{bpf(1, simByte(41))} << QStringList{};

    QStringList rssiDefaults;
    for (int k = 0; k < 6; ++k)
        rssiDefaults << rssi(k, simByte(102 + k));
    QTest::newRow("RSSI: opening")
        << Screen::RSSI << Step::Open << Bytes{} << Bytes{} << rssiDefaults << QStringList{};
    QTest::newRow("RSSI: Reset") << Screen::RSSI << Step::Reset << Bytes{}
                                 << Bytes{{105, simByte(105) + 12}} << rssiDefaults
                                 << QStringList{};

    // Both basic levels share the keys 80 and 96: the narrow pair replaces
    // the wide one before anything leaves.
    // A radio whose basic levels are 0x58 (wide) and 0x68 (narrow), with
    // followers 0x60 and 0x70.
    const Bytes squelch{{118, 0x58}, {120, 0x60}, {133, 0x68}, {135, 0x70}};
    QTest::newRow("squelch: opening")
        << Screen::SQL << Step::Open << squelch << Bytes{}
        << QStringList{"93021B70E0", "93021968EA"}
        << QStringList{"93020A5809", frames::softpot(frames::kOpSquelch, 0x0C, 0x60)};
    QTest::newRow("squelch: Narrow tab") << Screen::SQL << Step::Tab << Bytes{} << Bytes{}
                                         << QStringList{"3D020400BD"} << QStringList{};
    QTest::newRow("squelch: Reset of both levels")
        << Screen::SQL << Step::Reset << squelch << Bytes{{118, 0x58 - 5}, {133, 0x68 + 7}}
        << QStringList{"93021B70E0", "93021968EA"} << QStringList{};

    // The alkaline high-power softpot of frequency 0 holds 230, above its
    // row's maximum of 200: only the value pulled into the limits goes out.
    QTest::newRow("TX power: opening with a value above its row's maximum")
        << Screen::TXPower << Step::Open << Bytes{} << Bytes{{44, 230}}
        << QStringList{tx(4, 200), tx(12, simByte(52))} << QStringList{"920204E682"};
    // Frequencies 0 to 2: within their rows' limits, so sent as the radio holds them.
    QStringList alkaline;
    for (int i = 0; i < 3; ++i)
        alkaline << tx(4 + i, simByte(44 + i)) << tx(12 + i, simByte(52 + i));
    QTest::newRow("TX power: Alkaline tab")
        << Screen::TXPower << Step::Tab << Bytes{} << Bytes{} << alkaline << QStringList{};
    QTest::newRow("TX power: Reset")
        << Screen::TXPower << Step::Reset << Bytes{} << Bytes{{49, simByte(49) - 6}}
        << QStringList{tx(5, simByte(49))} << QStringList{};

    QTest::newRow("temperature: opening") << Screen::Temp << Step::Open << Bytes{}
                                          << Bytes{{138, 99}} << QStringList{} << QStringList{};
}

void TestE2eScreenFrames::wireMatchesTheCoalescedQueue() {
    QFETCH(Screen, screen);
    QFETCH(Step, step);
    QFETCH(Bytes, radio);
    QFETCH(Bytes, work);
    QFETCH(QStringList, leading);
    QFETCH(QStringList, never);

    PtyRadio r;
    QByteArray image = SimRadio::defaultImage(false);
    for (const auto& [address, value] : radio)
        image[address] = char(value);
    SimRadio::storeTuningChecksum(image);
    const QString imagePath = r.dir.filePath(QStringLiteral("radio.bin"));
    QFile imageFile(imagePath);
    QVERIFY(imageFile.open(QIODevice::WriteOnly) && imageFile.write(image) == image.size());
    imageFile.close();
    const QString logPath = r.dir.filePath(QStringLiteral("frames.log"));
    QVERIFY(r.launch({QStringLiteral("--image"), imagePath, QStringLiteral("--state"), r.statePath,
                      QStringLiteral("--log"), logPath}));
    QVERIFY(r.startSession());
    QCOMPARE(r.tuningArea(), image.left(SimRadio::kTuningAreaSize));
    for (const auto& [index, value] : work)
        r.session.data().bytTuneWork[index] = uint8_t(value);

    qsizetype before = logLines(logPath).size();
    std::unique_ptr<SoftpotScreen> window = open(screen, r.session);
    QVERIFY(window);
    if (step != Step::Open) {
        QVERIFY(r.idle());
        QVERIFY(QTest::qWaitFor([&] { return !r.session.link().busy(); }));
        before = logLines(logPath).size();
        if (step == Step::Tab)
            window->findChild<QTabWidget*>(QStringLiteral("SSTab1"))->setCurrentIndex(1);
        else
            resetButton(*window)->click();
    }
    // The step is over and the event loop has not run: nothing has left yet.
    const QStringList expected = queued(r.session.queue());
    QVERIFY(r.idle());
    QVERIFY(QTest::qWaitFor([&] { return logLines(logPath).size() >= before + expected.size(); },
                            5000));
    QTest::qWait(50); // anything more would be a frame too many
    const QStringList wire = logLines(logPath).mid(before);
    QCOMPARE(wire, expected);
    QCOMPARE(wire.mid(0, leading.size()), leading);
    for (const QString& frame : never)
        QVERIFY2(!wire.contains(frame), qPrintable(frame));
}

QTEST_MAIN(TestE2eScreenFrames)
#include "tst_e2e_screenframes.moc"
