#include "core/filecommands.h"

#include "core/datafolder.h"
#include "core/eepromfile.h"
#include "core/historyrecorder.h"
#include "core/safesave.h"
#include "core/serialnumber.h"
#include "core/tunefile.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QString kNote = QStringLiteral("NOTE");
const QString kError = QStringLiteral("ERROR");
const QStringList kFilters{QStringLiteral("Tuning File(*.tun)"),
                           QStringLiteral("EEPROM File(*.eep)")};

bool hasExtension(const QString& name, const QString& extension) {
    return name.toUpper().endsWith(extension);
}

using Reason = Outcome::Reason;

Prompts::Message exclamation(const QString& text, const QString& title = {}) {
    return {text, title, Prompts::Icon::Exclamation, Prompts::Buttons::Ok, {}};
}
Prompts::Message critical(const QString& text, const QString& title = {}) {
    return {text, title, Prompts::Icon::Critical, Prompts::Buttons::Ok, {}};
}
Prompts::Message note(const QString& text) {
    return exclamation(text, kNote);
}
Prompts::Message accessError() {
    return exclamation(QStringLiteral("EEPROM Access Error"));
}
Prompts::Message serialMismatch() {
    return critical(QStringLiteral("Serial No mismatch"), kError);
}

const QString kTuneExtension = QStringLiteral(".TUN");
const QString kEepromExtension = QStringLiteral(".EEP");

