#pragma once

#include "core/historystore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

/// Writes service records off the GUI thread, in the order given, through a
/// store of its own. A record that cannot be stored yet (another program
/// holds the file, the disk is full) stays queued and is tried again; after
/// a few tries the trouble is said once. What is still unstored when the
/// writer ends is kept in a file beside the store ("unsent"), which the next
/// writer on that store picks up first: no record is dropped.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int retryMs = 2000;        ///< pause before the next try
        int triesBeforeReport = 3; ///< tries before the trouble is said
        /// Each try waits this long for another program's lock; short, so
        /// that a writer ending (the program closing) is not held up long.
        int waitMs = 1000;
        int lastWaitMs = 500; ///< the last try, as the writer ends
    };
    using StoreFactory = std::function<std::unique_ptr<HistoryStore>()>;

    /// `makeStore` runs on the writer's thread. `unsentBase` names the files
    /// of records kept for a later writer: `unsentBase` + "-<n>.json".
    HistoryWriter(StoreFactory makeStore, const QString& unsentBase, const Timing& timing,
                  QObject* parent = nullptr);
    /// One last try; what is still unstored goes to the unsent file.
    ~HistoryWriter() override;

    /// Queues the record's current state (a later state of the same uid
    /// replaces one not yet stored).
    void submit(const ServiceHistory::Record& record);
    /// Records queued and not yet stored.
    int backlog() const;

signals:
    /// Records reached the store.
    void stored();
    /// The store could not be written after the tries: said once until it
    /// can be written again.
    void failing(const QString& message);

private:
    class Worker;
    QThread* m_thread;
    Worker* m_worker;
    std::atomic<int> m_backlog{0};
};
