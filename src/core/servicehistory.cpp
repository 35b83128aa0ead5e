#include "core/servicehistory.h"

#include "core/datafolder.h"
#include "core/safesave.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace {

// The first schema kept neither the backup of an EEPROM write nor a note or
// the softpot names; version 2 adds them and an index for the serial filter.
const char* const kSchemaV1[] = {
    "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
    "kind TEXT NOT NULL, status TEXT NOT NULL, serial TEXT NOT NULL DEFAULT '', "
    "model TEXT NOT NULL DEFAULT '', screen TEXT NOT NULL DEFAULT '', "
    "file TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE changes(record INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE, "
    "address INTEGER NOT NULL, old_value INTEGER NOT NULL, new_value INTEGER NOT NULL)",
};
const char* const kUpgradeToV2[] = {
    "ALTER TABLE records ADD COLUMN backup TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE records ADD COLUMN note TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changes ADD COLUMN name TEXT NOT NULL DEFAULT ''",
    "CREATE INDEX records_serial ON records(serial)",
    "CREATE INDEX changes_record ON changes(record)",
};
// Version 3 names each record by a uid, so that a record written again (a
// retry, records kept for a later run) is kept once. Older records have none.
const char* const kUpgradeToV3[] = {
    "ALTER TABLE records ADD COLUMN uid TEXT",
    "CREATE UNIQUE INDEX records_uid ON records(uid)",
};

// Version 4 keeps the codeplug version, the bench and the technician of a
// record, the limits of each changed softpot, and what an automatic
// alignment measured (its readings as JSON text: [[value, watts], ...]).
const char* const kUpgradeToV4[] = {
    "ALTER TABLE records ADD COLUMN codeplug TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE records ADD COLUMN bench TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE records ADD COLUMN technician TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE changes ADD COLUMN low INTEGER NOT NULL DEFAULT -1",
    "ALTER TABLE changes ADD COLUMN high INTEGER NOT NULL DEFAULT -1",
    "CREATE TABLE measurements(record INTEGER NOT NULL REFERENCES records(id) ON DELETE "
    "CASCADE, seq INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', address INTEGER NOT NULL, "
    "target REAL NOT NULL, tolerance REAL NOT NULL, achieved REAL NOT NULL, "
    "value_before INTEGER NOT NULL, value_after INTEGER NOT NULL, within INTEGER NOT NULL, "
    "result TEXT NOT NULL DEFAULT '', readings TEXT NOT NULL DEFAULT '[]')",
    "CREATE INDEX measurements_record ON measurements(record)",
};

const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

struct Name {
    ServiceHistory::Kind kind;
    const char* text;
};
constexpr Name kKindNames[] = {
    {ServiceHistory::Kind::Program, "Program"},
    {ServiceHistory::Kind::SerialNumber, "Serial number"},
    {ServiceHistory::Kind::EepromRead, "EEPROM read"},
    {ServiceHistory::Kind::EepromWrite, "EEPROM write"},
};

// Stored as words, so that the file reads well in any SQLite tool.
QString kindKey(ServiceHistory::Kind kind) {
    switch (kind) {
    case ServiceHistory::Kind::Program:
        return QStringLiteral("program");
    case ServiceHistory::Kind::SerialNumber:
        return QStringLiteral("serial");
    case ServiceHistory::Kind::EepromRead:
        return QStringLiteral("eeprom-read");
    case ServiceHistory::Kind::EepromWrite:
        return QStringLiteral("eeprom-write");
    }
    return {};
}

ServiceHistory::Kind kindFromKey(const QString& key) {
    for (auto kind : {ServiceHistory::Kind::Program, ServiceHistory::Kind::SerialNumber,
                      ServiceHistory::Kind::EepromRead, ServiceHistory::Kind::EepromWrite})
        if (kindKey(kind) == key)
            return kind;
    return ServiceHistory::Kind::Program;
}

