#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

/// A protocol trace for support: one line per write and per read with a
/// millisecond timestamp and the bytes in hex; time-outs and dropped bytes
/// are marked. Each line is flushed at once so a trace survives a crash.
class LinkTrace {
public:
    bool open(const QString& path, QString* error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    void close() { m_file.close(); }

    void sent(const QByteArray& bytes) { line(QStringLiteral("TX"), bytes); }
    void received(const QByteArray& bytes) { line(QStringLiteral("RX"), bytes); }
    void dropped(const QByteArray& bytes) { line(QStringLiteral("DROP"), bytes); }
    void note(const QString& text);

private:
    void line(const QString& tag, const QByteArray& bytes);
    QFile m_file;
};
