#include "link/frames.h"
#include "session/core/eepromfile.h"
#include "session/core/filecommands.h"
#include "session/core/historyrecorder.h"
#include "session/core/servicehistory.h"
#include "support/diskfaults.h"
#include "support/sessionfixture.h"
#include "support/testfiles.h"

#include <QBuffer>
#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Kind = ServiceHistory::Kind;
using Status = ServiceHistory::Status;
using Change = ServiceHistory::Change;

namespace {

/// A session on the simulated radio that records into a history file in a
/// temporary folder.
struct Recorded {
    explicit Recorded(const QString& dbPath) : history(dbPath), recorder(&history) {
        f.session->setRecorder(&recorder);
    }
    SessionFixture f;
    ServiceHistory history;
    HistoryRecorder recorder;
};

/// RFC 4180 lines back into fields.
QList<QStringList> parseCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void confirmedProgram();
    void failedProgram_data();
    void failedProgram();
    void serialNumberProgrammed();
    void eepromTransfers();

    void filterAndCsv();
    void csvExportOnFullDiskKeepsOldFile();
    void schemaUpgradeKeepsRecords();
    void newerSchemaLeftAlone();
    void twoProgramsShareTheFile();
    void unusableDatabaseDoesNotStopProgram_data();
    void unusableDatabaseDoesNotStopProgram();

private:
    QString dbPath(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

void TestHistory::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Backups and the default database go under a temporary data folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toLocal8Bit());
    QVERIFY(ServiceHistory::defaultPath().startsWith(m_dir.path()));
}

// ---- what the session records -------------------------------------------------

void TestHistory::confirmedProgram() {
    Recorded r(dbPath("confirmed.sqlite"));
    QVERIFY(r.f.start());
    TuneData& d = r.f.session->data();
    const uint8_t old28 = d.bytTuneDef[0x28], old2A = d.bytTuneDef[0x2A];
    d.bytTuneWork[0x28] = uint8_t(old28 ^ 0x5A);
    d.bytTuneWork[0x2A] = uint8_t(old2A ^ 0xFF);
    const QString serial = QString::fromLatin1(r.f.radio->eeprom().mid(2, 10)).trimmed();
    QVERIFY(!serial.isEmpty());
    QVERIFY(r.f.session->commitBlock(0x28, 0x2B, "Front End Filter",
                                     {{0x28, "txtBPFWork_0"}, {0x2A, "txtBPFWork_2"}}));
    // Stored at once, not yet confirmed.
    auto records = r.history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].status, Status::Pending);

    QTRY_COMPARE(r.f.prompts.count("Done"), 1);
    records = r.history.records();
    QCOMPARE(records.size(), 1);
    const ServiceHistory::Record& rec = records[0];
    QCOMPARE(rec.kind, Kind::Program);
    QCOMPARE(rec.status, Status::Done);
    QCOMPARE(rec.serial, serial);
    QCOMPARE(rec.model, QString::fromLatin1(r.f.radio->eeprom().mid(12, 12)).trimmed());
    QCOMPARE(rec.screen, QStringLiteral("Front End Filter"));
    QVERIFY(qAbs(rec.when.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    // Only the bytes that changed, with the radio's old value and the new one.
    const QList<Change> expected = {{0x28, "txtBPFWork_0", old28, old28 ^ 0x5A},
                                    {0x2A, "txtBPFWork_2", old2A, old2A ^ 0xFF}};
    QCOMPARE(rec.changes, expected);
    QVERIFY(r.recorder.waiting().isEmpty());
}

void TestHistory::failedProgram_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("note");
    QTest::newRow("radio stops answering") << "silent"
                                           << "Interface Error!";
    QTest::newRow("session ended before Done")
        << "exit"
        << "The session ended before the radio confirmed the writes.";
    QTest::newRow("program closed before Done")
        << "destroy"
        << "The session ended before the radio confirmed the writes.";
}

