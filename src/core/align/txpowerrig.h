#pragma once

#include "core/align/txpowerrow.h"

#include <QObject>
#include <QString>
#include <utility>

/// What an automatic TX power alignment needs of the radio, and nothing
/// more: the rows' working values, limits and test frequencies; live sets;
/// keying and releasing the transmitter. Every command goes through the
/// session's one command queue, so the alignment can drive the radio under
/// an open TX power screen exactly as the technician's clicks do.
///
/// Implementations never block: the commands are queued, and
/// commandsDone() follows once the radio has acknowledged all of them.
class TxPowerRig : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TxPowerRig() override = default;

    /// The radio takes commands (a tuning session is running).
    virtual bool ready() const = 0;
    /// The working value of `row`.
    virtual int value(const txpower::Row& row) const = 0;
    /// Min and Max of `row`, both allowed; Min <= Max.
    virtual std::pair<int, int> limits(const txpower::Row& row) const = 0;
    /// The test frequency of `row`, in hertz.
    virtual qint64 frequencyHz(const txpower::Row& row) const = 0;

    /// Makes `row` the one the transmitter works on: its working value is
    /// sent live, so the radio previews the row's battery type, and its
    /// test frequency and power level are the ones keyed next.
    virtual void selectRow(const txpower::Row& row) = 0;
    /// Sets the working value of `row` and sends it live.
    virtual void setValue(const txpower::Row& row, int value) = 0;
    /// Keys the transmitter on the selected row's frequency and power level.
    virtual void key() = 0;
    /// Releases the transmitter: the receive request goes to the radio
    /// before anything else waiting, and a transmit request still waiting is
    /// dropped, never sent.
    virtual void release() = 0;
    /// Everything queued has been acknowledged and nothing is on the wire.
    virtual bool idle() const = 0;

signals:
    /// idle() has become true.
    void commandsDone();
    /// The radio can no longer be driven: the session ends, or the link gave up.
    void lost(const QString& reason);
};
