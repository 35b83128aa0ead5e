#include "link/linktrace.h"

#include <QDateTime>
#include <cerrno>
#include <cstring>

bool LinkTrace::open(const QString& path, QString* error) {
    m_file.close();
    m_file.setFileName(path);
    // What goes over the line is customer data: a new trace is the user's alone.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    QString why;
    if (!write(QStringLiteral("trace opened"), &why)) {
        m_file.close();
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void LinkTrace::note(const QString& text) {
    if (!m_file.isOpen())
        return;
    QString why;
    if (write(text, &why))
        return;
    // Said once; the trace ends here rather than failing on every line.
    m_file.close();
    if (m_onFailure)
        m_onFailure(why);
}

bool LinkTrace::write(const QString& text, QString* error) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    const QByteArray bytes = (stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    errno = 0;
    if (m_file.write(bytes) == bytes.size() && m_file.flush())
        return true;
    // Qt often says only "Unknown error" here; the system's reason is more use.
    const int code = errno;
    *error = code ? QString::fromLocal8Bit(std::strerror(code)) : m_file.errorString();
    return false;
}

void LinkTrace::line(const QString& tag, const QByteArray& bytes) {
    note(tag + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper()));
}
