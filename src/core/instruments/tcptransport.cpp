#include "core/instruments/tcptransport.h"

TcpMeterTransport::TcpMeterTransport(const QString& host, quint16 port, QObject* parent)
    : MeterTransport(parent), m_host(host), m_port(port) {
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // Short queries and answers: no waiting to fill a segment.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &MeterTransport::readyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpMeterTransport::onError);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_closing)
            emit failed(QStringLiteral("the meter closed the connection"));
    });
}

TcpMeterTransport::~TcpMeterTransport() {
    close();
}

void TcpMeterTransport::open() {
    m_closing = false;
    m_socket.abort();
    m_socket.connectToHost(m_host, m_port);
}

void TcpMeterTransport::close() {
    m_closing = true;
    m_socket.abort();
}

bool TcpMeterTransport::isOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TcpMeterTransport::send(const QByteArray& message) {
    return isOpen() && m_socket.write(message) == message.size();
}

QByteArray TcpMeterTransport::readAll() {
    return m_socket.readAll();
}

void TcpMeterTransport::onError() {
    if (m_closing)
        return;
    // A peer that closes is reported by disconnected() as well; say it once.
    if (m_socket.error() == QAbstractSocket::RemoteHostClosedError)
        return;
    m_closing = true;
    const QString reason = m_socket.errorString();
    m_socket.abort();
    emit failed(reason);
}
