// The serial number screen: the password first, the identity shown, and the
// one-time programming of a blank serial number with a fresh look at the radio.

#include "link/commandqueue.h"
#include "link/frames.h"
#include "gui/screens/frmserial.h"
#include "core/serialnumber.h"
#include "gui/mainwindow.h"
#include "support/mainwindowfixture.h"
#include "support/screenfixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using Icon = Prompts::Icon;

namespace {

/// The password the default code stands for.
const QString kDefault = QString::fromUtf16(u"\u00C0u\u00AE=\u201A\u00F1i\u00B4");
const QString kNotBlank = QStringLiteral("Serial No. is not blank.");

/// A session on the in-process radio whose identity the test chooses, with
/// everything queued recorded the moment it is queued.
struct SerialFixture : ScreenFixture<frmSerial> {
    SerialFixture() : ScreenFixture(frames::monitor(false)) {}

    QList<QueuedFrame> entered;

    /// Starts the session on a radio with this serial number.
    [[nodiscard]] bool start(const QByteArray& serial) {
        for (int k = 0; k < serial.size(); ++k)
            f.radio->setEepromByte(2 + k, uint8_t(serial[k]));
        const QByteArray model("KV5300-UHF01");
        for (int k = 0; k < model.size(); ++k)
            f.radio->setEepromByte(12 + k, uint8_t(model[k]));
        f.radio->setEepromByte(30, 0x01);
        f.radio->setEepromByte(31, 0x0A);
        if (!f.start() || !idle())
            return false;
        QObject::connect(&f.session->queue(), &CommandQueue::queued, [this] {
            for (const QueuedFrame& q : queued())
                if (q.key != kPlugKey && !entered.contains(q))
                    entered.append(q);
        });
        f.radio->clearLog();
        return true;
    }

    /// Opens the screen, giving `password` (nullopt: Cancel) to the entry.
    void open(const std::optional<QString>& password = kDefault) {
        f.prompts.passwords = {password};
        screen = std::make_unique<frmSerial>(*f.session);
        screen->show();
        QApplication::setActiveWindow(screen.get());
    }
    /// The serial number's fresh read goes over the link outside the queue.
    [[nodiscard]] bool idle() {
        return QTest::qWaitFor(
            [this] {
                return f.session->queue().isEmpty() && !f.session->dispatcher().sending() &&
                       !f.session->link().busy();
            },
            3000);
    }
    QLineEdit* serial() const { return w<QLineEdit>(QStringLiteral("txtSeriSerial")); }
    QPushButton* prog() const { return w<QPushButton>(QStringLiteral("cmdSeriProg")); }
    /// Presses Program and waits until the fresh read has been answered.
    /// With `hold`, a frame that a slow radio acknowledges goes out right
    /// behind the read, so the dispatcher is busy when the write is queued
    /// and the write stays visible in the queue.
    [[nodiscard]] bool program(const QString& text, bool hold = true) {
        serial()->setText(text);
        const int before = f.prompts.asked.size();
        QPointer<frmSerial> guard(screen.get());
        if (hold)
            f.radio->faults().answerDelayMs = 100;
        prog()->click();
        if (hold)
            f.session->funcQueueCommand(kPlugKey, plugFrame);
        return QTest::qWaitFor(
            [&] { return !guard->isVisible() || f.prompts.asked.size() > before; }, 3000);
    }
    bool readIdentity() const { return f.frames().contains(frames::readEeprom(0, 40)); }
};

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

class TestFrmSerial : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void opensOnBlankRadio_data();
    void opensOnBlankRadio();
    void opensReadOnlyWhenProgrammed_data();
    void opensReadOnlyWhenProgrammed();
    void passwordFirst();
    void layout();

    void programQueuesTheWrite_data();
    void programQueuesTheWrite();
    void programRefuses_data();
    void programRefuses();
    void freshReadCatchesProgrammedRadio();
    void freshReadFails_data();
    void freshReadFails();
    void closingWhileReadingWritesNothing();
    void sessionEndWhileReadingSaysNothing();
    void reopenedAfterProgrammingIsReadOnly();
    void nothingOutsideASession();

