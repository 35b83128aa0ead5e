#include "core/writejournal.h"

#include "core/datafolder.h"
#include "core/filecommands.h"
#include "core/safesave.h"
#include "core/servicehistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <functional>

namespace {

constexpr int kFormat = 1;
/// Far more than any journal holds; a bigger file is damaged.
constexpr qint64 kMaxSize = 64 * 1024;
const QString kSuffix = QStringLiteral(".json");

QString lockPath(const QString& journal) {
    return journal + QStringLiteral(".lock");
}

/// A lock that only a running program holds: one whose program has died is
/// stale however young it is, and one held by a long write never is.
std::unique_ptr<QLockFile> makeLock(const QString& journal) {
    auto lock = std::make_unique<QLockFile>(lockPath(journal));
    lock->setStaleLockTime(0);
    return lock;
}

/// Calls `visit` for each journal whose program is no longer running, with
/// its lock held meanwhile, so that no other program reports it twice or
/// takes it for a write of its own.
void forEachLeftBehind(const std::function<void(const WriteJournal::Found&)>& visit) {
    if (WriteJournal::directory().isEmpty())
        return; // no data folder: no journal was ever written
    const QDir dir(WriteJournal::directory());
    const QStringList names =
        dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        WriteJournal::Found found;
        found.path = dir.filePath(name);
        const auto lock = makeLock(found.path);
        // A lock that cannot even be made (a read-only folder) says nothing
        // of the writer: the journal is reported rather than hidden.
        if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
            continue; // a write still on its way
        QFile file(found.path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!file.exists())
                continue; // it finished meanwhile
            found.error = file.errorString();
        } else {
            found.entry = WriteJournal::decode(file.read(kMaxSize), &found.error);
        }
        visit(found);
    }
}

QString localTime(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString warningText(const WriteJournal::Entry& e) {
    const QString port = e.port.isEmpty() ? QStringLiteral("an unknown port") : e.port;
    return QStringLiteral(
               "An EEPROM write did not finish: the radio with serial number %1 (model %2) may "
               "be left partly written.\n\n"
               "The write started on %3 through %4, from the file\n%5\n\n"
               "The backup saved before that write restores the radio with EEPROM Write:\n%6\n\n"
               "This warning comes at every start until an EEPROM write into this radio has "
               "finished.")
        .arg(e.serial, e.model, localTime(e.started), port, e.file, e.backup);
}

} // namespace

WriteJournal::WriteJournal() = default;

WriteJournal::~WriteJournal() = default;

QString WriteJournal::directory() {
    return datafolder::below(QStringLiteral("journal"));
}

bool WriteJournal::begin(const Entry& entry, QString* error) {
    finish();
    const QString folder = directory();
    if (folder.isEmpty()) {
        QString why;
        datafolder::path(&why);
        *error = QStringLiteral("there is no data folder: %1").arg(why);
        return false;
    }
    if (!datafolder::makeDataFolder(folder, error))
        return false;
    // Named like the backup, which is unique.
    const QString path =
        QDir(folder).filePath(QFileInfo(entry.backup).completeBaseName() + kSuffix);
    // The lock first: a program starting meanwhile must not see a journal
    // without its writer.
    auto lock = makeLock(path);
    if (!lock->tryLock(0)) {
        *error = QStringLiteral("its lock %1 cannot be made")
                     .arg(QDir::toNativeSeparators(lockPath(path)));
        return false;
    }
    QString why;
    if (!safesave::write(path, encode(entry), &why, safesave::Access::Private)) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    m_lock = std::move(lock);
    m_path = path;
    return true;
}

void WriteJournal::finish() {
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
    m_lock.reset(); // unlocks
}

void WriteJournal::radioWritten(const QString& serial, const QString& model) {
    forEachLeftBehind([&](const Found& found) {
        if (found.entry && found.entry->serial == serial && found.entry->model == model)
            QFile::remove(found.path);
    });
}

