#include "link/frames.h"
#include "gui/screens/frmtxpower.h"
#include "gui/mainwindow.h"
#include "support/mainwindowfixture.h"
#include "support/screenfixture.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

using Set = frmTXPower::Set;
/// Bytes 44..59 of an image, in image order: alkaline high, NiMH/NiCd high,
/// alkaline low, NiMH/NiCd low, four frequencies each.
using Block = std::array<int, 16>;

namespace {

const char* const kSetName[4] = {"AlHi", "AlLo", "NiHi", "NiLo"};

// All inside the limits below.
constexpr Block kWork{150, 151, 152, 153, 160, 161, 162, 163, 50, 51, 52, 53, 60, 61, 62, 63};
constexpr Block kDef{140, 141, 142, 143, 170, 171, 172, 173, 40, 41, 42, 43, 70, 71, 72, 73};
// High power: Min = entry f + 4, Max = entry f; low power: 0..entry f + 4.
constexpr std::array<uint8_t, 9> kLimits{200, 196, 188, 180, 120, 116, 108, 100, 0};

int blockIndex(Set set, int i) {
    return frmTXPower::imageIndex(set, i) - frmTXPower::kFirstIndex;
}

QString live(int number, int value) {
    return frames::softpot(frames::kOpTxPower, number, value);
}

/// Live set of softpot `set` at frequency i with `value`, under its key.
QueuedFrame liveSet(Set set, int i, int value) {
    const bool high = set == Set::AlHi || set == Set::NiHi;
    const int number = (high ? 4 : 12) + i;
    const int key = (set == Set::AlHi   ? 48
                     : set == Set::AlLo ? 52
                     : set == Set::NiHi ? 32
                                        : 36) +
                    i;
    return {key, live(number, value)};
}

const QueuedFrame kReceive04{18, QStringLiteral("3D020401BC")};

/// A session on the in-process radio with the TX power screen.
struct TxFixture : ScreenFixture<frmTXPower> {
    TxFixture() : ScreenFixture(frames::monitor(false)) {}

    /// Starts the session and puts `work` and `def` into bytes 44..59.
    [[nodiscard]] bool start(const Block& work = kWork, const Block& def = kDef) {
        if (!ScreenFixture::start())
            return false;
        for (int k = 0; k < 16; ++k) {
            data().bytTuneWork[frmTXPower::kFirstIndex + k] = uint8_t(work[k]);
            data().bytTuneDef[frmTXPower::kFirstIndex + k] = uint8_t(def[k]);
        }
        data().bytTXLimit = kLimits;
        return true;
    }
    QString name(const char* prefix, Set set, const char* suffix, int i) const {
        return QStringLiteral("%1%2%3_%4")
            .arg(QLatin1String(prefix), QLatin1String(kSetName[set]), QLatin1String(suffix))
            .arg(i);
    }
    QLineEdit* box(Set set, int i) const { return w<QLineEdit>(name("txt", set, "Work", i)); }
    QScrollBar* bar(Set set, int i) const { return w<QScrollBar>(name("scr", set, "", i)); }
    QLabel* def(Set set, int i) const { return w<QLabel>(name("lbl", set, "Def", i)); }
    QPushButton* freq(Set set, int i) const { return w<QPushButton>(name("cmd", set, "Freq", i)); }
    QPushButton* button(const char* objectName) const {
        return w<QPushButton>(QLatin1String(objectName));
    }
    /// The controls of every row exist.
    bool complete() const {
        for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo})
            for (int i = 0; i < 4; ++i)
                if (!box(set, i) || !bar(set, i) || !def(set, i) || !freq(set, i))
                    return false;
        return button("btnTXPTT") && button("cmdTXProg") && button("cmdTXReset") &&
               button("cmdTXCancel") && screen->SSTab1();
    }
    /// Only the rows of (frequency, power) are editable and their buttons bold, on both tabs.
    bool onlyEditable(int frequency, int power) const {
        for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo}) {
            const int setPower = set == Set::AlLo || set == Set::NiLo ? 1 : 0;
            for (int i = 0; i < 4; ++i) {
                const bool selected = i == frequency && setPower == power;
                if (box(set, i)->isEnabled() != selected || bar(set, i)->isEnabled() != selected ||
                    freq(set, i)->font().bold() != selected) {
                    qWarning("row %s %d: editable %d, bold %d", kSetName[set], i,
                             box(set, i)->isEnabled(), freq(set, i)->font().bold());
                    return false;
                }
            }
        }
        return true;
    }
};

} // namespace

class TestFrmTxPower : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openingQueuesLiveSetsThenReceive();
    void openingPullsValuesIntoLimits_data();
    void openingPullsValuesIntoLimits();
    void limitsTheWrongWayRound();
    void openingShowsImagesAndSelection();
    void layoutReadable();
    void frequencyButtons_data();
    void frequencyButtons();
    void pttAndPowerReplaceUnderOneKey();
    void pttReachesTheRadio();
    void barMoves_data();
    void barMoves();
    void tabSwitchPreviewsBatteryType();
    void typedValues_data();
    void typedValues();
    void enterRearms();
    void reset_data();
    void reset();
    void programCancelled();
    void programMismatched();
    void programConfirmed();
    void closing_data();
    void closing();
    void mainWindowOpensTheScreen();
    void sessionEndSendsOnlyWhatSafetyNeeds_data();
    void sessionEndSendsOnlyWhatSafetyNeeds();
};

