#include "link/frames.h"
#include "gui/screens/frmbpf.h"
#include "gui/helpviewer.h"
#include "gui/mainwindow.h"
#include "simradio.h"
#include "support/mainwindowfixture.h"
#include "support/screenfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

using Work = QList<int>;

namespace {

QString live(int i, int value) {
    return frames::softpot(frames::kOpFrontEnd, i, value);
}

/// A session on the in-process radio with the front end filter screen open.
/// Every step that can fail returns false, for the test to QVERIFY: a broken
/// step stops the test instead of running into the next one's time-out.
struct BpfFixture : ScreenFixture<frmBPF> {
    bool started = false;

    explicit BpfFixture(const Work& work = {150, 210, 240, 255},
                        const Work& def = {100, 110, 120, 130})
        : ScreenFixture(frames::monitor(false)) {
        started = start();
        for (int i = 0; i < 4; ++i) {
            data().bytTuneWork[40 + i] = uint8_t(work.value(i));
            data().bytTuneDef[40 + i] = uint8_t(def.value(i));
        }
    }

    /// Opens the screen behind a busy dispatcher; `atOpen` gets what opening queued.
    [[nodiscard]] bool open(QList<QueuedFrame>* atOpen = nullptr) {
        if (!started || !ScreenFixture::open())
            return false;
        if (atOpen)
            *atOpen = queued();
        return true;
    }
    QLineEdit* box(int i) const { return w<QLineEdit>(QStringLiteral("txtBPFWork_%1").arg(i)); }
    QScrollBar* bar(int i) const { return w<QScrollBar>(QStringLiteral("scrBPF_%1").arg(i)); }
    QLabel* def(int i) const { return w<QLabel>(QStringLiteral("lblBPFDef_%1").arg(i)); }
    QPushButton* freq(int i) const {
        return w<QPushButton>(QStringLiteral("cmdBPFFreq_%1").arg(i));
    }
    /// Focus into box i the way the technician does it: Tab from the bar before it.
    [[nodiscard]] bool focusBox(int i) {
        bar(i)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar(i), Qt::Key_Tab);
        return QApplication::focusWidget() == box(i);
    }
    /// Leaves box i with Tab (to the next frequency button or the monitor button).
    [[nodiscard]] bool leaveBox(int i) {
        QTest::keyClick(box(i), Qt::Key_Tab);
        return QApplication::focusWidget() != box(i);
    }
};

/// The screen opened from the main window of a running session whose
/// dispatcher takes frames; null when any step fails.
frmBPF* openFromMainWindow(MainWindowFixture& m, QPointer<QMdiSubWindow>* window) {
    if (!m.startTuning() || !QTest::qWaitFor([&] { return m.main.session().dispatcher().armed(); }))
        return nullptr;
    m.main.menuWinSub_Click(mfrmMain::BPF);
    *window = m.main.screenWindow(mfrmMain::BPF);
    return *window ? qobject_cast<frmBPF*>((*window)->widget()) : nullptr;
}

} // namespace

class TestFrmBpf : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openingQueuesNonZeroWorkingValues_data();
    void openingQueuesNonZeroWorkingValues();
    void openingShowsTheImages();
    void layoutAndNames();
    void typedValues_data();
    void typedValues();
    void focusSelectsTheValue();
    void focusByMouseSelectsTheValue();
    void refusedKeys_data();
    void refusedKeys();
    void inputMethodTextIsFiltered_data();
    void inputMethodTextIsFiltered();
    void dropsAreRefused_data();
    void dropsAreRefused();
    void middleClickPasteIsRefused();
    void contextMenuOffersNoEditing();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void focusIsVisible_data();
    void focusIsVisible();
    void helpNamesWhatTheScreenShows();
    void backspaceAndDigitsWork();
    void barMoveSendsOneFrame();
    void frequencySelection_data();
    void frequencySelection();
    void monitorToggle();
    void programCancelled();
    void programOtherRadio_data();
    void programOtherRadio();
    void programConfirmed_data();
    void programConfirmed();
    void programSecondClickWhileAsking();
    void programEndsQuietlyWhenItsOwnerGoes_data();
    void programEndsQuietlyWhenItsOwnerGoes();
    void reset();
    void resetAtDefaultsQueuesNothing();
    void closingDuringSession_data();
    void closingDuringSession();
    void closingAfterSession();
    void dragSendsOnlyTheNewestValue();
    void mainWindowOpensAndClosesTheScreen();
    void sessionEndDropsTheClosingFrames_data();
    void sessionEndDropsTheClosingFrames();
    void interfaceErrorSendsNoClosingFrames();
};

void TestFrmBpf::initTestCase() {
    MainWindowFixture::useTemporarySettings();
}

void TestFrmBpf::openingQueuesNonZeroWorkingValues_data() {
    QTest::addColumn<Work>("work");
    QTest::addColumn<QList<QueuedFrame>>("expected");
    QTest::newRow("all set") << Work{150, 210, 240, 255}
                             << QList<QueuedFrame>{{64, live(0, 150)},
                                                   {65, live(1, 210)},
                                                   {66, live(2, 240)},
                                                   {67, live(3, 255)}};
    QTest::newRow("zeros queue nothing")
        << Work{0, 210, 0, 1} << QList<QueuedFrame>{{65, live(1, 210)}, {67, live(3, 1)}};
    QTest::newRow("all zero") << Work{0, 0, 0, 0} << QList<QueuedFrame>{};
}

