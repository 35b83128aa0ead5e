#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class SimRadio;

/// Serves a SimRadio on a pseudo-terminal: bytes the client writes to the
/// slave side reach the radio, the radio's output goes back to the client.
class PtyServer : public QObject {
    Q_OBJECT
public:
    /// `radio` is not owned.
    explicit PtyServer(SimRadio* radio, QObject* parent = nullptr);
    ~PtyServer() override;

    /// Creates the pseudo-terminal (raw mode). False with a reason on failure.
    bool open(QString* error = nullptr);
    void close();
    /// Path of the slave side, the one a client opens ("/dev/pts/5").
    QString slavePath() const { return m_slavePath; }

signals:
    /// Reading or writing the master failed; the server has closed.
    void failed(const QString& reason);

private:
    void onReadable();
    void onWritable();
    void send(const QByteArray& bytes);
    void flushPending();

    SimRadio* m_radio;
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_pending;
};