void TestFrmTxPower::initTestCase() {
    MainWindowFixture::useTemporarySettings();
}

void TestFrmTxPower::openingQueuesLiveSetsThenReceive() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QList<QueuedFrame> expected;
    for (int i = 0; i < 4; ++i)
        for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo})
            expected << liveSet(set, i, kWork[blockIndex(set, i)]);
    expected << kReceive04;
    QCOMPARE(t.queued(), expected);
    // The radio previews the tab in view: NiMH/NiCd values win on the shared numbers.
    QVERIFY(t.idle());
    QCOMPARE(t.f.radio->liveSoftpot(frames::kOpTxPower, 4), 160);
    QCOMPARE(t.f.radio->liveSoftpot(frames::kOpTxPower, 15), 63);
    QCOMPARE(t.f.radio->channel(), 4);
    QVERIFY(!t.f.radio->transmitting());
}

void TestFrmTxPower::openingPullsValuesIntoLimits_data() {
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("expected");
    QTest::newRow("high above Max") << int(Set::NiHi) << 0 << 250 << 200;
    QTest::newRow("high below Min") << int(Set::AlHi) << 3 << 20 << 100;
    QTest::newRow("high zero below Min") << int(Set::AlHi) << 1 << 0 << 116;
    QTest::newRow("low above Max") << int(Set::NiLo) << 2 << 200 << 108;
    QTest::newRow("at Max stays") << int(Set::AlLo) << 3 << 100 << 100;
    QTest::newRow("low zero stays, nothing sent") << int(Set::AlLo) << 0 << 0 << -1;
}

void TestFrmTxPower::openingPullsValuesIntoLimits() {
    QFETCH(int, set);
    QFETCH(int, frequency);
    QFETCH(int, work);
    QFETCH(int, expected);
    const Set s = Set(set);
    Block values = kWork;
    values[blockIndex(s, frequency)] = work;
    TxFixture t;
    QVERIFY(t.start(values));
    QVERIFY(t.open());
    QVERIFY(t.complete());
    const int shown = expected < 0 ? 0 : expected;
    // Box, bar, working image and radio agree on the value inside the limits.
    QCOMPARE(t.bar(s, frequency)->value(), shown);
    QCOMPARE(t.box(s, frequency)->text(), QString::number(shown));
    QCOMPARE(int(t.f.session->data().bytTuneWork[frmTXPower::imageIndex(s, frequency)]), shown);
    // The default is what the radio holds: it is shown as it is.
    QCOMPARE(t.def(s, frequency)->text(), QString::number(kDef[blockIndex(s, frequency)]));
    const QueuedFrame mine = liveSet(s, frequency, shown);
    const QList<QueuedFrame> queued = t.queued();
    const auto sameKey = [&](const QueuedFrame& q) { return q.key == mine.key; };
    QCOMPARE(std::count_if(queued.begin(), queued.end(), sameKey), expected < 0 ? 0 : 1);
    if (expected >= 0)
        QVERIFY(queued.contains(mine));
}

void TestFrmTxPower::limitsTheWrongWayRound() {
    TxFixture t;
    QVERIFY(t.start());
    // High-power Min 150 above its Max 100 at frequency 0.
    t.f.session->data().bytTXLimit[0] = 100;
    t.f.session->data().bytTXLimit[4] = 150;
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QCOMPARE(t.bar(Set::NiHi, 0)->minimum(), 100);
    QCOMPARE(t.bar(Set::NiHi, 0)->maximum(), 100);
    QCOMPARE(t.box(Set::NiHi, 0)->text(), QStringLiteral("100"));
    QVERIFY(t.queued().contains(liveSet(Set::NiHi, 0, 100)));
    QCOMPARE(t.bar(Set::NiLo, 0)->maximum(), 150);
}