void TestFrmBpf::openingQueuesNonZeroWorkingValues() {
    QFETCH(Work, work);
    QFETCH(QList<QueuedFrame>, expected);
    BpfFixture b(work);
    QList<QueuedFrame> atOpen;
    QVERIFY(b.open(&atOpen));
    QCOMPARE(atOpen, expected); // no channel command: the radio is on "04" already
    QCOMPARE(live(0, 150), QStringLiteral("91020096D7"));
    QVERIFY(b.idle());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(b.f.radio->liveSoftpot(frames::kOpFrontEnd, i), work[i] ? work[i] : -1);
}

void TestFrmBpf::openingShowsTheImages() {
    BpfFixture b({150, 0, 240, 255}, {1, 2, 3, 4});
    QVERIFY(b.open());
    const QStringList work{"150", "0", "240", "255"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(b.box(i)->text(), work[i]);
        QCOMPARE(b.bar(i)->value(), work[i].toInt());
        QCOMPARE(b.def(i)->text(), QString::number(i + 1));
        QCOMPARE(b.freq(i)->text(), b.f.session->data().strTestFreq[i]);
        QCOMPARE(b.freq(i)->font().bold(), i == 0);
        QCOMPARE(b.box(i)->isEnabled(), i == 0);
        QCOMPARE(b.bar(i)->isEnabled(), i == 0);
    }
    QCOMPARE(b.screen->strChannel(), QStringLiteral("04"));
    QVERIFY(!b.screen->blnMonitor());
    QCOMPARE(b.w<QPushButton>("btnBPFMon")->text(), QStringLiteral("MON ON"));
    QVERIFY(b.f.prompts.asked.isEmpty());
}

void TestFrmBpf::layoutAndNames() {
    BpfFixture b;
    QVERIFY(b.open());
    QCOMPARE(b.screen->windowTitle(), QStringLiteral("Front End Filter"));
    QCOMPARE(b.screen->size(), QSize(403, 224)); // 6045 x 3360 twips
    QCOMPARE(b.freq(2)->geometry(), QRect(8, 112, 89, 25));
    QCOMPARE(b.def(1)->geometry(), QRect(104, 80, 41, 17));
    QCOMPARE(b.bar(3)->geometry(), QRect(152, 144, 185, 17));
    QCOMPARE(b.box(0)->geometry(), QRect(344, 48, 41, 18));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(b.box(i)->maxLength(), 3);
        QCOMPARE(b.bar(i)->minimum(), 0);
        QCOMPARE(b.bar(i)->maximum(), 255);
        QCOMPARE(b.bar(i)->singleStep(), 1);
        QCOMPARE(b.bar(i)->pageStep(), 10);
        QCOMPARE(b.bar(i)->orientation(), Qt::Horizontal);
    }
    QCOMPARE(b.w<QLabel>("LabelDef")->text(), QStringLiteral("Default Softpot"));
    QCOMPARE(b.w<QLabel>("lblBPFWork")->text(), QStringLiteral("Working Softpot"));
    QCOMPARE(b.w<QLabel>("lblStatusMin")->text(), QStringLiteral("0"));
    QCOMPARE(b.w<QLabel>("lblStatusMax")->text(), QStringLiteral("255"));
    QCOMPARE(b.w<QPushButton>("cmdBPFReset")->text(), QStringLiteral("Reset"));
    QCOMPARE(b.w<QPushButton>("cmdBPFProg")->text(), QStringLiteral("Program"));
    auto* cancel = b.w<QPushButton>("cmdBPFCancel");
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(cancel->geometry(), b.w<QPushButton>("cmdBPFProg")->geometry());
    auto* status = b.w<QStatusBar>("StatusBar1");
    QVERIFY(status);
    QCOMPARE(status->findChild<QLabel*>()->text(),
             QStringLiteral("Connect radio to signal generator and tune for maximum sensitivity"));
    QVERIFY(status->geometry().bottom() == b.screen->height() - 1);

    // Tab order: per row the frequency button, the bar, the box; then the buttons.
    QVERIFY(b.show());
    QStringList order;
    b.freq(0)->setFocus(Qt::TabFocusReason);
    for (int k = 0; k < 6; ++k) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Rows 1..3 are disabled, so Tab goes from row 0 over the frequency buttons.
    QCOMPARE(order, (QStringList{"cmdBPFFreq_0", "scrBPF_0", "txtBPFWork_0", "cmdBPFFreq_1",
                                 "cmdBPFFreq_2", "cmdBPFFreq_3"}));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("btnBPFMon"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdBPFReset"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmdBPFProg"));
}