/// At most `limit` bytes of a file; nullopt with `error` set when it cannot be read.
std::optional<QByteArray> readFile(const QString& path, qint64 limit, QString* error) {
    if (const QString why = safesave::notRegularFile(path); !why.isEmpty()) {
        *error = why;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

} // namespace

FileCommands::FileCommands(TuningSession& session, Prompts* prompts, QObject* parent)
    : QObject(parent), m_session(session), m_prompts(prompts) {}

FileCommands::~FileCommands() {
    // A transfer still running ends quietly with its owner; nobody is left
    // to tell about it.
    disconnect(this, nullptr, nullptr, nullptr);
    if (m_transfer) {
        m_session.setTransferRunning(false);
        m_transfer->abort();
    }
}

QString FileCommands::lastDirectory() const {
    if (!m_lastDirectory.isEmpty())
        return m_lastDirectory;
    // The documents folder only where the account has one.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString FileCommands::backupDirectory() {
    return datafolder::below(QStringLiteral("backups"));
}

std::optional<QString> FileCommands::chooseFile(Kind kind, Prompts::FileRequest::Mode mode,
                                                const QString& title) {
    const QString& extension = kind == Kind::Tuning ? kTuneExtension : kEepromExtension;
    if (!hasExtension(m_fileName, extension))
        m_fileName.clear();
    Prompts::FileRequest request;
    request.mode = mode;
    request.title = title;
    request.filters = kFilters;
    request.selectedFilter = kind == Kind::Tuning ? 0 : 1;
    request.directory = lastDirectory();
    request.fileName = m_fileName;
    request.confirmOverwrite = true;
    const std::optional<QString> chosen = m_prompts->file(request);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    m_fileName = *chosen;
    m_lastDirectory = QFileInfo(*chosen).absolutePath();
    return chosen;
}

// ---- Tuning files -------------------------------------------------------------

bool FileCommands::funcFileWrite() {
    const TuneData& data = m_session.data();
    if (!m_session.blnTuning() || data.blnSerialBlank || busy())
        return false;
    const auto path =
        chooseFile(Kind::Tuning, Prompts::FileRequest::Mode::Save, QStringLiteral("File save"));
    if (!path)
        return false;
    if (!hasExtension(*path, kTuneExtension)) {
        m_prompts->exclamation(QStringLiteral("File Name Error!"), kNote);
        return false;
    }
    QString error;
    if (!safesave::write(*path, tunefile::encode(data.bytTuneWork), &error)) {
        m_prompts->exclamation(
            QStringLiteral("The tuning file %1 could not be written: %2").arg(*path, error));
        return false;
    }
    m_prompts->info(QStringLiteral("Tuning data has been saved."), kNote);
    return true;
}

void FileCommands::subFileRead() {
    TuneData& data = m_session.data();
    if (!m_session.blnTuning() || data.blnSerialBlank || busy())
        return;
    if (m_prompts->message({QStringLiteral("Initialize radio data?"),
                            QStringLiteral("CONFIRMATION"),
                            Prompts::Icon::Information,
                            Prompts::Buttons::OkCancel,
                            {}}) != Prompts::Answer::Ok)
        return;
    const auto path =
        chooseFile(Kind::Tuning, Prompts::FileRequest::Mode::Open, QStringLiteral("File Open"));
    if (!path)
        return;
    QString error;
    const auto bytes = readFile(*path, tunefile::kSize, &error);
    if (!bytes) {
        m_prompts->exclamation(QStringLiteral("The file %1 cannot be read: %2").arg(*path, error));
        return;
    }
    switch (tunefile::load(*bytes, data.bytTuneWork)) {
    case tunefile::Load::TooShort:
        m_prompts->exclamation(
            QStringLiteral("The tuning file %1 is incomplete: it holds %2 bytes instead of %3. "
                           "Nothing was loaded.")
                .arg(*path)
                .arg(bytes->size())
                .arg(tunefile::kSize));
        return;
    case tunefile::Load::ModelMismatch:
        m_prompts->critical(QStringLiteral("Model Type Error"));
        return;
    case tunefile::Load::Loaded:
        break;
    }
    m_prompts->info(QStringLiteral("Tuning data has been loaded."), kNote);
}

// ---- EEPROM transfer ------------------------------------------------------------

void FileCommands::beginTransfer(bool writing) {
    m_transfer = new EepromTransfer(m_session.transferLink(), this);
    m_writing = writing;
    m_session.setTransferRunning(true);
    connect(m_transfer, &EepromTransfer::progress, this, &FileCommands::transferProgress);
    emit transferStarted();
}

void FileCommands::endTransfer() {
    if (m_transfer)
        m_transfer->deleteLater();
    m_transfer = nullptr;
    m_writing = false;
    m_writesRunning = false;
    m_session.setTransferRunning(false);
    emit transferFinished();
}

bool FileCommands::quitPending() {
    m_quitPending = true;
    if (!m_transfer)
        return false;
    // Before its first write frame a write has changed nothing yet.
    if (!m_writesRunning && m_transfer->writeFramesSent() == 0) {
        m_transfer->abort();
        return false;
    }
    return true;
}

void FileCommands::record(ServiceHistory::Kind kind, ServiceHistory::Status status,
                          const QString& file, const QString& backup, const QString& note) {
    HistoryRecorder* recorder = m_session.recorder();
    if (!recorder)
        return;
    ServiceHistory::Record entry = m_session.historyRecord(kind);
    entry.status = status;
    // Whole paths: a name as typed says nothing once the folder is forgotten.
    auto whole = [](const QString& path) {
        return path.isEmpty() ? QString()
                              : QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    };
    entry.file = whole(file);
    entry.backup = whole(backup);
    entry.note = note;
    recorder->transferFinished(entry);
}

Outcome FileCommands::tell(Outcome outcome) {
    m_lastOutcome = outcome;
    if (outcome.message.text.isEmpty())
        return outcome;
    if (m_quitPending)
        m_prompts->report(outcome.message);
    else
        m_prompts->message(outcome.message);
    return outcome;
}

QCoro::Task<Outcome> FileCommands::subEEPROMRead() {
    if (!m_session.blnTuning() || busy())
        co_return Outcome::refused(Reason::Busy);
    if (m_session.data().blnSerialBlank)
        co_return Outcome::refused(Reason::SerialBlank);
    // The entry itself says why it did not accept a password.
    if (!m_passwordCheck || !m_passwordCheck())
        co_return Outcome::refused(Reason::Password);
    const auto path =
        chooseFile(Kind::Eeprom, Prompts::FileRequest::Mode::Save, QStringLiteral("EEPROM Read"));
    if (!path)
        co_return Outcome::stopped();
    if (!hasExtension(*path, kEepromExtension))
        co_return tell(
            Outcome::fileProblem(Reason::FileName, note(QStringLiteral("File Name Error!"))));
    // Found out before the radio is read, not after.
    if (const QString why = safesave::notRegularFile(*path); !why.isEmpty())
        co_return tell(Outcome::fileProblem(
            Reason::NotRegularFile,
            exclamation(
                QStringLiteral("The EEPROM file %1 cannot be written: %2").arg(*path, why))));
    // The modal prompts let the session end meanwhile.
    if (!m_session.blnTuning() || busy())
        co_return Outcome::refused(Reason::Busy);

    const bool small = m_session.data().blnEepromSmall;
    QPointer<FileCommands> self(this);
    beginTransfer(false);
    const EepromTransfer::Read read = co_await m_transfer->readAll(small, true);
    if (!self)
        co_return Outcome::stopped();
    if (read.outcome == EepromTransfer::Outcome::Done ||
        read.outcome == EepromTransfer::Outcome::SerialBlank)
        m_session.noteRadioIdentity(read.eeprom);
    const auto failed = [&](const QString& why) {
        record(ServiceHistory::Kind::EepromRead, ServiceHistory::Status::Failed, *path, {}, why);
    };
    Outcome outcome;
    switch (read.outcome) {
    case EepromTransfer::Outcome::Aborted:
        // The window is closing: no message, no file.
        failed(QStringLiteral("Stopped before the end: no file was written."));
        outcome = Outcome::stopped();
        break;
    case EepromTransfer::Outcome::SerialBlank:
        m_session.data().blnSerialBlank = true;
        failed(QStringLiteral("Serial No mismatch"));
        outcome = Outcome::refused(Reason::SerialBlank, serialMismatch());
        break;
    case EepromTransfer::Outcome::Failed:
        failed(QStringLiteral("EEPROM Access Error"));
        outcome = Outcome::linkFailure(accessError());
        break;
    case EepromTransfer::Outcome::Done: {
        m_session.data().blnSerialBlank = false;
        QString error;
        if (!safesave::write(*path, eepromfile::encode(read.eeprom, small), &error)) {
            const QString text =
                QStringLiteral("The EEPROM file %1 could not be written: %2").arg(*path, error);
            failed(text);
            outcome = Outcome::fileProblem(Reason::Unwritable, exclamation(text));
        } else {
            record(ServiceHistory::Kind::EepromRead, ServiceHistory::Status::Done, *path, {}, {});
            outcome = Outcome::done({QStringLiteral("Radio has been successfully read!!"),
                                     kNote,
                                     Prompts::Icon::Information,
                                     Prompts::Buttons::Ok,
                                     {}});
        }
        break;
    }
    }
    tell(outcome);
    if (self)
        endTransfer();
    co_return outcome;
}

QCoro::Task<Outcome> FileCommands::subEEPROMWrite() {
    TuneData& data = m_session.data();
    if (!m_session.blnTuning() || busy())
        co_return Outcome::refused(Reason::Busy);
    if (data.blnSerialBlank)
        co_return Outcome::refused(Reason::SerialBlank);
    if (!m_passwordCheck || !m_passwordCheck())
        co_return Outcome::refused(Reason::Password);
    const auto path =
        chooseFile(Kind::Eeprom, Prompts::FileRequest::Mode::Open, QStringLiteral("EEPROM Write"));
    if (!path)
        co_return Outcome::stopped();
    if (!m_session.blnTuning() || busy())
        co_return Outcome::refused(Reason::Busy);

    const bool small = data.blnEepromSmall;
    QString error;
    const auto bytes = readFile(*path, eepromfile::fileSize(small), &error);
    if (!bytes)
        co_return tell(Outcome::fileProblem(
            safesave::notRegularFile(*path).isEmpty() ? Reason::Unreadable : Reason::NotRegularFile,
            exclamation(QStringLiteral("The file %1 cannot be read: %2").arg(*path, error))));
    switch (eepromfile::check(*bytes, small)) {
    case eepromfile::Check::SizeMismatch:
        co_return tell(Outcome::refused(Reason::SizeMismatch,
                                        exclamation(QStringLiteral("EEPROM Size Mismatched"))));
    case eepromfile::Check::TooShort:
        co_return tell(Outcome::refused(
            Reason::Incomplete,
            exclamation(QStringLiteral("The EEPROM file %1 is incomplete: it holds %2 bytes, "
                                       "this radio needs %3. Nothing was written to the radio.")
                            .arg(*path)
                            .arg(bytes->size())
                            .arg(eepromfile::fileSize(small)))));
    case eepromfile::Check::Ok:
        break;
    }
    const QByteArray image = eepromfile::decode(*bytes, small);
    // A radio that holds an image its own tuning start refuses is locked out
    // of the tool, and its backup could never be written back.
    const QString refusal = TuneData::startRefusal(image);
    if (!refusal.isEmpty())
        co_return tell(Outcome::refused(
            Reason::LocksOut,
            critical(QStringLiteral("The EEPROM file %1 must not be written into the radio: %2. "
                                    "The radio would refuse every later Tuning Init (\"Radio "
                                    "not suitable for Tuning due to different Tuning Procedure "
                                    "Version\") and could not be restored with this tool. "
                                    "Nothing was written to the radio.")
                         .arg(*path, refusal))));

    QPointer<FileCommands> self(this);
    beginTransfer(true);
    Outcome outcome = co_await writeSteps(image, small, *path);
    if (!self)
        co_return outcome;
    if (outcome.kind == Outcome::Kind::Stopped && m_quitPending)
        outcome.message = exclamation(QStringLiteral("The EEPROM write was stopped before anything "
                                                     "was written to the radio."));
    tell(outcome);
    if (self)
        endTransfer();
    co_return outcome;
}

QCoro::Task<Outcome> FileCommands::writeSteps(QByteArray image, bool small, QString file) {
    QPointer<FileCommands> self(this);
    // A write that ends before its first write frame left the radio as it
    // was; the record says why.
    const auto notWritten = [this, file](Outcome outcome, const QString& why) {
        record(ServiceHistory::Kind::EepromWrite, ServiceHistory::Status::Failed, file, {}, why);
        return outcome;
    };
    const QString stopped = QStringLiteral("Stopped before anything was written to the radio.");
    // The radio on the port must be the one the file came from.
    const auto identity = co_await m_transfer->readBytes(0, eepromfile::kIdentityLength);
    if (!self)
        co_return Outcome::stopped();
    if (m_transfer->aborted())
        co_return notWritten(Outcome::stopped(), stopped);
    if (!identity)
        co_return notWritten(Outcome::linkFailure(accessError()),
                             QStringLiteral("EEPROM Access Error"));
    m_session.noteRadioIdentity(*identity);
    const bool radioBlank = TuneData::serialBlank(
        reinterpret_cast<const uint8_t*>(identity->constData()) + eepromfile::kSerialFirst);
    if (identity->mid(eepromfile::kSerialFirst, eepromfile::kSerialLength) !=
            image.mid(eepromfile::kSerialFirst, eepromfile::kSerialLength) ||
        radioBlank)
        co_return notWritten(Outcome::refused(Reason::SerialMismatch, serialMismatch()),
                             QStringLiteral("Serial No mismatch"));
    TuneData& data = m_session.data();
    for (int i = eepromfile::kModelFirst; i < eepromfile::kModelFirst + eepromfile::kModelLength;
         ++i) {
        if (uint8_t(image[i]) != data.bytTuneWork[i])
            co_return notWritten(Outcome::refused(Reason::ModelMismatch,
                                                  critical(QStringLiteral("Model Type Error"))),
                                 QStringLiteral("Model Type Error"));
    }

    // The radio as it is now, kept before anything is written to it.
    const QString directory = backupDirectory();
    if (directory.isEmpty()) {
        QString why;
        datafolder::path(&why);
        const QString text = QStringLiteral("There is no folder for the backup of the radio: %1. "
                                            "Nothing was written to the radio.")
                                 .arg(why);
        co_return notWritten(Outcome::fileProblem(Reason::Backup, critical(text)), text);
    }
    if (!datafolder::makeDataFolder(directory, nullptr)) {
        const QString text = QStringLiteral("The backup folder %1 cannot be created. Nothing was "
                                            "written to the radio.")
                                 .arg(QDir::toNativeSeparators(directory));
        co_return notWritten(Outcome::fileProblem(Reason::Backup, critical(text)), text);
    }
    const EepromTransfer::Read backup = co_await m_transfer->readAll(small, false);
    if (!self)
        co_return Outcome::stopped();
    if (backup.outcome == EepromTransfer::Outcome::Aborted)
        co_return notWritten(Outcome::stopped(), stopped);
    if (backup.outcome != EepromTransfer::Outcome::Done)
        co_return notWritten(Outcome::linkFailure(accessError()),
                             QStringLiteral("EEPROM Access Error"));
    m_session.noteRadioIdentity(backup.eeprom);
    QString backupPath = QDir(directory).filePath(
        eepromfile::backupFileName(backup.eeprom, QDateTime::currentDateTime()));
    for (int n = 2; QFileInfo::exists(backupPath); ++n)
        backupPath = QDir(directory).filePath(
            eepromfile::backupFileName(backup.eeprom, QDateTime::currentDateTime())
                .replace(QStringLiteral(".eep"), QStringLiteral("-%1.eep").arg(n)));
    QString error;
    if (!safesave::write(backupPath, eepromfile::encode(backup.eeprom, small), &error,
                         safesave::Access::Private)) {
        const QString text = QStringLiteral("The backup of the radio could not be written to %1: "
                                            "%2. Nothing was written to the radio.")
                                 .arg(QDir::toNativeSeparators(backupPath), error);
        co_return notWritten(Outcome::fileProblem(Reason::Backup, critical(text)), text);
    }
    m_lastBackup = backupPath;

    // Before the first write frame, a note of what is being written and what
    // restores the radio: a program killed during the write leaves it behind
    // for the next start to report. Without it nothing is written.
    WriteJournal::Entry entry;
    entry.started = QDateTime::currentDateTimeUtc();
    const auto* radio = reinterpret_cast<const uint8_t*>(backup.eeprom.constData());
    entry.serial =
        serialno::displayText(radio + eepromfile::kSerialFirst, eepromfile::kSerialLength)
            .trimmed();
    entry.model =
        serialno::displayText(radio + eepromfile::kModelFirst, eepromfile::kModelLength).trimmed();
    entry.codeplug =
        serialno::codeplugVersion(radio[serialno::kPlugFirst], radio[serialno::kPlugFirst + 1]);
    if (const LinkDevice* device = m_session.transferLink().device())
        entry.port = device->name();
    entry.file = QDir::toNativeSeparators(file);
    entry.backup = QDir::toNativeSeparators(backupPath);
    WriteJournal journal;
    if (!journal.begin(entry, &error)) {
        const QString text = QStringLiteral("The journal of this write could not be written: %1. "
                                            "Nothing was written to the radio.")
                                 .arg(error);
        record(ServiceHistory::Kind::EepromWrite, ServiceHistory::Status::Failed, file, backupPath,
               text);
        co_return Outcome::fileProblem(Reason::Journal, critical(text));
    }

    m_writesRunning = true;
    const EepromTransfer::Outcome written = co_await m_transfer->writeAll(image, small);
    // Gone or stopped without a word to the technician: the journal stays,
    // and the next start says what happened.
    if (!self)
        co_return Outcome::stopped();
    m_writesRunning = false;
    if (written == EepromTransfer::Outcome::Aborted) {
        record(ServiceHistory::Kind::EepromWrite, ServiceHistory::Status::Failed, file, backupPath,
               QStringLiteral("The write was cut short."));
        co_return Outcome::stopped();
    }
    journal.finish();
    if (written != EepromTransfer::Outcome::Done) {
        record(ServiceHistory::Kind::EepromWrite, ServiceHistory::Status::Failed, file, backupPath,
               QStringLiteral("EEPROM Access Error"));
        Prompts::Message message = accessError();
        if (m_transfer->writeFramesSent() > 0)
            message.text += QStringLiteral("\n\nThe radio may be left partly written. The backup "
                                           "saved before this write restores it with EEPROM "
                                           "Write:\n%1")
                                .arg(QDir::toNativeSeparators(backupPath));
        co_return Outcome::linkFailure(message);
    }
    // The radio now holds a whole image: earlier writes into it that were
    // cut short no longer matter.
    WriteJournal::radioWritten(entry.serial, entry.model);
    // The default image follows what the radio now holds; the working image
    // keeps the technician's values. A failed refresh is not reported. When
    // the program is quitting, the session ends now instead.
    std::optional<QByteArray> refreshed;
    if (!m_quitPending) {
        refreshed =
            co_await m_transfer->readBytes(eepromfile::kRefreshFirst, eepromfile::kRefreshLength);
        if (!self)
            co_return Outcome::stopped();
    }
    if (refreshed) {
        TuneData& now = m_session.data();
        for (int j = 0; j < eepromfile::kRefreshLength; ++j)
            now.bytTuneDef[eepromfile::kRefreshFirst + j] = uint8_t(refreshed->at(j));
    }
    record(ServiceHistory::Kind::EepromWrite, ServiceHistory::Status::Done, file, backupPath, {});
    co_return Outcome::done(
        {QStringLiteral("Radio has been programmed successfully!!\n\nThe radio's EEPROM as it was "
                        "before this write is saved in:\n%1")
             .arg(QDir::toNativeSeparators(backupPath)),
         {},
         Prompts::Icon::Information,
         Prompts::Buttons::Ok,
         {}});
}