void TestFrmTxPower::openingShowsImagesAndSelection() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QCOMPARE(t.screen->windowTitle(), QStringLiteral("TX Power"));
    QCOMPARE(t.screen->strChannel(), QStringLiteral("04"));
    QCOMPARE(t.screen->strTXPower(), QStringLiteral("00"));
    QVERIFY(!t.screen->blnTXPTT());
    QCOMPARE(t.button("btnTXPTT")->text(), QStringLiteral("PTT ON"));
    QVERIFY(t.onlyEditable(0, 0));
    const QList<QPair<int, int>> highLimits{{120, 200}, {116, 196}, {108, 188}, {100, 180}};
    for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo}) {
        const bool high = set == Set::AlHi || set == Set::NiHi;
        for (int i = 0; i < 4; ++i) {
            const int k = blockIndex(set, i);
            QCOMPARE(t.box(set, i)->text(), QString::number(kWork[k]));
            QCOMPARE(t.bar(set, i)->value(), kWork[k]);
            QCOMPARE(t.def(set, i)->text(), QString::number(kDef[k]));
            QCOMPARE(t.freq(set, i)->text(), t.f.session->data().strTestFreq[i]);
            QCOMPARE(t.bar(set, i)->minimum(), high ? highLimits[i].first : 0);
            QCOMPARE(t.bar(set, i)->maximum(), high ? highLimits[i].second : highLimits[i].first);
            QCOMPARE(t.bar(set, i)->pageStep(), 10);
            QCOMPARE(t.box(set, i)->maxLength(), 32767); // no maximum length
        }
    }
    QCOMPARE(t.bar(Set::NiHi, 0)->toolTip(), QStringLiteral("Min 120, Max 200"));
    QCOMPARE(t.box(Set::AlLo, 3)->toolTip(), QStringLiteral("Min 0, Max 100"));
    QTabWidget* tabs = t.screen->SSTab1();
    QCOMPARE(tabs->objectName(), QStringLiteral("SSTab1"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("NiMH/NiCD"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Alkaline"));
    QCOMPARE(tabs->currentIndex(), 0);
    // The NiMH/NiCD rows are on the first page, the alkaline rows on the second.
    QVERIFY(tabs->widget(0)->isAncestorOf(t.box(Set::NiLo, 3)));
    QVERIFY(tabs->widget(1)->isAncestorOf(t.bar(Set::AlHi, 0)));
    QVERIFY(t.f.prompts.asked.isEmpty());
}

void TestFrmTxPower::layoutReadable() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.show());
    const QMap<QString, QString> captions{
        {"Label1_0", "Hi Power"},           {"Label1_1", "Low Power"},
        {"Label1_2", "Hi Power"},           {"Label1_3", "Low Power"},
        {"lblTXNiDef", "Default Softpot"},  {"lblTXAlDef", "Default Softpot"},
        {"lblTXNiWork", "Working Softpot"}, {"lblTXAlWork", "Working Softpot"},
        {"lblStatusMin_0", "Min"},          {"lblStatusMin_1", "Min"},
        {"lblStatusMax_0", "Max"},          {"lblStatusMax_1", "Max"},
    };
    for (auto it = captions.begin(); it != captions.end(); ++it) {
        auto* l = t.w<QLabel>(it.key());
        QVERIFY2(l, qPrintable(it.key()));
        QCOMPARE(l->text(), it.value());
    }
    QCOMPARE(t.button("cmdTXProg")->text(), QStringLiteral("Program"));
    QCOMPARE(t.button("cmdTXReset")->text(), QStringLiteral("Reset"));
    QCOMPARE(t.button("cmdTXCancel")->text(), QStringLiteral("Cancel"));
    auto* status = t.w<QStatusBar>(QStringLiteral("StatusBar1"));
    QVERIFY(status);
    auto* statusText = status->findChild<QLabel*>();
    QVERIFY(statusText);
    QCOMPARE(statusText->text(),
             QStringLiteral("Connect radio to power meter and tune to required Tx power"));

    // Every control lies inside what holds it, and its caption fits its width.
    for (int page = 0; page < 2; ++page) {
        t.screen->SSTab1()->setCurrentIndex(page);
        QWidget* shownPage = t.screen->SSTab1()->currentWidget();
        for (QWidget* w : t.screen->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->parentWidget() || w->objectName().isEmpty())
                continue;
            if (w->parentWidget() == shownPage || w->parentWidget() == t.screen.get())
                QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                         qPrintable(w->objectName()));
            QString text;
            if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap())
                text = l->text();
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                // What the style needs for the caption, in bold as on a selected button.
                QPushButton probe(b->text());
                QFont bold = b->font();
                bold.setBold(true);
                probe.setFont(bold);
                QVERIFY2(probe.sizeHint().width() <= b->width(),
                         qPrintable(QStringLiteral("%1: needs %2, has %3")
                                        .arg(w->objectName())
                                        .arg(probe.sizeHint().width())
                                        .arg(b->width())));
            }
            if (!text.isEmpty())
                QVERIFY2(w->fontMetrics().horizontalAdvance(text) <= w->width(),
                         qPrintable(w->objectName()));
        }
    }
    // Status bar text fits across the window.
    QVERIFY(statusText->fontMetrics().horizontalAdvance(statusText->text()) < t.screen->width());
}

void TestFrmTxPower::frequencyButtons_data() {
    QTest::addColumn<bool>("ptt");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("power");
    QTest::addColumn<QList<QueuedFrame>>("expected");
    // PTT off: only a receive request on the frequency's channel code.
    QTest::newRow("low 0, receive")
        << false << "cmdNiLoFreq_0" << 0 << 1 << QList<QueuedFrame>{{18, "3D020401BC"}};
    QTest::newRow("alkaline low 2, receive")
        << false << "cmdAlLoFreq_2" << 2 << 1 << QList<QueuedFrame>{{18, "3D020201BE"}};
    QTest::newRow("high 1, receive")
        << false << "cmdAlHiFreq_1" << 1 << 0 << QList<QueuedFrame>{{18, "3D020301BD"}};
    QTest::newRow("high 3, receive")
        << false << "cmdNiHiFreq_3" << 3 << 0 << QList<QueuedFrame>{{18, "3D020101BF"}};
    // PTT on: a transmit request with channel and power.
    QTest::newRow("high 3, transmit")
        << true << "cmdNiHiFreq_3" << 3 << 0 << QList<QueuedFrame>{{17, "3B0401000001BF"}};
    QTest::newRow("low 2, transmit")
        << true << "cmdAlLoFreq_2" << 2 << 1 << QList<QueuedFrame>{{17, "3B0402010001BD"}};
}

