#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

/// A protocol trace for support: one line per write and per read with a
/// millisecond timestamp and the bytes in hex; time-outs and dropped bytes
/// are marked. Each line is flushed at once so a trace survives a crash.
class LinkTrace {
public:
    /// Opens the trace and writes its first line: false, with the reason,
    /// when that line cannot be written (a full disk, /dev/full).
    bool open(const QString& path, QString* error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    QString fileName() const { return m_file.fileName(); }
    void close() { m_file.close(); }
    /// Called once, with the reason, when a later line cannot be written;
    /// the trace stops there (the radio work goes on).
    void setFailureHandler(std::function<void(const QString& why)> handler) {
        m_onFailure = std::move(handler);
    }

    void sent(const QByteArray& bytes) { line(QStringLiteral("TX"), bytes); }
    void received(const QByteArray& bytes) { line(QStringLiteral("RX"), bytes); }
    void dropped(const QByteArray& bytes) { line(QStringLiteral("DROP"), bytes); }
    void note(const QString& text);

private:
    void line(const QString& tag, const QByteArray& bytes);
    /// Writes one line; false with `error` set when it did not reach the file.
    bool write(const QString& text, QString* error);
    QFile m_file;
    std::function<void(const QString& why)> m_onFailure;
};