QString statusKey(ServiceHistory::Status status) {
    switch (status) {
    case ServiceHistory::Status::Pending:
        return QStringLiteral("pending");
    case ServiceHistory::Status::Done:
        return QStringLiteral("done");
    case ServiceHistory::Status::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

ServiceHistory::Status statusFromKey(const QString& key) {
    if (key == QLatin1String("done"))
        return ServiceHistory::Status::Done;
    if (key == QLatin1String("failed"))
        return ServiceHistory::Status::Failed;
    return ServiceHistory::Status::Pending;
}

QString csvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A null QString would be bound as SQL NULL; the text columns hold '' instead.
QString notNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

QString readingsText(const QList<ServiceHistory::Reading>& readings) {
    QJsonArray array;
    for (const ServiceHistory::Reading& r : readings)
        array.append(QJsonArray{r.value, r.watts});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<ServiceHistory::Reading> readingsFromArray(const QJsonArray& array) {
    QList<ServiceHistory::Reading> readings;
    for (const QJsonValue& value : array) {
        const QJsonArray pair = value.toArray();
        if (pair.size() == 2 && pair[0].isDouble() && pair[1].isDouble())
            readings.append({pair[0].toInt(), pair[1].toDouble()});
    }
    return readings;
}

QList<ServiceHistory::Reading> readingsFromText(const QString& text) {
    return readingsFromArray(QJsonDocument::fromJson(text.toUtf8()).array());
}

QJsonObject measurementJson(const ServiceHistory::Measurement& m) {
    QJsonArray readings;
    for (const ServiceHistory::Reading& r : m.readings)
        readings.append(QJsonArray{r.value, r.watts});
    return QJsonObject{{QStringLiteral("name"), m.name},
                       {QStringLiteral("address"), m.address},
                       {QStringLiteral("target"), m.targetWatts},
                       {QStringLiteral("tolerance"), m.tolerancePercent},
                       {QStringLiteral("achieved"), m.achievedWatts},
                       {QStringLiteral("before"), m.before},
                       {QStringLiteral("after"), m.after},
                       {QStringLiteral("within"), m.within},
                       {QStringLiteral("result"), m.result},
                       {QStringLiteral("readings"), readings}};
}

ServiceHistory::Measurement measurementFromJson(const QJsonObject& o) {
    ServiceHistory::Measurement m;
    m.name = o.value(QStringLiteral("name")).toString();
    m.address = o.value(QStringLiteral("address")).toInt();
    m.targetWatts = o.value(QStringLiteral("target")).toDouble();
    m.tolerancePercent = o.value(QStringLiteral("tolerance")).toDouble();
    m.achievedWatts = o.value(QStringLiteral("achieved")).toDouble();
    m.before = o.value(QStringLiteral("before")).toInt();
    m.after = o.value(QStringLiteral("after")).toInt();
    m.within = o.value(QStringLiteral("within")).toBool();
    m.result = o.value(QStringLiteral("result")).toString();
    m.readings = readingsFromArray(o.value(QStringLiteral("readings")).toArray());
    return m;
}

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("zolta2-history-%1").arg(++counter);
}

} // namespace

QString ServiceHistory::defaultPath() {
    return datafolder::below(QStringLiteral("history.sqlite"));
}

ServiceHistory::ServiceHistory(const QString& path, QObject* parent)
    : QObject(parent), m_path(path), m_connection(nextConnectionName()) {}

ServiceHistory::~ServiceHistory() {
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool ServiceHistory::fail(const QString& what) {
    m_error = what;
    if (!m_reported) {
        m_reported = true;
        emit unavailable(QStringLiteral("The service history cannot be kept (%1): %2")
                             .arg(QDir::toNativeSeparators(m_path), what));
    }
    return false;
}

bool ServiceHistory::isAvailable() {
    return open();
}

bool ServiceHistory::open() {
    if (m_opened)
        return true;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("the SQLite driver of Qt is not installed"));
    if (m_path.isEmpty()) {
        QString why;
        datafolder::path(&why);
        return fail(QStringLiteral("there is no data folder: %1").arg(why));
    }
    // The records are customer data: the file is made 0600 before SQLite
    // opens it (its journal takes the same mode), in a folder of 0700.
    QString error;
    if (!datafolder::makeDataFolder(QFileInfo(m_path).absolutePath(), &error) ||
        !datafolder::makePrivateFile(m_path, &error))
        return fail(error);
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyMs));
    if (!db.open())
        return fail(db.lastError().text());
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (!migrate()) {
        db.close();
        return false;
    }
    m_opened = true;
    m_error.clear();
    return true;
}

bool ServiceHistory::migrate() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Another program may be creating or upgrading the same file: the
    // version is read again under the write lock.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q.lastError().text());
    auto rollback = [&](const QString& why) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(why);
    };
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return rollback(q.lastError().text());
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion)
        return rollback(QStringLiteral("the database was made by a newer version of the tool "
                                       "(schema %1, this version knows %2)")
                            .arg(version)
                            .arg(kSchemaVersion));
    auto run = [&](const auto& statements) {
        for (const char* statement : statements)
            if (!q.exec(QLatin1String(statement)))
                return false;
        return true;
    };
    if (version < 1 && !run(kSchemaV1))
        return rollback(q.lastError().text());
    if (version < 2 && !run(kUpgradeToV2))
        return rollback(q.lastError().text());
    if (version < 3 && !run(kUpgradeToV3))
        return rollback(q.lastError().text());
    if (version < 4 && !run(kUpgradeToV4))
        return rollback(q.lastError().text());
    if (version < kSchemaVersion &&
        !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return rollback(q.lastError().text());
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollback(q.lastError().text());
    return true;
}

