#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "core/historyrecorder.h"
#include "core/servicehistory.h"
#include "core/tunefile.h"
#include "core/writejournal.h"
#include "gui/screens/frmbpf.h"
#include "gui/screens/frmrssi.h"
#include "gui/screens/frmsql.h"
#include "gui/screens/frmtemp.h"
#include "gui/screens/frmtxpower.h"
#include "link/frames.h"
#include "support/diskfaults.h"
#include "support/sessionfixture.h"
#include "support/testfiles.h"

#include <QBuffer>
#include <QCoroTask>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using Kind = ServiceHistory::Kind;
using Status = ServiceHistory::Status;
using Change = ServiceHistory::Change;
using Names = QMap<int, QString>; // softpot names by address

namespace {

/// The history writer's pauses, shortened.
HistoryWriter::Timing fastWriter() {
    HistoryWriter::Timing t;
    t.retryMs = 50;
    t.waitMs = 100;
    t.lastWaitMs = 100;
    return t;
}

/// A session on the simulated radio that records into a history file in a
/// temporary folder.
struct Recorded {
    explicit Recorded(const QString& dbPath) : history(dbPath), recorder(&history, fastWriter()) {
        f.session->setRecorder(&recorder);
    }
    SessionFixture f;
    ServiceHistory history;
    HistoryRecorder recorder;
};

/// The records once there are at least `count` of them (they may be
/// written a moment after the radio work that made them).
QList<ServiceHistory::Record> recordsOnce(ServiceHistory& history, int count) {
    QList<ServiceHistory::Record> records;
    if (!QTest::qWaitFor(
            [&] {
                records = history.records();
                return records.size() >= count;
            },
            10000))
        qWarning("only %d of %d records", int(records.size()), count);
    return records;
}

/// The radio's serial and model number as it holds them.
QString radioText(const SimRadio& radio, int first, int length) {
    return QString::fromLatin1(radio.eeprom().mid(first, length)).trimmed();
}

/// An alignment screen by the name a test row gives it.
std::unique_ptr<QWidget> openScreen(const QString& which, TuningSession& session) {
    if (which == "bpf")
        return std::make_unique<frmBPF>(session);
    if (which == "txpower")
        return std::make_unique<frmTXPower>(session);
    if (which == "rssi")
        return std::make_unique<frmRSSI>(session);
    if (which == "sql")
        return std::make_unique<frmSQL>(session);
    return std::make_unique<frmTemp>(session);
}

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
    void programRecordNamesATechnicianReads_data();
    void programRecordNamesATechnicianReads();
    void tuningFileOfAnotherRadioRecordsTheConnectedOne();
    void failedTransfersRecorded_data();
    void failedTransfersRecorded();

    void filterAndCsv();
    void csvExportOnFullDiskKeepsOldFile();
    void schemaUpgradeKeepsRecords_data();
    void schemaUpgradeKeepsRecords();
    void putNeverTakesBackAnOutcome_data();
    void putNeverTakesBackAnOutcome();
    void newerSchemaLeftAlone();
    void everyFieldKept_data();
    void everyFieldKept();
    void twoProgramsShareTheFile();
    void unwrittenRecordsKeptForTheNextRun();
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
    r.f.radio->faults().answerDelayMs = 200; // the writes are still out
    QVERIFY(r.f.session->commitBlock(0x28, 0x2B));
    // Stored before the radio answered, not yet confirmed.
    auto records = recordsOnce(r.history, 1);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].status, Status::Pending);
    QCOMPARE(r.f.prompts.count("Done"), 0);

    QTRY_COMPARE(r.f.prompts.count("Done"), 1);
    QTRY_COMPARE(r.history.records().value(0).status, Status::Done);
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
    const QList<Change> expected = {{0x28, "Front end filter, 400.0000MHz", old28, old28 ^ 0x5A},
                                    {0x2A, "Front end filter, 430.0000MHz", old2A, old2A ^ 0xFF}};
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
    QVERIFY(r.f.session->commitBlock(0x28, 0x3F));
    if (how == "silent") {
        QTRY_VERIFY(!r.f.session->blnTuning());
        QCOMPARE(r.f.prompts.count("Interface Error!"), 1);
    } else if (how == "exit") {
        QCoro::waitFor(r.f.session->subTuningExit());
    } else {
        r.f.session.reset();
    }
    QCOMPARE(r.f.prompts.count("Done"), 0);
    QCOMPARE(recordsOnce(r.history, before + 1).size(), before + 1);
    QTRY_COMPARE(r.history.records().value(0).status, Status::Failed);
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
    QTRY_COMPARE(r.history.records().value(0).status, Status::Done);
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

    const auto records = recordsOnce(r.history, 3);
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

