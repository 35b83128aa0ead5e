#include "core/instruments/serialtransport.h"

#include <QMetaObject>
#include <QPointer>

SerialMeterTransport::SerialMeterTransport(const QString& path, int baud, QObject* parent)
    : MeterTransport(parent), m_path(path), m_baud(baud) {
    connect(&m_port, &QSerialPort::readyRead, this, &MeterTransport::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::NoError || !m_port.isOpen())
            return;
        // A timeout of the port's own blocking calls means nothing here.
        if (error == QSerialPort::TimeoutError)
            return;
        const QString reason = m_port.errorString();
        m_port.close();
        emit failed(reason);
    });
}

SerialMeterTransport::~SerialMeterTransport() {
    close();
}

void SerialMeterTransport::open() {
    m_port.close();
    m_port.setPortName(m_path);
    m_port.setBaudRate(m_baud);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    const bool ok = m_port.open(QIODevice::ReadWrite);
    const QString reason =
        ok ? QString() : QStringLiteral("%1: %2").arg(m_path, m_port.errorString());
    // The outcome is told from the event loop, as the other transports do.
    QMetaObject::invokeMethod(
        this,
        [this, ok, reason] {
            if (ok)
                emit opened();
            else
                emit failed(reason);
        },
        Qt::QueuedConnection);
}

void SerialMeterTransport::close() {
    if (m_port.isOpen())
        m_port.close();
}

bool SerialMeterTransport::send(const QByteArray& message) {
    return m_port.isOpen() && m_port.write(message) == message.size();
}
