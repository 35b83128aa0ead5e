#pragma once

// The whole-EEPROM transfers timed in the tool process, for wirebench: an
// EEPROM read of the radio into a file, the write of that file back (the
// block writes alone), and the whole "EEPROM &Write" command with its
// identity read, backup read, block writes and refresh. Each against the
// wire time of its own exchanges.

#include "link/frames.h"
#include "core/eepromfile.h"
#include "core/eepromtransfer.h"
#include "core/filecommands.h"
#include "core/tuningsession.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>

namespace eeprombench {

/// Wire bytes (frames and answers) of a whole read: 4806 for 64 blocks.
inline int readWireBytes(bool small) {
    int bytes = 0;
    for (const eepromfile::Segment& s : eepromfile::readSegments(small))
        bytes += 6 + frames::readAnswerLength(s.count);
    return bytes;
}

/// Wire bytes of the block writes of a whole write: 4469 for 64 blocks.
inline int writeWireBytes(bool small) {
    int bytes = 0;
    for (const eepromfile::Segment& s : eepromfile::writeSegments(small))
        bytes += 4 + s.count + 1 + 1;
    return bytes;
}

/// Wire bytes of the whole write command: identity read, backup read, block
/// writes, refresh of the default image.
inline int writeCommandWireBytes(bool small) {
    return 6 + frames::readAnswerLength(eepromfile::kIdentityLength) + readWireBytes(small) +
           writeWireBytes(small) + 6 + frames::readAnswerLength(eepromfile::kRefreshLength);
}

/// Answers the file dialogs with the paths given; records every message.
class Prompts : public ::Prompts {
public:
    Answer message(const Message& m) override {
        messages << m.text;
        return Answer::Ok;
    }
    std::optional<QString> file(const FileRequest&) override {
        if (files.empty())
            return std::nullopt;
        QString f = files.front();
        files.pop_front();
        return f;
    }
    std::optional<QString> password(const QString&, const QString&) override {
        return std::nullopt;
    }
    void beep() override {}
    std::deque<QString> files;
    QStringList messages;
};

/// Milliseconds until `task` has finished, the event loop running meanwhile.
template <typename T>
inline double timeTask(QCoro::Task<T> task, int timeoutMs, QElapsedTimer& clock) {
    if (!task.isReady()) {
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        task.then([&loop] { loop.quit(); });
        loop.exec();
    }
    return task.isReady() ? clock.nsecsElapsed() / 1e6 : -1;
}

/// Runs the three transfers on an open session. Keys: eepromReadMs,
/// eepromWriteMs, eepromWriteBackupMs (milliseconds, -1 when failed),
/// eepromSmall, eepromMessages.
inline QJsonObject measure(TuningSession& session) {
    QJsonObject out;
    QTemporaryDir dir;
    // Backups go to a folder of their own, never the user's.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    const bool small = session.data().blnEepromSmall;
    const QString file = dir.filePath(QStringLiteral("radio.eep"));
    Prompts prompts;
    QStringList messages;
    {
        FileCommands files(session, &prompts);
        files.setPasswordCheck([] { return true; });

        prompts.files = {file};
        QElapsedTimer clock;
        clock.start();
        out[QStringLiteral("eepromReadMs")] = timeTask(files.subEEPROMRead(), 60000, clock);

        // The block writes alone, from the image just read.
        QFile in(file);
        const QByteArray image =
            in.open(QIODevice::ReadOnly) ? eepromfile::decode(in.readAll(), small) : QByteArray();
        EepromTransfer transfer(session.transferLink());
        double writeMs = -1;
        if (!image.isEmpty()) {
            clock.restart();
            QCoro::Task<EepromTransfer::Outcome> write = transfer.writeAll(image, small);
            QEventLoop loop;
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            write.then([&](EepromTransfer::Outcome outcome) {
                if (outcome == EepromTransfer::Outcome::Done)
                    writeMs = clock.nsecsElapsed() / 1e6;
                loop.quit();
            });
            loop.exec();
        }
        out[QStringLiteral("eepromWriteMs")] = writeMs;

        prompts.files = {file};
        clock.restart();
        out[QStringLiteral("eepromWriteBackupMs")] = timeTask(files.subEEPROMWrite(), 60000, clock);
        messages = prompts.messages;
    }
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
    out[QStringLiteral("eepromSmall")] = small;
    out[QStringLiteral("eepromMessages")] = QJsonArray::fromStringList(messages);
    return out;
}

} // namespace eeprombench