void TestFrmBpf::typedValues_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<QueuedFrame>>("expected");
    QTest::newRow("300 is restored") << "300"
                                     << "150" << QList<QueuedFrame>{};
    QTest::newRow("256 is restored") << "256"
                                     << "150" << QList<QueuedFrame>{};
    QTest::newRow("empty is restored") << ""
                                       << "150" << QList<QueuedFrame>{};
    QTest::newRow("255 is taken") << "255"
                                  << "255" << QList<QueuedFrame>{{64, live(0, 255)}};
    QTest::newRow("0 is taken") << "0"
                                << "0" << QList<QueuedFrame>{{64, live(0, 0)}};
    QTest::newRow("same value sends nothing") << "150"
                                              << "150" << QList<QueuedFrame>{};
    QTest::newRow("leading zeros") << "007"
                                   << "7" << QList<QueuedFrame>{{64, live(0, 7)}};
}

void TestFrmBpf::typedValues() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QList<QueuedFrame>, expected);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    b.box(0)->selectAll();
    QTest::keyClick(b.box(0), Qt::Key_Backspace);
    QTest::keyClicks(b.box(0), typed);
    QCOMPARE(b.box(0)->text(), typed); // nothing reaches the radio before the box is left
    QVERIFY(b.queued().isEmpty());
    QVERIFY(b.plug());
    QVERIFY(b.leaveBox(0));
    QCOMPARE(b.box(0)->text(), shown);
    QCOMPARE(b.queued(), expected);
    const int value = shown.toInt();
    QCOMPARE(b.bar(0)->value(), value);
    QCOMPARE(int(b.f.session->data().bytTuneWork[40]), value);
    QCOMPARE(b.f.prompts.beeps, 0);
    QVERIFY(b.f.prompts.asked.isEmpty()); // rejected values are restored silently
}

void TestFrmBpf::focusSelectsTheValue() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.show());
    // Whichever way the box gets the focus, its three characters are selected.
    b.box(0)->setCursorPosition(2);
    b.box(0)->setFocus(Qt::MouseFocusReason);
    QCOMPARE(b.box(0)->selectedText(), QStringLiteral("150"));
    QCOMPARE(b.screen->strOldText(), QStringLiteral("150"));
    QVERIFY(b.leaveBox(0));
    QVERIFY(b.focusBox(0));
    QCOMPARE(b.box(0)->selectedText(), QStringLiteral("150"));
}

void TestFrmBpf::focusByMouseSelectsTheValue() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    b.bar(0)->setFocus(Qt::TabFocusReason);
    // A click into the full box gives it the focus and selects the value, so
    // that typing replaces it instead of being lost against the length limit.
    QTest::mouseClick(b.box(0), Qt::LeftButton, Qt::NoModifier, QPoint(4, 9));
    QCOMPARE(QApplication::focusWidget(), b.box(0));
    QCOMPARE(b.box(0)->selectedText(), QStringLiteral("150"));
    QTest::keyClicks(b.box(0), QStringLiteral("7"));
    QCOMPARE(b.box(0)->text(), QStringLiteral("7"));
    // A click into the box that has the focus already places the caret.
    QTest::mouseClick(b.box(0), Qt::LeftButton, Qt::NoModifier, QPoint(1, 9));
    QVERIFY(!b.box(0)->hasSelectedText());
    QCOMPARE(b.box(0)->cursorPosition(), 0);
    QCOMPARE(b.f.prompts.beeps, 0);
}

void TestFrmBpf::refusedKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("cursor"); // caret before the key; -1: the value selected as focused
    // The box holds "15": room for a character, so a key that got through would show.
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 1;
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("minus") << int(Qt::Key_Minus) << int(Qt::NoModifier) << 1;
    QTest::newRow("decimal point") << int(Qt::Key_Period) << int(Qt::NoModifier) << 1;
    QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier) << 1;
    QTest::newRow("cut") << int(Qt::Key_X) << int(Qt::ControlModifier) << -1;
    QTest::newRow("delete word back") << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << 2;
    QTest::newRow("delete word on") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 0;
    QTest::newRow("cut by shift+delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << -1;
    QTest::newRow("paste by shift+insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << 1;
}

void TestFrmBpf::refusedKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, cursor);
    BpfFixture b({15, 210, 240, 255});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QApplication::clipboard()->setText(QStringLiteral("12"));
    QVERIFY(b.focusBox(0));
    if (cursor >= 0)
        b.box(0)->setCursorPosition(cursor);
    QTest::keyClick(b.box(0), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(b.f.prompts.beeps, 1);
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
    QVERIFY(b.screen->isVisible()); // Enter presses no button
    QVERIFY(b.leaveBox(0));
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), QStringList{});
}

void TestFrmBpf::inputMethodTextIsFiltered_data() {
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");
    QTest::newRow("digit") << "7"
                           << "157" << 0;
    QTest::newRow("letter") << "a"
                            << "15" << 1;
    QTest::newRow("digit and letter") << "7x"
                                      << "157" << 1;
    QTest::newRow("full-width digit") << QStringLiteral("\uFF17") << "15" << 1;
}

void TestFrmBpf::inputMethodTextIsFiltered() {
    QFETCH(QString, commit);
    QFETCH(QString, text);
    QFETCH(int, beeps);
    BpfFixture b({15, 210, 240, 255});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    b.box(0)->end(false);
    QInputMethodEvent composed;
    composed.setCommitString(commit);
    QApplication::sendEvent(b.box(0), &composed);
    QCOMPARE(b.box(0)->text(), text);
    QCOMPARE(b.f.prompts.beeps, beeps);
}

