#pragma once

#include "session/core/servicehistory.h"

#include <QList>
#include <QObject>
#include <QPointer>

/// What the session tells the service history: a commit is queued, the radio
/// confirmed the queued writes ("Done"), or they failed. A commit is stored at
/// once as not confirmed, so that even a program that dies before the radio
/// answered leaves a trace; the outcome then sets its status.
///
/// Every call is harmless when the history is unavailable.
class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    explicit HistoryRecorder(ServiceHistory* history, QObject* parent = nullptr);

    ServiceHistory* history() const { return m_history; }

    /// A Program or serial number write was queued: stored as not confirmed.
    void commitQueued(const ServiceHistory::Record& record);
    /// The dispatcher reported "Done": every commit waiting is done.
    void commitsConfirmed();
    /// The queued writes were given up or dropped: every commit waiting failed.
    void commitsFailed(const QString& why);
    /// A finished EEPROM read or write.
    void transferFinished(const ServiceHistory::Record& record);

    /// Commits stored and waiting for the radio's confirmation.
    QList<qint64> waiting() const { return m_waiting; }

signals:
    /// A record was stored or changed (the History window refreshes).
    void changed();

private:
    QPointer<ServiceHistory> m_history;
    QList<qint64> m_waiting;
};
