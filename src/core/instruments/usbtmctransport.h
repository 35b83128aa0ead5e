#pragma once

#include "core/instruments/metertransport.h"

#include <memory>

/// SCPI over USBTMC: Linux's usbtmc driver gives the instrument as a
/// character device (/dev/usbtmc0). Each write() is one command; an answer
/// is fetched by a read() after a query, which the driver turns into a
/// request to the instrument and waits for, up to its own time-out.
///
/// That read blocks, so reads and writes run on a worker thread of their
/// own and their results come back through the event loop: nothing here ever
/// blocks the caller's thread. A terminal or FIFO in the device's place (a
/// test's stand-in) is read as a stream of lines instead.
class UsbtmcMeterTransport : public MeterTransport {
    Q_OBJECT
public:
    explicit UsbtmcMeterTransport(const QString& path, QObject* parent = nullptr);
    ~UsbtmcMeterTransport() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    bool send(const QByteArray& message) override;
    void expectAnswer(int timeoutMs) override;
    QByteArray readAll() override;

private:
    struct Shared;
    friend struct Shared;
    /// Why opening `path` failed, with advice for a permission problem.
    static QString openFailure(const QString& path, int error);

    QString m_path;
    std::shared_ptr<Shared> m_shared; // with the worker; null while closed
    QByteArray m_in;
    quint64 m_generation = 0; // which opening a worker's result belongs to
};
