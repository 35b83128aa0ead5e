#include "core/historyrecorder.h"

#include <QUuid>

HistoryRecorder::HistoryRecorder(ServiceHistory* history, QObject* parent)
    : HistoryRecorder(history, HistoryWriter::Timing{}, parent) {}

HistoryRecorder::HistoryRecorder(ServiceHistory* history, const HistoryWriter::Timing& timing,
                                 QObject* parent)
    : QObject(parent), m_history(history) {
    if (!history)
        return;
    const QString path = history->path();
    // A connection of the writer's own, on its thread.
    // Records not stored yet are kept beside the file; without a file there
    // is nowhere to keep them.
    m_writer = new HistoryWriter([path] { return std::make_unique<SqliteHistoryStore>(path); },
                                 path.isEmpty() ? QString() : path + QStringLiteral(".unsent"),
                                 timing, this);
    connect(m_writer, &HistoryWriter::stored, this, &HistoryRecorder::changed);
    connect(m_writer, &HistoryWriter::failing, this, [this](const QString& message) {
        if (m_history)
            m_history->reportUnavailable(message);
    });
}

HistoryRecorder::~HistoryRecorder() {
    delete m_writer;
}

void HistoryRecorder::submit(ServiceHistory::Record record) {
    if (!m_writer)
        return;
    if (record.uid.isEmpty())
        record.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!record.when.isValid())
        record.when = QDateTime::currentDateTimeUtc();
    m_writer->submit(record);
}

void HistoryRecorder::commitQueued(const ServiceHistory::Record& record) {
    if (!m_writer)
        return;
    ServiceHistory::Record pending = record;
    pending.status = ServiceHistory::Status::Pending;
    pending.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!pending.when.isValid())
        pending.when = QDateTime::currentDateTimeUtc();
    m_waiting.append(pending);
    submit(pending);
}

void HistoryRecorder::commitsConfirmed() {
    for (ServiceHistory::Record record : std::exchange(m_waiting, {})) {
        record.status = ServiceHistory::Status::Done;
        submit(record);
    }
}

void HistoryRecorder::commitsFailed(const QString& why) {
    for (ServiceHistory::Record record : std::exchange(m_waiting, {})) {
        record.status = ServiceHistory::Status::Failed;
        record.note = why;
        submit(record);
    }
}

void HistoryRecorder::transferFinished(const ServiceHistory::Record& record) {
    submit(record);
}

QStringList HistoryRecorder::waiting() const {
    QStringList uids;
    for (const ServiceHistory::Record& record : m_waiting)
        uids.append(record.uid);
    return uids;
}
