#include "link/frames.h"
#include "gui/screens/frmrssi.h"
#include "gui/screens/frmsql.h"
#include "gui/screens/frmtemp.h"
#include "gui/mainwindow.h"
#include "simradio.h"
#include "support/mainwindowfixture.h"
#include "support/screenfixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

/// The squelch, RSSI and temperature threshold screens with their real widgets.
class TestLevelScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void sqlOpening_data();
    void sqlOpening();
    void sqlInvertedStep();
    void sqlTypedValues_data();
    void sqlTypedValues();
    void sqlFollowerLimited_data();
    void sqlFollowerLimited();
    void sqlSharedKeys_data();
    void sqlSharedKeys();
    void sqlTabAndFrequency();
    void sqlProgram_data();
    void sqlProgram();
    void sqlReset();
    void sqlClosing();

    void rssiFollowers_data();
    void rssiFollowers();
    void rssiOpeningRederivesFollowers();
    void rssiBackToDefault();
    void rssiReset();
    void rssiProgram();
    void rssiButtonsAndClosing();

    void tempEditsQueueNothing();
    void tempTypedValues_data();
    void tempTypedValues();
    void tempProgram();
    void tempReset();

    void mainWindowOpensTheScreens_data();
    void mainWindowOpensTheScreens();
};

using Bytes = QList<int>;
using Frames = QList<QueuedFrame>;

namespace {

QString sql(int number, int value) {
    return frames::softpot(frames::kOpSquelch, number, value);
}

QString rssi(int number, int value) {
    return frames::softpot(frames::kOpRssi, number, value);
}

/// Squelch defaults of indices 108..137: some near the ends of the byte range.
const Bytes kSqlWideDef{253, 255, 10, 20, 30, 40, 50, 60, 70, 80, 100, 110, 90, 0, 5};
const Bytes kSqlNarrowDef{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 250, 254, 0, 255};

struct SqlFixture : ScreenFixture<frmSQL> {
    /// Starts the session with the squelch defaults above as both images.
    bool startWithDefaults() {
        if (!start())
            return false;
        setBytes(108, kSqlWideDef + kSqlNarrowDef, kSqlWideDef + kSqlNarrowDef);
        return true;
    }
    QLineEdit* box(int row) const {
        return w<QLineEdit>(row == frmSQL::Wide ? QStringLiteral("txtSQLWideWork_0")
                                                : QStringLiteral("txtSQLNarrowWork_0"));
    }
    QScrollBar* bar(int row) const {
        return w<QScrollBar>(row == frmSQL::Wide ? QStringLiteral("scrSQLWide_0")
                                                 : QStringLiteral("scrSQLNarrow_0"));
    }
    QLabel* def(int row) const {
        return w<QLabel>(row == frmSQL::Wide ? QStringLiteral("lblSQLWideDef_0")
                                             : QStringLiteral("lblSQLNarrowDef_0"));
    }
    QTabWidget* tabs() const { return w<QTabWidget>(QStringLiteral("SSTab1")); }
};

/// RSSI defaults of indices 102..107.
const Bytes kRssiDef{10, 20, 30, 100, 200, 250};

struct RssiFixture : ScreenFixture<frmRSSI> {
    bool startWithDefaults(const Bytes& work = kRssiDef) {
        if (!start())
            return false;
        setBytes(102, work, kRssiDef);
        return true;
    }
    QScrollBar* bar() const { return w<QScrollBar>(QStringLiteral("scrRSSI_3")); }
    QLineEdit* box() const { return w<QLineEdit>(QStringLiteral("txtRSSIWork_3")); }
    QLabel* def() const { return w<QLabel>(QStringLiteral("lblRSSIDef_3")); }
    Bytes work() {
        Bytes out;
        for (int k = 0; k < 6; ++k)
            out << data().bytTuneWork[102 + k];
        return out;
    }
};

Frames rssiSets(const Bytes& values) {
    Frames out;
    for (int k = 0; k < values.size(); ++k)
        out.append({112 + k, rssi(k, values[k])});
    return out;
}

struct TempFixture : ScreenFixture<frmTemp> {
    QLineEdit* box(int i) const { return w<QLineEdit>(QStringLiteral("txtTempWork_%1").arg(i)); }
    QScrollBar* bar(int i) const { return w<QScrollBar>(QStringLiteral("scrTemp_%1").arg(i)); }
    QLabel* def(int i) const { return w<QLabel>(QStringLiteral("lblTempDef_%1").arg(i)); }
};

QString checksumWrite(const TuneData& d) {
    return frames::complete(QStringLiteral("57049200") + frames::hexByte(d.bytTuneDef[146]) +
                            frames::hexByte(d.bytTuneDef[147]));
}

/// The radio holds the checksum word of what it holds, and the tool's default image agrees.
bool radioChecksumConsistent(const SessionFixture& f) {
    const quint16 word = quint16(f.radio->eepromByte(0x92) | f.radio->eepromByte(0x93) << 8);
    return word == SimRadio::tuningChecksum(f.radio->eeprom()) &&
           word == TuneData::tuneSum(f.session->data().bytTuneDef);
}

/// Types `text` into `box` the way the technician does: focus in, edit, focus out to `next`.
void typeInto(QLineEdit* box, const QString& text, QWidget* next) {
    box->setFocus(Qt::TabFocusReason);
    box->setText(text);
    next->setFocus(Qt::TabFocusReason);
}

} // namespace