void TestFrmBpf::dropsAreRefused_data() {
    QTest::addColumn<QString>("dropped");
    QTest::newRow("letters") << "ab";
    QTest::newRow("digits") << "7";
}

void TestFrmBpf::dropsAreRefused() {
    QFETCH(QString, dropped);
    BpfFixture b({15, 210, 240, 255});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    // Dragged text is not typed: only keys put digits in a value box.
    QMimeData data;
    data.setText(dropped);
    const QPointF at(b.box(0)->width() - 4, b.box(0)->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b.box(0), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b.box(0), &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
    QCOMPARE(b.f.prompts.beeps, 1);
}

void TestFrmBpf::middleClickPasteIsRefused() {
    if (!QApplication::clipboard()->supportsSelection())
        QSKIP("the platform has no selection to paste with the middle button");
    BpfFixture b({15, 210, 240, 255});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    QApplication::clipboard()->setText(QStringLiteral("7x"), QClipboard::Selection);
    QTest::mouseClick(b.box(0), Qt::MiddleButton, Qt::NoModifier,
                      QPoint(b.box(0)->width() - 4, b.box(0)->height() / 2));
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
    QCOMPARE(b.f.prompts.beeps, 1);
}

void TestFrmBpf::contextMenuOffersNoEditing() {
    BpfFixture b({15, 210, 240, 255});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    QApplication::clipboard()->setText(QStringLiteral("ab"));
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(4, 4),
                              b.box(0)->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(b.box(0), &request);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList offered;
    for (QAction* action : menu->actions())
        if (action->isEnabled() && !action->isSeparator())
            offered << action->text().remove(QLatin1Char('&'));
    menu->close();
    // Copying and selecting change nothing; nothing that pastes, cuts or undoes.
    const QString entries = offered.join(QLatin1Char('|'));
    for (const char* word : {"Paste", "Cut", "Undo", "Redo"})
        QVERIFY2(!entries.contains(QLatin1String(word)), qPrintable(entries));
    QVERIFY2(entries.contains(QStringLiteral("Copy")), qPrintable(entries));
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
}

void TestFrmBpf::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (const char* name : {"cmdBPFFreq_0", "btnBPFMon", "cmdBPFReset", "cmdBPFProg"}) {
        QTest::addRow("%s, Return", name) << name << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::addRow("%s, keypad Enter", name)
            << name << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    QTest::newRow("cmdBPFReset, Space")
        << "cmdBPFReset" << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestFrmBpf::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    b.f.prompts.answers = {Prompts::Answer::Cancel}; // Program asks first
    auto* target = b.w<QPushButton>(button);
    QVERIFY(target);
    QSignalSpy clicked(target, &QPushButton::clicked);
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(b.screen->isVisible());
    QCOMPARE(b.f.prompts.beeps, 0);
}

void TestFrmBpf::focusIsVisible_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("bar") << "scrBPF_0";
    QTest::newRow("box") << "txtBPFWork_0";
    QTest::newRow("frequency button") << "cmdBPFFreq_0";
    QTest::newRow("monitor button") << "btnBPFMon";
    QTest::newRow("program button") << "cmdBPFProg";
}

void TestFrmBpf::focusIsVisible() {
    QFETCH(QString, name);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    auto* target = b.w<QWidget>(name);
    QVERIFY(target);
    // The mark is drawn on the widget's edge, whichever way the focus came.
    auto edge = [target] {
        const QImage image = target->grab().toImage();
        QList<QRgb> pixels;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (x < 2 || y < 2 || x >= image.width() - 2 || y >= image.height() - 2)
                    pixels << image.pixel(x, y);
        return pixels;
    };
    b.w<QWidget>(QStringLiteral("cmdBPFReset"))->setFocus(Qt::OtherFocusReason);
    QVERIFY(!target->hasFocus());
    const QList<QRgb> unfocused = edge();
    target->setFocus(Qt::MouseFocusReason);
    QVERIFY(target->hasFocus());
    QVERIFY2(edge() != unfocused, "no focus mark on the edge");
}

void TestFrmBpf::helpNamesWhatTheScreenShows() {
    // The screen shows no Cancel button (it lies beneath Program): the help
    // offers Esc, not a button the technician cannot find.
    QString text;
    for (const char* page : {"screens.html", "bpf.html"}) {
        const QString path =
            HelpViewer::findHelpFile(QString::fromLatin1(page), HelpViewer::defaultSearchPath());
        QVERIFY2(!path.isEmpty(), page);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        text += QString::fromUtf8(file.readAll());
    }
    QVERIFY(!text.contains(QStringLiteral("<b>Cancel</b>")));
    QVERIFY(text.contains(QStringLiteral("<b>Esc</b>")));
    // And the keys it names are the ones the bars and buttons answer to.
    for (const char* key : {"<b>Tab</b>", "<b>Enter</b>", "<b>PgDn</b>"})
        QVERIFY2(text.contains(QLatin1String(key)), key);
}

