#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class QIODevice;

/// The service record: every change the tool committed to a radio, kept in a
/// local SQLite database so that a shop can say, for a serial number, when the
/// radio was aligned, what changed and where its backup is.
///
/// Nothing of the radio work depends on it. A database that cannot be opened
/// or written makes the calls return false or empty, and unavailable() is
/// emitted once with the reason; the caller goes on.
///
/// Each object holds its own connection, for the thread that made it. Two
/// programs may use the same file at once: SQLite locks it, and a busy
/// connection waits a while before it gives up. During a session records
/// are written through HistoryRecorder, off the GUI thread.
///
/// The file and its folder are the user's alone (0600 and 0700).
class ServiceHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 4;
    /// How long a write waits for another program's lock.
    static constexpr int kBusyTimeoutMs = 5000;

    enum class Kind { Program, SerialNumber, EepromRead, EepromWrite };
    enum class Status { Pending, Done, Failed };

    /// One softpot (or byte) whose default value changed.
    struct Change {
        int address = 0; ///< EEPROM address
        QString name;    ///< the softpot's name on its screen, if known
        int oldValue = 0;
        int newValue = 0;
        /// The softpot's limits when it was committed (as stored bytes);
        /// -1 where they are not known.
        int low = -1;
        int high = -1;
        bool operator==(const Change&) const = default;
    };

    /// One meter reading of an automatic alignment: the softpot's value and
    /// the power measured with it.
    struct Reading {
        int value = 0;
        double watts = 0;
        bool operator==(const Reading&) const = default;
    };

    /// What an automatic alignment measured for one softpot (stored with the
    /// Program that committed it).
    struct Measurement {
        QString name;    ///< the softpot's name, as in Change
        int address = 0; ///< EEPROM address
        double targetWatts = 0;
        double tolerancePercent = 0;
        double achievedWatts = 0; ///< the reading at the value kept
        int before = 0;           ///< working value when the row started
        int after = 0;            ///< value kept
        bool within = false;      ///< the reading kept is within tolerance
        QString result;           ///< how the row ended, in words
        QList<Reading> readings;  ///< in the order taken
        bool operator==(const Measurement&) const = default;
    };

    struct Record {
        qint64 id = 0;  // this file's number of the record
        QDateTime when; // UTC
        Kind kind = Kind::Program;
        Status status = Status::Pending;
        QString serial;
        QString model;
        QString screen; // Program: the screen's title
        QString file;   // EEPROM read and write: the EEPROM file
        QString backup; // EEPROM write: the backup made before it
        QString note;   // why it failed, or other detail
        QList<Change> changes;
        /// Names the record wherever it is stored: a record stored twice
        /// (a retry, a record kept for a later run) is kept once. Empty for
        /// records stored before there were uids.
        QString uid = {};
        QString codeplug = {};                // the radio's codeplug version, "01.0A"
        QString bench = {};                   // the bench (computer) that did it
        QString technician = {};              // who did it
        QList<Measurement> measurements = {}; // Program after an automatic alignment
    };

    /// The database file: "history.sqlite" in the application's data folder;
    /// empty when there is no data folder (the history then says why).
    static QString defaultPath();

    explicit ServiceHistory(const QString& path = defaultPath(), QObject* parent = nullptr);
    ~ServiceHistory() override;

    QString path() const { return m_path; }
    /// Opens (and creates or upgrades) the database on first use.
    bool isAvailable();
    /// The reason of the last failure, empty when none.
    QString errorString() const { return m_error; }

    /// Stores a record with its changes; its id, or nullopt when it could not be stored.
    std::optional<qint64> add(const Record& record);
    /// Stores the records in one transaction, by uid: one not stored yet is
    /// added with its changes; one stored as not confirmed takes the new
    /// status and note; a stored outcome (done, failed) is never changed.
    /// So the same record may be put any number of times. False, with
    /// errorString() set, when nothing was stored.
    bool put(const QList<Record>& records);
    /// How long a call waits for another program's lock (kBusyTimeoutMs).
    void setBusyTimeout(int ms);
    /// Sets the status (and a note, when given) of a stored record.
    bool setStatus(qint64 id, Status status, const QString& note = {});
    /// Records newest first; with a non-empty `serial` only those whose
    /// serial number contains it (ignoring case and surrounding blanks).
    QList<Record> records(const QString& serial = {});

    /// A record as JSON and back (records kept in a file until they can be
    /// stored); nullopt for anything else.
    static QJsonObject toJson(const Record& record);
    static std::optional<Record> fromJson(const QJsonObject& json);

    /// Says `message` through unavailable(), unless something was said already.
    void reportUnavailable(const QString& message);

    static QString kindText(Kind kind);
    static QString statusText(Status status);
    /// An EEPROM address as the tool shows it: 0x28.
    static QString addressText(int address);

    /// Writes the records as CSV (RFC 4180: comma separated, CRLF line ends,
    /// fields with a comma, a quote or a line break in double quotes, quotes
    /// doubled). One line per change; a record without changes has one line
    /// with empty change fields.
    static void writeCsv(QIODevice& out, const QList<Record>& records);
    /// Writes the CSV to `path` completely or not at all.
    static bool saveCsv(const QString& path, const QList<Record>& records, QString* error);
    /// The header line's field names.
    static QStringList csvHeader();

signals:
    /// The database cannot be used: emitted once per object, with the reason.
    void unavailable(const QString& message);

private:
    bool open();
    bool migrate();
    bool fail(const QString& what);
    /// The record and its changes, inside a transaction already begun.
    std::optional<qint64> insert(const Record& record, QString* error);
    QList<Change> changesOf(qint64 id);
    QList<Measurement> measurementsOf(qint64 id);

    QString m_path;
    QString m_connection;
    int m_busyMs = kBusyTimeoutMs;
    bool m_opened = false;
    bool m_reported = false;
    QString m_error;
};