void TestLevelScreens::initTestCase() {
    MainWindowFixture::useTemporarySettings();
}

// ---- squelch ------------------------------------------------------------------------------

void TestLevelScreens::sqlOpening_data() {
    QTest::addColumn<int>("wideWork");
    QTest::addColumn<int>("narrowWork");
    QTest::addColumn<Frames>("expected");
    // Wide default 100 / follower 90, narrow default 200 / follower 254.
    QTest::newRow("both set: the narrow sets replace the wide ones")
        << 100 << 190 << Frames{{80, sql(0x1B, 244)}, {96, sql(0x19, 190)}};
    QTest::newRow("narrow 0: the wide sets stay")
        << 110 << 0 << Frames{{80, sql(0x0A, 110)}, {96, sql(0x0C, 100)}};
    QTest::newRow("both 0") << 0 << 0 << Frames{};
}

void TestLevelScreens::sqlOpening() {
    QFETCH(int, wideWork);
    QFETCH(int, narrowWork);
    QFETCH(Frames, expected);
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    s.data().bytTuneWork[118] = uint8_t(wideWork);
    s.data().bytTuneWork[133] = uint8_t(narrowWork);
    QVERIFY(s.open());
    QCOMPARE(s.queued(), expected); // no channel command: the radio is on "04" wide already

    QCOMPARE(s.screen->windowTitle(), QStringLiteral("SQL"));
    QCOMPARE(s.screen->size(), QSize(401, 207)); // 6015 x 3105 twips
    QCOMPARE(s.tabs()->count(), 2);
    QCOMPARE(s.tabs()->tabText(0), QStringLiteral("Wide"));
    QCOMPARE(s.tabs()->tabText(1), QStringLiteral("Narrow"));
    QCOMPARE(s.tabs()->currentIndex(), 0);
    QCOMPARE(s.screen->strBand(), QStringLiteral("01"));
    QCOMPARE(s.screen->strChannel(), QStringLiteral("04"));
    // Shown and typed values are 255 minus the byte; the bar carries the byte, 255 at its left.
    const int work[2] = {wideWork, narrowWork};
    const int def[2] = {255 - 100, 255 - 200};
    for (int row : {frmSQL::Wide, frmSQL::Narrow}) {
        QCOMPARE(s.box(row)->text(), QString::number(255 - work[row]));
        QCOMPARE(s.def(row)->text(), QString::number(def[row]));
        QCOMPARE(s.bar(row)->value(), work[row]);
        QCOMPARE(s.bar(row)->minimum(), 0);
        QCOMPARE(s.bar(row)->maximum(), 255);
        QCOMPARE(s.bar(row)->pageStep(), 10);
        QVERIFY(s.bar(row)->invertedAppearance());
        QCOMPARE(s.box(row)->maxLength(), 32767); // no maximum length
    }
    for (const char* name : {"lblSQLWideLevel", "lblSQLNarrowLevel"})
        QCOMPARE(s.w<QLabel>(QLatin1String(name))->text(), QStringLiteral("Basic Level"));
    for (const char* name : {"lbldef_0", "lbldef_2"})
        QCOMPARE(s.w<QLabel>(QLatin1String(name))->text(), QStringLiteral("Default Softpot"));
    for (const char* name : {"lblSQLWideWork", "lblSQLNarrowWork_3"})
        QCOMPARE(s.w<QLabel>(QLatin1String(name))->text(), QStringLiteral("Working Softpot"));
    for (int t = 0; t < 2; ++t) {
        QCOMPARE(s.w<QLabel>(QStringLiteral("lblStatusMin_%1").arg(t))->text(),
                 QStringLiteral("0"));
        QCOMPARE(s.w<QLabel>(QStringLiteral("lblStatusMax_%1").arg(t))->text(),
                 QStringLiteral("255"));
    }
    for (int i = 0; i < 4; ++i) {
        auto* freq = s.w<QPushButton>(QStringLiteral("cmdSQLFreq_%1").arg(i));
        QVERIFY(freq);
        QCOMPARE(freq->text(), s.data().strTestFreq[i]);
        QCOMPARE(freq->font().bold(), i == 0);
    }
    QVERIFY(!s.screen->findChild<QPushButton*>(QStringLiteral("btnSQLMon")));
    auto* status = s.w<QStatusBar>(QStringLiteral("StatusBar1"));
    QVERIFY(status);
    QCOMPARE(status->findChild<QLabel*>()->text(),
             QStringLiteral("Connect radio to signal generator and tune the opening squelch"));
    QVERIFY(s.idle());
}