void TestFrmBpf::backspaceAndDigitsWork() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.show());
    QVERIFY(b.focusBox(0));
    b.box(0)->end(false);
    QTest::keyClick(b.box(0), Qt::Key_Backspace);
    QCOMPARE(b.box(0)->text(), QStringLiteral("15"));
    QTest::keyClick(b.box(0), Qt::Key_9);
    QTest::keyClick(b.box(0), Qt::Key_1); // the box holds three characters
    QCOMPARE(b.box(0)->text(), QStringLiteral("159"));
    // Navigation keys type nothing and pass without a beep.
    QTest::keyClick(b.box(0), Qt::Key_Home);
    QTest::keyClick(b.box(0), Qt::Key_Delete);
    QCOMPARE(b.box(0)->text(), QStringLiteral("59"));
    QCOMPARE(b.f.prompts.beeps, 0);
    QVERIFY(b.leaveBox(0));
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), QStringList{live(0, 59)});
    QCOMPARE(b.f.radio->liveSoftpot(frames::kOpFrontEnd, 0), 59);
}

void TestFrmBpf::barMoveSendsOneFrame() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.plug());
    b.bar(0)->setValue(160);
    QCOMPARE(b.box(0)->text(), QStringLiteral("160"));
    QCOMPARE(int(b.f.session->data().bytTuneWork[40]), 160);
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{64, QStringLiteral("910200A0CD")}}));
    // A click on the bar's page area moves it by LargeChange.
    b.bar(0)->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{64, live(0, 170)}}));
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), (QStringList{live(0, 170)}));
}

void TestFrmBpf::frequencySelection_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("frame");
    QTest::newRow("0") << 0 << "04"
                       << "3D020401BC";
    QTest::newRow("1") << 1 << "03"
                       << "3D020301BD";
    QTest::newRow("2") << 2 << "02"
                       << "3D020201BE";
    QTest::newRow("3") << 3 << "01"
                       << "3D020101BF";
}

void TestFrmBpf::frequencySelection() {
    QFETCH(int, button);
    QFETCH(QString, channel);
    QFETCH(QString, frame);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.plug());
    b.freq(button)->click();
    QCOMPARE(b.screen->strChannel(), channel);
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{18, frame}}));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(b.freq(i)->font().bold(), i == button);
        QCOMPARE(b.box(i)->isEnabled(), i == button);
        QCOMPARE(b.bar(i)->isEnabled(), i == button);
    }
    QVERIFY(b.idle());
    QCOMPARE(b.f.radio->channel(), channel.toInt());
}

void TestFrmBpf::monitorToggle() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    auto* mon = b.w<QPushButton>("btnBPFMon");
    QVERIFY(b.plug());
    mon->click();
    QVERIFY(b.screen->blnMonitor());
    QCOMPARE(mon->text(), QStringLiteral("MON OFF"));
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{19, QStringLiteral("4B00B5")}}));
    mon->click(); // replaces the monitor-on that is still waiting
    QVERIFY(!b.screen->blnMonitor());
    QCOMPARE(mon->text(), QStringLiteral("MON ON"));
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{19, QStringLiteral("4D00B3")}}));
    QVERIFY(b.idle());
    QVERIFY(!b.f.radio->monitor());
    mon->click();
    QVERIFY(b.idle());
    QVERIFY(b.f.radio->monitor());
    QCOMPARE(b.sent(), QStringList{QStringLiteral("4B00B5")});
}

void TestFrmBpf::programCancelled() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    const TuneData::Image before = b.f.session->data().bytTuneDef;
    b.f.prompts.answers = {Prompts::Answer::Cancel};
    b.w<QPushButton>("cmdBPFProg")->click();
    QCOMPARE(b.f.prompts.messages().size(), 1);
    const Prompts::Message asked = b.f.prompts.messages().first();
    QCOMPARE(asked.text, QStringLiteral("Commit new softpot values?"));
    QCOMPARE(asked.title, QStringLiteral("WARNING"));
    QCOMPARE(asked.icon, Prompts::Icon::Information);
    QCOMPARE(asked.buttons, Prompts::Buttons::OkCancel);
    QVERIFY(b.queued().isEmpty());
    QVERIFY(b.f.session->data().bytTuneDef == before);
    QVERIFY(!b.f.session->dispatcher().blnProgDone());
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), QStringList{}); // not even the identity check
    QCOMPARE(b.def(0)->text(), QStringLiteral("100"));
}

void TestFrmBpf::programOtherRadio_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("other serial number") << false;
    // The right serial number in a damaged answer proves nothing.
    QTest::newRow("answer checksum wrong") << true;
}

