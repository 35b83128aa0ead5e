#pragma once

#include "link/linkdevice.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

/// A real serial port as the link's device: 9600 baud, 8 data bits, no
/// parity, one stop bit, no flow control (the radio's programming interface).
///
/// When the port cannot be opened, errorString() says why in words a
/// technician can act on; for a permission problem it names the device's
/// owner, group and mode and the group that would grant access. A port that
/// fails while open (adapter pulled out) emits failed() and closes.
class SerialDevice : public LinkDevice {
    Q_OBJECT
public:
    /// `path` is the device node, for example "/dev/ttyUSB0".
    explicit SerialDevice(const QString& path, QObject* parent = nullptr);
    ~SerialDevice() override;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool clear() override;
    bool write(const QByteArray& bytes) override;
    qint64 bytesToWrite() const override;
    qint64 bytesAvailable() const override;
    QByteArray read(qint64 maxBytes) override;
    QString name() const override;
    QString errorString() const override { return m_error; }

    QString path() const { return m_path; }
    /// How the technician knows the device at `path`: "ttyUSB0" (also for a
    /// /dev/serial/by-id link to it), "pts/0".
    static QString shortName(const QString& path);

    /// What is known about a device node and the user who wants to open it.
    struct Access {
        QString path;
        QString owner;             // user name (or number) of the owner
        QString group;             // group name (or number) of the device
        unsigned mode = 0;         // st_mode: file type and permission bits
        QStringList sessionGroups; // groups this process runs with
        QStringList accountGroups; // groups the user's account is in now
    };
    /// "crw-rw----" from st_mode.
    static QString modeString(unsigned mode);
    /// The explanation of a refused open, from the device's ownership and mode.
    static QString permissionAdvice(const Access& access);
    /// Reads ownership, mode and the user's groups for `path`; false if it does not exist.
    static bool queryAccess(const QString& path, Access* access);
    /// Whether a failed read worded `reason` on the line `fd` leaves the line
    /// usable: an interrupted or would-block read on a line that is still
    /// there. A hung-up line has failed whatever the wording, since a read
    /// that finds the other end gone can leave a stale errno behind.
    static bool transientReadError(const QString& reason, int fd);

private:
    void onError(QSerialPort::SerialPortError error);
    QString openFailure() const;

    QString m_path;
    QSerialPort m_port;
    QString m_error;
    bool m_opened = false;
};