void TestLevelScreens::sqlInvertedStep() {
    SqlFixture s;
    QVERIFY(s.start());
    s.setBytes(118, {0x64, 0, 70}, {90, 0, 70});
    s.data().bytTuneWork[133] = 0; // the narrow row queues nothing at opening
    QVERIFY(s.open());
    QVERIFY(s.settle());
    QCOMPARE(s.box(frmSQL::Wide)->text(), QStringLiteral("155"));
    QVERIFY(s.plug());
    // One step to the right: the bar holds the byte with 255 at its left end,
    // so the step right lowers the byte and raises the shown value.
    QTest::keyClick(s.bar(frmSQL::Wide), Qt::Key_Right);
    QCOMPARE(s.box(frmSQL::Wide)->text(), QStringLiteral("156"));
    QCOMPARE(int(s.data().bytTuneWork[118]), 99);
    QCOMPARE(int(s.data().bytTuneWork[120]), 79); // 70 + (99 - 90)
    QCOMPARE(s.queued(),
             (Frames{{80, QStringLiteral("93020A63FE")}, {96, QStringLiteral("93020C4F10")}}));
    QVERIFY(s.idle());
    QCOMPARE(s.f.radio->liveSoftpot(frames::kOpSquelch, 0x0A), 99);
    QCOMPARE(s.f.radio->liveSoftpot(frames::kOpSquelch, 0x0C), 79);
    // The bar's right arrow goes the same way.
    s.bar(frmSQL::Wide)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(s.box(frmSQL::Wide)->text(), QStringLiteral("157"));
    QCOMPARE(int(s.data().bytTuneWork[118]), 98);
}

void TestLevelScreens::sqlTypedValues_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");
    // Wide byte 100 (shown 155) at opening.
    QTest::newRow("200") << "200"
                         << "200" << 55;
    QTest::newRow("255") << "255"
                         << "255" << 0;
    QTest::newRow("0") << "0"
                       << "0" << 255;
    QTest::newRow("256 refused") << "256"
                                 << "155" << 100;
    QTest::newRow("empty refused") << ""
                                   << "155" << 100;
    QTest::newRow("letters refused") << "12a"
                                     << "155" << 100;
}

void TestLevelScreens::sqlTypedValues() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    s.data().bytTuneWork[133] = 0;
    QVERIFY(s.open());
    QVERIFY(s.settle());
    QVERIFY(s.show());
    QVERIFY(s.plug());
    typeInto(s.box(frmSQL::Wide), typed, s.w<QPushButton>(QStringLiteral("cmdSQLReset")));
    QCOMPARE(s.box(frmSQL::Wide)->text(), shown);
    QCOMPARE(s.bar(frmSQL::Wide)->value(), stored);
    QCOMPARE(int(s.data().bytTuneWork[118]), stored);
    if (stored == 100)
        QCOMPARE(s.queued(), Frames{});
    else
        QCOMPARE(s.queued().value(0), (QueuedFrame{80, sql(0x0A, stored)}));
    QCOMPARE(s.f.prompts.beeps, 0);
}

void TestLevelScreens::sqlFollowerLimited_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("basicDef");
    QTest::addColumn<int>("followerDef");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("follower");
    QTest::newRow("wide down") << int(frmSQL::Wide) << 40 << 250 << 235 << 230;
    QTest::newRow("wide up, limited at 255") << int(frmSQL::Wide) << 40 << 250 << 195 << 255;
    QTest::newRow("narrow down, limited at 0") << int(frmSQL::Narrow) << 40 << 10 << 255 << 0;
    QTest::newRow("narrow up, limited at 255") << int(frmSQL::Narrow) << 40 << 250 << 195 << 255;
}

void TestLevelScreens::sqlFollowerLimited() {
    QFETCH(int, row);
    QFETCH(int, basicDef);
    QFETCH(int, followerDef);
    QFETCH(int, shown);
    QFETCH(int, follower);
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    const int basic = row == frmSQL::Wide ? 118 : 133;
    s.setBytes(basic, {basicDef, 0, followerDef}, {basicDef, 0, followerDef});
    QVERIFY(s.open());
    QVERIFY(s.settle());
    QVERIFY(s.plug());
    s.bar(row)->setValue(255 - shown);
    QCOMPARE(s.box(row)->text(), QString::number(shown));
    QCOMPARE(int(s.data().bytTuneWork[basic]), 255 - shown);
    QCOMPARE(int(s.data().bytTuneWork[basic + 2]), follower);
    const int number = basic - 108;
    const Frames expected =
        row == frmSQL::Wide
            ? Frames{{80, sql(number, 255 - shown)}, {96, sql(number + 2, follower)}}
            : Frames{{96, sql(number, 255 - shown)}, {80, sql(number + 2, follower)}};
    QCOMPARE(s.queued(), expected);
    // The bytes between them and the rest of the group are not moved live.
    QCOMPARE(int(s.data().bytTuneWork[basic + 1]), 0);
    QCOMPARE(int(s.data().bytTuneWork[basic - 1]), int(s.data().bytTuneDef[basic - 1]));
}

