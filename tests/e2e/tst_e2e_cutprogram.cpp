// A Program cut between its two writes, against the simulated radio program
// on a pseudo-terminal: the radio takes the block write and then falls
// silent, so it holds the new softpots under its old tuning checksum. The
// technician is told so plainly, and the service history says the same.
#include "link/frames.h"
#include "gui/screens/frmsql.h"
#include "core/historyrecorder.h"
#include "core/servicehistory.h"
#include "simradio.h"
#include "support/ptyradio.h"
#include "support/sessionfixture.h"

#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {
const QString kCommit = QStringLiteral("Commit new softpot values?");
const QString kRetry = QStringLiteral("Program Radio Error");
const QString kInterface = QStringLiteral("Interface Error!");
const QString kCut = QStringLiteral("Program was cut short:");
} // namespace

class TestE2eCutProgram : public QObject {
    Q_OBJECT
private slots:
    void programCutAfterTheBlock_data();
    void programCutAfterTheBlock();
};

void TestE2eCutProgram::programCutAfterTheBlock_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<Prompts::Answer>("onRetryQuestion");
    QTest::addColumn<bool>("exitMeanwhile");   // Tuning Exit while the checksum write is out
    QTest::addColumn<QStringList>("messages"); // the start of each message, in order
    QTest::addColumn<bool>("blockWritten");
    QTest::addColumn<QString>("note");
    const QStringList silentAfterBlock{"--unplug-after-opcode", "57"};
    const QString cutNote = QStringLiteral("block written, checksum not written");
    QTest::newRow("silent after the block, Cancel")
        << silentAfterBlock << Prompts::Answer::Cancel << false
        << QStringList{kCommit, kRetry, kInterface, kCut} << true << cutNote;
    QTest::newRow("silent after the block, Retry")
        << silentAfterBlock << Prompts::Answer::Retry << false
        << QStringList{kCommit, kRetry, kInterface, kCut} << true << cutNote;
    QTest::newRow("silent after the block, Tuning Exit")
        << silentAfterBlock << Prompts::Answer::Cancel << true << QStringList{kCommit, kCut} << true
        << cutNote;
    // Nothing was written: the plain failure, without the partial-commit message.
    QTest::newRow("block write refused")
        << QStringList{"--nak", "57"} << Prompts::Answer::Cancel << false
        << QStringList{kCommit, kRetry, kInterface} << false << kInterface;
}

void TestE2eCutProgram::programCutAfterTheBlock() {
    QFETCH(QStringList, faults);
    QFETCH(Prompts::Answer, onRetryQuestion);
    QFETCH(bool, exitMeanwhile);
    QFETCH(QStringList, messages);
    QFETCH(bool, blockWritten);
    QFETCH(QString, note);

    PtyRadio r;
    ServiceHistory history(r.dir.filePath(QStringLiteral("history.sqlite")));
    HistoryRecorder recorder(&history);
    r.session.setRecorder(&recorder);
    LinkTiming timing = SessionFixture::fastTiming();
    if (exitMeanwhile)
        timing.waitWindowMs = 3000; // the exit comes well before the window ends
    r.session.setTiming(timing);
    QVERIFY(r.launch(QStringList{QStringLiteral("--state"), r.statePath} + faults));
    QVERIFY(r.startSession());
    const QByteArray before = r.tuningArea();
    QCOMPARE(before.size(), SimRadio::kTuningAreaSize);

    frmSQL screen(r.session);
    QVERIFY(r.idle());
    auto* wide = screen.findChild<QScrollBar*>(QStringLiteral("scrSQLWide_0"));
    QVERIFY(wide);
    wide->setValue(wide->value() - 12);
    QVERIFY(r.idle());

    bool exited = false;
    if (exitMeanwhile) {
        // Once the checksum write is on the wire and unanswered.
        const QString sumStart = QStringLiteral("570492");
        connect(&r.session.link(), &RadioLink::bytesWritten, this, [&](const QByteArray& bytes) {
            if (!frames::toText(bytes).startsWith(sumStart) || exited)
                return;
            exited = true;
            QTimer::singleShot(20, this, [&] { r.session.subTuningExit(); });
        });
    }
    r.prompts.answers = {Prompts::Answer::Ok, onRetryQuestion};
    screen.findChild<QPushButton*>(QStringLiteral("cmdSQLProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return r.prompts.texts().size() >= messages.size(); }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return !r.session.busy(); }, 10000));
    QCOMPARE(exited, exitMeanwhile);

    const QStringList texts = r.prompts.texts();
    QCOMPARE(texts.size(), messages.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        QVERIFY2(texts[i].startsWith(messages[i]), qPrintable(texts[i]));
    QCOMPARE(r.prompts.count(QStringLiteral("Done")), 0);
    if (blockWritten) {
        // Which block went in, that the checksum did not, and what to do.
        const Prompts::Message cut = r.prompts.messages().constLast();
        QCOMPARE(cut.title, QStringLiteral("WARNING"));
        QCOMPARE(cut.icon, Prompts::Icon::Exclamation);
        QCOMPARE(cut.buttons, Prompts::Buttons::Ok);
        for (const char* part : {"the new Squelch softpots", "(EEPROM 0x6C to 0x89)",
                                 "not the tuning checksum (EEPROM 0x92 to 0x93)",
                                 "open the Squelch screen and press Program again"})
            QVERIFY2(cut.text.contains(QLatin1String(part)), qPrintable(cut.text));
    }

    // The radio: the new block, and the checksum word it had before.
    const QByteArray area = r.tuningArea();
    const TuneData& d = r.session.data();
    QCOMPARE(area.mid(0x6C, 30) ==
                 QByteArray(reinterpret_cast<const char*>(&d.bytTuneDef[0x6C]), 30),
             blockWritten);
    QCOMPARE(area.mid(0x92, 2), before.mid(0x92, 2));
    QCOMPARE(SimRadio::tuningChecksum(area) != SimRadio::tuningChecksum(before), blockWritten);

    const QList<ServiceHistory::Record> records = history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].kind, ServiceHistory::Kind::Program);
    QCOMPARE(records[0].screen, QStringLiteral("Squelch"));
    QCOMPARE(records[0].status, ServiceHistory::Status::Failed);
    QCOMPARE(records[0].note, note);
}

QTEST_MAIN(TestE2eCutProgram)
#include "tst_e2e_cutprogram.moc"
