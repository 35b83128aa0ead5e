#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

/// The byte pipe under the radio link: a real serial port, the in-process
/// simulated radio, or anything a test puts in its place. The link never
/// talks to QSerialPort directly, so every exchange can be tested.
class LinkDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LinkDevice() override = default;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// Drops whatever waits in the input and output buffers.
    virtual bool clear() = 0;
    /// Queues the whole array for sending; false when not all of it was accepted.
    virtual bool write(const QByteArray& bytes) = 0;
    /// Bytes accepted by write() that have not reached the driver yet; a
    /// device that writes at once has none.
    virtual qint64 bytesToWrite() const { return 0; }
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    /// Short human name ("ttyUSB0", "Simulated radio").
    virtual QString name() const = 0;
    /// The system's reason for the last failure, with any advice for the technician.
    virtual QString errorString() const = 0;

signals:
    void readyRead();
    /// Earlier writes reached the driver (bytesToWrite() went down).
    void bytesWritten(qint64 count);
    /// The device failed under us (unplugged adapter, I/O error). The link fails
    /// the exchange in flight at once instead of waiting for its window to run out.
    /// Best emitted from the event loop; a device that emits it from inside
    /// write() is handled too.
    void failed(const QString& reason);
};