void TestHistory::failedProgram() {
    QFETCH(QString, how);
    QFETCH(QString, note);
    Recorded r(dbPath("failed.sqlite"));
    const int before = r.history.records().size();
    QVERIFY(r.f.start());
    TuneData& d = r.f.session->data();
    d.bytTuneWork[0x30] = uint8_t(d.bytTuneDef[0x30] + 1);
    if (how == "silent") {
        r.f.radio->faults().silent = true;
        r.f.prompts.answers = {Prompts::Answer::Cancel};
    } else {
        r.f.radio->faults().answerDelayMs = 200; // the block write is still out
    }
    QVERIFY(r.f.session->commitBlock(0x28, 0x3F, "RSSI"));
    if (how == "silent") {
        QTRY_VERIFY(!r.f.session->blnTuning());
        QCOMPARE(r.f.prompts.count("Interface Error!"), 1);
    } else if (how == "exit") {
        QCoro::waitFor(r.f.session->subTuningExit());
    } else {
        r.f.session.reset();
    }
    QCOMPARE(r.f.prompts.count("Done"), 0);
    const auto records = r.history.records();
    QCOMPARE(records.size(), before + 1);
    QCOMPARE(records[0].status, Status::Failed);
    QCOMPARE(records[0].note, note);
    QCOMPARE(records[0].changes.size(), 1);
}

void TestHistory::serialNumberProgrammed() {
    Recorded r(dbPath("serial.sqlite"));
    r.f.radio->setBlankSerial();
    QVERIFY(r.f.start());
    QVERIFY(r.f.session->commitSerial("A1B2,C3\"D4"));
    QTRY_COMPARE(r.f.prompts.count("Done"), 1);
    const auto records = r.history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].kind, Kind::SerialNumber);
    QCOMPARE(records[0].status, Status::Done);
    QCOMPARE(records[0].serial, QStringLiteral("A1B2,C3\"D4"));
}

void TestHistory::eepromTransfers() {
    Recorded r(dbPath("eeprom.sqlite"));
    FileCommands commands(*r.f.session, &r.f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(r.f.start());
    const QString file = m_dir.filePath("radio.eep");
    r.f.prompts.files = {file};
    QCoro::waitFor(commands.subEEPROMRead());
    QVERIFY(QFile::exists(file));
    r.f.prompts.files = {file};
    QCoro::waitFor(commands.subEEPROMWrite());
    QVERIFY(!commands.lastBackup().isEmpty());

    // A write that fails half-way leaves the radio part old, part new: recorded as failed.
    r.f.radio->faults().unplugAfterFrames = r.f.radio->frameCount() + 1 + 65 + 3;
    r.f.prompts.files = {file};
    QCoro::waitFor(commands.subEEPROMWrite());
    const QString failedBackup = commands.lastBackup();

    const auto records = r.history.records();
    QCOMPARE(records.size(), 3);
    const QString serial = QString::fromLatin1(r.f.radio->eeprom().mid(2, 10)).trimmed();
    QCOMPARE(records[2].kind, Kind::EepromRead);
    QCOMPARE(records[2].status, Status::Done);
    QCOMPARE(records[2].file, QDir::toNativeSeparators(file));
    QCOMPARE(records[2].serial, serial);
    QCOMPARE(records[1].kind, Kind::EepromWrite);
    QCOMPARE(records[1].status, Status::Done);
    QCOMPARE(records[1].file, QDir::toNativeSeparators(file));
    QVERIFY(QFile::exists(records[1].backup));
    QCOMPARE(records[0].kind, Kind::EepromWrite);
    QCOMPARE(records[0].status, Status::Failed);
    QCOMPARE(records[0].backup, QDir::toNativeSeparators(failedBackup));
    QCOMPARE(records[0].note, QStringLiteral("EEPROM Access Error"));
}

// ---- the database itself ---------------------------------------------------------

void TestHistory::filterAndCsv() {
    ServiceHistory history(dbPath("csv.sqlite"));
    const QDateTime t0(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    ServiceHistory::Record a{0,
                             t0,
                             Kind::Program,
                             Status::Done,
                             "4711ABC",
                             "MX-5300",
                             "Squelch, \"wide\"",
                             {},
                             {},
                             {},
                             {{0x50, "txtSQLWork_0", 12, 200}}};
    ServiceHistory::Record b{
        0,  t0.addSecs(60),        Kind::EepromWrite, Status::Failed,        "9999XYZ", "MX-5300",
        {}, "C:\\radios\\a,b.eep", "/backups/x.eep",  "EEPROM Access Error", {}};
    ServiceHistory::Record c{
        0, t0.addSecs(120), Kind::SerialNumber, Status::Done, "4711ABD", "MX-5300", {}, {}, {}, {},
        {}};
    for (const auto& record : {a, b, c})
        QVERIFY2(history.add(record), qPrintable(history.errorString()));

    QStringList serials;
    for (const auto& rec : history.records())
        serials << rec.serial;
    QCOMPARE(serials, (QStringList{"4711ABD", "9999XYZ", "4711ABC"})); // newest first
    serials.clear();
    const auto filtered = history.records("  4711ab ");
    for (const auto& rec : filtered)
        serials << rec.serial;
    QCOMPARE(serials, (QStringList{"4711ABD", "4711ABC"}));
    QVERIFY(history.records("0000").isEmpty());

    const QString csvPath = m_dir.filePath("export.csv");
    QString error;
    QVERIFY2(ServiceHistory::saveCsv(csvPath, filtered, &error), qPrintable(error));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const auto rows = parseCsv(QString::fromUtf8(csv.readAll()));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], ServiceHistory::csvHeader());
    QCOMPARE(rows[1].mid(1), (QStringList{"2026-03-01T09:32:00.000Z", "Serial number", "Done",
                                          "4711ABD", "MX-5300", "", "", "", "", "", "", "", ""}));
    QCOMPARE(rows[2].mid(1),
             (QStringList{"2026-03-01T09:30:00.000Z", "Program", "Done", "4711ABC", "MX-5300",
                          "Squelch, \"wide\"", "", "", "", "0x50", "txtSQLWork_0", "12", "200"}));

    // Commas in a file name survive the round trip too.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ServiceHistory::writeCsv(buffer, {b});
    const auto rowsB = parseCsv(QString::fromUtf8(buffer.data()));
    QCOMPARE(rowsB.size(), 2);
    QCOMPARE(rowsB[1].at(7), QStringLiteral("C:\\radios\\a,b.eep"));
    QCOMPARE(rowsB[1].at(8), QStringLiteral("/backups/x.eep"));
}

