#include "simprocess.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

QString SimProcess::start(const QStringList& extraArgs) {
    stop();
    m_path.clear();
    m_meterAddress.clear();
    m_error.clear();
    m_process.setProgram(m_program);
    m_process.setArguments(extraArgs);
    m_process.setReadChannel(QProcess::StandardOutput);
    // The device path, and with a meter its address on the second line.
    const int lines = extraArgs.contains(QStringLiteral("--meter-port")) ? 2 : 1;
    auto linesReady = [this, lines] {
        const QByteArray peeked = m_process.peek(4096);
        return peeked.count('\n') >= lines;
    };

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
        if (linesReady())
            loop.quit();
    });
    QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    m_process.start();
    limit.start(5000);
    if (!linesReady() && m_process.state() != QProcess::NotRunning)
        loop.exec();
    QObject::disconnect(&m_process, nullptr, &loop, nullptr);

    if (m_process.canReadLine())
        m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    if (lines == 2 && m_process.canReadLine()) {
        const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("meter ")))
            m_meterAddress = line.mid(6);
    }
    if (m_path.isEmpty() || (lines == 2 && m_meterAddress.isEmpty())) {
        m_error = QStringLiteral("zolta2-sim gave no device path or meter address (%1): %2")
                      .arg(m_process.errorString(),
                           QString::fromLocal8Bit(m_process.readAllStandardError()));
        m_path.clear();
        stop();
    }
    return m_path;
}

void SimProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

QJsonObject SimProcess::readState(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = parseError.errorString();
        return {};
    }
    return doc.object();
}