    void mainWindowOpensItAfterThePassword();
};

void TestFrmSerial::initTestCase() {
    MainWindowFixture::useTemporarySettings();
}

void TestFrmSerial::opensOnBlankRadio_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("ten FF") << QByteArray(10, char(0xFF));
    QTest::newRow("ten spaces") << QByteArray(10, ' ');
    QTest::newRow("ten zero bytes") << QByteArray(10, '\0');
    QTest::newRow("a mix") << bytes({0x20, 0xFF, 0x20, 0xFF, 0xFF, 0x00, 0x20, 0x00, 0xFF, 0x20});
}

void TestFrmSerial::opensOnBlankRadio() {
    QFETCH(QByteArray, serial);
    SerialFixture s;
    QVERIFY(s.start(serial));
    QVERIFY(s.f.session->data().blnSerialBlank);
    s.open();
    QVERIFY(s.screen->blnSeriOK());
    QCOMPARE(s.f.prompts.messages().size(), 0); // no note
    QVERIFY(s.serial()->isEnabled());
    QVERIFY(s.prog()->isVisible());
    // The filler is no serial number: the box is empty and takes what is typed.
    QCOMPARE(s.serial()->text(), QString());
    QCOMPARE(s.w<QLabel>(QStringLiteral("lblSeriModel"))->text(), QStringLiteral("KV5300-UHF01"));
    QCOMPARE(s.w<QLabel>(QStringLiteral("lblSeriPlug"))->text(), QStringLiteral("01.0A"));
    QTest::keyClicks(s.serial(), QStringLiteral("AB12345678"));
    QCOMPARE(s.serial()->text(), QStringLiteral("AB12345678"));
}

void TestFrmSerial::opensReadOnlyWhenProgrammed_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("shown");
    QTest::newRow("programmed") << QByteArray("AB12345678") << "AB12345678";
    QTest::newRow("one byte not blank")
        << bytes({0x20, 0x20, 0x20, 0x20, 0x41, 0x20, 0xFF, 0xFF, 0xFF, 0xFF})
        << QString::fromUtf16(u"    A \u00FF\u00FF\u00FF\u00FF");
    QTest::newRow("Windows-1252 characters")
        << bytes({0x80, 0x82, 0x8A, 0x9F, 0x41, 0x31, 0x32, 0x33, 0x34, 0x35})
        << QString::fromUtf16(u"\u20AC\u201A\u0160\u0178A12345");
}

void TestFrmSerial::opensReadOnlyWhenProgrammed() {
    QFETCH(QByteArray, serial);
    QFETCH(QString, shown);
    SerialFixture s;
    QVERIFY(s.start(serial));
    QVERIFY(!s.f.session->data().blnSerialBlank);
    s.open();
    QVERIFY(s.screen->blnSeriOK());
    const auto messages = s.f.prompts.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, kNotBlank);
    QCOMPARE(messages.at(0).title, QStringLiteral("NOTE"));
    QCOMPARE(messages.at(0).icon, Icon::Information);
    QVERIFY(!s.serial()->isEnabled());
    QVERIFY(!s.prog()->isVisible());
    QCOMPARE(s.serial()->text(), shown);
}

void TestFrmSerial::passwordFirst() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    // Wrong, then Cancel: the entry's own message only, and no screen.
    s.f.prompts.passwords = {QStringLiteral("wrong"), std::nullopt};
    auto screen = std::make_unique<frmSerial>(*s.f.session);
    QVERIFY(!screen->blnSeriOK());
    QCOMPARE(s.f.prompts.texts(), QStringList{"Password Mismatched"});
    screen.reset();

    // On a programmed radio a cancelled password shows no note either.
    SerialFixture p;
    QVERIFY(p.start(QByteArray("AB12345678")));
    p.open(std::nullopt);
    QVERIFY(!p.screen->blnSeriOK());
    QVERIFY(p.f.prompts.messages().isEmpty());
}