void TestLevelScreens::sqlSharedKeys_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<Frames>("expected");
    // Wide shown 150 (byte 105, follower 90 + 5); narrow shown 60 (byte 195, follower 249).
    QTest::newRow("wide, then narrow")
        << int(frmSQL::Wide) << Frames{{80, sql(0x1B, 249)}, {96, sql(0x19, 195)}};
    QTest::newRow("narrow, then wide")
        << int(frmSQL::Narrow) << Frames{{96, sql(0x0C, 95)}, {80, sql(0x0A, 105)}};
}

void TestLevelScreens::sqlSharedKeys() {
    QFETCH(int, first);
    QFETCH(Frames, expected);
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    QVERIFY(s.open());
    QVERIFY(s.settle());
    QVERIFY(s.plug());
    const int values[2] = {105, 195};
    const int second = 1 - first;
    s.bar(first)->setValue(values[first]);
    s.bar(second)->setValue(values[second]);
    // The later band's live sets replace the earlier ones still waiting (same keys).
    QCOMPARE(s.queued(), expected);
    QVERIFY(s.idle());
    QCOMPARE(s.sent().size(), 2);
    // The working image keeps both bands' changes; only the radio missed the earlier live sets.
    QCOMPARE(int(s.data().bytTuneWork[118]), 105);
    QCOMPARE(int(s.data().bytTuneWork[120]), 95);
    QCOMPARE(int(s.data().bytTuneWork[133]), 195);
    QCOMPARE(int(s.data().bytTuneWork[135]), 249);
}

