// The service history while another program holds its file: the radio work
// goes on undisturbed and the record lands once the file is free. The
// radio is the simulated radio program on a pseudo-terminal at 9600 baud,
// reached through the real serial port code with the real time-outs.

#include "gui/screens/frmbpf.h"
#include "core/historyrecorder.h"
#include "core/servicehistory.h"
#include "support/ptyradio.h"
#include "support/testfiles.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <cstdio>

namespace {

const char kHoldLock[] = "--hold-history-lock";

/// Run as a second program (this test with kHoldLock and a path): takes the
/// history file's write lock with BEGIN EXCLUSIVE, says "locked", and keeps
/// it until its standard input closes.
int holdLock(const QString& path) {
    int status = 1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker");
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            std::puts("locked");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            q.exec(QStringLiteral("COMMIT"));
            status = 0;
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("locker");
    return status;
}

/// The radio's frame log, one frame (hex) a line.
QStringList logLines(const QString& path) {
    return QString::fromLatin1(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestE2eHistory : public QObject {
    Q_OBJECT
private slots:
    void programWhileAnotherProgramHoldsTheHistory();
};

void TestE2eHistory::programWhileAnotherProgramHoldsTheHistory() {
    PtyRadio r;
    const QString log = r.dir.filePath(QStringLiteral("frames.log"));
    QVERIFY(r.launch({"--baud", "9600", "--log", log, "--state", r.statePath}));
    QVERIFY(r.startSession());

    const QString path = r.dir.filePath(QStringLiteral("history.sqlite"));
    ServiceHistory history(path);
    QVERIFY2(history.isAvailable(), qPrintable(history.errorString()));
    HistoryRecorder recorder(&history);
    r.session.setRecorder(&recorder);

    // Another program (the command-line tool, a backup job) holds the file.
    QProcess locker;
    locker.start(QCoreApplication::applicationFilePath(), {QLatin1String(kHoldLock), path});
    QVERIFY(locker.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return locker.canReadLine(); }, 10000));
    QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));

    auto screen = std::make_unique<frmBPF>(r.session);
    QVERIFY(r.idle());
    const int logged = int(logLines(log).size());
    TuneData& d = r.session.data();
    d.bytTuneWork[0x29] = uint8_t(d.bytTuneDef[0x29] + 7);
    QVERIFY(r.program(screen->findChild<QPushButton*>(QStringLiteral("cmdBPFProg"))));
    QCOMPARE(r.prompts.texts(), (QStringList{"Commit new softpot values?", "Done"}));

    // Every frame of the Program reached the radio once: no answer window
    // was lost to a wait for the history file.
    const QStringList program = logLines(log).mid(logged);
    if (const QByteArray out = qgetenv("ZOLTA_LOCKED_HISTORY_LOG"); !out.isEmpty())
        QVERIFY(writeFile(QString::fromLocal8Bit(out), (program.join('\n') + '\n').toLatin1()));
    QStringList writes;
    for (const QString& frame : program)
        if (QString(frame).remove(' ').startsWith("57", Qt::CaseInsensitive))
            writes << frame;
    QCOMPARE(writes.size(), 2); // the block, then the checksum
    QVERIFY2(writes[0] != writes[1], qPrintable(writes.join('|')));
    QCOMPARE(QSet<QString>(program.cbegin(), program.cend()).size(), program.size());

    // Nothing could be stored yet; once the file is free the record lands, once.
    history.setBusyTimeout(200);
    QVERIFY(history.records().isEmpty() && !history.errorString().isEmpty());
    locker.closeWriteChannel();
    QVERIFY(locker.waitForFinished(10000));
    QCOMPARE(locker.exitCode(), 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto records = history.records();
            return !records.isEmpty() && records[0].status == ServiceHistory::Status::Done;
        },
        30000));
    const auto records = history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].kind, ServiceHistory::Kind::Program);
    QCOMPARE(records[0].screen, QStringLiteral("Front End Filter"));
    QCOMPARE(records[0].changes.size(), 1);
    QCOMPARE(records[0].changes[0].address, 0x29);

    screen->close();
    QVERIFY(r.idle());
}

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], kHoldLock) == 0) {
        QCoreApplication app(argc, argv);
        return holdLock(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestE2eHistory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_history.moc"
