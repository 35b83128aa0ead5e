#pragma once

#include "core/eepromtransfer.h"
#include "core/outcome.h"
#include "core/prompts.h"
#include "core/servicehistory.h"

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
    /// Where the file dialogs start: the folder of the last file chosen; at
    /// first the user's documents folder, or the home folder without one.
    QString lastDirectory() const;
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
    /// "EEPROM &Read" and "EEPROM &Write", with their outcome, which they
    /// also tell the technician. Outside a session, or while a transfer
    /// runs, they do nothing (Refused, Reason::Busy); on a radio without a
    /// serial number they do nothing either (Refused, Reason::SerialBlank).
    QCoro::Task<Outcome> subEEPROMRead();
    QCoro::Task<Outcome> subEEPROMWrite();
    /// The outcome of the last transfer that got as far as the radio or its
    /// file (empty Done before the first).
    const Outcome& lastOutcome() const { return m_lastOutcome; }

    /// A transfer with the radio is running.
    bool busy() const { return m_transfer != nullptr; }
    /// The transfer running is a write (which must not be cut short).
    bool writing() const { return m_writing; }
    /// The program is quitting (the window closes, the tool was interrupted).
    /// A read stops at once and writes no file; a write stops as well while
    /// it has not sent its first write frame, and otherwise runs to its end,
    /// without the read of the new tuning data that would follow it: the
    /// session ends right after. From now on outcomes are reported
    /// (Prompts::report) rather than shown: nobody waits for a box. True
    /// when a write runs on to its end.
    bool quitPending();

signals:
    void transferStarted();
    void transferProgress(int done, int total);
    void transferFinished();

private:
    enum class Kind { Tuning, Eeprom };
    std::optional<QString> chooseFile(Kind kind, Prompts::FileRequest::Mode mode,
                                      const QString& title);
    QCoro::Task<Outcome> writeSteps(QByteArray image, bool small, QString file);
    /// Keeps `outcome` as the last one and tells its message (reports it
    /// once a quit is pending).
    Outcome tell(Outcome outcome);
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
    Outcome m_lastOutcome;
    EepromTransfer* m_transfer = nullptr;
    bool m_writing = false;
    bool m_writesRunning = false; // write frames are going out
    bool m_quitPending = false;
};
