#include "simmetertransport.h"

#include "simmeter.h"

#include <QMetaObject>

SimMeterTransport::SimMeterTransport(SimMeter* meter, QObject* parent)
    : MeterTransport(parent), m_meter(meter) {
    if (meter)
        connect(meter, &SimMeter::died, this, [this] {
            if (!m_port)
                return;
            close();
            emit failed(QStringLiteral("the simulated meter was switched off"));
        });
}

void SimMeterTransport::open() {
    close();
    if (m_meter && !m_meter->dead()) {
        m_port = new SimMeterPort(m_meter, this);
        connect(m_port, &SimMeterPort::output, this, [this](const QByteArray& bytes) {
            m_in += bytes;
            emit readyRead();
        });
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_port)
                emit opened();
            else
                emit failed(QStringLiteral("the simulated meter is not running"));
        },
        Qt::QueuedConnection);
}

void SimMeterTransport::close() {
    if (m_port) {
        // Perhaps inside the port's own output: deleted from the event loop.
        m_port->disconnect(this);
        m_port->deleteLater();
        m_port = nullptr;
    }
    m_in.clear();
}

bool SimMeterTransport::send(const QByteArray& message) {
    if (!m_port)
        return false;
    m_port->receive(message);
    return true;
}

QByteArray SimMeterTransport::readAll() {
    QByteArray data;
    data.swap(m_in);
    return data;
}