void TestHistory::schemaUpgradeKeepsRecords() {
    const QString path = dbPath("old.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT "
                       "NULL, kind TEXT NOT NULL, status TEXT NOT NULL, serial TEXT NOT NULL "
                       "DEFAULT '', model TEXT NOT NULL DEFAULT '', screen TEXT NOT NULL DEFAULT "
                       "'', file TEXT NOT NULL DEFAULT '')"));
        QVERIFY(q.exec("CREATE TABLE changes(record INTEGER NOT NULL REFERENCES records(id) ON "
                       "DELETE CASCADE, address INTEGER NOT NULL, old_value INTEGER NOT NULL, "
                       "new_value INTEGER NOT NULL)"));
        QVERIFY(q.exec("INSERT INTO records(at, kind, status, serial, model, screen) VALUES "
                       "('2025-01-02T03:04:05.000Z', 'program', 'done', 'OLD123', 'M1', 'RSSI')"));
        QVERIFY(q.exec("INSERT INTO changes VALUES(1, 112, 7, 9)"));
        QVERIFY(q.exec("PRAGMA user_version = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase("old");

    ServiceHistory history(path);
    QVERIFY2(history.isAvailable(), qPrintable(history.errorString()));
    const auto old = history.records();
    QCOMPARE(old.size(), 1);
    QCOMPARE(old[0].serial, QStringLiteral("OLD123"));
    QCOMPARE(old[0].when, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(old[0].changes, (QList<Change>{{112, {}, 7, 9}}));
    QVERIFY(history.add(
        {0, {}, Kind::EepromWrite, Status::Done, "OLD123", "M1", {}, "a.eep", "b.eep", {}, {}}));
    const auto now = history.records("OLD123");
    QCOMPARE(now.size(), 2);
    QCOMPARE(now[0].backup, QStringLiteral("b.eep"));

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
    db.setDatabaseName(path);
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec("PRAGMA user_version") && q.next());
    QCOMPARE(q.value(0).toInt(), ServiceHistory::kSchemaVersion);
    q.finish();
    db.close();
    db = {};
    QSqlDatabase::removeDatabase("check");
}

void TestHistory::newerSchemaLeftAlone() {
    const QString path = dbPath("newer.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE records(id INTEGER PRIMARY KEY, future TEXT)"));
        QVERIFY(q.exec("PRAGMA user_version = 99"));
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");
    ServiceHistory history(path);
    QSignalSpy said(&history, &ServiceHistory::unavailable);
    QVERIFY(!history.add({}));
    QVERIFY(history.records().isEmpty());
    QCOMPARE(said.count(), 1);
    QVERIFY(history.errorString().contains("newer version"));
}