void TestHistory::programRecordNamesATechnicianReads_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("program"); // the screen's Program button
    QTest::addColumn<int>("address");     // working byte moved before Program
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("title"); // the record's screen
    QTest::addColumn<Names>("names");   // changes the record names so

    // The radio's second test frequency is 412.5 MHz: names carry the radio's
    // frequencies, not the design captions.
    QTest::newRow("front end filter") << "bpf"
                                      << "cmdBPFProg" << 0x29 << 3 << "Front End Filter"
                                      << Names{{0x29, "Front end filter, 412.5000MHz"}};
    QTest::newRow("tx power") << "txpower"
                              << "cmdTXProg" << 0x31 << 2 << "TX Power"
                              << Names{{0x31, "TX power, NiMH/NiCd high, 412.5000MHz"}};
    QTest::newRow("rssi") << "rssi"
                          << "cmdRSSIProg" << 0x69 << 4 << "RSSI"
                          << Names{{0x69, "RSSI basic level"}, {0x66, "RSSI level 1"}};
    QTest::newRow("squelch") << "sql"
                             << "cmdSQLProg" << 0x76 << -5 << "Squelch"
                             << Names{{0x76, "Squelch, wide basic level"},
                                      {0x6C, "Squelch, wide level 1"}};
    QTest::newRow("temperature") << "temp"
                                 << "cmdTempProg" << 0x8B << 2 << "Temperature"
                                 << Names{{0x8B, "Lo power threshold"}};
}

void TestHistory::programRecordNamesATechnicianReads() {
    QFETCH(QString, screen);
    QFETCH(QString, program);
    QFETCH(int, address);
    QFETCH(int, delta);
    QFETCH(QString, title);
    QFETCH(Names, names);
    Recorded r(dbPath("names.sqlite"));
    const int before = r.history.records().size();
    // 412.5 MHz in 50 Hz steps, low byte first.
    for (auto [a, v] : {std::pair{0x5D, 0x90}, {0x5E, 0xE2}, {0x5F, 0x7D}})
        r.f.radio->setEepromByte(a, uint8_t(v));
    QVERIFY(r.f.start());
    TuneData& d = r.f.session->data();
    QCOMPARE(d.strTestFreq[1], QStringLiteral("412.5000MHz"));
    d.bytTuneWork[address] = uint8_t(d.bytTuneDef[address] + delta);

    const std::unique_ptr<QWidget> window = openScreen(screen, *r.f.session);
    auto* prog = window->findChild<QPushButton*>(program);
    QVERIFY(prog);
    r.f.prompts.answers = {Prompts::Answer::Ok};
    prog->click();
    QTRY_COMPARE(r.f.prompts.count("Done"), 1);

    const auto records = recordsOnce(r.history, before + 1);
    QCOMPARE(records.size(), before + 1);
    QCOMPARE(records[0].kind, Kind::Program);
    QCOMPARE(records[0].screen, title);
    QMap<int, QString> named;
    for (const Change& change : records[0].changes) {
        // Every byte of the commit is named, followers too.
        QVERIFY2(!change.name.isEmpty(), qPrintable(ServiceHistory::addressText(change.address)));
        named.insert(change.address, change.name);
    }
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        QCOMPARE(named.value(it.key()), it.value());
}