void TestFrmTxPower::frequencyButtons() {
    QFETCH(bool, ptt);
    QFETCH(QString, button);
    QFETCH(int, frequency);
    QFETCH(int, power);
    QFETCH(QList<QueuedFrame>, expected);
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    if (ptt)
        t.button("btnTXPTT")->click();
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    auto* pressed = t.w<QPushButton>(button);
    QVERIFY(pressed);
    pressed->click();
    QCOMPARE(t.queued(), expected);
    QCOMPARE(t.screen->strChannel(), frames::hexByte(4 - frequency));
    QCOMPARE(t.screen->strTXPower(), frames::hexByte(power));
    QVERIFY(t.onlyEditable(frequency, power));
    QVERIFY(t.idle());
    QCOMPARE(t.f.radio->channel(), 4 - frequency);
    QCOMPARE(t.f.radio->transmitting(), ptt);
    if (ptt)
        QCOMPARE(t.f.radio->txPower(), power);
}

void TestFrmTxPower::pttAndPowerReplaceUnderOneKey() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    QPushButton* ptt = t.button("btnTXPTT");
    ptt->click();
    QVERIFY(t.screen->blnTXPTT());
    QCOMPARE(ptt->text(), QStringLiteral("PTT OFF"));
    QCOMPARE(t.queued(), (QList<QueuedFrame>{{17, "3B0404000001BC"}}));
    t.freq(Set::NiLo, 0)->click();
    QCOMPARE(t.queued(), (QList<QueuedFrame>{{17, "3B0404010001BB"}}));
    ptt->click();
    QVERIFY(!t.screen->blnTXPTT());
    QCOMPARE(ptt->text(), QStringLiteral("PTT ON"));
    // The receive request supersedes the transmit request still waiting.
    QCOMPARE(t.queued(), (QList<QueuedFrame>{kReceive04}));
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{kReceive04.frame}); // the transmitter was never keyed
    QVERIFY(!t.f.radio->transmitting());

    // A receive request still waiting from before must not overtake a later
    // transmit request, nor a later receive request a waiting transmit request.
    QVERIFY(t.plug());
    t.freq(Set::NiHi, 1)->click(); // receive on 03 waits under 18
    ptt->click();                  // transmit on 03
    QCOMPARE(t.queued(), (QList<QueuedFrame>{{17, "3B0403000001BD"}}));
    ptt->click(); // and released again before anything went out
    QCOMPARE(t.queued(), (QList<QueuedFrame>{{18, "3D020301BD"}}));
    QVERIFY(t.idle());
    QCOMPARE(t.f.radio->channel(), 3);
    QVERIFY(!t.f.radio->transmitting());
}

void TestFrmTxPower::pttReachesTheRadio() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    t.freq(Set::AlLo, 1)->click();
    QVERIFY(t.idle());
    t.button("btnTXPTT")->click();
    QVERIFY(t.idle());
    QVERIFY(t.f.radio->transmitting());
    QCOMPARE(t.f.radio->channel(), 3);
    QCOMPARE(t.f.radio->txPower(), 1);
    // A new frequency while keyed moves the transmitter there.
    t.freq(Set::NiHi, 2)->click();
    QVERIFY(t.idle());
    QVERIFY(t.f.radio->transmitting());
    QCOMPARE(t.f.radio->channel(), 2);
    QCOMPARE(t.f.radio->txPower(), 0);
    t.button("btnTXPTT")->click();
    QVERIFY(t.idle());
    QVERIFY(!t.f.radio->transmitting());
    QCOMPARE(t.f.radio->channel(), 2);
    QCOMPARE(t.sent(),
             (QStringList{"3D020301BD", "3B0403010001BC", "3B0402000001BE", "3D020201BE"}));
}

void TestFrmTxPower::barMoves_data() {
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("value");
    QTest::addColumn<QueuedFrame>("expected");
    QTest::newRow("scrAlHi(2) 130") << int(Set::AlHi) << 2 << 130 << QueuedFrame{50, "92020682E4"};
    QTest::newRow("scrNiHi(2) 130") << int(Set::NiHi) << 2 << 130 << QueuedFrame{34, "92020682E4"};
    QTest::newRow("scrNiLo(1) 50") << int(Set::NiLo) << 1 << 50 << QueuedFrame{37, "92020D322D"};
    QTest::newRow("scrAlLo(3) 0") << int(Set::AlLo) << 3 << 0 << QueuedFrame{55, "92020F005D"};
}

void TestFrmTxPower::barMoves() {
    QFETCH(int, set);
    QFETCH(int, frequency);
    QFETCH(int, value);
    QFETCH(QueuedFrame, expected);
    const Set s = Set(set);
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    t.bar(s, frequency)->setValue(value); // disabled rows change the same way
    QCOMPARE(t.queued(), QList<QueuedFrame>{expected});
    QCOMPARE(t.box(s, frequency)->text(), QString::number(value));
    QCOMPARE(int(t.f.session->data().bytTuneWork[frmTXPower::imageIndex(s, frequency)]), value);
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{expected.frame});
}

