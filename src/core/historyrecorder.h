#pragma once

#include "core/historywriter.h"
#include "core/servicehistory.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

/// What the session tells the service history: a commit is queued, the radio
/// confirmed the queued writes ("Done"), or they failed. A commit is stored at
/// once as not confirmed, so that even a program that dies before the radio
/// answered leaves a trace; the outcome then sets its status.
///
/// Records are written off the GUI thread (HistoryWriter), never holding up
/// the radio: another program holding the history file only delays them.
/// A history that cannot be written is said once, through the history's
/// unavailable(), and its records are kept for a later try.
///
/// Every call is harmless when the history is unavailable.
class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    explicit HistoryRecorder(ServiceHistory* history, QObject* parent = nullptr);
    HistoryRecorder(ServiceHistory* history, const HistoryWriter::Timing& timing,
                    QObject* parent = nullptr);
    /// Writes what is still queued (briefly), or keeps it for the next run.
    ~HistoryRecorder() override;

    ServiceHistory* history() const { return m_history; }

    /// A Program or serial number write was queued: stored as not confirmed.
    void commitQueued(const ServiceHistory::Record& record);
    /// The dispatcher reported "Done": every commit waiting is done.
    void commitsConfirmed();
    /// The queued writes were given up or dropped: every commit waiting failed.
    void commitsFailed(const QString& why);
    /// A finished EEPROM read or write (or any other finished record).
    void transferFinished(const ServiceHistory::Record& record);

    /// The uids of the commits waiting for the radio's confirmation.
    QStringList waiting() const;
    /// Records handed over and not yet written.
    int backlog() const { return m_writer ? m_writer->backlog() : 0; }

signals:
    /// Records were written (the History window refreshes).
    void changed();

private:
    void submit(ServiceHistory::Record record);

    QPointer<ServiceHistory> m_history;
    HistoryWriter* m_writer = nullptr;
    QList<ServiceHistory::Record> m_waiting;
};