void TestFrmSerial::layout() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    QCOMPARE(s.screen->windowTitle(), QStringLiteral("Serial"));
    const QStringList captions{"Serial", "Model Number", "Codeplug Version"};
    for (int k = 0; k < 3; ++k) {
        auto* label = s.screen->findChild<QLabel*>(QStringLiteral("lblSeri_%1").arg(k));
        QVERIFY(label);
        QCOMPARE(label->text(), captions[k]);
    }
    QCOMPARE(s.w<QPushButton>(QStringLiteral("cmdSeriOk"))->text(), QStringLiteral("OK"));
    QCOMPARE(s.w<QPushButton>(QStringLiteral("cmdSeriCancel"))->text(), QStringLiteral("Cancel"));
    QCOMPARE(s.prog()->text(), QStringLiteral("Program"));
    auto* status = s.screen->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("Serial number is programmable if blank"));
    // The box takes ten characters, no more.
    s.serial()->clear();
    QTest::keyClicks(s.serial(), QStringLiteral("ABCDEFGHIJKL"));
    QCOMPARE(s.serial()->text(), QStringLiteral("ABCDEFGHIJ"));
    // Esc presses Cancel.
    QTest::keyClick(s.serial(), Qt::Key_Escape);
    QVERIFY(!s.screen->isVisible());
}

void TestFrmSerial::programQueuesTheWrite_data() {
    QTest::addColumn<QByteArray>("blank");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("frame");
    QTest::newRow("AB12345678") << QByteArray(10, char(0xFF)) << "AB12345678"
                                << "570C02004142313233343536373874";
    QTest::newRow("lower case and punctuation kept") << QByteArray(10, ' ') << "ab-1/2 #x!"
                                                     << "570C0200"
                                                        "61622D312F3220237821"
                                                        "3D";
    QTest::newRow("Windows-1252 beyond Latin-1")
        << QByteArray(10, '\0') << QString::fromUtf16(u"\u20AC\u017E\u00E91234567")
        << "570C0200"
           "809EE931323334353637"
           "28";
}

void TestFrmSerial::programQueuesTheWrite() {
    QFETCH(QByteArray, blank);
    QFETCH(QString, typed);
    QFETCH(QString, frame);
    frame.remove(QLatin1Char(' '));
    SerialFixture s;
    QVERIFY(s.start(blank));
    s.open();
    QPointer<frmSerial> guard(s.screen.get());
    QVERIFY(s.program(typed));
    QVERIFY(!guard->isVisible()); // closed
    QVERIFY(s.readIdentity());    // the fresh look at the radio
    QCOMPARE(s.entered, (QList<QueuedFrame>{{21, frame}}));
    QVERIFY(!s.f.session->data().blnSerialBlank);
    const QByteArray sent = QByteArray::fromHex(frame.mid(8, 20).toLatin1());
    for (int k = 0; k < 10; ++k) {
        QCOMPARE(s.f.session->data().bytTuneWork[2 + k], uint8_t(sent[k]));
        QCOMPARE(s.f.session->data().bytTuneDef[2 + k], uint8_t(blank[k])); // untouched
    }
    QVERIFY(QTest::qWaitFor([&] { return s.f.prompts.count(QStringLiteral("Done")) == 1; }));
    for (int k = 0; k < 10; ++k)
        QCOMPARE(s.f.radio->eepromByte(2 + k), uint8_t(sent[k]));
    QVERIFY(s.f.frames().filter(QStringLiteral("570492")).isEmpty()); // no checksum write
}

void TestFrmSerial::programRefuses_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("nine characters") << "AB1234567"
                                     << "Serial Data Length short";
    QTest::newRow("empty") << ""
                           << "Serial Data Length short";
    // The radio takes spaces, zero bytes and FF as no serial number at all.
    const QString blank = QStringLiteral(
        "The serial number typed is blank: the radio takes spaces and the characters \"\u00FF\" "
        "as no serial number. Type the radio's serial number. Nothing was written.");
    QTest::newRow("ten spaces") << QString(10, QLatin1Char(' ')) << blank;
    QTest::newRow("ten FF characters") << QString(10, QChar(0xFF)) << blank;
    QTest::newRow("spaces and FF") << QString::fromUtf16(u"  \u00FF\u00FF      ") << blank;
    QTest::newRow("outside Windows-1252")
        << QString::fromUtf16(u"AB1234567\u0100")
        << "The serial number holds a character outside the Western European (Windows-1252) "
           "character set. Nothing was written.";
}

