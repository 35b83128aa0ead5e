// The targets of the automatic TX power alignment as files: what a profile
// says for each row, the files it refuses and why, where profiles come from;
// and the alignment's settings.

#include "core/align/alignsettings.h"
#include "core/align/targetprofile.h"
#include "core/align/txpowerrow.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using txpower::Battery;
using txpower::Level;
using txpower::Row;

class TestTargetProfile : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void targetsOfRows_data();
    void targetsOfRows();
    void badProfiles_data();
    void badProfiles();
    void shippedDefault();
    void userProfileHidesShippedOne();
    void brokenUserProfileIsNamed();
    void settings_data();
    void settings();
};

void TestTargetProfile::rows_data() {
    QTest::addColumn<int>("battery");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("twinKey");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("box");
    const int ni = int(Battery::Nimh), al = int(Battery::Alkaline);
    const int hi = int(Level::High), lo = int(Level::Low);
    QTest::newRow("NiMH high f1") << ni << hi << 0 << 48 << 4 << 32 << 48 << 4 << "nimh-high-1"
                                  << "txtNiHiWork_0";
    QTest::newRow("NiMH low f4") << ni << lo << 3 << 59 << 15 << 39 << 55 << 1 << "nimh-low-4"
                                 << "txtNiLoWork_3";
    QTest::newRow("alkaline high f3")
        << al << hi << 2 << 46 << 6 << 50 << 34 << 2 << "alkaline-high-3"
        << "txtAlHiWork_2";
    QTest::newRow("alkaline low f2")
        << al << lo << 1 << 53 << 13 << 53 << 37 << 3 << "alkaline-low-2"
        << "txtAlLoWork_1";
}

// Each row's EEPROM address, live number, keys and channel, as the TX power
// screen has them.
void TestTargetProfile::rows() {
    QFETCH(int, battery);
    QFETCH(int, level);
    QFETCH(int, frequency);
    QFETCH(int, index);
    QFETCH(int, number);
    QFETCH(int, key);
    QFETCH(int, twinKey);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QString, box);
    const Row row{Battery(battery), Level(level), frequency};
    QCOMPARE(row.imageIndex(), index);
    QCOMPARE(row.liveNumber(), number);
    QCOMPARE(row.key(), key);
    QCOMPARE(row.twinKey(), twinKey);
    QCOMPARE(row.channel(), channel);
    QCOMPARE(row.powerCode(), level == int(Level::High) ? 0 : 1);
    QCOMPARE(row.name(), name);
    QCOMPARE(row.boxName(), box);
    QCOMPARE(txpower::rowAt(index), row);
    // Sixteen rows, each address once.
    QSet<int> addresses;
    for (const Row& r : txpower::allRows())
        addresses.insert(r.imageIndex());
    QCOMPARE(addresses.size(), 16);
    QCOMPARE(*std::min_element(addresses.cbegin(), addresses.cend()), 44);
    QCOMPARE(*std::max_element(addresses.cbegin(), addresses.cend()), 59);
}

void TestTargetProfile::targetsOfRows_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("battery");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<double>("watts");
    QTest::addColumn<double>("tolerance");
    const int ni = int(Battery::Nimh), al = int(Battery::Alkaline);
    const int hi = int(Level::High), lo = int(Level::Low);
    const QByteArray base = "high = 4.0 W ±3 %\nlow = 1.0 W ±5 %\n";
    QTest::newRow("level only, high") << base << ni << hi << 2 << 4.0 << 0.03;
    QTest::newRow("level only, low") << base << al << lo << 0 << 1.0 << 0.05;
    const QByteArray battery = base + "alkaline high = 3.8 W ±2 %\n";
    QTest::newRow("battery line wins for its battery") << battery << al << hi << 1 << 3.8 << 0.02;
    QTest::newRow("battery line leaves the other") << battery << ni << hi << 1 << 4.0 << 0.03;
    const QByteArray frequency = base + "nimh low f2 = 1.1 W 4 %\nlow f2 = 0.9W+-5%\n";
    QTest::newRow("battery and frequency") << frequency << ni << lo << 1 << 1.1 << 0.04;
    QTest::newRow("frequency beats battery")
        << base + "nimh high = 3.9 W ±3 %\nhigh f4 = 3.7 W ±3 %\n"
        << ni << hi << 3 << 3.7 << 0.03;
    QTest::newRow("frequency only, other battery") << frequency << al << lo << 1 << 0.9 << 0.05;
    QTest::newRow("frequency line, other frequency") << frequency << al << lo << 2 << 1.0 << 0.05;
    QTest::newRow("frequency by value") << base + "high 430MHz = 4.2 W +/-3 %\n"
                                        << al << hi << 2 << 4.2 << 0.03;
    QTest::newRow("frequency by value, other frequency") << base + "high 430MHz = 4.2 W +/-3 %\n"
                                                         << al << hi << 3 << 4.0 << 0.03;
    QTest::newRow("upper case, blanks, comments")
        << QByteArray("# targets\n  HIGH =  4.5 w  ± 2.5 %  \n; old\nLow=0.8 W ±5%\n") << ni << hi
        << 0 << 4.5 << 0.025;
}