std::optional<qint64> ServiceHistory::add(const Record& record) {
    if (!open())
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(q.lastError().text());
        return std::nullopt;
    }
    auto rollback = [&](const QString& why) -> std::optional<qint64> {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(why);
        return std::nullopt;
    };
    QString error;
    const std::optional<qint64> id = insert(record, &error);
    if (!id)
        return rollback(error);
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollback(q.lastError().text());
    return id;
}

std::optional<qint64> ServiceHistory::insert(const Record& record, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO records(at, kind, status, serial, model, screen, file, backup, note, "
        "codeplug, bench, technician, uid) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime when = record.when.isValid() ? record.when : QDateTime::currentDateTimeUtc();
    q.addBindValue(when.toUTC().toString(kTimeFormat));
    q.addBindValue(kindKey(record.kind));
    q.addBindValue(statusKey(record.status));
    for (const QString* text :
         {&record.serial, &record.model, &record.screen, &record.file, &record.backup, &record.note,
          &record.codeplug, &record.bench, &record.technician})
        q.addBindValue(notNull(*text));
    // No uid is NULL, which the unique index lets repeat.
    q.addBindValue(record.uid.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : record.uid);
    if (!q.exec()) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    const qint64 id = q.lastInsertId().toLongLong();
    for (const Change& change : record.changes) {
        QSqlQuery c(db);
        c.prepare(QStringLiteral("INSERT INTO changes(record, address, name, old_value, "
                                 "new_value, low, high) VALUES(?, ?, ?, ?, ?, ?, ?)"));
        c.addBindValue(id);
        c.addBindValue(change.address);
        c.addBindValue(notNull(change.name));
        c.addBindValue(change.oldValue);
        c.addBindValue(change.newValue);
        c.addBindValue(change.low);
        c.addBindValue(change.high);
        if (!c.exec()) {
            *error = c.lastError().text();
            return std::nullopt;
        }
    }
    for (int seq = 0; seq < record.measurements.size(); ++seq) {
        const Measurement& m = record.measurements.at(seq);
        QSqlQuery c(db);
        c.prepare(QStringLiteral(
            "INSERT INTO measurements(record, seq, name, address, target, tolerance, achieved, "
            "value_before, value_after, within, result, readings) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        c.addBindValue(id);
        c.addBindValue(seq);
        c.addBindValue(notNull(m.name));
        c.addBindValue(m.address);
        c.addBindValue(m.targetWatts);
        c.addBindValue(m.tolerancePercent);
        c.addBindValue(m.achievedWatts);
        c.addBindValue(m.before);
        c.addBindValue(m.after);
        c.addBindValue(m.within ? 1 : 0);
        c.addBindValue(notNull(m.result));
        c.addBindValue(readingsText(m.readings));
        if (!c.exec()) {
            *error = c.lastError().text();
            return std::nullopt;
        }
    }
    return id;
}

bool ServiceHistory::put(const QList<Record>& records) {
    if (!open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q.lastError().text());
    auto rollback = [&](const QString& why) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return fail(why);
    };
    for (const Record& record : records) {
        if (record.uid.isEmpty())
            return rollback(QStringLiteral("a record without uid"));
        QSqlQuery find(db);
        find.prepare(QStringLiteral("SELECT id, status FROM records WHERE uid = ?"));
        find.addBindValue(record.uid);
        if (!find.exec())
            return rollback(find.lastError().text());
        if (!find.next()) {
            QString error;
            if (!insert(record, &error))
                return rollback(error);
            continue;
        }
        // Only a record not yet confirmed moves on: a copy put late never
        // takes back an outcome.
        if (statusFromKey(find.value(1).toString()) != Status::Pending ||
            record.status == Status::Pending)
            continue;
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE records SET status = ?, note = ? WHERE id = ?"));
        update.addBindValue(statusKey(record.status));
        update.addBindValue(notNull(record.note));
        update.addBindValue(find.value(0));
        if (!update.exec())
            return rollback(update.lastError().text());
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return rollback(q.lastError().text());
    m_error.clear();
    return true;
}

void ServiceHistory::setBusyTimeout(int ms) {
    m_busyMs = ms;
    if (m_opened)
        QSqlQuery(QSqlDatabase::database(m_connection, false))
            .exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

void ServiceHistory::reportUnavailable(const QString& message) {
    if (m_reported)
        return;
    m_reported = true;
    emit unavailable(message);
}

QJsonObject ServiceHistory::toJson(const Record& r) {
    QJsonArray changes;
    for (const Change& c : r.changes)
        changes.append(QJsonObject{{QStringLiteral("address"), c.address},
                                   {QStringLiteral("name"), c.name},
                                   {QStringLiteral("old"), c.oldValue},
                                   {QStringLiteral("new"), c.newValue},
                                   {QStringLiteral("low"), c.low},
                                   {QStringLiteral("high"), c.high}});
    QJsonArray measurements;
    for (const Measurement& m : r.measurements)
        measurements.append(measurementJson(m));
    return QJsonObject{
        {QStringLiteral("uid"), r.uid},
        {QStringLiteral("at"), r.when.toUTC().toString(kTimeFormat)},
        {QStringLiteral("kind"), kindKey(r.kind)},
        {QStringLiteral("status"), statusKey(r.status)},
        {QStringLiteral("serial"), r.serial},
        {QStringLiteral("model"), r.model},
        {QStringLiteral("screen"), r.screen},
        {QStringLiteral("file"), r.file},
        {QStringLiteral("backup"), r.backup},
        {QStringLiteral("note"), r.note},
        {QStringLiteral("changes"), changes},
        {QStringLiteral("codeplug"), r.codeplug},
        {QStringLiteral("bench"), r.bench},
        {QStringLiteral("technician"), r.technician},
        {QStringLiteral("measurements"), measurements},
    };
}

std::optional<ServiceHistory::Record> ServiceHistory::fromJson(const QJsonObject& o) {
    Record r;
    r.uid = o.value(QStringLiteral("uid")).toString();
    r.when = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (r.uid.isEmpty() || !r.when.isValid() || kindKey(kindFromKey(kind)) != kind)
        return std::nullopt;
    r.kind = kindFromKey(kind);
    r.status = statusFromKey(o.value(QStringLiteral("status")).toString());
    r.serial = o.value(QStringLiteral("serial")).toString();
    r.model = o.value(QStringLiteral("model")).toString();
    r.screen = o.value(QStringLiteral("screen")).toString();
    r.file = o.value(QStringLiteral("file")).toString();
    r.backup = o.value(QStringLiteral("backup")).toString();
    r.note = o.value(QStringLiteral("note")).toString();
    for (const QJsonValue& value : o.value(QStringLiteral("changes")).toArray()) {
        const QJsonObject c = value.toObject();
        r.changes.append(
            {c.value(QStringLiteral("address")).toInt(), c.value(QStringLiteral("name")).toString(),
             c.value(QStringLiteral("old")).toInt(), c.value(QStringLiteral("new")).toInt(),
             c.value(QStringLiteral("low")).toInt(-1), c.value(QStringLiteral("high")).toInt(-1)});
    }
    r.codeplug = o.value(QStringLiteral("codeplug")).toString();
    r.bench = o.value(QStringLiteral("bench")).toString();
    r.technician = o.value(QStringLiteral("technician")).toString();
    for (const QJsonValue& value : o.value(QStringLiteral("measurements")).toArray())
        r.measurements.append(measurementFromJson(value.toObject()));
    return r;
}

bool ServiceHistory::setStatus(qint64 id, Status status, const QString& note) {
    if (!open())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (note.isEmpty()) {
        q.prepare(QStringLiteral("UPDATE records SET status = ? WHERE id = ?"));
        q.addBindValue(statusKey(status));
    } else {
        q.prepare(QStringLiteral("UPDATE records SET status = ?, note = ? WHERE id = ?"));
        q.addBindValue(statusKey(status));
        q.addBindValue(notNull(note));
    }
    q.addBindValue(id);
    if (!q.exec())
        return fail(q.lastError().text());
    return q.numRowsAffected() == 1;
}

QList<ServiceHistory::Change> ServiceHistory::changesOf(qint64 id) {
    QList<Change> changes;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT address, name, old_value, new_value, low, high FROM changes "
                             "WHERE record = ? ORDER BY address, rowid"));
    q.addBindValue(id);
    if (!q.exec()) {
        fail(q.lastError().text());
        return changes;
    }
    while (q.next())
        changes.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toInt(),
                        q.value(3).toInt(), q.value(4).toInt(), q.value(5).toInt()});
    return changes;
}