void TestHistory::tuningFileOfAnotherRadioRecordsTheConnectedOne() {
    Recorded r(dbPath("other-tun.sqlite"));
    FileCommands commands(*r.f.session, &r.f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(r.f.start());
    const QString serial = radioText(*r.f.radio, 2, 10);
    const QString model = radioText(*r.f.radio, 12, 12);

    // A tuning file of another radio of the same model: loading it takes
    // its serial number into the working image.
    TuneData::Image other = r.f.session->data().bytTuneWork;
    const QByteArray otherSerial("9ZZ7654321");
    for (int k = 0; k < 10; ++k)
        other[2 + k] = uint8_t(otherSerial[k]);
    const QString tun = m_dir.filePath("other-radio.tun");
    QVERIFY(writeFile(tun, tunefile::encode(other)));
    r.f.prompts.answers = {Prompts::Answer::Ok};
    r.f.prompts.files = {tun};
    commands.subFileRead();
    QCOMPARE(r.f.prompts.count("Tuning data has been loaded."), 1);
    QCOMPARE(r.f.session->data().bytTuneWork[2], uint8_t('9'));

    const QString eep = m_dir.filePath("connected-radio.eep");
    r.f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMRead());
    QCOMPARE(r.f.prompts.count("Radio has been successfully read!!"), 1);
    r.f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMWrite());
    QVERIFY(!commands.lastBackup().isEmpty());

    const auto records = recordsOnce(r.history, 2);
    QCOMPARE(records.size(), 2);
    for (const auto& record : records) {
        QCOMPARE(record.serial, serial);
        QCOMPARE(record.model, model);
        QCOMPARE(record.status, Status::Done);
    }
    // The record and its backup's name speak of the same radio.
    QVERIFY2(QFileInfo(records[0].backup).fileName().contains(serial),
             qPrintable(records[0].backup));
}

void TestHistory::failedTransfersRecorded_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("note"); // the record's note starts so

    QTest::newRow("read: radio falls silent") << false << "unplug:3"
                                              << "EEPROM Access Error";
    QTest::newRow("read: stopped") << false << "stop"
                                   << "Stopped before the end: no file was written.";
    QTest::newRow("read: serial number blank") << false << "blank"
                                               << "Serial No mismatch";
    QTest::newRow("read: file cannot be saved") << false << "no-folder"
                                                << "The EEPROM file ";
    QTest::newRow("write: identity read fails") << true << "unplug:0"
                                                << "EEPROM Access Error";
    QTest::newRow("write: backup read fails") << true << "unplug:10"
                                              << "EEPROM Access Error";
    QTest::newRow("write: backup not saved") << true << "backups"
                                             << "The backup folder ";
    QTest::newRow("write: journal not saved") << true << "journal"
                                              << "The journal of this write could not be written";
    QTest::newRow("write: file of another radio") << true << "other-serial"
                                                  << "Serial No mismatch";
}

