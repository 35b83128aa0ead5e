#pragma once

#include <QObject>
#include <QString>
#include <array>

/// The keyed, coalescing command queue of a tuning session: 31 slots, key 0
/// marks an empty slot, occupied slots are always 0..n-1 with the oldest in
/// slot 0. A frame queued under a key that is already waiting replaces that
/// frame in place, so a dragged scroll bar sends only its newest value.
class CommandQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kSlots = 31;

    using QObject::QObject;

    /// Stores the frame in the first slot that is empty or holds `key` and
    /// returns that slot. Key 0 with an empty frame asks for the number of
    /// waiting frames and changes nothing. A 32nd distinct key is refused
    /// with -1 and the queue is left as it was.
    int funcQueueCommand(int key, const QString& frame);

    int count() const;
    bool isEmpty() const { return count() == 0; }
    /// Takes the frame of slot 0 and moves the others down.
    QString takeFirst();
    /// Drops the frame waiting under `key`, if any, and closes the gap; the
    /// others keep their order. True when a frame was dropped.
    bool remove(int key);
    /// Empties all slots without sending anything.
    void clear();

    const std::array<QString, kSlots>& strCmdQueue() const { return m_frames; }
    const std::array<qint16, kSlots>& intCmdKey() const { return m_keys; }

signals:
    /// A frame was added or replaced.
    void queued();

private:
    std::array<QString, kSlots> m_frames{};
    std::array<qint16, kSlots> m_keys{};
};

/// Queue keys shared by the screens.
namespace queuekey {
constexpr int kTransmit = 17;
constexpr int kChannel = 18;
constexpr int kMonitor = 19;
constexpr int kBlockWrite = 21;
constexpr int kChecksumWrite = 22;
} // namespace queuekey