void TestFrmBpf::programOtherRadio() {
    QFETCH(bool, damaged);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    if (damaged)
        b.f.radio->faults().badAnswerChecksum = true;
    else
        b.f.radio->setEepromByte(5, 'X'); // another radio: its serial number differs
    const TuneData::Image before = b.f.session->data().bytTuneDef;
    const TuneData::Image work = b.f.session->data().bytTuneWork;
    b.f.prompts.answers = {Prompts::Answer::Ok};
    b.w<QPushButton>("cmdBPFProg")->click();
    QTRY_COMPARE(b.f.prompts.texts(),
                 (QStringList{"Commit new softpot values?", "Set Mismatched!!"}));
    const Prompts::Message refused = b.f.prompts.messages().last();
    QCOMPARE(refused.title, QStringLiteral("ERROR"));
    QCOMPARE(refused.icon, Prompts::Icon::Critical);
    QCOMPARE(refused.buttons, Prompts::Buttons::Ok);
    QVERIFY(b.f.session->data().bytTuneDef == before);
    QVERIFY(b.f.session->data().bytTuneWork == work);
    QVERIFY(!b.f.session->dispatcher().blnProgDone());
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), QStringList{frames::readEeprom(0, 40)}); // only the identity read
    QCOMPARE(b.def(3)->text(), QStringLiteral("130"));
    // The working values stay; Program may be tried again with the right radio.
    b.f.radio->faults() = SimFaults();
    b.f.radio->setEepromByte(5, b.f.session->data().bytTuneWork[5]);
    b.f.prompts.answers = {Prompts::Answer::Ok};
    b.w<QPushButton>("cmdBPFProg")->click();
    QVERIFY(b.idle());
    QCOMPARE(b.f.prompts.count(QStringLiteral("Done")), 1);
}

void TestFrmBpf::programConfirmed_data() {
    QTest::addColumn<Work>("work");
    QTest::addColumn<Work>("def");
    QTest::addColumn<QString>("blockFrame");
    QTest::newRow("new values") << Work{0x96, 0xD2, 0xF0, 0xFF} << Work{1, 2, 3, 4}
                                << "57062800"
                                   "96D2F0FF"
                                   "24";
    QTest::newRow("values equal to defaults")
        << Work{0x96, 0xD2, 0xF0, 0xFF} << Work{0x96, 0xD2, 0xF0, 0xFF}
        << "57062800"
           "96D2F0FF"
           "24";
}

void TestFrmBpf::programConfirmed() {
    QFETCH(Work, work);
    QFETCH(Work, def);
    QFETCH(QString, blockFrame);
    BpfFixture b(work, def);
    QVERIFY(b.open());
    QVERIFY(b.settle());
    b.f.radio->clearLog();
    b.f.prompts.answers = {Prompts::Answer::Ok};
    b.w<QPushButton>("cmdBPFProg")->click();
    QVERIFY(QTest::qWaitFor([&] { return b.f.prompts.count(QStringLiteral("Done")) == 1; }));

    TuneData& d = b.f.session->data();
    const uint16_t sum = TuneData::tuneSum(d.bytTuneDef);
    QCOMPARE(int(d.bytTuneDef[146]), sum & 0xFF);
    QCOMPARE(int(d.bytTuneDef[147]), sum >> 8);
    QCOMPARE(int(d.bytTuneWork[146]), sum & 0xFF);
    QCOMPARE(int(d.bytTuneWork[147]), sum >> 8);
    const QString sumFrame = frames::complete(
        QStringLiteral("57049200") + frames::hexByte(sum & 0xFF) + frames::hexByte(sum >> 8));
    const QStringList labels{"150", "210", "240", "255"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(int(d.bytTuneDef[40 + i]), work[i]);
        QCOMPARE(b.def(i)->text(), labels[i]);
        QCOMPARE(b.box(i)->text(), labels[i]);
    }
    QCOMPARE(b.sent(), (QStringList{frames::readEeprom(0, 40), blockFrame, sumFrame}));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(b.f.radio->eepromByte(0x28 + i)), work[i]);
    QCOMPARE(int(b.f.radio->eepromByte(0x92)), sum & 0xFF);
    QCOMPARE(int(b.f.radio->eepromByte(0x93)), sum >> 8);
    QCOMPARE(SimRadio::tuningChecksum(b.f.radio->eeprom()),
             quint16(b.f.radio->eepromByte(0x92) | b.f.radio->eepromByte(0x93) << 8));
    QVERIFY(!b.f.session->dispatcher().blnProgDone());
    QTest::qWait(20);
    QCOMPARE(b.f.prompts.count(QStringLiteral("Done")), 1);
}

void TestFrmBpf::programSecondClickWhileAsking() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    auto* prog = b.w<QPushButton>("cmdBPFProg");
    int nested = 0;
    b.f.prompts.onMessage = [&](const Prompts::Message& m) {
        if (m.text == QStringLiteral("Commit new softpot values?") && nested++ == 0)
            prog->click(); // the technician clicks again while the box is open
    };
    b.f.prompts.answers = {Prompts::Answer::Ok, Prompts::Answer::Ok};
    prog->click();
    prog->click(); // and once more while the identity check waits for the radio
    QCOMPARE(b.f.prompts.count(QStringLiteral("Commit new softpot values?")), 1);
    QVERIFY(b.idle());
    QStringList writes = b.sent().filter(QRegularExpression("^57"));
    QCOMPARE(writes.size(), 2); // one block write, one checksum write
}

void TestFrmBpf::programEndsQuietlyWhenItsOwnerGoes_data() {
    QTest::addColumn<bool>("screenGoes"); // else the session ends
    QTest::newRow("screen destroyed") << true;
    QTest::newRow("session ends") << false;
}