void TestLevelScreens::sqlTabAndFrequency() {
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    QVERIFY(s.open());
    QVERIFY(s.settle());
    QVERIFY(s.show());
    auto freq = [&](int i) { return s.w<QPushButton>(QStringLiteral("cmdSQLFreq_%1").arg(i)); };

    struct Step {
        const char* what;
        int index;
        const char* frame;
        const char* band;
    };
    // Tabs are switched by clicking their headers, as the technician does.
    const Step steps[] = {{"freq", 1, "3D020301BD", "01"},
                          {"tab", 1, "3D020300BE", "00"},
                          {"tab", 0, "3D020301BD", "01"},
                          {"tab", 1, "3D020300BE", "00"},
                          {"freq", 2, "3D020200BF", "00"}};
    for (const Step& step : steps) {
        QVERIFY(s.plug());
        if (QLatin1String(step.what) == QLatin1String("freq")) {
            freq(step.index)->click();
        } else {
            QTabBar* bar = s.tabs()->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(step.index).center());
            QCOMPARE(s.tabs()->currentIndex(), step.index);
        }
        QCOMPARE(s.queued(), (Frames{{18, QLatin1String(step.frame)}}));
        QCOMPARE(s.screen->strBand(), QLatin1String(step.band));
        QVERIFY(s.idle());
        QCOMPARE(s.f.radio->band(), QString(QLatin1String(step.band)).toInt());
    }
    QCOMPARE(s.f.radio->channel(), 2);
    QCOMPARE(s.screen->strChannel(), QStringLiteral("02"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(freq(i)->font().bold(), i == 2);
    // The softpot controls stay enabled on every frequency.
    for (int row : {frmSQL::Wide, frmSQL::Narrow}) {
        QVERIFY(s.bar(row)->isEnabled());
        QVERIFY(s.box(row)->isEnabled());
    }
}

void TestLevelScreens::sqlProgram_data() {
    QTest::addColumn<int>("wideShown");
    QTest::addColumn<int>("narrowShown");
    QTest::addColumn<Bytes>("expected"); // indices 108..137 after Program
    QTest::addColumn<QString>("blockFrame");
    const Bytes wideUp5{255, 255, 15, 25, 35, 45, 55, 65, 75, 85, 105, 115, 95, 5, 10};
    const Bytes narrowDown10{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 190, 240, 244, 0, 245};
    QTest::newRow("wide basic level +5") << 150 << 55 << wideUp5 + kSqlNarrowDef
                                         << "57206C00FFFF0F19232D37414B5569735F050A01020304050607"
                                            "08090AC8FAFE00FF4F";
    QTest::newRow("both moved, limited") << 150 << 65 << wideUp5 + narrowDown10 << "";
    QTest::newRow("unchanged") << 155 << 55 << kSqlWideDef + kSqlNarrowDef << "";
}

void TestLevelScreens::sqlProgram() {
    QFETCH(int, wideShown);
    QFETCH(int, narrowShown);
    QFETCH(Bytes, expected);
    QFETCH(QString, blockFrame);
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    // Bytes after the block differ between the images: Program must leave them so.
    s.setBytes(138, {0x11, 0x12}, {0x21, 0x22});
    s.radioHoldsDefaults();
    const TuneData before = s.data();
    QVERIFY(s.open());
    QVERIFY(s.settle());
    s.bar(frmSQL::Wide)->setValue(255 - wideShown);
    s.bar(frmSQL::Narrow)->setValue(255 - narrowShown);
    QVERIFY(s.settle());
    QVERIFY(s.programConfirmed(QStringLiteral("cmdSQLProg")));

    QByteArray block;
    for (int k = 0; k < 30; ++k) {
        QCOMPARE(int(s.data().bytTuneWork[108 + k]), expected[k]);
        QCOMPARE(int(s.data().bytTuneDef[108 + k]), expected[k]);
        block.append(char(expected[k]));
    }
    if (blockFrame.isEmpty())
        blockFrame = frames::writeEeprom(0x6C, block);
    QCOMPARE(s.sent(),
             (QStringList{frames::readEeprom(0, 40), blockFrame, checksumWrite(s.data())}));
    for (int index = 138; index < 146; ++index) {
        QCOMPARE(s.data().bytTuneWork[index], before.bytTuneWork[index]);
        QCOMPARE(s.data().bytTuneDef[index], before.bytTuneDef[index]);
    }
    QCOMPARE(s.def(frmSQL::Wide)->text(), QString::number(wideShown));
    QCOMPARE(s.def(frmSQL::Narrow)->text(), QString::number(narrowShown));
    QCOMPARE(s.box(frmSQL::Wide)->text(), QString::number(wideShown));
    for (int k = 0; k < 30; ++k)
        QCOMPARE(int(s.f.radio->eepromByte(0x6C + k)), expected[k]);
    QVERIFY(radioChecksumConsistent(s.f));
}

void TestLevelScreens::sqlReset() {
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    QVERIFY(s.open());
    QVERIFY(s.settle());
    s.bar(frmSQL::Wide)->setValue(30);
    s.bar(frmSQL::Narrow)->setValue(220);
    QVERIFY(s.settle());
    QVERIFY(s.plug());
    s.w<QPushButton>(QStringLiteral("cmdSQLReset"))->click();
    // Wide first, then narrow under the same keys: the narrow sets are what waits.
    QCOMPARE(s.queued(), (Frames{{80, sql(0x1B, 254)}, {96, sql(0x19, 200)}}));
    for (int index : {118, 120, 133, 135})
        QCOMPARE(s.data().bytTuneWork[index], s.data().bytTuneDef[index]);
    QCOMPARE(s.box(frmSQL::Wide)->text(), QStringLiteral("155"));
    QCOMPARE(s.box(frmSQL::Narrow)->text(), QStringLiteral("55"));
    QVERIFY(s.idle());
    QVERIFY(s.plug());
    s.w<QPushButton>(QStringLiteral("cmdSQLReset"))->click();
    QCOMPARE(s.queued(), Frames{}); // already at the defaults
}

void TestLevelScreens::sqlClosing() {
    SqlFixture s;
    QVERIFY(s.startWithDefaults());
    QVERIFY(s.open());
    QVERIFY(s.settle());
    s.tabs()->setCurrentIndex(1); // narrow on view
    QVERIFY(s.idle());
    QCOMPARE(s.f.radio->band(), 0);
    QVERIFY(s.plug());
    s.screen->close();
    // Back to channel 04 wide; there is no monitor to switch off.
    QCOMPARE(s.queued(), (Frames{{18, QStringLiteral("3D020401BC")}}));
    QVERIFY(s.idle());
    QCOMPARE(s.f.radio->band(), 1);
    QCOMPARE(s.f.radio->channel(), 4);
}

// ---- RSSI ---------------------------------------------------------------------------------

void TestLevelScreens::rssiFollowers_data() {
    QTest::addColumn<int>("basic");
    QTest::addColumn<Bytes>("expected");
    QTest::newRow("120: 270 limited") << 120 << Bytes{30, 40, 50, 120, 220, 255};
    QTest::newRow("85: -5 limited") << 85 << Bytes{0, 5, 15, 85, 185, 235};
    QTest::newRow("0") << 0 << Bytes{0, 0, 0, 0, 100, 150};
    QTest::newRow("255") << 255 << Bytes{165, 175, 185, 255, 255, 255};
}

void TestLevelScreens::rssiFollowers() {
    QFETCH(int, basic);
    QFETCH(Bytes, expected);
    RssiFixture r;
    QVERIFY(r.startWithDefaults());
    QVERIFY(r.open());
    QVERIFY(r.settle());
    QVERIFY(r.plug());
    r.bar()->setValue(basic);
    QCOMPARE(r.box()->text(), QString::number(basic));
    QCOMPARE(r.work(), expected);
    QCOMPARE(r.queued(), rssiSets(expected)); // all six, in index order
    QVERIFY(r.idle());
    for (int k = 0; k < 6; ++k)
        QCOMPARE(r.f.radio->liveSoftpot(frames::kOpRssi, k), expected[k]);
}

void TestLevelScreens::rssiOpeningRederivesFollowers() {
    RssiFixture r;
    // Followers loaded from elsewhere (a tuning file) are replaced by default + delta.
    QVERIFY(r.startWithDefaults({1, 2, 3, 120, 5, 6}));
    QVERIFY(r.open());
    const Bytes expected{30, 40, 50, 120, 220, 255};
    QCOMPARE(r.queued(), rssiSets(expected));
    QCOMPARE(r.work(), expected);
    QCOMPARE(r.screen->windowTitle(), QStringLiteral("RSSI"));
    QCOMPARE(r.screen->size(), QSize(388, 156)); // 5820 x 2340 twips
    QCOMPARE(r.def()->text(), QStringLiteral("100"));
    QCOMPARE(r.box()->text(), QStringLiteral("120"));
    QCOMPARE(r.box()->maxLength(), 32767);
    QCOMPARE(r.w<QLabel>(QStringLiteral("lblRSSI_0"))->text(), QStringLiteral("Basic Level"));
    QCOMPARE(r.w<QLabel>(QStringLiteral("lblDef"))->text(), QStringLiteral("Default Softpot"));
    QCOMPARE(r.w<QLabel>(QStringLiteral("lblRSSIWork"))->text(), QStringLiteral("Working Softpot"));
    QCOMPARE(r.w<QPushButton>(QStringLiteral("btnRSSIMon"))->text(), QStringLiteral("MON ON"));
    QCOMPARE(r.w<QStatusBar>(QStringLiteral("StatusBar1"))->findChild<QLabel*>()->text(),
             QStringLiteral("Connect radio to signal generator and tune the RSSI"));
    QVERIFY(r.idle());
}

void TestLevelScreens::rssiBackToDefault() {
    RssiFixture r;
    QVERIFY(r.startWithDefaults());
    QVERIFY(r.open());
    QVERIFY(r.settle());
    r.bar()->setValue(250); // 102..104 and 106..107 limited on the way
    r.bar()->setValue(5);
    QVERIFY(r.plug());
    r.bar()->setValue(100);
    QCOMPARE(r.work(), kRssiDef);
    QCOMPARE(r.queued(), rssiSets(kRssiDef));
}

void TestLevelScreens::rssiReset() {
    RssiFixture r;
    QVERIFY(r.startWithDefaults());
    QVERIFY(r.open());
    QVERIFY(r.settle());
    r.bar()->setValue(120);
    QVERIFY(r.settle());
    QVERIFY(r.plug());
    r.w<QPushButton>(QStringLiteral("cmdRSSIReset"))->click();
    QCOMPARE(r.queued(), rssiSets(kRssiDef));
    QCOMPARE(r.work(), kRssiDef);
    QCOMPARE(r.box()->text(), QStringLiteral("100"));
    QVERIFY(r.idle());
    // At the default already: nothing queued, nothing changed.
    QVERIFY(r.plug());
    r.w<QPushButton>(QStringLiteral("cmdRSSIReset"))->click();
    QCOMPARE(r.queued(), Frames{});
    QCOMPARE(r.work(), kRssiDef);
    QVERIFY(r.idle());
    QVERIFY(!r.sent().join(QLatin1Char(',')).contains(QStringLiteral("57"))); // nothing written
}

void TestLevelScreens::rssiProgram() {
    RssiFixture r;
    QVERIFY(r.startWithDefaults());
    QVERIFY(r.open());
    QVERIFY(r.settle());
    r.bar()->setValue(120);
    QVERIFY(r.settle());
    QVERIFY(r.programConfirmed(QStringLiteral("cmdRSSIProg")));
    QCOMPARE(r.sent(),
             (QStringList{frames::readEeprom(0, 40), QStringLiteral("570866001E283278DCFF70"),
                          checksumWrite(r.data())}));
    const Bytes expected{30, 40, 50, 120, 220, 255};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(int(r.data().bytTuneDef[102 + k]), expected[k]);
    QCOMPARE(r.def()->text(), QStringLiteral("120"));
    QCOMPARE(r.box()->text(), QStringLiteral("120"));
    for (int k = 0; k < 6; ++k)
        QCOMPARE(int(r.f.radio->eepromByte(0x66 + k)), expected[k]);
    QVERIFY(radioChecksumConsistent(r.f));
}

void TestLevelScreens::rssiButtonsAndClosing() {
    RssiFixture r;
    QVERIFY(r.startWithDefaults());
    QVERIFY(r.open());
    QVERIFY(r.settle());
    QVERIFY(r.plug());
    r.w<QPushButton>(QStringLiteral("cmdRSSIFreq_3"))->click();
    r.w<QPushButton>(QStringLiteral("btnRSSIMon"))->click();
    QCOMPARE(r.queued(),
             (Frames{{18, QStringLiteral("3D020101BF")}, {19, QStringLiteral("4B00B5")}}));
    QCOMPARE(r.w<QPushButton>(QStringLiteral("btnRSSIMon"))->text(), QStringLiteral("MON OFF"));
    QVERIFY(r.bar()->isEnabled());
    QVERIFY(r.box()->isEnabled());
    QVERIFY(r.w<QPushButton>(QStringLiteral("cmdRSSIFreq_3"))->font().bold());
    QVERIFY(r.idle());
    QVERIFY(r.f.radio->monitor());
    QVERIFY(r.plug());
    r.screen->close();
    QCOMPARE(r.queued(),
             (Frames{{19, QStringLiteral("4D00B3")}, {18, QStringLiteral("3D020401BC")}}));
    QVERIFY(r.idle());
    QVERIFY(!r.f.radio->monitor());
    QCOMPARE(r.f.radio->channel(), 4);
}

// ---- temperature threshold --------------------------------------------------------------

void TestLevelScreens::tempEditsQueueNothing() {
    TempFixture t;
    QVERIFY(t.start());
    t.setBytes(138, {0x9C, 0x8C}, {0x90, 0x80});
    QVERIFY(t.open());
    QCOMPARE(t.queued(), Frames{});
    QCOMPARE(t.screen->windowTitle(), QStringLiteral("Temp"));
    QCOMPARE(t.box(0)->text(), QStringLiteral("156"));
    QCOMPARE(t.box(1)->text(), QStringLiteral("140"));
    QCOMPARE(t.def(0)->text(), QStringLiteral("144"));
    QCOMPARE(t.def(1)->text(), QStringLiteral("128"));
    QCOMPARE(t.bar(1)->value(), 0x8C);
    QCOMPARE(t.box(0)->maxLength(), 3);
    QCOMPARE(t.w<QLabel>(QStringLiteral("lblTemp_0"))->text(),
             QStringLiteral("EL Power Threshold"));
    QCOMPARE(t.w<QLabel>(QStringLiteral("lblTemp_1"))->text(),
             QStringLiteral("Lo Power Threshold"));
    QVERIFY(t.bar(1)->y() < t.bar(0)->y()); // the "Lo" row stands above the "EL" row
    QCOMPARE(t.w<QStatusBar>(QStringLiteral("StatusBar1"))->findChild<QLabel*>()->text(),
             QStringLiteral("Adjust the power cutback threshold to suit your application."));

    t.bar(0)->setValue(0x50);
    t.bar(1)->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(t.box(0)->text(), QStringLiteral("80"));
    QCOMPARE(int(t.data().bytTuneWork[138]), 0x50);
    QCOMPARE(int(t.data().bytTuneWork[139]), 0x82);
    QCOMPARE(t.queued(), Frames{});
    // Closing during the session sends nothing either.
    t.screen->close();
    QCOMPARE(t.queued(), Frames{});
    QVERIFY(t.idle());
    QCOMPARE(t.sent(), QStringList{});
}

void TestLevelScreens::tempTypedValues_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");
    QTest::newRow("255") << "255"
                         << "255" << 255;
    QTest::newRow("0") << "0"
                       << "0" << 0;
    QTest::newRow("256 refused") << "256"
                                 << "156" << 156;
    QTest::newRow("empty refused") << ""
                                   << "156" << 156;
}

