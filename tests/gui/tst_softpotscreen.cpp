// The shared screen behaviour of the softpot bars, on a small screen of its
// own with one bar of each kind: a plain bar and a reversed one (the stored
// byte 255 at its left end, shown as 255 minus the byte).

#include "link/frames.h"
#include "gui/screens/softpotscreen.h"
#include "support/screenfixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace {

/// A scroll bar that tells where its parts are drawn.
class ProbeBar : public QScrollBar {
public:
    explicit ProbeBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}
    QRect part(QStyle::SubControl control) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    }
};

constexpr int kPlainIndex = 40;
constexpr int kReversedIndex = 118;

/// Row 0 a plain bar, row 1 a reversed bar.
class TwoBarScreen : public SoftpotScreen {
public:
    explicit TwoBarScreen(TuningSession& session) : SoftpotScreen(session) {
        // Bars wide enough that one step moves the thumb by whole pixels.
        resize(800, 120);
        const Softpot rows[2] = {{kPlainIndex, frames::kOpFrontEnd, 0, 64, false},
                                 {kReversedIndex, frames::kOpSquelch, 0x0A, 80, true}};
        for (int k = 0; k < 2; ++k) {
            auto* box = new QLineEdit(this);
            box->setObjectName(QStringLiteral("box_%1").arg(k));
            box->setGeometry(720, 10 + 40 * k, 41, 18);
            auto* bar = new ProbeBar(this);
            bar->setObjectName(QStringLiteral("bar_%1").arg(k));
            bar->setGeometry(100, 10 + 40 * k, 600, 17);
            auto* def = new QLabel(this);
            def->setGeometry(40, 10 + 40 * k, 41, 17);
            addSoftpot(rows[k], box, bar, def);
        }
        subFormLoad();
    }
};

} // namespace

class TestSoftpotScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void barsMoveTheWayTheThumbShows_data();
    void barsMoveTheWayTheThumbShows();
};

void TestSoftpotScreen::initTestCase() {
    // One wheel notch is one line; the platform default would make it three.
    QApplication::setWheelScrollLines(1);
}

void TestSoftpotScreen::barsMoveTheWayTheThumbShows_data() {
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("shownAfter");
    // Every bar starts showing 100; the value shown grows from left to right
    // on both kinds, as the range captions "0" and "255" say.
    const QList<std::pair<const char*, int>> inputs{
        {"Right", 101},      {"Left", 99},         {"Up", 101},          {"Down", 99},
        {"PgDown", 110},     {"PgUp", 90},         {"Home", 0},          {"End", 255},
        {"wheel down", 101}, {"wheel up", 99},     {"wheel right", 101}, {"wheel left", 99},
        {"left arrow", 99},  {"right arrow", 101}, {"page left", 90},    {"page right", 110},
    };
    for (const bool reversed : {false, true})
        for (const auto& [input, shown] : inputs)
            QTest::addRow("%s bar, %s", reversed ? "reversed" : "plain", input)
                << reversed << QString::fromLatin1(input) << shown;
}

void TestSoftpotScreen::barsMoveTheWayTheThumbShows() {
    QFETCH(bool, reversed);
    QFETCH(QString, input);
    QFETCH(int, shownAfter);
    ScreenFixture<TwoBarScreen> s;
    QVERIFY(s.start());
    s.data().bytTuneWork[kPlainIndex] = 100;
    s.data().bytTuneWork[kReversedIndex] = 255 - 100;
    s.screen = std::make_unique<TwoBarScreen>(*s.f.session);
    QVERIFY(s.show());

    const int row = reversed ? 1 : 0;
    auto* bar = static_cast<ProbeBar*>(s.screen->scrollBar(row));
    QLineEdit* box = s.screen->valueBox(row);
    QCOMPARE(box->text(), QStringLiteral("100"));
    bar->setFocus(Qt::TabFocusReason);
    const QRect thumbBefore = bar->part(QStyle::SC_ScrollBarSlider);

    static const QHash<QString, Qt::Key> keys{
        {"Right", Qt::Key_Right}, {"Left", Qt::Key_Left},       {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},   {"PgDown", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp},
        {"Home", Qt::Key_Home},   {"End", Qt::Key_End},
    };
    // Wheel turned towards the user (down) or tilted right gives negative deltas.
    static const QHash<QString, QPoint> wheels{{"wheel down", {0, -120}},
                                               {"wheel up", {0, 120}},
                                               {"wheel right", {-120, 0}},
                                               {"wheel left", {120, 0}}};
    if (keys.contains(input)) {
        QTest::keyClick(bar, keys.value(input));
    } else if (wheels.contains(input)) {
        const QPointF at = bar->rect().center();
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), wheels.value(input), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
    } else {
        QPoint at;
        const QRect subLine = bar->part(QStyle::SC_ScrollBarSubLine);
        const QRect addLine = bar->part(QStyle::SC_ScrollBarAddLine);
        if (input == QLatin1String("left arrow"))
            at = subLine.center();
        else if (input == QLatin1String("right arrow"))
            at = addLine.center();
        else if (input == QLatin1String("page left"))
            at = QPoint((subLine.right() + thumbBefore.left()) / 2, thumbBefore.center().y());
        else
            at = QPoint((thumbBefore.right() + addLine.left()) / 2, thumbBefore.center().y());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, at);
    }

    QCOMPARE(box->text(), QString::number(shownAfter));
    QCOMPARE(bar->value(), reversed ? 255 - shownAfter : shownAfter);
    const int index = reversed ? kReversedIndex : kPlainIndex;
    QCOMPARE(int(s.data().bytTuneWork[index]), bar->value());
    // The thumb went the way the shown value did.
    const QRect thumbAfter = bar->part(QStyle::SC_ScrollBarSlider);
    if (shownAfter > 100)
        QVERIFY2(thumbAfter.left() > thumbBefore.left(), "the thumb should move right");
    else
        QVERIFY2(thumbAfter.left() < thumbBefore.left(), "the thumb should move left");
    QCOMPARE(s.f.prompts.beeps, 0);
}

QTEST_MAIN(TestSoftpotScreen)
#include "tst_softpotscreen.moc"
