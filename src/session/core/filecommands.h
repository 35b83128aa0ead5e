#pragma once

#include "session/core/eepromtransfer.h"
#include "session/core/prompts.h"
#include "session/core/servicehistory.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>

class TuningSession;

/// The four file commands of a tuning session: saving and loading the
/// working image as a tuning file, and copying the radio's whole EEPROM to
/// and from an EEPROM file. They ask through Prompts and report progress by
/// signals; the main window shows it.
///
/// Files are replaced only when every byte is written (safesave). Before an
/// EEPROM write reaches the radio, the radio's whole EEPROM is saved as a
/// backup EEPROM file, and a journal of the write (WriteJournal) is kept until
/// its outcome is known; without either nothing is written.
class FileCommands : public QObject {
    Q_OBJECT
public:
    /// True when the technician gave the right password.
    using PasswordCheck = std::function<bool()>;

    FileCommands(TuningSession& session, Prompts* prompts, QObject* parent = nullptr);
    ~FileCommands() override;

    void setPasswordCheck(PasswordCheck check) { m_passwordCheck = std::move(check); }
    /// Where the file dialogs start; at first the user's documents folder.
    QString lastDirectory() const { return m_lastDirectory; }
    void setLastDirectory(const QString& directory) { m_lastDirectory = directory; }
    /// The folder of the backups made before every EEPROM write: "backups"
    /// under the application's data folder; empty when there is none (no
    /// EEPROM write then).
    static QString backupDirectory();
    /// The backup made by the last EEPROM write (empty before the first).
    QString lastBackup() const { return m_lastBackup; }

    /// "File &Save".
    bool funcFileWrite();
    /// "File &Open".
    void subFileRead();
    /// "EEPROM &Read" and "EEPROM &Write". A second start while a transfer
    /// runs does nothing.
    QCoro::Task<> subEEPROMRead();
    QCoro::Task<> subEEPROMWrite();

    /// A transfer with the radio is running.
    bool busy() const { return m_transfer != nullptr; }
    /// The transfer running is a write (which must not be cut short).
    bool writing() const { return m_writing; }
    /// Stops a running read at once: no file is written.
    void abortRead();

signals:
    void transferStarted();
    void transferProgress(int done, int total);
    void transferFinished();

private:
    enum class Kind { Tuning, Eeprom };
    std::optional<QString> chooseFile(Kind kind, Prompts::FileRequest::Mode mode,
                                      const QString& title);
    QCoro::Task<> writeSteps(QByteArray image, bool small, QString file);
    /// Tells the session's service history about a finished transfer.
    void record(ServiceHistory::Kind kind, ServiceHistory::Status status, const QString& file,
                const QString& backup, const QString& note);
    void beginTransfer(bool writing);
    void endTransfer();

    TuningSession& m_session;
    Prompts* m_prompts;
    PasswordCheck m_passwordCheck;
    QString m_lastDirectory;
    QString m_fileName; // the dialog's current file name, kept between dialogs
    QString m_lastBackup;
    EepromTransfer* m_transfer = nullptr;
    bool m_writing = false;
};
