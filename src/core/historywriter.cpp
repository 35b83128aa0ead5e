#include "core/historywriter.h"

#include "core/safesave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace {

/// Far more than a few hours of records; a bigger file is not one of ours.
constexpr qint64 kMaxUnsentSize = 16 * 1024 * 1024;

} // namespace

/// Lives on the writer's thread: the queue, the store and the retries.
class HistoryWriter::Worker : public QObject {
public:
    Worker(StoreFactory makeStore, const QString& unsentBase, const Timing& timing,
           HistoryWriter* owner)
        : m_makeStore(std::move(makeStore)), m_unsentBase(unsentBase), m_timing(timing),
          m_owner(owner), m_retry(this) {
        m_retry.setSingleShot(true);
        connect(&m_retry, &QTimer::timeout, this, &Worker::flush);
        if (!m_unsentBase.isEmpty())
            m_ownUnsent = m_unsentBase + QLatin1Char('-') +
                          QUuid::createUuid().toString(QUuid::WithoutBraces) +
                          QStringLiteral(".json");
    }

    /// Records an earlier run could not store come first.
    void begin() {
        adoptUnsent();
        flush();
    }

    void enqueue(const ServiceHistory::Record& record) {
        bool merged = false;
        for (ServiceHistory::Record& queued : m_queue)
            if (queued.uid == record.uid) {
                queued = record;
                merged = true;
            }
        if (!merged)
            m_queue.append(record);
        m_owner->m_backlog = int(m_queue.size());
        // While a retry waits, the record goes with it.
        if (!m_retry.isActive())
            flush();
        else if (m_reported)
            keepUnsent();
    }

    /// The writer ends: one short last try, then the rest is kept on disk.
    void finish() {
        m_retry.stop();
        if (!m_queue.isEmpty()) {
            if (HistoryStore* s = store())
                s->setWaitLimit(m_timing.lastWaitMs);
            if (!tryStore())
                keepUnsent();
        }
        m_store.reset(); // its connection belongs to this thread
    }

private:
    HistoryStore* store() {
        if (!m_store && m_makeStore)
            m_store = m_makeStore();
        return m_store.get();
    }

    bool tryStore() {
        HistoryStore* s = store();
        if (!s)
            return false;
        QString error;
        if (!s->put(m_queue, &error)) {
            m_lastError = error;
            return false;
        }
        m_queue.clear();
        m_owner->m_backlog = 0;
        // Everything that was waiting, here or in the files taken over, is stored.
        if (!m_ownUnsent.isEmpty())
            QFile::remove(m_ownUnsent);
        for (const QString& adopted : std::exchange(m_adopted, {}))
            QFile::remove(adopted);
        return true;
    }

    void flush() {
        if (m_queue.isEmpty())
            return;
        if (HistoryStore* s = store())
            s->setWaitLimit(m_timing.waitMs);
        if (tryStore()) {
            m_tries = 0;
            m_reported = false;
            emit m_owner->stored();
            return;
        }
        if (++m_tries >= m_timing.triesBeforeReport) {
            keepUnsent();
            if (!m_reported) {
                m_reported = true;
                const QString where = m_store ? m_store->where() : QString();
                emit m_owner->failing(
                    QStringLiteral("The service history %1 cannot be written now (%2). Its "
                                   "records are kept and written when it can be.")
                        .arg(QDir::toNativeSeparators(where), m_lastError));
            }
        }
        m_retry.start(m_timing.retryMs);
    }

    /// The queue as it is now, in a file of this writer's own: a program
    /// that ends or dies before the store is free loses nothing.
    void keepUnsent() {
        if (m_ownUnsent.isEmpty())
            return;
        QJsonArray records;
        for (const ServiceHistory::Record& record : m_queue)
            records.append(ServiceHistory::toJson(record));
        QString ignored; // at worst the records live only as long as this run
        safesave::write(m_ownUnsent, QJsonDocument(records).toJson(QJsonDocument::Compact),
                        &ignored, safesave::Access::Private);
    }

    /// Takes over the records that other runs could not store. Another
    /// program may take the same file at the same time: a record put twice
    /// is kept once.
    void adoptUnsent() {
        if (m_unsentBase.isEmpty())
            return;
        const QFileInfo base(m_unsentBase);
        const QDir folder = base.absoluteDir();
        const QStringList names = folder.entryList({base.fileName() + QStringLiteral("-*.json")},
                                                   QDir::Files, QDir::Name);
        for (const QString& name : names) {
            const QString path = folder.filePath(name);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxUnsentSize)
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            if (!document.isArray())
                continue; // not ours: left alone
            for (const QJsonValue& value : document.array())
                if (const auto record = ServiceHistory::fromJson(value.toObject()))
                    m_queue.append(*record);
            m_adopted.append(path);
        }
        m_owner->m_backlog = int(m_queue.size());
    }

    StoreFactory m_makeStore;
    std::unique_ptr<HistoryStore> m_store;
    QString m_unsentBase;
    QString m_ownUnsent;
    QStringList m_adopted;
    Timing m_timing;
    HistoryWriter* m_owner;
    QList<ServiceHistory::Record> m_queue;
    QTimer m_retry;
    QString m_lastError;
    int m_tries = 0;
    bool m_reported = false;
};

HistoryWriter::HistoryWriter(StoreFactory makeStore, const QString& unsentBase,
                             const Timing& timing, QObject* parent)
    : QObject(parent), m_thread(new QThread(this)),
      m_worker(new Worker(std::move(makeStore), unsentBase, timing, this)) {
    m_thread->setObjectName(QStringLiteral("history writer"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->begin(); }, Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter() {
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->finish(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
}

void HistoryWriter::submit(const ServiceHistory::Record& record) {
    ++m_backlog; // counted at once; the worker sets the true figure
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, record] { w->enqueue(record); }, Qt::QueuedConnection);
}

int HistoryWriter::backlog() const {
    return m_backlog;
}