void TestFrmSerial::programRefuses() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    QVERIFY(s.program(typed));
    const auto messages = s.f.prompts.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, message);
    QCOMPARE(messages.at(0).icon, Icon::Exclamation);
    QCOMPARE(messages.at(0).title, QString()); // the application title
    QVERIFY(s.screen->isVisible());
    QVERIFY(!s.readIdentity()); // refused before the radio is asked
    QVERIFY(s.entered.isEmpty());
    QVERIFY(s.f.session->data().blnSerialBlank);
    QCOMPARE(s.f.session->data().bytTuneWork[2], uint8_t(' '));
}

void TestFrmSerial::freshReadCatchesProgrammedRadio() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    // Someone programs the radio after the tuning start.
    s.f.radio->setEepromByte(7, 'Z');
    QVERIFY(s.program(QStringLiteral("AB12345678")));
    QCOMPARE(s.f.prompts.texts(), QStringList{kNotBlank});
    QCOMPARE(s.f.prompts.messages().at(0).title, QStringLiteral("NOTE"));
    QCOMPARE(s.f.prompts.messages().at(0).icon, Icon::Information);
    QVERIFY(s.readIdentity());
    QVERIFY(s.screen->isVisible());
    QVERIFY(s.idle());
    QVERIFY(s.entered.isEmpty());
    QCOMPARE(s.f.radio->eepromByte(2), uint8_t(' '));
    QVERIFY(s.f.session->data().blnSerialBlank);
}

void TestFrmSerial::freshReadFails_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("no answer") << false;
    // A damaged answer cannot tell a blank radio from a programmed one.
    QTest::newRow("answer checksum wrong") << true;
}

void TestFrmSerial::freshReadFails() {
    QFETCH(bool, damaged);
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    if (damaged)
        s.f.radio->faults().badAnswerChecksum = true;
    else
        s.f.radio->faults().silent = true;
    QVERIFY(s.program(QStringLiteral("AB12345678"), false));
    const auto messages = s.f.prompts.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, QStringLiteral("Serial No. blank check error"));
    QCOMPARE(messages.at(0).title, QStringLiteral("NOTE"));
    QCOMPARE(messages.at(0).icon, Icon::None);
    QCOMPARE(messages.at(0).buttons, Prompts::Buttons::Ok);
    QVERIFY(s.screen->isVisible());
    QVERIFY(s.entered.isEmpty());
    QVERIFY(s.f.session->data().blnSerialBlank);

    // The radio answers again: a second Program goes through.
    s.f.radio->faults() = SimFaults();
    QVERIFY(s.program(QStringLiteral("AB12345678")));
    QCOMPARE(s.entered,
             (QList<QueuedFrame>{{21, QStringLiteral("570C02004142313233343536373874")}}));
}

void TestFrmSerial::closingWhileReadingWritesNothing() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    s.f.radio->faults().answerDelayMs = 100;
    s.serial()->setText(QStringLiteral("AB12345678"));
    s.prog()->click();
    s.prog()->click(); // a second click while the first waits does nothing
    QVERIFY(s.f.session->link().busy());
    s.screen->cmdSeriOk_Click();
    s.screen.reset();
    QVERIFY(s.idle());
    QTest::qWait(50);
    QCOMPARE(s.f.frames().count(frames::readEeprom(0, 40)), 1);
    QVERIFY(s.entered.isEmpty());
    QVERIFY(s.f.prompts.messages().isEmpty());
    QVERIFY(s.f.session->data().blnSerialBlank);
}

