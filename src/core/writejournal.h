#pragma once

#include "core/prompts.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class QLockFile;
class ServiceHistory;

/// A note on disk, kept while an EEPROM write is on its way into a radio:
/// which radio, which file, and which backup restores it. A program killed
/// during the write leaves it behind, and the next start of the window or of
/// the command-line tool says which radio may be partly written.
///
/// Journals live in the folder "journal" beside "backups", one JSON file per
/// write, named like its backup. The program that writes holds a lock beside
/// its journal, so that a second program (the command-line tool beside the
/// window) does not take a write still running for one that was cut short.
///
/// A journal left behind stays, and is reported at every start, until an
/// EEPROM write to the same radio (serial and model number) completes: until
/// then the radio may still be partly written.
class WriteJournal {
public:
    struct Entry {
        QDateTime started; ///< UTC
        QString serial;
        QString model;
        QString codeplug;
        QString port;
        QString file;          ///< the EEPROM file written (native separators)
        QString backup;        ///< the backup that restores the radio (native separators)
        bool recorded = false; ///< the service history holds the interruption
    };

    /// A journal of a write cut short: its entry, or why it cannot be read.
    struct Found {
        QString path;
        std::optional<Entry> entry;
        QString error;
    };

    WriteJournal();
    /// A journal not finished stays on disk; only the lock goes.
    ~WriteJournal();
    WriteJournal(const WriteJournal&) = delete;
    WriteJournal& operator=(const WriteJournal&) = delete;

    /// The folder of the journals: "journal" under the application's data
    /// folder; empty when there is none.
    static QString directory();

    /// Writes the journal of a write about to start and holds its lock.
    /// False, with nothing left on disk, when that fails; `error` says why.
    bool begin(const Entry& entry, QString* error);
    /// The write's outcome is known and the technician was told: the journal goes.
    void finish();
    /// A write into this radio completed: the journals of earlier writes
    /// into it that were cut short go.
    static void radioWritten(const QString& serial, const QString& model);

    static QByteArray encode(const Entry& entry);
    /// nullopt, with `error` set, for anything but a journal this program writes.
    static std::optional<Entry> decode(const QByteArray& json, QString* error);

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};

/// At a start: one warning per write that a killed program left unfinished,
/// naming the radio, the time, the file and the backup that restores it.
/// Each is recorded once in `history` (may be null) as a failed EEPROM write.
/// A damaged journal is reported too, and set aside so that it is reported once.
QList<Prompts::Message> interruptedWriteWarnings(ServiceHistory* history);