void TestLevelScreens::tempTypedValues() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    TempFixture t;
    QVERIFY(t.start());
    t.setBytes(138, {156, 140}, {156, 140});
    QVERIFY(t.open());
    QVERIFY(t.show());
    t.box(0)->setFocus(Qt::TabFocusReason);
    QCOMPARE(t.box(0)->selectedText(), QStringLiteral("156"));
    // Enter commits nothing here: it is a refused key.
    QTest::keyClick(t.box(0), Qt::Key_Return);
    QCOMPARE(t.f.prompts.beeps, 1);
    QCOMPARE(t.box(0)->text(), QStringLiteral("156"));
    typeInto(t.box(0), typed, t.box(1));
    QCOMPARE(t.box(0)->text(), shown);
    QCOMPARE(t.bar(0)->value(), stored);
    QCOMPARE(int(t.data().bytTuneWork[138]), stored);
    QCOMPARE(t.queued(), Frames{});
}

void TestLevelScreens::tempProgram() {
    TempFixture t;
    QVERIFY(t.start());
    t.setBytes(138, {0x50, 0x3C}, {0x9C, 0x8C});
    QVERIFY(t.open());
    QVERIFY(t.idle());
    QVERIFY(t.programConfirmed(QStringLiteral("cmdTempProg")));
    QCOMPARE(t.sent(), (QStringList{frames::readEeprom(0, 40), QStringLiteral("57048A00503C8F"),
                                    checksumWrite(t.data())}));
    QCOMPARE(t.def(0)->text(), QStringLiteral("80"));
    QCOMPARE(t.def(1)->text(), QStringLiteral("60"));
    QCOMPARE(int(t.f.radio->eepromByte(0x8A)), 0x50);
    QCOMPARE(int(t.f.radio->eepromByte(0x8B)), 0x3C);
    QVERIFY(radioChecksumConsistent(t.f));
}

