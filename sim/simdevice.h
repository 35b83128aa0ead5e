#pragma once

#include "link/linkdevice.h"

#include <QPointer>

class SimRadio;

/// The simulated radio behind the device seam, in-process. Bytes written go
/// to the radio; its output arrives later from the event loop (never inside
/// write()) and waits in an input buffer until read.
class SimDevice : public LinkDevice {
    Q_OBJECT
public:
    /// `radio` is not owned; it must outlive the device or be destroyed first
    /// (the device then behaves like an unplugged one).
    explicit SimDevice(SimRadio* radio, QObject* parent = nullptr);

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool clear() override;
    bool write(const QByteArray& bytes) override;
    qint64 bytesAvailable() const override { return m_input.size(); }
    QByteArray read(qint64 maxBytes) override;
    QString name() const override { return QStringLiteral("Simulated radio"); }
    QString errorString() const override { return m_error; }

    // Test hooks.
    /// open() fails with this reason (empty: open works).
    void setFailOpen(const QString& reason) { m_failOpen = reason; }
    /// write() refuses everything while set.
    void setWriteError(bool on) { m_writeError = on; }
    /// The adapter is pulled: emits failed("device removed"); every later operation fails.
    void vanish();
    /// The next write() finds the adapter pulled: it emits failed() from inside
    /// the write and then fails, as a serial port does.
    void setVanishInWrite(bool on) { m_vanishInWrite = on; }
    bool vanished() const { return m_vanished; }

private:
    void onOutput(const QByteArray& bytes);

    QPointer<SimRadio> m_radio;
    QByteArray m_input;
    QString m_error;
    QString m_failOpen;
    bool m_open = false;
    bool m_writeError = false;
    bool m_vanished = false;
    bool m_vanishInWrite = false;
};
