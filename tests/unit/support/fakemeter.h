#pragma once

// A scriptable SCPI power meter for the meter's tests, reached over a real
// TCP socket or over a pseudo-terminal (standing in for a USBTMC device file
// or a serial line). Its script decides the answer to every line it gets,
// including the hostile ones: none, half a line, garbage, a closed connection.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <termios.h>
#include <unistd.h>

class FakeMeter : public QObject {
public:
    /// What the meter does with one line: send `bytes` as they are (the
    /// terminator too, if any) after `delayMs`, then close if asked.
    struct Reply {
        QByteArray bytes;
        bool close = false;
        int delayMs = 0;
    };
    using Script = std::function<std::optional<Reply>(const QByteArray& line)>;

    /// The answers of a well-behaved meter reading 4.987 W.
    static std::optional<Reply> wellBehaved(const QByteArray& line) {
        const QByteArray l = line.trimmed().toUpper();
        if (l == "*IDN?")
            return Reply{"FAKE,Meter,0,1.0\n"};
        if (l == "SYST:ERR?")
            return Reply{"+0,\"No error\"\n"};
        if (l == "READ?" || l == "MEAS:POW?" || l == "FETC?")
            return Reply{"+4.987000E+00\n"};
        return std::nullopt;
    }

    Script script = wellBehaved;
    QList<QByteArray> received; ///< every line, in order
    int connections = 0;

    explicit FakeMeter(QObject* parent = nullptr) : QObject(parent) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    ~FakeMeter() override { closePty(); }

    /// Listens on 127.0.0.1, on a free port.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QString address() const { return QStringLiteral("tcp:127.0.0.1:%1").arg(port()); }
    /// Closes every connection, as a meter switched off does.
    void dropAll() {
        for (const QPointer<QTcpSocket>& s : m_sockets)
            if (s)
                s->abort();
    }

    /// A pseudo-terminal in raw mode; the path of the side a client opens.
    QString openPty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return {};
        const QString path = QString::fromLocal8Bit(::ptsname(m_master));
        // Raw on both sides: no echo, no line editing, bytes as they are. The
        // slave stays open here so that the master sees no hang-up between clients.
        m_slave = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
            return {};
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                feed(m_ptyIn, QByteArray(buf, n), nullptr);
        });
        return path;
    }
    /// Closes the pseudo-terminal: the client's next read finds it gone.
    void closePty() {
        if (m_notifier) {
            // Perhaps inside its own signal.
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
            m_notifier = nullptr;
        }
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = m_master = -1;
    }

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            m_sockets << socket;
            auto* buffer = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, buffer] { feed(*buffer, socket->readAll(), socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void feed(QByteArray& buffer, const QByteArray& bytes, QTcpSocket* socket) {
        buffer += bytes;
        for (qsizetype end; (end = buffer.indexOf('\n')) >= 0;) {
            QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            received << line;
            const std::optional<Reply> reply = script(line);
            if (!reply)
                continue;
            QPointer<QTcpSocket> target = socket;
            const bool pty = socket == nullptr;
            auto send = [this, target, pty, r = *reply] {
                if (pty) {
                    if (m_master >= 0 && !r.bytes.isEmpty()) {
                        [[maybe_unused]] const ssize_t n =
                            ::write(m_master, r.bytes.constData(), size_t(r.bytes.size()));
                    }
                    if (r.close)
                        closePty();
                    return;
                }
                if (!target)
                    return;
                target->write(r.bytes);
                target->flush();
                if (r.close)
                    target->disconnectFromHost();
            };
            if (reply->delayMs > 0)
                QTimer::singleShot(reply->delayMs, this, send);
            else
                send();
            if (reply->close)
                return;
        }
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_master = -1;
    int m_slave = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_ptyIn;
};