void TestLevelScreens::tempReset() {
    TempFixture t;
    QVERIFY(t.start());
    t.setBytes(138, {0x9C, 0x8C}, {0x90, 0x80});
    QVERIFY(t.open());
    t.bar(0)->setValue(3);
    t.w<QPushButton>(QStringLiteral("cmdTempReset"))->click();
    const int defaults[2] = {0x90, 0x80};
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(t.box(i)->text(), QString::number(defaults[i]));
        QCOMPARE(t.bar(i)->value(), defaults[i]);
        QCOMPARE(int(t.data().bytTuneWork[138 + i]), defaults[i]);
    }
    QCOMPARE(t.queued(), Frames{});
}

// ---- main window --------------------------------------------------------------------------

void TestLevelScreens::mainWindowOpensTheScreens_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("control"); // a CoolBar1 button or an "&Alignment" entry
    QTest::addColumn<QString>("className");
    QTest::newRow("SQL button") << int(mfrmMain::SQL) << "btnSQL"
                                << "frmSQL";
    QTest::newRow("SQL menu") << int(mfrmMain::SQL) << "menuWinSub_3"
                              << "frmSQL";
    QTest::newRow("RSSI button") << int(mfrmMain::RSSI) << "btnRSSI"
                                 << "frmRSSI";
    QTest::newRow("RSSI menu") << int(mfrmMain::RSSI) << "menuWinSub_4"
                               << "frmRSSI";
    QTest::newRow("Temp, hidden") << int(mfrmMain::Temp) << ""
                                  << "frmTemp";
}