void TestFrmBpf::programEndsQuietlyWhenItsOwnerGoes() {
    // Program waits for the identity read when its screen or its session goes
    // away: it ends without a message and writes nothing (the sanitizer build
    // proves it does not resume into the freed screen).
    QFETCH(bool, screenGoes);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    LinkTiming t = SessionFixture::fastTiming();
    t.waitWindowMs = 5000; // the answer is late, not missing
    b.f.session->setTiming(t);
    b.f.radio->faults().answerDelayMs = 200;
    b.f.prompts.answers = {Prompts::Answer::Ok};
    b.w<QPushButton>("cmdBPFProg")->click();
    QVERIFY(b.screen->programming());
    QVERIFY(b.f.session->link().busy());
    if (screenGoes)
        b.screen.reset();
    else
        QCoro::waitFor(b.f.session->subTuningExit());
    QVERIFY(QTest::qWaitFor([&] { return !b.f.session->link().busy(); }, 5000));
    QTest::qWait(50);
    if (!screenGoes)
        QVERIFY(!b.screen->programming());
    QCOMPARE(b.f.prompts.texts(), QStringList{"Commit new softpot values?"});
    QStringList expected{frames::readEeprom(0, 40)};
    if (!screenGoes)
        expected << frames::exitTuning();
    QCOMPARE(b.sent(), expected);
    QVERIFY(!b.f.session->blnProgDone());
}

void TestFrmBpf::reset() {
    BpfFixture b({150, 210, 240, 255}, {10, 20, 30, 40});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.plug());
    b.w<QPushButton>("cmdBPFReset")->click();
    // The disabled rows are reset and sent too.
    QCOMPARE(b.queued(),
             (QList<QueuedFrame>{
                 {64, live(0, 10)}, {65, live(1, 20)}, {66, live(2, 30)}, {67, live(3, 40)}}));
    const TuneData& d = b.f.session->data();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(int(d.bytTuneWork[40 + i]), (i + 1) * 10);
        QCOMPARE(b.box(i)->text(), QString::number((i + 1) * 10));
        QCOMPARE(b.bar(i)->value(), (i + 1) * 10);
        QCOMPARE(int(d.bytTuneDef[40 + i]), (i + 1) * 10);
    }
    QVERIFY(b.idle());
    QVERIFY(!b.sent().join(',').contains(QStringLiteral("57"))); // nothing written
}

void TestFrmBpf::resetAtDefaultsQueuesNothing() {
    BpfFixture b({10, 20, 30, 40}, {10, 20, 30, 40});
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.plug());
    b.w<QPushButton>("cmdBPFReset")->click();
    QVERIFY(b.queued().isEmpty());
}

void TestFrmBpf::closingDuringSession_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << "close";
    QTest::newRow("escape in a box") << "escape";
    QTest::newRow("cancel in an MDI window") << "mdi";
}

void TestFrmBpf::closingDuringSession() {
    QFETCH(QString, how);
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QMdiArea area;
    QPointer<QMdiSubWindow> window;
    if (how == QLatin1String("mdi")) {
        frmBPF* screen = b.screen.release();
        screen->setAttribute(Qt::WA_DeleteOnClose);
        window = area.addSubWindow(screen);
        window->setAttribute(Qt::WA_DeleteOnClose);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QVERIFY(b.plug());
        screen->findChild<QPushButton*>(QStringLiteral("cmdBPFCancel"))->click();
    } else if (how == QLatin1String("escape")) {
        QVERIFY(b.show());
        QVERIFY(b.focusBox(0));
        QVERIFY(b.plug());
        QTest::keyClick(b.box(0), Qt::Key_Escape);
        QVERIFY(!b.screen->isVisible());
    } else {
        QVERIFY(b.plug());
        b.screen->close();
    }
    QCOMPARE(b.queued(), (QList<QueuedFrame>{{19, QStringLiteral("4D00B3")},
                                             {18, QStringLiteral("3D020401BC")}}));
    QCOMPARE(b.f.prompts.beeps, 0);
    if (how == QLatin1String("mdi"))
        QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(b.idle());
    QCOMPARE(b.f.radio->channel(), 4);
    QCOMPARE(b.f.radio->band(), 1);
    QVERIFY(!b.f.radio->monitor());
}

void TestFrmBpf::closingAfterSession() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QCoro::waitFor(b.f.session->subTuningExit());
    QVERIFY(!b.f.session->blnQueueRun());
    b.f.radio->clearLog();
    b.screen->close();
    QVERIFY(b.f.session->queue().isEmpty());
    QTest::qWait(20);
    QVERIFY(b.f.frames().isEmpty());
}

void TestFrmBpf::dragSendsOnlyTheNewestValue() {
    BpfFixture b;
    QVERIFY(b.open());
    QVERIFY(b.settle());
    QVERIFY(b.plug());
    QScrollBar* bar = b.bar(0);
    int last = 0;
    for (int k = 0; k < 200; ++k) {
        last = (k * 37 + 11) % 256;
        bar->setValue(last);
    }
    const QList<QueuedFrame> waiting = b.queued();
    QCOMPARE(waiting, (QList<QueuedFrame>{{64, live(0, last)}}));
    QCOMPARE(b.box(0)->text(), QString::number(last));
    QVERIFY(b.idle());
    QCOMPARE(b.sent(), QStringList{live(0, last)});
    QCOMPARE(b.f.radio->liveSoftpot(frames::kOpFrontEnd, 0), last);
}

