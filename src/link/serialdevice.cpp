#include "link/serialdevice.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QVarLengthArray>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString userName(uid_t uid) {
    if (const passwd* pw = getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid) {
    if (const group* gr = getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

QStringList sessionGroups() {
    QStringList names;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        QVarLengthArray<gid_t, 64> ids(count);
        const int got = getgroups(count, ids.data());
        for (int i = 0; i < got; ++i)
            names << groupName(ids[i]);
    }
    const QString primary = groupName(getegid());
    if (!names.contains(primary))
        names << primary;
    return names;
}

QStringList accountGroups() {
    const passwd* pw = getpwuid(getuid());
    if (!pw)
        return sessionGroups();
    const QByteArray user(pw->pw_name);
    const gid_t primary = pw->pw_gid;
    int count = 64;
    QVarLengthArray<gid_t, 64> ids(count);
    if (getgrouplist(user.constData(), primary, ids.data(), &count) < 0) {
        ids.resize(count);
        if (getgrouplist(user.constData(), primary, ids.data(), &count) < 0)
            return sessionGroups();
    }
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << groupName(ids[i]);
    return names;
}

} // namespace

SerialDevice::SerialDevice(const QString& path, QObject* parent)
    : LinkDevice(parent), m_path(path) {
    connect(&m_port, &QSerialPort::readyRead, this, &LinkDevice::readyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, &LinkDevice::bytesWritten);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialDevice::onError);
}

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open() {
    if (m_opened)
        return true;
    if (m_port.isOpen())
        m_port.close(); // left from an adapter that went away
    m_error.clear();
    m_port.setPortName(m_path);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (m_port.open(QIODevice::ReadWrite)) {
        m_opened = true;
        return true;
    }
    m_error = openFailure();
    return false;
}

QString SerialDevice::openFailure() const {
    const QString reason = m_port.errorString();
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("%1 does not exist. Check that the serial adapter is plugged in "
                              "and choose its port in the Comm Port menu.")
            .arg(m_path);
    case QSerialPort::PermissionError: {
        Access access;
        if (queryAccess(m_path, &access)) {
            const bool mayOpen = ::access(QFile::encodeName(m_path).constData(), R_OK | W_OK) == 0;
            if (!mayOpen)
                return permissionAdvice(access);
        }
        return QStringLiteral("%1 is in use by another program (%2). Close the other program "
                              "and try again.")
            .arg(m_path, reason);
    }
    default:
        return QStringLiteral("%1 cannot be opened: %2").arg(m_path, reason);
    }
}

void SerialDevice::close() {
    m_opened = false;
    if (m_port.isOpen())
        m_port.close();
}

bool SerialDevice::isOpen() const {
    return m_opened && m_port.isOpen();
}

bool SerialDevice::clear() {
    if (!m_port.isOpen())
        return false;
    return m_port.clear(QSerialPort::AllDirections);
}

bool SerialDevice::write(const QByteArray& bytes) {
    if (!m_port.isOpen() || bytes.isEmpty())
        return false;
    return m_port.write(bytes) == bytes.size();
}

qint64 SerialDevice::bytesToWrite() const {
    return m_port.isOpen() ? m_port.bytesToWrite() : 0;
}

qint64 SerialDevice::bytesAvailable() const {
    return m_port.bytesAvailable();
}

QByteArray SerialDevice::read(qint64 maxBytes) {
    return m_port.read(maxBytes);
}

QString SerialDevice::name() const {
    return shortName(m_path);
}

QString SerialDevice::shortName(const QString& path) {
    // A stable /dev/serial/by-id name is long; the node it points at is what
    // the technician recognises. A name that is only digits (/dev/pts/0)
    // would read as a numbered port: it keeps its folder ("pts/0").
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfo node(target.isEmpty() ? path : target);
    const QString name = node.fileName();
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(name).hasMatch())
        return name;
    return node.dir().dirName() + QLatin1Char('/') + name;
}

void SerialDevice::onError(QSerialPort::SerialPortError error) {
    // A read that fails keeps failing (a pulled adapter, a hung-up line):
    // both end the port like a removed device.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !m_opened)
        return;
    // A read notification that finds nothing to read (the input was just
    // cleared, or a signal came in) is no failure: the next bytes still come.
    if (transientReadError(m_port.errorString(), int(m_port.handle()))) {
        m_port.clearError();
        return;
    }
    {
        // The adapter went away under an open port: fail at once rather than
        // let every exchange run into its time-out.
        m_error = QStringLiteral("%1 stopped working (%2). Check the cable and the serial "
                                 "adapter, then start the session again.")
                      .arg(m_path, m_port.errorString());
        m_opened = false;
        // Closed and told from the event loop, never from inside the port's
        // own notification or a write() the link is making: the session
        // ends on this signal and must not do so under the caller's feet.
        // A port opened again meanwhile has nothing to tell.
        QMetaObject::invokeMethod(
            this,
            [this, error = m_error] {
                if (m_opened)
                    return;
                if (m_port.isOpen())
                    m_port.close();
                emit failed(error);
            },
            Qt::QueuedConnection);
    }
}

bool SerialDevice::transientReadError(const QString& reason, int fd) {
    if (reason != QString::fromLocal8Bit(std::strerror(EAGAIN)) &&
        reason != QString::fromLocal8Bit(std::strerror(EINTR)))
        return false;
    if (fd < 0)
        return false;
    pollfd line{fd, POLLIN, 0};
    if (::poll(&line, 1, 0) < 0)
        return errno == EINTR;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

QString SerialDevice::modeString(unsigned mode) {
    QString text;
    switch (mode & S_IFMT) {
    case S_IFCHR:
        text += QLatin1Char('c');
        break;
    case S_IFBLK:
        text += QLatin1Char('b');
        break;
    case S_IFDIR:
        text += QLatin1Char('d');
        break;
    case S_IFLNK:
        text += QLatin1Char('l');
        break;
    case S_IFIFO:
        text += QLatin1Char('p');
        break;
    case S_IFSOCK:
        text += QLatin1Char('s');
        break;
    default:
        text += QLatin1Char('-');
        break;
    }
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

QString SerialDevice::permissionAdvice(const Access& a) {
    const QString head = QStringLiteral("Permission denied: %1 is owned by %2:%3, mode %4.")
                             .arg(a.path, a.owner, a.group, modeString(a.mode));
    const bool groupMayUse = (a.mode & S_IRGRP) && (a.mode & S_IWGRP);
    if (!groupMayUse)
        return head + QStringLiteral(" Its group may not read and write it, so joining a group "
                                     "does not help: ask the administrator for a udev rule that "
                                     "gives the device to a group such as 'dialout' with mode "
                                     "0660.");
    if (a.sessionGroups.contains(a.group))
        return head + QStringLiteral(" You are in the group '%1' and still cannot open it: "
                                     "another rule (such as an access control list) refuses "
                                     "it; ask the administrator.")
                          .arg(a.group);
    if (a.accountGroups.contains(a.group))
        return head + QStringLiteral(" Your user was added to the group '%1' after this login; "
                                     "log out and in again.")
                          .arg(a.group);
    return head + QStringLiteral(" Add your user to the group '%1' (sudo usermod -aG %1 $USER) "
                                 "and log in again.")
                      .arg(a.group);
}

bool SerialDevice::queryAccess(const QString& path, Access* access) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    access->path = path;
    access->owner = userName(st.st_uid);
    access->group = groupName(st.st_gid);
    access->mode = st.st_mode;
    access->sessionGroups = sessionGroups();
    access->accountGroups = accountGroups();
    return true;
}
