#pragma once

#include "core/instruments/metertransport.h"

#include <QSerialPort>

/// SCPI over a serial line: 8 data bits, no parity, one stop bit, no flow
/// control, lines ending in a newline.
class SerialMeterTransport : public MeterTransport {
    Q_OBJECT
public:
    SerialMeterTransport(const QString& path, int baud, QObject* parent = nullptr);
    ~SerialMeterTransport() override;

    void open() override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    bool send(const QByteArray& message) override;
    QByteArray readAll() override { return m_port.readAll(); }

private:
    QString m_path;
    int m_baud;
    QSerialPort m_port;
};
