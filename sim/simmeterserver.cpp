#include "simmeterserver.h"

#include "simmeter.h"

#include <QTcpSocket>

SimMeterServer::SimMeterServer(SimMeter* meter, QObject* parent) : QObject(parent), m_meter(meter) {
    connect(&m_server, &QTcpServer::newConnection, this, &SimMeterServer::onConnection);
    // A meter switched off drops its connections and takes no new ones.
    if (meter)
        connect(meter, &SimMeter::died, this, [this] {
            m_server.close();
            for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
                socket->abort();
        });
}

bool SimMeterServer::listen(quint16 port, QString* error) {
    if (m_server.listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = QStringLiteral("cannot serve the meter on 127.0.0.1:%1: %2")
                     .arg(port)
                     .arg(m_server.errorString());
    return false;
}

QString SimMeterServer::address() const {
    return QStringLiteral("tcp:127.0.0.1:%1").arg(port());
}

void SimMeterServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* port = new SimMeterPort(m_meter, socket);
        connect(socket, &QTcpSocket::readyRead, port,
                [socket, port] { port->receive(socket->readAll()); });
        connect(port, &SimMeterPort::output, socket, [socket](const QByteArray& bytes) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(bytes);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}
