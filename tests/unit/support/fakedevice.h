#pragma once

#include "link/linkdevice.h"

#include <QList>
#include <QTimer>
#include <functional>
#include <utility>

/// A scriptable LinkDevice for the link's own tests: it records what is
/// written and answers through a reply function, asynchronously, the way a
/// port delivers bytes. It can also fail in all the ways a port fails.
class FakeDevice : public LinkDevice {
    Q_OBJECT
public:
    enum class Mode {
        Normal,
        Silent,
        WriteError,
        Garbage,
        ShortGarbage,
        VanishOnWrite,
        VanishInWrite, ///< fails inside write(), as a port finding its adapter gone
    };

    explicit FakeDevice(QObject* parent = nullptr) : LinkDevice(parent) {}

    /// Reply to a written frame (called for every write); default: echo + ACK.
    std::function<QByteArray(const QByteArray&)> reply = [](const QByteArray& frame) {
        return frame + QByteArray(1, '\x06');
    };
    Mode mode = Mode::Normal;
    bool failOpen = false;
    /// Written bytes wait in the output until releaseWrites(), as behind a
    /// slow driver; the radio answers only what it got.
    bool holdWrites = false;
    /// As a serial port does: the driver takes written bytes on the next pass
    /// of the event loop, but says so (bytesWritten) only some time later,
    /// after the radio's answer may already have been read.
    bool lateWrittenSignal = false;
    QList<QByteArray> written;

    bool open() override {
        if (failOpen || m_gone)
            return false;
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool clear() override {
        m_in.clear();
        m_out.clear();
        return m_open;
    }
    bool write(const QByteArray& bytes) override {
        if (!m_open)
            return false;
        if (mode == Mode::WriteError)
            return false;
        if (mode == Mode::VanishInWrite) {
            m_gone = true;
            m_open = false;
            emit failed(QStringLiteral("device removed"));
            // A real port still looks at the bytes it was given after that.
            written.append(bytes);
            return false;
        }
        written.append(bytes);
        if (holdWrites) {
            m_out += bytes;
            return true;
        }
        if (lateWrittenSignal) {
            m_out += bytes;
            QTimer::singleShot(0, this, [this] {
                const QByteArray out = std::exchange(m_out, {});
                if (out.isEmpty())
                    return;
                respond(out);
                QTimer::singleShot(30, this, [this, n = out.size()] { emit bytesWritten(n); });
            });
            return true;
        }
        respond(bytes);
        return true;
    }
    qint64 bytesToWrite() const override { return m_out.size(); }
    /// The driver takes what waits in the output.
    void releaseWrites() {
        const QByteArray out = m_out;
        m_out.clear();
        if (out.isEmpty())
            return;
        emit bytesWritten(out.size());
        respond(out);
    }
    void respond(const QByteArray& bytes) {
        switch (mode) {
        case Mode::Silent:
            break;
        case Mode::Garbage:
            arrive(QByteArray(bytes.size() + 40, '\xA5'));
            break;
        case Mode::ShortGarbage:
            arrive(QByteArray(1, '\x5A'));
            break;
        case Mode::VanishOnWrite:
            QTimer::singleShot(5, this, [this] {
                m_gone = true;
                m_open = false;
                emit failed(QStringLiteral("device removed"));
            });
            break;
        default:
            arrive(reply(bytes));
        }
    }
    qint64 bytesAvailable() const override { return m_in.size(); }
    QByteArray read(qint64 maxBytes) override {
        const QByteArray out = m_in.left(maxBytes);
        m_in.remove(0, out.size());
        return out;
    }
    QString name() const override { return QStringLiteral("fake"); }
    QString errorString() const override { return QStringLiteral("fake error"); }

    /// Bytes arrive from the "radio" on the next event-loop pass.
    void arrive(const QByteArray& bytes, int delayMs = 0) {
        if (bytes.isEmpty())
            return;
        QTimer::singleShot(delayMs, this, [this, bytes] {
            if (!m_open)
                return;
            m_in.append(bytes);
            emit readyRead();
        });
    }
    /// Bytes already waiting in the input buffer.
    void preload(const QByteArray& bytes) { m_in.append(bytes); }

private:
    bool m_open = false;
    bool m_gone = false;
    QByteArray m_in;
    QByteArray m_out;
};
