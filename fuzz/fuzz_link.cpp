// The link's receive path: whatever bytes the line delivers, in whatever
// pieces, during the echo, acknowledgement and answer waits, every wait ends
// with a result of the promised shape and nothing is touched after it ends.
//
// Input: a header of up to four operations, then a script of arriving pieces
// (a length byte and that many bytes; length 0 ends the replies to one write,
// after which the line stays quiet and the first header byte says what ends
// the wait: releasing it, the device failing, the link destroyed, or abandoned).
#include "fuzzsupport.h"
#include "link/frames.h"
#include "link/linkdevice.h"
#include "link/radiolink.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <cstdlib>

namespace {

class ScriptDevice : public LinkDevice {
public:
    QList<QByteArray> pieces; // empty array: end of the replies to one write
    bool writeFails = false;
    std::function<void()> onQuiet;

    bool open() override {
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool clear() override {
        m_in.clear();
        return m_open;
    }
    bool write(const QByteArray&) override {
        if (!m_open || writeFails)
            return false;
        kick();
        return true;
    }
    qint64 bytesAvailable() const override { return m_in.size(); }
    QByteArray read(qint64 maxBytes) override {
        const QByteArray out = m_in.left(maxBytes);
        m_in.remove(0, out.size());
        return out;
    }
    QString name() const override { return QStringLiteral("script"); }
    QString errorString() const override { return QStringLiteral("script error"); }

    /// Starts delivering the replies to one write, a piece per event-loop pass.
    void kick() {
        ++m_batch;
        QTimer::singleShot(0, this, [this] { deliver(); });
    }

private:
    void deliver() {
        if (m_next >= pieces.size() || pieces.at(m_next).isEmpty()) {
            ++m_next;
            quiet();
            return;
        }
        if (m_open) {
            m_in.append(pieces.at(m_next));
            emit readyRead();
        }
        ++m_next;
        QTimer::singleShot(0, this, [this] { deliver(); });
    }
    /// The replies to this write are out: unless the tool writes again, the
    /// line stays quiet, and onQuiet ends whatever still waits.
    void quiet() {
        QTimer::singleShot(0, this, [this, batch = m_batch] {
            if (batch == m_batch && onQuiet)
                onQuiet();
        });
    }

    bool m_open = false;
    QByteArray m_in;
    qsizetype m_next = 0;
    int m_batch = 0;
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

QCoro::Task<> run(QPointer<RadioLink> link, ScriptDevice* device, QList<uint8_t> ops) {
    for (uint8_t op : ops) {
        if (!link)
            co_return;
        const int param = op >> 3;
        switch (op & 7) {
        case 0:
            co_await link->funcSendCommand(frames::enterTuning());
            break;
        case 1: {
            const int count = param % 8 + 1;
            const auto answer = co_await link->funcReadData(frames::readEeprom(0x28, count),
                                                            frames::readAnswerLength(count));
            if (answer)
                check(answer->size() == frames::readAnswerLength(count));
            break;
        }
        case 2: {
            if (!co_await link->funcSendRecv(frames::radioType()) || !link)
                break;
            const int count = param % 6 + 1;
            const auto text = co_await link->funcRecvData(count);
            if (text)
                check(text->size() == 2 * count);
            break;
        }
        case 3: {
            // A receive-only wait: nothing is written that would start the replies.
            device->kick();
            const auto text = co_await link->funcRecvData(param % 4 + 1);
            if (text)
                check(text->size() == 2 * (param % 4 + 1));
            break;
        }
        case 4: {
            // Two exchanges queued from outside a coroutine, as the dispatcher does.
            // Their callbacks may be dropped (the link abandoned): they own nothing.
            link->submitCommand(frames::softpot(frames::kOpSquelch, param % 4, param),
                                [](bool, const QByteArray&) {});
            link->submitRead(frames::readEeprom(0, 4), frames::readAnswerLength(4),
                             [](bool ok, const QByteArray& answer) {
                                 if (ok)
                                     check(answer.size() == frames::readAnswerLength(4));
                             });
            co_await link->funcSendCommand(frames::monitor(param & 1));
            break;
        }
        case 5:
            co_await link->funcDrain();
            break;
        case 6:
            device->writeFails = !device->writeFails;
            break;
        default:
            co_await link->funcSendCommand(frames::exitTuning());
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::app();
    if (size > 4096)
        return 0; // each input stays small: the waits are what is fuzzed
    fuzzsupport::Reader in(data, size);
    const uint8_t head = in.byte();
    QList<uint8_t> ops;
    for (int i = 0; i < (head & 3) + 1; ++i)
        ops << in.byte();

    auto* link = new RadioLink;
    LinkTiming timing;
    // A zero window runs out on the next pass, racing the pieces; a long one
    // is ended by the quiet line, so a wait that is never resumed shows as a
    // time-out of the fuzzer.
    timing.waitWindowMs = (head & 4) ? 0 : 60000;
    timing.retryPauseMs = 0;
    timing.dispatcherStartMs = 0;
    link->setTiming(timing);
    auto* device = new ScriptDevice;
    while (!in.atEnd()) {
        const uint8_t length = in.byte();
        device->pieces << in.take(length);
    }
    QPointer<RadioLink> guard(link);
    switch ((head >> 3) & 3) {
    case 0:
        device->onQuiet = [guard] {
            if (guard)
                guard->releaseWaits();
        };
        break;
    case 1:
        device->onQuiet = [device] { emit device->failed(QStringLiteral("device removed")); };
        break;
    case 2:
        device->onQuiet = [guard] {
            if (guard)
                guard->deleteLater();
        };
        break;
    default:
        // The owner gives up: every wait resumes at once with false.
        device->onQuiet = [guard] {
            if (guard)
                guard->abandonWaits();
        };
        break;
    }
    link->setDevice(device);
    if (head & 0x20)
        link->funcPortOpen();
    else
        device->open();
    QCoro::waitFor(run(guard, device, ops));
    delete guard.data();
    // Let the deferred deletions and deliveries run.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