void TestLevelScreens::mainWindowOpensTheScreens() {
    QFETCH(int, index);
    QFETCH(QString, control);
    QFETCH(QString, className);
    MainWindowFixture m;
    mfrmMain& main = m.main;
    const ScriptedPrompts& prompts = m.prompts;
    QVERIFY(m.startTuning());
    if (control.isEmpty()) {
        // The temperature screen has neither a visible button nor a menu entry.
        auto* button = main.findChild<QPushButton*>(QStringLiteral("btnTemp"));
        QVERIFY(button && !button->isVisible());
        auto* entry = main.findChild<QAction*>(QStringLiteral("menuWinSub_6"));
        QVERIFY(entry && !entry->isVisible());
        main.menuWinSub_Click(index);
    } else if (auto* button = main.findChild<QPushButton*>(control)) {
        QVERIFY(button->isVisible() && button->isEnabled());
        button->click();
    } else {
        auto* entry = main.findChild<QAction*>(control);
        QVERIFY(entry && entry->isVisible() && entry->isEnabled());
        entry->trigger();
    }
    QPointer<QMdiSubWindow> window = main.screenWindow(index);
    QVERIFY(window);
    QCOMPARE(QString::fromLatin1(window->widget()->metaObject()->className()), className);
    QCOMPARE(window->pos(), QPoint(0, 0));
    QVERIFY(main.blnWinOpen());
    // A second screen is refused while this one is open.
    main.menuWinSub_Click(mfrmMain::BPF);
    QCOMPARE(prompts.texts().value(prompts.texts().size() - 1),
             QStringLiteral("Current window still open! Please close first!"));
    QCOMPARE(main.mdiArea()->subWindowList().size(), 1);
    main.menuFileExit_Click(); // "Tuning &Exit" closes the screen
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(!main.blnWinOpen());
    // And the screen opens again once it is closed.
    main.menuFileStart_Click();
    QTRY_VERIFY(main.session().blnTuning());
    main.menuWinSub_Click(index);
    QVERIFY(main.screenWindow(index));
    QVERIFY(main.blnWinOpen());
}

QTEST_MAIN(TestLevelScreens)
#include "tst_levelscreens.moc"