void TestTargetProfile::targetsOfRows() {
    QFETCH(QByteArray, text);
    QFETCH(int, battery);
    QFETCH(int, level);
    QFETCH(int, frequency);
    QFETCH(double, watts);
    QFETCH(double, tolerance);
    QString error;
    const auto profile =
        TargetProfile::parse(text, QStringLiteral("p"), QStringLiteral("p.ini"), &error);
    QVERIFY2(profile, qPrintable(error));
    // The simulated radio's test frequencies.
    const qint64 hz =
        std::array<qint64, 4>{400'000'000, 410'000'000, 430'000'000, 450'000'000}[frequency];
    const PowerTarget target = profile->target({Battery(battery), Level(level), frequency}, hz);
    QCOMPARE(target.watts, watts);
    QVERIFY(qAbs(target.tolerance - tolerance) < 1e-12);
}

void TestTargetProfile::badProfiles_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no equals") << QByteArray("high 4 W 3 %\n") << "p.ini, line 1: expected";
    QTest::newRow("unknown word") << QByteArray("high = 4 W 3 %\nlow = 1 W 5 %\nmedium = 2 W 3 %\n")
                                  << "p.ini, line 3: unknown word \"medium\"";
    QTest::newRow("no level") << QByteArray("nimh = 4 W 3 %\n")
                              << "p.ini, line 1: \"nimh\" names no power level";
    QTest::newRow("two levels") << QByteArray("high low = 4 W 3 %\n")
                                << "names the power level twice";
    QTest::newRow("two batteries")
        << QByteArray("high nimh alkaline = 4 W 3 %\n") << "names the battery type twice";
    QTest::newRow("two frequencies")
        << QByteArray("high f1 400MHz = 4 W 3 %\n") << "names the test frequency twice";
    QTest::newRow("f5") << QByteArray("high f5 = 4 W 3 %\n") << "unknown word \"f5\"";
    QTest::newRow("no tolerance") << QByteArray("high = 4 W\n") << "\"4 W\" is no target";
    QTest::newRow("no number") << QByteArray("high = lots ±3 %\n") << "is no target";
    QTest::newRow("zero watts") << QByteArray("high = 0 W ±3 %\n")
                                << "more than 0 and at most 100 W";
    QTest::newRow("too many watts")
        << QByteArray("high = 500 W ±3 %\n") << "more than 0 and at most 100 W, not 500";
    QTest::newRow("zero tolerance")
        << QByteArray("high = 4 W ±0 %\n") << "the tolerance is more than 0";
    QTest::newRow("tolerance too wide")
        << QByteArray("high = 4 W ±60 %\n") << "at most 50 %, not 60 %";
    QTest::newRow("given twice") << QByteArray(
                                        "high = 4 W ±3 %\nlow = 1 W ±5 %\nHigh = 4.1 W ±3 %\n")
                                 << "p.ini, line 3: \"High\" is given twice (first on line 1)";
    QTest::newRow("no low target") << QByteArray("high = 4 W ±3 %\n")
                                   << "p.ini: no target for nimh low at every test frequency";
    QTest::newRow("a battery without a level target")
        << QByteArray("high = 4 W ±3 %\nnimh low = 1 W ±5 %\n")
        << "no target for alkaline low at every test frequency";
    QTest::newRow("a frequency line does not cover the level")
        << QByteArray("high = 4 W ±3 %\nlow f1 = 1 W ±5 %\n") << "no target for nimh low";
    QTest::newRow("empty file") << QByteArray() << "no target for nimh high";
}