void TestFrmTxPower::tabSwitchPreviewsBatteryType() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    // A NiMH/NiCd change still waiting is replaced in its place by the switch.
    t.bar(Set::NiHi, 0)->setValue(180);
    t.screen->SSTab1()->setCurrentIndex(1);
    QCOMPARE(t.queued(), (QList<QueuedFrame>{{32, "92020496D2"},
                                             {36, "92020C322E"},
                                             {33, "92020597D0"},
                                             {37, "92020D332C"},
                                             {34, "92020698CE"},
                                             {38, "92020E342A"},
                                             {35, "92020799CC"},
                                             {39, "92020F3528"}}));
    QVERIFY(t.idle());
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(t.f.radio->liveSoftpot(frames::kOpTxPower, 4 + i), 150 + i);
        QCOMPARE(t.f.radio->liveSoftpot(frames::kOpTxPower, 12 + i), 50 + i);
    }
    // Back to the first tab: an alkaline change still waiting keeps its key
    // and its place; the NiMH/NiCd values follow, the changed one included.
    QVERIFY(t.plug());
    t.bar(Set::AlHi, 0)->setValue(181);
    t.screen->SSTab1()->setCurrentIndex(0);
    QList<QueuedFrame> expected{liveSet(Set::AlHi, 0, 181)};
    for (int i = 0; i < 4; ++i)
        expected << QueuedFrame{32 + i, live(4 + i, i == 0 ? 180 : 160 + i)}
                 << QueuedFrame{36 + i, live(12 + i, 60 + i)};
    QCOMPARE(t.queued(), expected);
    QVERIFY(t.idle());
    QCOMPARE(t.f.radio->liveSoftpot(frames::kOpTxPower, 4), 180);
}

void TestFrmTxPower::typedValues_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key"); // the key that leaves the box or commits it
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<QueuedFrame>>("expected");
    const QList<QueuedFrame> none;
    // txtNiHiWork(0): working 160 in a 120..200 bar.
    QTest::newRow("300 Enter restored") << "300" << int(Qt::Key_Return) << "160" << none;
    QTest::newRow("300 Tab restored") << "300" << int(Qt::Key_Tab) << "160" << none;
    QTest::newRow("empty restored") << "" << int(Qt::Key_Tab) << "160" << none;
    QTest::newRow("empty Enter restored") << "" << int(Qt::Key_Return) << "160" << none;
    QTest::newRow("below Min restored") << "119" << int(Qt::Key_Return) << "160" << none;
    QTest::newRow("above Max restored") << "201" << int(Qt::Key_Return) << "160" << none;
    QTest::newRow("150 Enter taken")
        << "150" << int(Qt::Key_Return) << "150" << QList<QueuedFrame>{liveSet(Set::NiHi, 0, 150)};
    QTest::newRow("150 keypad Enter taken")
        << "150" << int(Qt::Key_Enter) << "150" << QList<QueuedFrame>{liveSet(Set::NiHi, 0, 150)};
    QTest::newRow("150 Tab taken")
        << "150" << int(Qt::Key_Tab) << "150" << QList<QueuedFrame>{liveSet(Set::NiHi, 0, 150)};
    QTest::newRow("Min taken") << "120" << int(Qt::Key_Return) << "120"
                               << QList<QueuedFrame>{liveSet(Set::NiHi, 0, 120)};
    QTest::newRow("Max taken") << "200" << int(Qt::Key_Return) << "200"
                               << QList<QueuedFrame>{liveSet(Set::NiHi, 0, 200)};
    QTest::newRow("same value sends nothing") << "160" << int(Qt::Key_Return) << "160" << none;
}

void TestFrmTxPower::typedValues() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, shown);
    QFETCH(QList<QueuedFrame>, expected);
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    QVERIFY(t.show());
    QLineEdit* box = t.box(Set::NiHi, 0);
    t.bar(Set::NiHi, 0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(t.bar(Set::NiHi, 0), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    QCOMPARE(t.screen->strOldText(), QStringLiteral("160"));
    QVERIFY(box->selectedText().isEmpty()); // boxes without a maximum length select nothing
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, typed);
    QCOMPARE(box->text(), typed);
    QVERIFY(t.plug());
    QTest::keyClick(box, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(box->text(), shown);
    QCOMPARE(t.queued(), expected);
    QCOMPARE(t.bar(Set::NiHi, 0)->value(), shown.toInt());
    QCOMPARE(int(t.f.session->data().bytTuneWork[frmTXPower::imageIndex(Set::NiHi, 0)]),
             shown.toInt());
    if (key != Qt::Key_Tab) {
        // Enter commits and re-arms: the box keeps the focus and its text is the new old text.
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(t.screen->strOldText(), shown);
        QVERIFY(t.screen->isVisible()); // presses no button
    }
    QCOMPARE(t.f.prompts.beeps, 0);
    QVERIFY(t.f.prompts.asked.isEmpty());
}

void TestFrmTxPower::enterRearms() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    QVERIFY(t.show());
    QLineEdit* box = t.box(Set::NiHi, 0);
    box->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), box);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("150"));
    QTest::keyClick(box, Qt::Key_Return);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("300"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->text(), QStringLiteral("150")); // the committed value, not the one at focus
    QTest::keyClick(box, Qt::Key_A);
    QCOMPARE(t.f.prompts.beeps, 1);
    QCOMPARE(box->text(), QStringLiteral("150"));
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{liveSet(Set::NiHi, 0, 150).frame});
}

