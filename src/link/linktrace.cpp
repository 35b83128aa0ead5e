#include "link/linktrace.h"

#include <QDateTime>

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
    note(QStringLiteral("trace opened"));
    return true;
}

void LinkTrace::note(const QString& text) {
    if (!m_file.isOpen())
        return;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    m_file.write((stamp + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8());
    m_file.flush();
}

void LinkTrace::line(const QString& tag, const QByteArray& bytes) {
    note(tag + QLatin1Char(' ') + QString::fromLatin1(bytes.toHex(' ').toUpper()));
}