void TestHistory::failedTransfersRecorded() {
    QFETCH(bool, write);
    QFETCH(QString, fault);
    QFETCH(QString, note);
    Recorded r(dbPath("failed-transfers.sqlite"));
    const int before = r.history.records().size();
    FileCommands commands(*r.f.session, &r.f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(r.f.start());
    const QString serial = radioText(*r.f.radio, 2, 10);

    QString file = m_dir.filePath("failed.eep");
    QByteArray image = r.f.radio->eeprom();
    if (fault == "other-serial")
        image.replace(2, 10, "9ZZ7654321");
    QVERIFY(writeFile(file, eepromfile::encode(image, false)));
    if (fault.startsWith("unplug:"))
        r.f.radio->faults().unplugAfterFrames = r.f.radio->frameCount() + fault.mid(7).toInt();
    if (fault == "stop")
        connect(&commands, &FileCommands::transferProgress, &commands, [&commands](int done) {
            if (done == 5)
                commands.quitPending(); // a read stops at once
        });
    if (fault == "blank")
        r.f.radio->setBlankSerial(); // after the start: the read finds it
    if (fault == "no-folder")
        file = m_dir.filePath("no-such-folder/failed.eep");
    QString blocked; // a file where a folder of the write should be
    if (fault == "backups")
        blocked = FileCommands::backupDirectory();
    if (fault == "journal")
        blocked = WriteJournal::directory();
    if (!blocked.isEmpty()) {
        QDir(blocked).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(blocked).absolutePath()));
        QVERIFY(writeFile(blocked, "in the way"));
    }
    r.f.prompts.files = {file};
    QCoro::waitFor(write ? commands.subEEPROMWrite() : commands.subEEPROMRead());
    if (!blocked.isEmpty())
        QFile::remove(blocked);

    const auto records = recordsOnce(r.history, before + 1);
    QCOMPARE(records.size(), before + 1);
    const auto& record = records[0];
    QCOMPARE(record.kind, write ? Kind::EepromWrite : Kind::EepromRead);
    QCOMPARE(record.status, Status::Failed);
    QVERIFY2(record.note.startsWith(note), qPrintable(record.note));
    QCOMPARE(record.serial, fault == "blank" ? QString() : serial);
    QCOMPARE(record.file, QDir::toNativeSeparators(file));
    // Nothing is recorded twice.
    QTest::qWait(50);
    QCOMPARE(r.history.records().size(), before + 1);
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

void TestHistory::schemaUpgradeKeepsRecords_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("from version 1") << 1;
    QTest::newRow("from version 2") << 2;
    QTest::newRow("from version 3") << 3;
}

