#pragma once

#include "core/instruments/metertransport.h"

#include <QTcpSocket>

/// SCPI over a raw TCP socket (the port 5025 of LXI instruments).
class TcpMeterTransport : public MeterTransport {
    Q_OBJECT
public:
    TcpMeterTransport(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TcpMeterTransport() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    bool send(const QByteArray& message) override;
    QByteArray readAll() override;

private:
    void onError();

    QString m_host;
    quint16 m_port;
    QTcpSocket m_socket;
    bool m_closing = false;
};
