#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

/// The pipe under a power meter's SCPI session: a raw TCP socket, a USBTMC
/// device file, a serial line, or anything a test or the simulator puts in
/// its place. The session never talks to a socket or a port directly, so
/// every exchange can be tested.
///
/// Signals come from the event loop, never from inside a call made to the
/// transport.
class MeterTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MeterTransport() override = default;

    /// Starts opening; opened() or failed() follows.
    virtual void open() = 0;
    /// Closes at once; no signal follows.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// Sends one program message, terminator included; false when it cannot
    /// be sent (failed() may follow with the reason).
    virtual bool send(const QByteArray& message) = 0;
    /// A query has gone out and its answer is due within `timeoutMs`.
    /// Message-based transports (USBTMC) ask the device for it now; byte
    /// streams have nothing to do.
    virtual void expectAnswer(int timeoutMs) { Q_UNUSED(timeoutMs) }
    /// Whatever has arrived since the last call.
    virtual QByteArray readAll() = 0;

signals:
    void opened();
    void readyRead();
    /// Opening failed, or the connection broke (peer closed, adapter pulled,
    /// I/O error): with the system's reason and any advice.
    void failed(const QString& reason);
};