void TestHistory::schemaUpgradeKeepsRecords() {
    QFETCH(int, version);
    const QString path = dbPath(qPrintable(QStringLiteral("old-v%1.sqlite").arg(version)));
    {
        // The files as the earlier versions of the tool made them.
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
        if (version >= 2) {
            for (const char* statement :
                 {"ALTER TABLE records ADD COLUMN backup TEXT NOT NULL DEFAULT ''",
                  "ALTER TABLE records ADD COLUMN note TEXT NOT NULL DEFAULT ''",
                  "ALTER TABLE changes ADD COLUMN name TEXT NOT NULL DEFAULT ''",
                  "CREATE INDEX records_serial ON records(serial)",
                  "CREATE INDEX changes_record ON changes(record)"})
                QVERIFY2(q.exec(statement), statement);
            QVERIFY(q.exec("INSERT INTO records(at, kind, status, serial, model, file, backup, "
                           "note) VALUES ('2025-01-03T00:00:00.000Z', 'eeprom-write', 'failed', "
                           "'OLD123', 'M1', '/r/a.eep', '/b/x.eep', 'EEPROM Access Error')"));
            QVERIFY(q.exec("UPDATE changes SET name = 'txtRSSIWork_3'"));
        }
        if (version >= 3) {
            QVERIFY(q.exec("ALTER TABLE records ADD COLUMN uid TEXT"));
            QVERIFY(q.exec("CREATE UNIQUE INDEX records_uid ON records(uid)"));
        }
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("old");

    ServiceHistory history(path);
    QVERIFY2(history.isAvailable(), qPrintable(history.errorString()));
    const auto old = history.records();
    QCOMPARE(old.size(), version >= 2 ? 2 : 1);
    QCOMPARE(old.last().serial, QStringLiteral("OLD123"));
    QCOMPARE(old.last().when, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(old.last().changes, (QList<Change>{{112, version >= 2 ? "txtRSSIWork_3" : "", 7, 9}}));
    QCOMPARE(old.last().uid, QString());
    if (version >= 2) {
        QCOMPARE(old[0].backup, QStringLiteral("/b/x.eep"));
        QCOMPARE(old[0].note, QStringLiteral("EEPROM Access Error"));
    }
    QVERIFY(history.add(
        {0, {}, Kind::EepromWrite, Status::Done, "OLD123", "M1", {}, "a.eep", "b.eep", {}, {}}));
    // Records by uid, beside the old ones that have none: kept once however often put.
    ServiceHistory::Record named{0,
                                 QDateTime::currentDateTimeUtc(),
                                 Kind::EepromRead,
                                 Status::Done,
                                 "OLD123",
                                 "M1",
                                 {},
                                 "c.eep",
                                 {},
                                 {},
                                 {},
                                 "uid-1"};
    QVERIFY2(history.put({named}), qPrintable(history.errorString()));
    QVERIFY2(history.put({named}), qPrintable(history.errorString()));
    const auto now = history.records("OLD123");
    QCOMPARE(now.size(), old.size() + 2);
    QCOMPARE(now[0].uid, QStringLiteral("uid-1"));
    QCOMPARE(now[1].backup, QStringLiteral("b.eep"));
    // What the newer schema keeps has its empty values on the old records.
    QCOMPARE(old.last().changes.first().low, -1);
    QVERIFY(old.last().measurements.isEmpty() && old.last().bench.isEmpty());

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

void TestHistory::putNeverTakesBackAnOutcome_data() {
    QTest::addColumn<QList<int>>("statuses"); // put in this order
    QTest::addColumn<int>("stored");
    const int pending = int(Status::Pending), done = int(Status::Done),
              failed = int(Status::Failed);
    QTest::newRow("confirmed") << QList<int>{pending, done} << done;
    QTest::newRow("a late copy of the pending one") << QList<int>{pending, done, pending} << done;
    QTest::newRow("failed stays failed") << QList<int>{pending, failed, done} << failed;
    QTest::newRow("outcome first") << QList<int>{done, pending} << done;
    QTest::newRow("the same twice") << QList<int>{pending, pending} << pending;
}

void TestHistory::putNeverTakesBackAnOutcome() {
    QFETCH(QList<int>, statuses);
    QFETCH(int, stored);
    ServiceHistory history(dbPath(qPrintable(
        QStringLiteral("put-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '-'))));
    ServiceHistory::Record record{0,
                                  {},
                                  Kind::Program,
                                  Status::Pending,
                                  "S-9",
                                  "M",
                                  "TX Power",
                                  {},
                                  {},
                                  {},
                                  {{0x2C, "TX power, alkaline high, 400.0000MHz", 1, 2}},
                                  "uid-9"};
    for (int status : statuses) {
        record.status = Status(status);
        record.note = ServiceHistory::statusText(record.status);
        QVERIFY2(history.put({record}), qPrintable(history.errorString()));
    }
    const auto records = history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(int(records[0].status), stored);
    QCOMPARE(records[0].changes.size(), 1);
}

// A record with everything a report shows comes back whole: from the file
// and from the JSON that keeps records a run could not store.
void TestHistory::everyFieldKept_data() {
    QTest::addColumn<bool>("throughJson");
    QTest::newRow("stored") << false;
    QTest::newRow("kept as JSON") << true;
}

void TestHistory::everyFieldKept() {
    QFETCH(bool, throughJson);
    ServiceHistory::Record record;
    record.when = QDateTime(QDate(2026, 12, 13), QTime(8, 9, 10, 11), Qt::UTC);
    record.kind = Kind::Program;
    record.status = Status::Done;
    record.serial = QStringLiteral("7AB1234567");
    record.model = QStringLiteral("KV5300U4A01B");
    record.screen = QStringLiteral("TX Power");
    record.note = QStringLiteral("measured");
    record.changes = {
        {0x30, QStringLiteral("TX power, NiMH/NiCd high, 400.0000MHz"), 170, 160, 120, 200},
        {0x38, QStringLiteral("TX power, NiMH/NiCd low, 400.0000MHz"), 90, 84, 0, 120}};
    record.uid = QStringLiteral("uid-everything");
    record.codeplug = QStringLiteral("01.0A");
    record.bench = QStringLiteral("Bench 2");
    record.technician = QString::fromUtf16(u"Jos\u00E9 M\u00FCller");
    ServiceHistory::Measurement m;
    m.name = record.changes[0].name;
    m.address = 0x30;
    m.targetWatts = 4.0;
    m.tolerancePercent = 3;
    m.achievedWatts = 4.004;
    m.before = 170;
    m.after = 160;
    m.within = true;
    m.result = QStringLiteral("within tolerance: 4.00 W at 160");
    m.readings = {{170, 4.61}, {155, 3.71}, {160, 4.004}};
    record.measurements = {m, ServiceHistory::Measurement{}};

    ServiceHistory::Record back;
    if (throughJson) {
        const auto parsed = ServiceHistory::fromJson(ServiceHistory::toJson(record));
        QVERIFY(parsed);
        back = *parsed;
    } else {
        ServiceHistory history(dbPath("everything.sqlite"));
        QVERIFY2(history.put({record}), qPrintable(history.errorString()));
        const auto records = history.records();
        QCOMPARE(records.size(), 1);
        back = records[0];
    }
    QCOMPARE(back.when, record.when);
    QCOMPARE(back.changes, record.changes);
    QCOMPARE(back.codeplug, record.codeplug);
    QCOMPARE(back.bench, record.bench);
    QCOMPARE(back.technician, record.technician);
    QCOMPARE(back.measurements, record.measurements);
    QCOMPARE(back.uid, record.uid);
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

void TestHistory::unwrittenRecordsKeptForTheNextRun() {
    const QString path = dbPath("kept.sqlite");
    ServiceHistory history(path);
    QVERIFY(history.isAvailable());
    QSignalSpy said(&history, &ServiceHistory::unavailable);
    const auto unsent = [this] {
        return QDir(m_dir.path()).entryList({"kept.sqlite.unsent-*.json"}, QDir::Files);
    };
    const ServiceHistory::Record record{
        0, {}, Kind::EepromRead, Status::Done, "S-7", "M", {}, "/r/s7.eep", {}, {}, {}};

    // Another program holds the file for as long as this run lasts.
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(path);
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec("BEGIN EXCLUSIVE"));
        {
            HistoryRecorder recorder(&history, fastWriter());
            recorder.transferFinished(record);
            QTRY_COMPARE(said.count(), 1);
            QVERIFY2(said.first().first().toString().contains("kept"),
                     qPrintable(said.first().first().toString()));
            QCOMPARE(recorder.backlog(), 1);
        } // the run ends with the file still held
        QVERIFY(QSqlQuery(holder).exec("COMMIT"));
        holder.close();
    }
    QSqlDatabase::removeDatabase("holder");
    QCOMPARE(said.count(), 1);
    QVERIFY(history.records().isEmpty());
    const QStringList kept = unsent();
    QCOMPARE(kept.size(), 1);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_dir.filePath(kept[0])).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // The next two runs on the file both take the record over: it lands once.
    {
        HistoryRecorder window(&history, fastWriter()), tool(&history, fastWriter());
        QTRY_VERIFY(window.backlog() == 0 && tool.backlog() == 0);
    }
    const auto records = history.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].serial, QStringLiteral("S-7"));
    QCOMPARE(records[0].file, QStringLiteral("/r/s7.eep"));
    QVERIFY(unsent().isEmpty());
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
        QVERIFY(r.f.session->commitBlock(0x28, 0x2B));
        QTRY_COMPARE(r.f.prompts.count("Done"), round + 1);
        QCOMPARE(r.f.radio->eepromByte(0x28), d.bytTuneWork[0x28]);
    }
    QTRY_COMPARE(said.count(), 1);
    QTest::qWait(10 * fastWriter().retryMs); // tried again and again meanwhile
    QCOMPARE(said.count(), 1);               // said once, however often it is tried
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