QList<ServiceHistory::Measurement> ServiceHistory::measurementsOf(qint64 id) {
    QList<Measurement> measurements;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT name, address, target, tolerance, achieved, value_before, "
                             "value_after, within, result, readings FROM measurements "
                             "WHERE record = ? ORDER BY seq"));
    q.addBindValue(id);
    if (!q.exec()) {
        fail(q.lastError().text());
        return measurements;
    }
    while (q.next()) {
        Measurement m;
        m.name = q.value(0).toString();
        m.address = q.value(1).toInt();
        m.targetWatts = q.value(2).toDouble();
        m.tolerancePercent = q.value(3).toDouble();
        m.achievedWatts = q.value(4).toDouble();
        m.before = q.value(5).toInt();
        m.after = q.value(6).toInt();
        m.within = q.value(7).toInt() != 0;
        m.result = q.value(8).toString();
        m.readings = readingsFromText(q.value(9).toString());
        measurements.append(m);
    }
    return measurements;
}

QList<ServiceHistory::Record> ServiceHistory::records(const QString& serial) {
    QList<Record> result;
    if (!open())
        return result;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    const QString filter = serial.trimmed();
    q.prepare(QStringLiteral("SELECT id, at, kind, status, serial, model, screen, file, backup, "
                             "note, uid, codeplug, bench, technician FROM records %1 "
                             "ORDER BY at DESC, id DESC")
                  .arg(filter.isEmpty()
                           ? QString()
                           : QStringLiteral("WHERE instr(upper(serial), upper(?)) > 0")));
    if (!filter.isEmpty())
        q.addBindValue(filter);
    if (!q.exec()) {
        fail(q.lastError().text());
        return result;
    }
    while (q.next()) {
        Record r;
        r.id = q.value(0).toLongLong();
        r.when = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
        r.when.setTimeSpec(Qt::UTC);
        r.kind = kindFromKey(q.value(2).toString());
        r.status = statusFromKey(q.value(3).toString());
        r.serial = q.value(4).toString();
        r.model = q.value(5).toString();
        r.screen = q.value(6).toString();
        r.file = q.value(7).toString();
        r.backup = q.value(8).toString();
        r.note = q.value(9).toString();
        r.uid = q.value(10).toString();
        r.codeplug = q.value(11).toString();
        r.bench = q.value(12).toString();
        r.technician = q.value(13).toString();
        result.append(r);
    }
    for (Record& r : result) {
        r.changes = changesOf(r.id);
        r.measurements = measurementsOf(r.id);
    }
    return result;
}

