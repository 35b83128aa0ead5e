#include "session/core/historyrecorder.h"

HistoryRecorder::HistoryRecorder(ServiceHistory* history, QObject* parent)
    : QObject(parent), m_history(history) {}

void HistoryRecorder::commitQueued(const ServiceHistory::Record& record) {
    if (!m_history)
        return;
    ServiceHistory::Record pending = record;
    pending.status = ServiceHistory::Status::Pending;
    if (const auto id = m_history->add(pending)) {
        m_waiting.append(*id);
        emit changed();
    }
}

void HistoryRecorder::commitsConfirmed() {
    const QList<qint64> ids = std::exchange(m_waiting, {});
    if (!m_history || ids.isEmpty())
        return;
    for (qint64 id : ids)
        m_history->setStatus(id, ServiceHistory::Status::Done);
    emit changed();
}

void HistoryRecorder::commitsFailed(const QString& why) {
    const QList<qint64> ids = std::exchange(m_waiting, {});
    if (!m_history || ids.isEmpty())
        return;
    for (qint64 id : ids)
        m_history->setStatus(id, ServiceHistory::Status::Failed, why);
    emit changed();
}

void HistoryRecorder::transferFinished(const ServiceHistory::Record& record) {
    if (m_history && m_history->add(record))
        emit changed();
}