void TestTargetProfile::badProfiles() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!TargetProfile::parse(text, QStringLiteral("p"), QStringLiteral("p.ini"), &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

// The default profile as documented: high 4.0 W ±3 %, low 1.0 W ±5 %, for
// both battery types at every frequency; built in and the one a missing
// installation still has.
void TestTargetProfile::shippedDefault() {
    const auto listing = targetprofiles::available({QStringLiteral(":/targets")});
    QVERIFY2(listing.problems.isEmpty(), qPrintable(listing.problems.join('\n')));
    QCOMPARE(listing.profiles.size(), 1);
    const TargetProfile profile = targetprofiles::builtInDefault();
    QCOMPARE(profile.id, QStringLiteral("default"));
    QCOMPARE(profile.name, QStringLiteral("Default TX power targets"));
    QCOMPARE(profile.source, QStringLiteral(":/targets/default.ini"));
    for (const Row& row : txpower::allRows()) {
        const PowerTarget t = profile.target(row, 400'000'000 + 10'000'000LL * row.frequency);
        if (row.level == Level::High)
            QCOMPARE(t, (PowerTarget{4.0, 0.03}));
        else
            QCOMPARE(t, (PowerTarget{1.0, 0.05}));
    }
    QCOMPARE((PowerTarget{4.0, 0.03}).text(), QStringLiteral("4.00 W ±3 %"));
    QCOMPARE((PowerTarget{1.0, 0.025}).text(), QStringLiteral("1.00 W ±2.5 %"));
}

void TestTargetProfile::userProfileHidesShippedOne() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("default.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name = Our bench\nhigh = 4.5 W ±2 %\nlow = 1.2 W ±5 %\n");
    file.close();
    QFile other(dir.filePath(QStringLiteral("strong.ini")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("high = 5 W ±3 %\nlow = 2 W ±5 %\n");
    other.close();
    const QStringList path{dir.path(), QStringLiteral(":/targets")};
    QString error;
    const auto found = targetprofiles::find(QStringLiteral("default"), &error, path);
    QVERIFY2(found, qPrintable(error));
    QCOMPARE(found->name, QStringLiteral("Our bench"));
    QCOMPARE(found->source, file.fileName());
    const auto listing = targetprofiles::available(path);
    QCOMPARE(listing.profiles.size(), 2);
    // A path finds a file anywhere; an unknown name lists what there is.
    QVERIFY(targetprofiles::find(other.fileName(), &error, path));
    QVERIFY(!targetprofiles::find(QStringLiteral("nosuch"), &error, path));
    QCOMPARE(error,
             QStringLiteral("No target profile named \"nosuch\"; there are: default, strong."));
    QVERIFY(!targetprofiles::find(dir.filePath(QStringLiteral("missing.ini")), &error, path));
    QVERIFY2(error.startsWith(dir.filePath(QStringLiteral("missing.ini")) + QStringLiteral(": ")),
             qPrintable(error));
}

// A user's broken profile is said, with its file and line, instead of being
// passed over for the shipped one of the same name.
void TestTargetProfile::brokenUserProfileIsNamed() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("default.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("high = 4 W ±3 %\nlow = 1 watt\n");
    file.close();
    const QStringList path{dir.path(), QStringLiteral(":/targets")};
    QString error;
    QVERIFY(!targetprofiles::find(QStringLiteral("default"), &error, path));
    QVERIFY2(error.startsWith(file.fileName() + QStringLiteral(", line 2:")), qPrintable(error));
    const auto listing = targetprofiles::available(path);
    QCOMPARE(listing.problems.size(), 1);
    QCOMPARE(listing.profiles.size(), 0);
}

void TestTargetProfile::settings_data() {
    QTest::addColumn<QString>("stored"); // INI lines in the tool's group
    QTest::addColumn<QString>("targets");
    QTest::addColumn<int>("keyDownMs");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("maxReadings");
    QTest::newRow("nothing stored: the defaults") << ""
                                                  << "default" << 10000 << 1000 << 12;
    QTest::newRow("stored values") << "AlignTargets=bench\nAlignKeyDownLimitMs=4000\n"
                                      "AlignPauseMs=0\nAlignMaxReadings=8\n"
                                   << "bench" << 4000 << 0 << 8;
    QTest::newRow("damaged values take the defaults")
        << "AlignKeyDownLimitMs=forever\nAlignPauseMs=-5\nAlignMaxReadings=1\n"
        << "default" << 10000 << 1000 << 12;
    QTest::newRow("no key-down limit is not taken") << "AlignKeyDownLimitMs=0\n"
                                                    << "default" << 10000 << 1000 << 12;
}

void TestTargetProfile::settings() {
    QFETCH(QString, stored);
    QFETCH(QString, targets);
    QFETCH(int, keyDownMs);
    QFETCH(int, pauseMs);
    QFETCH(int, maxReadings);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(("[Dornel]\n" + stored).toUtf8());
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Dornel"));
    const AlignSettings s = AlignSettings::load(settings);
    QCOMPARE(s.targets, targets);
    QCOMPARE(s.keyDownLimitMs, keyDownMs);
    QCOMPARE(s.pauseMs, pauseMs);
    QCOMPARE(s.maxReadings, maxReadings);
    // What is saved reads back the same.
    s.save(settings);
    const AlignSettings again = AlignSettings::load(settings);
    QCOMPARE(again.targets, s.targets);
    QCOMPARE(again.keyDownLimitMs, s.keyDownLimitMs);
    QCOMPARE(again.pauseMs, s.pauseMs);
    QCOMPARE(again.commandTimeoutMs, s.commandTimeoutMs);
    QCOMPARE(again.maxReadings, s.maxReadings);
}

QTEST_GUILESS_MAIN(TestTargetProfile)
#include "tst_targetprofile.moc"
