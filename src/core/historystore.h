#pragma once

#include "core/servicehistory.h"

#include <QList>
#include <QString>
#include <memory>

/// Where service records end up, behind the history writer. The writer uses
/// a store from its own thread only, so a store may wait for a busy file or
/// server as long as it must without holding up the radio work.
class HistoryStore {
public:
    virtual ~HistoryStore() = default;
    /// Stores `records` as one change, by uid: a record not stored yet is
    /// added; one stored as not confirmed takes the new status and note; a
    /// stored outcome (done, failed) is never changed again. So putting the
    /// same record twice is harmless. False, with the reason, when nothing
    /// was stored.
    virtual bool put(const QList<ServiceHistory::Record>& records, QString* error) = 0;
    /// How long one put() may wait for another program that holds the store.
    virtual void setWaitLimit(int ms) = 0;
    /// Where the records go, for messages.
    virtual QString where() const = 0;
};

/// The local SQLite file of ServiceHistory, through a connection of its own.
class SqliteHistoryStore : public HistoryStore {
public:
    explicit SqliteHistoryStore(const QString& path) : m_history(path) {}
    bool put(const QList<ServiceHistory::Record>& records, QString* error) override {
        if (m_history.put(records))
            return true;
        *error = m_history.errorString();
        return false;
    }
    void setWaitLimit(int ms) override { m_history.setBusyTimeout(ms); }
    QString where() const override { return m_history.path(); }

private:
    ServiceHistory m_history;
};