void TestFrmBpf::mainWindowOpensAndClosesTheScreen() {
    MainWindowFixture m;
    mfrmMain& main = m.main;
    QVERIFY(m.startTuning());
    main.menuWinSub_Click(mfrmMain::BPF);
    QPointer<QMdiSubWindow> window = main.screenWindow(mfrmMain::BPF);
    QVERIFY(window);
    QVERIFY(qobject_cast<frmBPF*>(window->widget()));
    QCOMPARE(window->pos(), QPoint(0, 0));
    QVERIFY(main.blnWinOpen());
    main.menuWinSub_Click(mfrmMain::BPF);
    QCOMPARE(m.prompts.texts(), QStringList{"Current window still open! Please close first!"});
    QCOMPARE(main.mdiArea()->subWindowList().size(), 1);
    main.menuFileExit_Click(); // "Tuning &Exit" closes the screen
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(!main.blnWinOpen());
    // A screen that closes itself frees the slot as well.
    main.menuFileStart_Click();
    QTRY_VERIFY(main.session().blnTuning());
    main.menuWinSub_Click(mfrmMain::BPF);
    window = main.screenWindow(mfrmMain::BPF);
    QVERIFY(window);
    QVERIFY(main.blnWinOpen());
    window->widget()->findChild<QPushButton*>(QStringLiteral("cmdBPFCancel"))->click();
    QVERIFY(!main.blnWinOpen());
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
}

void TestFrmBpf::sessionEndDropsTheClosingFrames_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("Tuning Exit") << false;
    QTest::newRow("closing the main window") << true;
}

void TestFrmBpf::sessionEndDropsTheClosingFrames() {
    // The session ends with the monitor frame on the wire and a live set
    // waiting: the monitor frame is released, and the radio gets only the
    // frame that takes it out of tuning mode. Neither the screen's closing
    // frames (monitor off, channel) nor the live set go out; leaving tuning
    // mode ends the monitor too.
    QFETCH(bool, quit);
    MainWindowFixture m;
    mfrmMain& main = m.main;
    QPointer<QMdiSubWindow> window;
    frmBPF* screen = openFromMainWindow(m, &window);
    QVERIFY(screen);
    QVERIFY(QTest::qWaitFor([&] {
        return main.session().queue().isEmpty() && !main.session().dispatcher().sending();
    }));
    SimRadio* radio = &m.radio;
    radio->clearLog();
    const int liveBefore = radio->liveSoftpot(frames::kOpFrontEnd, 0);
    QVERIFY(liveBefore != 77);
    radio->faults().answerDelayMs = 30; // the monitor frame stays on the wire a while
    screen->findChild<QPushButton*>(QStringLiteral("btnBPFMon"))->click();
    QVERIFY(QTest::qWaitFor([&] { return main.session().dispatcher().sending(); }));
    screen->findChild<QScrollBar*>(QStringLiteral("scrBPF_0"))->setValue(77);
    QCOMPARE(main.session().queue().count(), 1);

    if (quit) {
        QVERIFY(!main.close());
        QTRY_VERIFY(!main.isVisible());
    } else {
        main.menuFileExit_Click();
        QTRY_VERIFY(!main.session().busy());
    }
    QCOMPARE(radio->receivedFrames(), (QStringList{"4B00B5", "2D00D3"}));
    QVERIFY(!radio->monitor());
    QVERIFY(!radio->tuningMode());
    QCOMPARE(radio->liveSoftpot(frames::kOpFrontEnd, 0), liveBefore); // 77 never went out
    QVERIFY(m.prompts.asked.isEmpty());
}

void TestFrmBpf::interfaceErrorSendsNoClosingFrames() {
    // A radio that refuses the live sets: after "Interface Error!" the
    // session only tells the radio to leave tuning mode; the screen's own
    // closing frames (monitor off, channel) are not sent into a failed link.
    MainWindowFixture m;
    mfrmMain& main = m.main;
    QPointer<QMdiSubWindow> window;
    frmBPF* screen = openFromMainWindow(m, &window);
    QVERIFY(screen);
    screen->findChild<QPushButton*>(QStringLiteral("btnBPFMon"))->click();
    QVERIFY(QTest::qWaitFor([&] {
        return main.session().queue().isEmpty() && !main.session().dispatcher().sending();
    }));
    SimRadio* radio = &m.radio;
    QVERIFY(radio->monitor());
    radio->clearLog();
    radio->faults().nakOpcodes.insert(frames::kOpFrontEnd);
    m.prompts.answers.push_back(Prompts::Answer::Cancel);
    screen->findChild<QScrollBar*>(QStringLiteral("scrBPF_0"))->setValue(77);

    QTRY_VERIFY(window.isNull());
    QTRY_VERIFY(!main.session().busy());
    QCOMPARE(m.prompts.texts(), (QStringList{"Program Radio Error", "Interface Error!"}));
    QCOMPARE(radio->receivedFrames(), (QStringList{"9102004D20", "9102004D20", "2D00D3"}));
    QVERIFY(!radio->tuningMode());
}

QTEST_MAIN(TestFrmBpf)
#include "tst_frmbpf.moc"
