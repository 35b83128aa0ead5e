#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

class SimMeter;

/// Serves a SimMeter as a LAN instrument does: SCPI lines over raw TCP
/// sockets, on 127.0.0.1 only. Each connection has its own input; the
/// meter's settings and error queue are shared, as on one instrument.
class SimMeterServer : public QObject {
    Q_OBJECT
public:
    /// `meter` is not owned.
    explicit SimMeterServer(SimMeter* meter, QObject* parent = nullptr);

    /// Listens on 127.0.0.1:`port` (0: a free port). False with a reason on failure.
    bool listen(quint16 port, QString* error = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    /// The address a client gives: tcp:127.0.0.1:PORT.
    QString address() const;

private:
    void onConnection();

    SimMeter* m_meter;
    QTcpServer m_server;
};