void TestFrmTxPower::reset_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QList<int>>("setOrder"); // the battery type reset first, then the one in view
    QTest::newRow("NiMH/NiCD in view") << 0 << QList<int>{int(Set::AlHi), int(Set::NiHi)};
    QTest::newRow("Alkaline in view") << 1 << QList<int>{int(Set::NiHi), int(Set::AlHi)};
}

void TestFrmTxPower::reset() {
    QFETCH(int, tab);
    QFETCH(QList<int>, setOrder);
    // Defaults: NiHi(1) above its Max 196, AlHi(3) below its Min 100, NiLo(2)
    // above its Max 108; the others inside.
    Block def = kDef;
    def[blockIndex(Set::NiHi, 1)] = 250;
    def[blockIndex(Set::AlHi, 3)] = 50;
    def[blockIndex(Set::NiLo, 2)] = 200;
    Block expectedWork = kDef;
    expectedWork[blockIndex(Set::NiHi, 1)] = 196;
    expectedWork[blockIndex(Set::AlHi, 3)] = 100;
    expectedWork[blockIndex(Set::NiLo, 2)] = 108;
    TxFixture t;
    QVERIFY(t.start(kWork, def));
    QVERIFY(t.open());
    QVERIFY(t.complete());
    t.screen->SSTab1()->setCurrentIndex(tab);
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    t.button("cmdTXReset")->click();
    QList<QueuedFrame> expected;
    for (int battery : setOrder) {
        const Set hi = Set(battery);
        const Set lo = hi == Set::AlHi ? Set::AlLo : Set::NiLo;
        for (int i = 0; i < 4; ++i)
            expected << liveSet(hi, i, expectedWork[blockIndex(hi, i)])
                     << liveSet(lo, i, expectedWork[blockIndex(lo, i)]);
    }
    QCOMPARE(t.queued(), expected);
    const TuneData& d = t.f.session->data();
    for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo})
        for (int i = 0; i < 4; ++i) {
            const int k = blockIndex(set, i);
            QCOMPARE(int(d.bytTuneWork[frmTXPower::kFirstIndex + k]), expectedWork[k]);
            QCOMPARE(t.box(set, i)->text(), QString::number(expectedWork[k]));
            QCOMPARE(t.bar(set, i)->value(), expectedWork[k]);
            QCOMPARE(int(d.bytTuneDef[frmTXPower::kFirstIndex + k]), def[k]); // defaults untouched
        }
    QVERIFY(t.idle());
    QVERIFY(t.sent().filter(QRegularExpression("^57")).isEmpty()); // nothing written
}

void TestFrmTxPower::programCancelled() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    const TuneData::Image before = t.f.session->data().bytTuneDef;
    t.f.prompts.answers = {Prompts::Answer::Cancel};
    t.button("cmdTXProg")->click();
    QCOMPARE(t.f.prompts.messages().size(), 1);
    const Prompts::Message asked = t.f.prompts.messages().first();
    QCOMPARE(asked.text, QStringLiteral("Commit new softpot values?"));
    QCOMPARE(asked.title, QStringLiteral("WARNING"));
    QCOMPARE(asked.icon, Prompts::Icon::Information);
    QCOMPARE(asked.buttons, Prompts::Buttons::OkCancel);
    QVERIFY(t.queued().isEmpty());
    QVERIFY(t.f.session->data().bytTuneDef == before);
    QVERIFY(!t.f.session->dispatcher().blnProgDone());
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{}); // not even the identity check
}

void TestFrmTxPower::programMismatched() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    t.f.radio->setEepromByte(5, 'X'); // another radio: its serial number differs
    const TuneData::Image def = t.f.session->data().bytTuneDef;
    const TuneData::Image work = t.f.session->data().bytTuneWork;
    t.f.prompts.answers = {Prompts::Answer::Ok};
    t.button("cmdTXProg")->click();
    QTRY_COMPARE(t.f.prompts.texts(),
                 (QStringList{"Commit new softpot values?", "Set Mismatched!!"}));
    const Prompts::Message refused = t.f.prompts.messages().last();
    QCOMPARE(refused.title, QStringLiteral("ERROR"));
    QCOMPARE(refused.icon, Prompts::Icon::Critical);
    QCOMPARE(refused.buttons, Prompts::Buttons::Ok);
    QVERIFY(t.f.session->data().bytTuneDef == def);
    QVERIFY(t.f.session->data().bytTuneWork == work);
    QVERIFY(!t.f.session->dispatcher().blnProgDone());
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{frames::readEeprom(0, 40)}); // only the identity read
    QCOMPARE(t.def(Set::NiHi, 0)->text(), QStringLiteral("170"));
}

