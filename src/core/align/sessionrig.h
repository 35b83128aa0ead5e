#pragma once

#include "core/align/txpowerrig.h"

#include <QPointer>

class TuningSession;

/// The alignment's rig over a tuning session's command queue, with the
/// frames and keys of the TX power screen: live sets under the row's key,
/// the transmit request under key 17, the receive request under key 18.
class SessionTxPowerRig : public TxPowerRig {
    Q_OBJECT
public:
    explicit SessionTxPowerRig(TuningSession* session, QObject* parent = nullptr);
    /// Releases a transmitter it keyed and has not released.
    ~SessionTxPowerRig() override;

    bool ready() const override;
    int value(const txpower::Row& row) const override;
    std::pair<int, int> limits(const txpower::Row& row) const override;
    qint64 frequencyHz(const txpower::Row& row) const override;
    void selectRow(const txpower::Row& row) override;
    void setValue(const txpower::Row& row, int value) override;
    void key() override;
    void release() override;
    bool idle() const override;

private:
    void queueLiveSet(const txpower::Row& row);
    void checkIdle();

    QPointer<TuningSession> m_session;
    txpower::Row m_row;
    bool m_keyed = false;
};