void TestHistory::twoProgramsShareTheFile() {
    const QString path = dbPath("shared.sqlite");
    ServiceHistory window(path), tool(path);
    QVERIFY(window.isAvailable() && tool.isAvailable());
    QVERIFY(window.add({0, {}, Kind::Program, Status::Pending, "S1", {}, "RSSI", {}, {}, {}, {}}));
    QVERIFY(tool.add({0, {}, Kind::EepromRead, Status::Done, "S2", {}, {}, "x.eep", {}, {}, {}}));
    const auto seenByTool = tool.records();
    QCOMPARE(seenByTool.size(), 2);
    QVERIFY(window.setStatus(seenByTool.last().id, Status::Done));
    QCOMPARE(tool.records("S1").value(0).status, Status::Done);
}

void TestHistory::unusableDatabaseDoesNotStopProgram_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("folder cannot be made") << "folder";
    QTest::newRow("not a database") << "garbage";
}

void TestHistory::unusableDatabaseDoesNotStopProgram() {
    QFETCH(QString, what);
    QString path;
    if (what == "folder") {
        // Its folder would have to live below a plain file.
        const QString blocker = dbPath("blocker");
        QVERIFY(writeFile(blocker, "x"));
        path = blocker + "/sub/history.sqlite";
    } else {
        path = dbPath("garbage.sqlite");
        QVERIFY(writeFile(path, QByteArray(4096, 'Z')));
    }
    Recorded r(path);
    QSignalSpy said(&r.history, &ServiceHistory::unavailable);
    QVERIFY(r.f.start());
    TuneData& d = r.f.session->data();
    for (int round = 0; round < 2; ++round) {
        d.bytTuneWork[0x28] = uint8_t(d.bytTuneDef[0x28] + 1);
        QVERIFY(r.f.session->commitBlock(0x28, 0x2B, "Front End Filter"));
        QTRY_COMPARE(r.f.prompts.count("Done"), round + 1);
        QCOMPARE(r.f.radio->eepromByte(0x28), d.bytTuneWork[0x28]);
    }
    QCOMPARE(said.count(), 1); // said once, however often it is tried
    QVERIFY(!said.first().first().toString().isEmpty());
    QCOMPARE(r.f.prompts.messages().size(), 2); // the two "Done", nothing else
}

void TestHistory::csvExportOnFullDiskKeepsOldFile() {
    const QString csvPath = m_dir.filePath("kept.csv");
    const QByteArray old("an earlier export\n");
    {
        QFile file(csvPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), old.size());
    }
    ServiceHistory::Record r;
    r.when = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    r.serial = QStringLiteral("4711ABC");
    r.note = QString(200, QLatin1Char('x'));
    QString error;
    bool saved = true;
    {
        FullDisk full;
        QVERIFY(full.holds(m_dir.path()));
        saved = ServiceHistory::saveCsv(csvPath, {r}, &error);
    }
    QVERIFY(!saved);
    QVERIFY2(error.contains(QStringLiteral("disk may be full")), qPrintable(error));
    QFile file(csvPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("kept.csv*")}, QDir::Files),
             QStringList{QStringLiteral("kept.csv")});
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