QString ServiceHistory::kindText(Kind kind) {
    for (const Name& name : kKindNames)
        if (name.kind == kind)
            return QLatin1String(name.text);
    return {};
}

QString ServiceHistory::statusText(Status status) {
    switch (status) {
    case Status::Pending:
        return QStringLiteral("Not confirmed");
    case Status::Done:
        return QStringLiteral("Done");
    case Status::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

QString ServiceHistory::addressText(int address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(2, u'0');
}

QStringList ServiceHistory::csvHeader() {
    return {QStringLiteral("id"),      QStringLiteral("date_time_utc"),
            QStringLiteral("kind"),    QStringLiteral("status"),
            QStringLiteral("serial"),  QStringLiteral("model"),
            QStringLiteral("screen"),  QStringLiteral("file"),
            QStringLiteral("backup"),  QStringLiteral("note"),
            QStringLiteral("address"), QStringLiteral("softpot"),
            QStringLiteral("old"),     QStringLiteral("new")};
}

void ServiceHistory::writeCsv(QIODevice& out, const QList<Record>& records) {
    auto line = [&out](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields)
            quoted.append(csvField(field));
        out.write(quoted.join(QLatin1Char(',')).toUtf8() + "\r\n");
    };
    line(csvHeader());
    for (const Record& r : records) {
        const QStringList head = {QString::number(r.id),
                                  r.when.toUTC().toString(kTimeFormat),
                                  kindText(r.kind),
                                  statusText(r.status),
                                  r.serial,
                                  r.model,
                                  r.screen,
                                  r.file,
                                  r.backup,
                                  r.note};
        if (r.changes.isEmpty()) {
            line(head + QStringList{{}, {}, {}, {}});
            continue;
        }
        for (const Change& c : r.changes)
            line(head + QStringList{addressText(c.address), c.name, QString::number(c.oldValue),
                                    QString::number(c.newValue)});
    }
}

bool ServiceHistory::saveCsv(const QString& path, const QList<Record>& records, QString* error) {
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    writeCsv(csv, records);
    return safesave::write(path, csv.data(), error);
}