void TestFrmTxPower::programConfirmed() {
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    // While the radio answers the identity read, the dispatcher gets a frame
    // to send, so that the writes wait in the queue with their keys.
    QObject::connect(t.f.radio.get(), &SimRadio::frameReceived, [&](const QString& frame) {
        if (frame == frames::readEeprom(0, 40))
            t.f.session->funcQueueCommand(TxFixture::kPlugKey, t.plugFrame);
    });
    // Every frame with its key, as it enters the queue.
    QList<QueuedFrame> entered;
    QObject::connect(&t.f.session->queue(), &CommandQueue::queued, [&] {
        for (const QueuedFrame& q : t.queued())
            if (q.key != TxFixture::kPlugKey && !entered.contains(q))
                entered.append(q);
    });
    QVERIFY(t.show());
    t.f.prompts.answers = {Prompts::Answer::Ok};
    t.button("cmdTXProg")->click();
    QVERIFY(QTest::qWaitFor([&] { return t.f.prompts.count(QStringLiteral("Done")) == 1; }));

    const QString block = QStringLiteral("57122C00"
                                         "96979899A0A1A2A3323334353C3D3E3F"
                                         "C3");
    TuneData& d = t.f.session->data();
    // 0x993A is the checksum of the simulated radio's tuning block with these sixteen values.
    const QString sumFrame = QStringLiteral("570492003A9940");
    for (const TuneData::Image* image : {&d.bytTuneDef, &d.bytTuneWork}) {
        QCOMPARE(int((*image)[146]), 0x3A);
        QCOMPARE(int((*image)[147]), 0x99);
    }
    QCOMPARE(entered, (QList<QueuedFrame>{{21, block}, {22, sumFrame}}));
    for (Set set : {Set::AlHi, Set::AlLo, Set::NiHi, Set::NiLo})
        for (int i = 0; i < 4; ++i) {
            const int k = blockIndex(set, i);
            QCOMPARE(int(d.bytTuneDef[frmTXPower::kFirstIndex + k]), kWork[k]);
            QCOMPARE(t.def(set, i)->text(), QString::number(kWork[k]));
        }
    QVERIFY(t.screen->isVisible()); // the window stays open
    QCOMPARE(t.f.prompts.texts(), (QStringList{"Commit new softpot values?", "Done"}));
    QCOMPARE(t.sent(), (QStringList{frames::readEeprom(0, 40), block, sumFrame}));
    for (int k = 0; k < 16; ++k)
        QCOMPARE(int(t.f.radio->eepromByte(0x2C + k)), kWork[k]);
    QCOMPARE(SimRadio::tuningChecksum(t.f.radio->eeprom()),
             quint16(t.f.radio->eepromByte(0x92) | t.f.radio->eepromByte(0x93) << 8));
}

void TestFrmTxPower::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("transmitWaiting");
    for (const char* how : {"cancel", "escape", "close box"}) {
        QTest::addRow("%s, transmitting", how) << QString::fromLatin1(how) << false;
        QTest::addRow("%s, transmit request waiting", how) << QString::fromLatin1(how) << true;
    }
}

void TestFrmTxPower::closing() {
    QFETCH(QString, how);
    QFETCH(bool, transmitWaiting);
    TxFixture t;
    QVERIFY(t.start());
    QVERIFY(t.open());
    QVERIFY(t.complete());
    QVERIFY(t.settle());
    // Transmitting on another frequency at low power.
    t.freq(Set::AlLo, 3)->click();
    t.button("btnTXPTT")->click();
    QVERIFY(t.idle());
    QVERIFY(t.f.radio->transmitting());
    QCOMPARE(t.f.radio->channel(), 1);

    QMdiArea area;
    frmTXPower* screen = t.screen.release();
    screen->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMdiSubWindow> window = area.addSubWindow(screen);
    window->setAttribute(Qt::WA_DeleteOnClose);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QLineEdit* box = screen->findChild<QLineEdit*>(QStringLiteral("txtNiLoWork_3"));
    QVERIFY(box);
    box->setFocus(Qt::MouseFocusReason);
    QVERIFY(t.settle());
    QVERIFY(t.plug());
    if (transmitWaiting) {
        screen->findChild<QPushButton*>(QStringLiteral("cmdNiHiFreq_2"))->click();
        QCOMPARE(t.queued(), (QList<QueuedFrame>{{17, "3B0402000001BE"}}));
    }
    if (how == QLatin1String("cancel"))
        screen->findChild<QPushButton*>(QStringLiteral("cmdTXCancel"))->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(box, Qt::Key_Escape);
    else
        window->close();
    QCOMPARE(t.queued(), QList<QueuedFrame>{kReceive04});
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{kReceive04.frame});
    QVERIFY(!t.f.radio->transmitting());
    QCOMPARE(t.f.radio->channel(), 4);
    QCOMPARE(t.f.radio->band(), 1);
}

