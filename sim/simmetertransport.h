#pragma once

#include "core/instruments/metertransport.h"

#include <QPointer>

class SimMeter;
class SimMeterPort;

/// The simulated meter in this process, behind the meter's transport seam:
/// no socket, for the `sim` address of the tool that runs the simulated radio.
class SimMeterTransport : public MeterTransport {
    Q_OBJECT
public:
    /// `meter` is not owned; without it the transport does not open.
    explicit SimMeterTransport(SimMeter* meter, QObject* parent = nullptr);

    void open() override;
    void close() override;
    bool isOpen() const override { return m_port != nullptr; }
    bool send(const QByteArray& message) override;
    QByteArray readAll() override;

private:
    QPointer<SimMeter> m_meter;
    SimMeterPort* m_port = nullptr;
    QByteArray m_in;
};