void TestFrmSerial::sessionEndWhileReadingSaysNothing() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    s.f.radio->faults().answerDelayMs = 100;
    s.serial()->setText(QStringLiteral("AB12345678"));
    QPointer<frmSerial> guard(s.screen.get());
    s.prog()->click();
    s.f.session->subTuningExit();
    QTest::qWait(200);
    QVERIFY2(s.f.prompts.messages().isEmpty(), qPrintable(s.f.prompts.texts().join('|')));
    QVERIFY(s.entered.isEmpty());
    QVERIFY(guard);
}

void TestFrmSerial::reopenedAfterProgrammingIsReadOnly() {
    SerialFixture s;
    QVERIFY(s.start(QByteArray(10, ' ')));
    s.open();
    QVERIFY(s.program(QStringLiteral("AB12345678")));
    QVERIFY(QTest::qWaitFor([&] { return s.f.prompts.count(QStringLiteral("Done")) == 1; }));
    s.f.prompts.reset();
    s.open();
    QCOMPARE(s.f.prompts.texts(), QStringList{kNotBlank});
    QCOMPARE(s.serial()->text(), QStringLiteral("AB12345678"));
    QVERIFY(!s.serial()->isEnabled());
    QVERIFY(!s.prog()->isVisible());
}

void TestFrmSerial::nothingOutsideASession() {
    SessionFixture f;
    f.radio->setBlankSerial();
    QCOMPARE(QCoro::waitFor(f.session->funcSerialBlankCheck()), serialno::Fresh::Ended);
    QVERIFY(!f.session->commitSerial(QByteArray("AB12345678")));
    QVERIFY(f.frames().isEmpty());
    QCOMPARE(f.session->data().bytTuneWork[2], uint8_t(0));
    QVERIFY(!f.session->blnProgDone());

    // In a session, only exactly ten bytes are written, and never a blank serial number.
    QVERIFY(f.start());
    for (const QByteArray& wrong :
         {QByteArray("AB1234567"), QByteArray("AB123456789"), QByteArray(10, ' '),
          QByteArray::fromHex("FF20FF0020202020FF20")})
        QVERIFY(!f.session->commitSerial(wrong));
    QVERIFY(f.session->queue().isEmpty());
    QCOMPARE(f.session->data().bytTuneWork[2], uint8_t(' '));
    QVERIFY(f.session->data().blnSerialBlank);
}

void TestFrmSerial::mainWindowOpensItAfterThePassword() {
    MainWindowFixture m;
    m.radio.setBlankSerial();
    mfrmMain& main = m.main;
    ScriptedPrompts& prompts = m.prompts;
    auto* button = main.findChild<QPushButton*>(QStringLiteral("btnSeri"));
    QVERIFY(button);
    QVERIFY(!button->isVisibleTo(&main)); // no session: CoolBar1 hidden
    QVERIFY(m.startTuning());
    QVERIFY(button->isVisibleTo(&main));

    // Cancelled password: no window, no message.
    prompts.passwords = {std::nullopt};
    button->click();
    QVERIFY(!main.screenWindow(mfrmMain::Serial));
    QVERIFY(main.mdiArea()->subWindowList().isEmpty());
    QVERIFY(prompts.messages().isEmpty());
    QVERIFY(!main.blnWinOpen());

    prompts.passwords = {kDefault};
    main.menuWinSub_Click(mfrmMain::Serial);
    QPointer<QMdiSubWindow> window = main.screenWindow(mfrmMain::Serial);
    QVERIFY(window);
    QVERIFY(qobject_cast<frmSerial*>(window->widget()));
    QCOMPARE(window->pos(), QPoint(0, 0));
    QVERIFY(main.blnWinOpen());
    // One screen at a time: the front end filter waits.
    main.menuWinSub_Click(mfrmMain::BPF);
    QCOMPARE(prompts.texts().value(0),
             QStringLiteral("Current window still open! Please close first!"));
    window->widget()->findChild<QPushButton*>(QStringLiteral("cmdSeriCancel"))->click();
    QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }));
    QVERIFY(!main.blnWinOpen());
    main.menuFileExit_Click();
}

QTEST_MAIN(TestFrmSerial)
#include "tst_frmserial.moc"