void TestFrmTxPower::mainWindowOpensTheScreen() {
    MainWindowFixture m;
    mfrmMain& main = m.main;
    QVERIFY(m.startTuning());
    // From its CoolBar1 button.
    auto* button = main.findChild<QPushButton*>(QStringLiteral("btnTXPow"));
    QVERIFY(button);
    button->click();
    QPointer<QMdiSubWindow> window = main.screenWindow(mfrmMain::TXPower);
    QVERIFY(window);
    QVERIFY(qobject_cast<frmTXPower*>(window->widget()));
    QCOMPARE(window->pos(), QPoint(0, 0));
    QVERIFY(main.blnWinOpen());
    window->close();
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(!main.blnWinOpen());
    // From the "&Alignment" menu.
    auto* entry = main.findChild<QAction*>(QStringLiteral("menuWinSub_1"));
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("TX &Power"));
    entry->trigger();
    window = main.screenWindow(mfrmMain::TXPower);
    QVERIFY(window);
    QVERIFY(qobject_cast<frmTXPower*>(window->widget()));
    main.menuFileExit_Click(); // "Tuning &Exit" closes the screen
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(!main.blnWinOpen());
}

void TestFrmTxPower::sessionEndSendsOnlyWhatSafetyNeeds_data() {
    // What the radio was doing when the session ends, how it ends (closing
    // the main window, else "Tuning &Exit"), and every frame the radio gets
    // from that point: the open screen's closing frames are not among them,
    // only the receive request where a transmit request went out.
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<QStringList>("wire");
    const QString receive = QStringLiteral("3D020401BC");
    const QString transmit = QStringLiteral("3B0404000001BC");
    const QString exit = QStringLiteral("2D00D3");
    const QString liveSet = frames::softpot(frames::kOpTxPower, 4, 150);
    QTest::newRow("transmitting") << "transmitting" << false << QStringList{receive, exit};
    QTest::newRow("transmitting, main window closing")
        << "transmitting" << true << QStringList{receive, exit};
    QTest::newRow("transmitter released again") << "released" << false << QStringList{exit};
    QTest::newRow("transmit request still waiting")
        << "request waiting" << false << QStringList{liveSet, exit};
    QTest::newRow("transmit request on the wire")
        << "request on the wire" << false << QStringList{transmit, receive, exit};
    QTest::newRow("radio fallen silent, receiving")
        << "silent" << false << QStringList{liveSet, exit};
    QTest::newRow("radio fallen silent, receiving, main window closing")
        << "silent" << true << QStringList{liveSet, exit};
}

void TestFrmTxPower::sessionEndSendsOnlyWhatSafetyNeeds() {
    QFETCH(QString, before);
    QFETCH(bool, quit);
    QFETCH(QStringList, wire);
    MainWindowFixture m;
    mfrmMain& main = m.main;
    QVERIFY(m.startTuning());
    main.menuWinSub_Click(mfrmMain::TXPower);
    QPointer<QMdiSubWindow> window = main.screenWindow(mfrmMain::TXPower);
    QVERIFY(window);
    QWidget* screen = window->widget();
    const TuningSession& session = main.session();
    auto idle = [&] {
        return QTest::qWaitFor([&] {
            return session.queue().isEmpty() && !session.dispatcher().sending() &&
                   !session.link().busy();
        });
    };
    QVERIFY(idle());
    auto* ptt = screen->findChild<QPushButton*>(QStringLiteral("btnTXPTT"));
    auto* bar = screen->findChild<QScrollBar*>(QStringLiteral("scrNiHi_0"));
    QVERIFY(ptt && bar);
    QVERIFY(bar->minimum() <= 150 && bar->maximum() >= 150 && bar->value() != 150);
    SimRadio& radio = m.radio;

    if (before == QLatin1String("transmitting") || before == QLatin1String("released")) {
        ptt->click();
        QVERIFY(idle());
        QVERIFY(radio.transmitting());
        if (before == QLatin1String("released")) {
            ptt->click();
            QVERIFY(idle());
            QVERIFY(!radio.transmitting());
        }
        radio.clearLog();
    } else if (before == QLatin1String("request waiting")) {
        radio.clearLog();
        radio.faults().answerDelayMs = 40; // the live set stays on the wire a while
        bar->setValue(150);
        QVERIFY(QTest::qWaitFor([&] { return session.dispatcher().sending(); }));
        ptt->click();
        QCOMPARE(session.queue().count(), 1);
    } else if (before == QLatin1String("request on the wire")) {
        radio.clearLog();
        radio.faults().answerDelayMs = 40;
        ptt->click();
        QVERIFY(QTest::qWaitFor([&] { return session.dispatcher().sending(); }));
    } else {
        radio.clearLog();
        radio.faults().silent = true;
        bar->setValue(150);
        QVERIFY(QTest::qWaitFor([&] { return session.dispatcher().sending(); }));
    }

    if (quit) {
        QVERIFY(!main.close());
        QVERIFY(QTest::qWaitFor([&] { return !main.isVisible(); }, 10000));
    } else {
        main.menuFileExit_Click();
    }
    QVERIFY(QTest::qWaitFor([&] { return !session.busy(); }, 10000));
    QVERIFY(window.isNull());
    QCOMPARE(radio.receivedFrames(), wire);
    QVERIFY(!radio.transmitting());
    QCOMPARE(radio.tuningMode(), before == QLatin1String("silent"));
    QVERIFY(m.prompts.asked.isEmpty());
}

QTEST_MAIN(TestFrmTxPower)
#include "tst_frmtxpower.moc"