QByteArray WriteJournal::encode(const Entry& e) {
    const QJsonObject o{
        {QStringLiteral("format"), kFormat},
        {QStringLiteral("started"), e.started.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("serialNumber"), e.serial},
        {QStringLiteral("modelNumber"), e.model},
        {QStringLiteral("codeplugVersion"), e.codeplug},
        {QStringLiteral("port"), e.port},
        {QStringLiteral("file"), e.file},
        {QStringLiteral("backup"), e.backup},
        {QStringLiteral("recorded"), e.recorded},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<WriteJournal::Entry> WriteJournal::decode(const QByteArray& json, QString* error) {
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("it is not JSON (%1 at offset %2)")
                     .arg(parse.errorString())
                     .arg(parse.offset);
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    if (!document.isObject() || o.value(QStringLiteral("format")).toInt() != kFormat) {
        *error = QStringLiteral("it is not a write journal of this version of the tool");
        return std::nullopt;
    }
    Entry e;
    e.started =
        QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    e.serial = o.value(QStringLiteral("serialNumber")).toString();
    e.model = o.value(QStringLiteral("modelNumber")).toString();
    e.codeplug = o.value(QStringLiteral("codeplugVersion")).toString();
    e.port = o.value(QStringLiteral("port")).toString();
    e.file = o.value(QStringLiteral("file")).toString();
    e.backup = o.value(QStringLiteral("backup")).toString();
    e.recorded = o.value(QStringLiteral("recorded")).toBool();
    if (!e.started.isValid() || e.serial.isEmpty() || e.backup.isEmpty()) {
        *error = QStringLiteral("the start time, the serial number or the backup is missing");
        return std::nullopt;
    }
    return e;
}

QList<Prompts::Message> interruptedWriteWarnings(ServiceHistory* history) {
    QList<Prompts::Message> warnings;
    forEachLeftBehind([&](const WriteJournal::Found& found) {
        if (!found.entry) {
            // It names no radio, so no write can ever clear it: said once,
            // then kept aside for whoever wants to look at it.
            QString aside = found.path + QStringLiteral(".damaged");
            for (int n = 2; QFileInfo::exists(aside); ++n)
                aside = found.path + QStringLiteral(".damaged-%1").arg(n);
            const bool moved = QFile::rename(found.path, aside);
            QString text =
                QStringLiteral("The write journal %1 cannot be read: %2.\n\n"
                               "A program stopped during an EEPROM write leaves such a journal: "
                               "a radio may be left partly written. The backups saved before "
                               "each write are in:\n%3\n\n")
                    .arg(QDir::toNativeSeparators(found.path), found.error,
                         QDir::toNativeSeparators(FileCommands::backupDirectory()));
            text += moved ? QStringLiteral("The journal was renamed to %1; this warning does "
                                           "not come again.")
                                .arg(QDir::toNativeSeparators(aside))
                          : QStringLiteral("Delete the journal once the radio is restored.");
            warnings.append({text,
                             QStringLiteral("WARNING"),
                             Prompts::Icon::Exclamation,
                             Prompts::Buttons::Ok,
                             {}});
            return;
        }
        WriteJournal::Entry entry = *found.entry;
        if (!entry.recorded && history) {
            ServiceHistory::Record record;
            record.when = entry.started;
            record.kind = ServiceHistory::Kind::EepromWrite;
            record.status = ServiceHistory::Status::Failed;
            record.serial = entry.serial;
            record.model = entry.model;
            record.file = entry.file;
            record.backup = entry.backup;
            record.note = QStringLiteral("Cut short: the program stopped during the write. The "
                                         "radio may be left partly written.");
            // Named after its backup, which is unique: two programs starting
            // at once, or a journal whose mark could not be saved, record it once.
            record.uid = QStringLiteral("journal-") + QFileInfo(entry.backup).completeBaseName();
            if (history->put({record})) {
                entry.recorded = true;
                QString ignored; // at worst it is recorded again at the next start
                safesave::write(found.path, WriteJournal::encode(entry), &ignored,
                                safesave::Access::Private);
            }
        }
        warnings.append({warningText(entry),
                         QStringLiteral("WARNING"),
                         Prompts::Icon::Exclamation,
                         Prompts::Buttons::Ok,
                         {}});
    });
    return warnings;
}
