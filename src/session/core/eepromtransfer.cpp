#include "session/core/eepromtransfer.h"

#include "link/frames.h"
#include "link/radiolink.h"
#include "session/core/tunedata.h"

#include <coroutine>
#include <memory>

/// One exchange in flight: resumed once, by the link's result or by abort(),
/// whichever comes first.
struct EepromTransfer::Waiting {
    std::coroutine_handle<> handle;
    bool resumed = false;
    std::optional<QByteArray> answer;

    void resume(std::optional<QByteArray> result) {
        if (resumed)
            return;
        resumed = true;
        answer = std::move(result);
        handle.resume();
    }
};

namespace {

/// Waits for one exchange of the link's callback form.
struct Exchange {
    RadioLink* link;
    QString frame;
    int count; // answer bytes; 0 for a command that expects the acknowledgement
    std::shared_ptr<EepromTransfer::Waiting> waiting;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiting->handle = handle;
        auto done = [w = waiting](bool ok, const QByteArray& bytes) {
            w->resume(ok ? std::optional(bytes) : std::nullopt);
        };
        if (count > 0)
            link->submitRead(frame, count, done);
        else
            link->submitCommand(frame, done);
    }
    /// The answer (empty for a command) when the exchange succeeded.
    std::optional<QByteArray> await_resume() const { return waiting->answer; }
};

} // namespace

EepromTransfer::EepromTransfer(RadioLink& link, QObject* parent) : QObject(parent), m_link(link) {}

QCoro::Task<bool> EepromTransfer::sendCommand(const QString& frame) {
    // Named awaiters and arguments: this compiler mishandles temporaries
    // with destructors inside a co_await expression.
    Exchange exchange{&m_link, frame, 0, std::make_shared<Waiting>()};
    m_waiting = exchange.waiting;
    const std::optional<QByteArray> answer = co_await exchange;
    co_return answer.has_value();
}

QCoro::Task<std::optional<QByteArray>> EepromTransfer::readData(const QString& frame, int count) {
    Exchange exchange{&m_link, frame, count, std::make_shared<Waiting>()};
    m_waiting = exchange.waiting;
    std::optional<QByteArray> answer = co_await exchange;
    co_return answer;
}

QCoro::Task<std::optional<QByteArray>> EepromTransfer::readBytes(int address, int count) {
    const QString frame = frames::readEeprom(address, count);
    const std::optional<QByteArray> answer =
        co_await readData(frame, frames::readAnswerLength(count));
    // A damaged answer must not end up in a file or in the radio.
    if (!answer || answer->size() != frames::readAnswerLength(count) ||
        !frames::answerChecksumOk(*answer))
        co_return std::nullopt;
    co_return answer->mid(frames::kAnswerHeader, count);
}

QCoro::Task<EepromTransfer::Read> EepromTransfer::readAll(bool small, bool refuseBlankSerial) {
    QPointer<EepromTransfer> self(this);
    const int total = eepromfile::blockCount(small);
    const QList<eepromfile::Segment> pieces = eepromfile::readSegments(small);
    Read result;
    result.eeprom = QByteArray(eepromfile::eepromSize(small), '\0');
    emit progress(0, total);
    for (int s = 0; s < pieces.size(); ++s) {
        const eepromfile::Segment piece = pieces[s];
        const std::optional<QByteArray> data = co_await readBytes(piece.address, piece.count);
        if (!self || m_aborted)
            co_return Read{Outcome::Aborted, {}};
        if (!data)
            co_return Read{Outcome::Failed, {}};
        result.eeprom.replace(piece.address, piece.count, *data);
        if (s == 0 && refuseBlankSerial &&
            TuneData::serialBlank(reinterpret_cast<const uint8_t*>(data->constData()) +
                                  eepromfile::kSerialFirst))
            co_return Read{Outcome::SerialBlank, {}};
        if (s >= 1)
            emit progress(s, total);
    }
    result.outcome = Outcome::Done;
    co_return result;
}

QCoro::Task<EepromTransfer::Outcome> EepromTransfer::writeAll(QByteArray eeprom, bool small) {
    QPointer<EepromTransfer> self(this);
    const int total = eepromfile::blockCount(small);
    if (eeprom.size() < eepromfile::eepromSize(small))
        co_return Outcome::Failed;
    const QList<eepromfile::Segment> pieces = eepromfile::writeSegments(small);
    emit progress(0, total);
    for (int s = 0; s < pieces.size(); ++s) {
        const eepromfile::Segment piece = pieces[s];
        const QString frame =
            frames::writeEeprom(piece.address, eeprom.mid(piece.address, piece.count));
        const bool ok = co_await sendCommand(frame);
        if (!self || m_aborted)
            co_return Outcome::Aborted;
        if (!ok)
            co_return Outcome::Failed;
        if (s >= 1)
            emit progress(s, total);
    }
    co_return Outcome::Done;
}

void EepromTransfer::abort() {
    m_aborted = true;
    m_link.releaseWaits();
    // Resumed now, not when the link gets round to it: the link may be gone
    // by then, and the transfer must end while its owner is still there.
    if (const std::shared_ptr<Waiting> waiting = m_waiting)
        waiting->resume(std::nullopt);
}
