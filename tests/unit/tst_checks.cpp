#include "core/checks.h"

#include <QtTest>

using OptString = std::optional<QString>;
using OptInt = std::optional<int>;
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptInt)

class TestChecks : public QObject {
    Q_OBJECT
private slots:
    void numKeyCheck_data();
    void numKeyCheck();
    void charCheck_data();
    void charCheck();
    void rangeCheck_data();
    void rangeCheck();
};

void TestChecks::numKeyCheck_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("passes");
    QTest::newRow("backspace") << 8 << true;
    QTest::newRow("digit 0") << int('0') << true;
    QTest::newRow("digit 5") << int('5') << true;
    QTest::newRow("digit 9") << int('9') << true;
    QTest::newRow("below 0 (/)") << int('/') << false;
    QTest::newRow("above 9 (:)") << int(':') << false;
    QTest::newRow("enter") << 13 << false;
    QTest::newRow("space") << 32 << false;
    QTest::newRow("minus") << int('-') << false;
    QTest::newRow("decimal point") << int('.') << false;
    QTest::newRow("ctrl+v") << 22 << false;
    QTest::newRow("tab character") << 9 << false;
    QTest::newRow("letter") << int('a') << false;
    QTest::newRow("delete character") << 127 << false;
    QTest::newRow("non-latin digit") << 0x0663 << false;
}

void TestChecks::numKeyCheck() {
    QFETCH(int, key);
    QFETCH(bool, passes);
    int code = key;
    QCOMPARE(funcNumKeyCheck(code), passes);
    // A refused key is swallowed; a passed one reaches the box unchanged.
    QCOMPARE(code, passes ? key : 0);
}

void TestChecks::charCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<OptString>("extra");
    QTest::addColumn<OptInt>("count");
    QTest::addColumn<bool>("passes");
    const OptString none;
    const OptInt noCount;
    QTest::newRow("digits") << "0129"
                            << "0"
                            << "9" << none << noCount << true;
    QTest::newRow("empty passes") << ""
                                  << "0"
                                  << "9" << none << noCount << true;
    QTest::newRow("letter") << "12a"
                            << "0"
                            << "9" << none << noCount << false;
    QTest::newRow("space") << "1 2"
                           << "0"
                           << "9" << none << noCount << false;
    QTest::newRow("minus") << "-1"
                           << "0"
                           << "9" << none << noCount << false;
    QTest::newRow("decimal point") << "1.5"
                                   << "0"
                                   << "9" << none << noCount << false;
    QTest::newRow("letters in letter range") << "ABZ"
                                             << "A"
                                             << "Z" << none << noCount << true;
    QTest::newRow("lower case outside upper range") << "AbC"
                                                    << "A"
                                                    << "Z" << none << noCount << false;
    QTest::newRow("extra once, default count") << "1.5"
                                               << "0"
                                               << "9" << OptString(".") << noCount << true;
    QTest::newRow("extra twice, default count") << "1.5.5"
                                                << "0"
                                                << "9" << OptString(".") << noCount << false;
    QTest::newRow("extra twice, count 2") << "1.5.5"
                                          << "0"
                                          << "9" << OptString(".") << OptInt(2) << true;
    QTest::newRow("extra three times, count 2") << "1.2.3.4"
                                                << "0"
                                                << "9" << OptString(".") << OptInt(2) << false;
    QTest::newRow("extra count 0") << "1.5"
                                   << "0"
                                   << "9" << OptString(".") << OptInt(0) << false;
    QTest::newRow("other char with extra") << "1,5"
                                           << "0"
                                           << "9" << OptString(".") << noCount << false;
    QTest::newRow("extra inside the range is not counted")
        << "5555"
        << "0"
        << "9" << OptString("5") << OptInt(1) << true;
    QTest::newRow("empty extra allows nothing") << "1.5"
                                                << "0"
                                                << "9" << OptString("") << noCount << false;
}

void TestChecks::charCheck() {
    QFETCH(QString, text);
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(OptString, extra);
    QFETCH(OptInt, count);
    QFETCH(bool, passes);
    QString checked = text;
    QCOMPARE(funcCharCheck(checked, low, high, extra, count), passes);
    // A failed check empties the text; a passed one leaves it alone.
    QCOMPARE(checked, passes ? text : QString());
}

void TestChecks::rangeCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<double>("value");
    QTest::newRow("low end") << "0" << 0 << 255 << true << 0.0;
    QTest::newRow("high end") << "255" << 0 << 255 << true << 255.0;
    QTest::newRow("above") << "256" << 0 << 255 << false << 256.0;
    QTest::newRow("300") << "300" << 0 << 255 << false << 300.0;
    QTest::newRow("negative") << "-1" << 0 << 255 << false << -1.0;
    QTest::newRow("empty is 0, in range") << "" << 0 << 255 << true << 0.0;
    QTest::newRow("empty is 0, below range") << "" << 1 << 255 << false << 0.0;
    QTest::newRow("no number is 0") << "abc" << 0 << 255 << true << 0.0;
    QTest::newRow("leading number") << "12abc" << 0 << 20 << true << 12.0;
    QTest::newRow("fraction above") << "255.5" << 0 << 255 << false << 255.5;
    QTest::newRow("fraction below") << "254.9" << 0 << 255 << true << 254.9;
    QTest::newRow("blanks skipped") << " 1 0 0" << 0 << 100 << true << 100.0;
    QTest::newRow("exponent") << "1e3" << 0 << 999 << false << 1000.0;
    QTest::newRow("huge exponent") << "1e999" << 0 << 255 << false << qInf();
    QTest::newRow("dangling exponent") << "7e" << 0 << 255 << true << 7.0;
    QTest::newRow("plus sign") << "+5" << 0 << 255 << true << 5.0;
    QTest::newRow("leading zeros") << "007" << 0 << 255 << true << 7.0;
    QTest::newRow("many digits") << "99999999999" << 0 << 255 << false << 99999999999.0;
    QTest::newRow("TX limits inside") << "150" << 120 << 200 << true << 150.0;
    QTest::newRow("TX limits below") << "119" << 120 << 200 << false << 119.0;
}

void TestChecks::rangeCheck() {
    QFETCH(QString, text);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, inRange);
    QFETCH(double, value);
    QCOMPARE(funcRangeCheck(text, low, high), inRange);
    QCOMPARE(leadingNumber(text), value);
}

QTEST_GUILESS_MAIN(TestChecks)
#include "tst_checks.moc"
