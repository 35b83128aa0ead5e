#include "link/commandqueue.h"

int CommandQueue::funcQueueCommand(int key, const QString& frame) {
    if (key == 0)
        return count(); // the probe: nothing is stored under key 0
    for (int i = 0; i < kSlots; ++i) {
        if (m_keys[i] == 0 || m_keys[i] == key) {
            m_keys[i] = qint16(key);
            m_frames[i] = frame;
            emit queued();
            return i;
        }
    }
    return -1; // 31 distinct keys waiting: refuse rather than drop one
}

int CommandQueue::count() const {
    int n = 0;
    while (n < kSlots && m_keys[n] != 0)
        ++n;
    return n;
}

QString CommandQueue::takeFirst() {
    if (m_keys[0] == 0)
        return {};
    const QString frame = m_frames[0];
    for (int i = 0; i + 1 < kSlots; ++i) {
        m_frames[i] = m_frames[i + 1];
        m_keys[i] = m_keys[i + 1];
    }
    m_frames[kSlots - 1].clear();
    m_keys[kSlots - 1] = 0;
    return frame;
}

bool CommandQueue::remove(int key) {
    if (key == 0)
        return false;
    for (int i = 0; i < kSlots && m_keys[i] != 0; ++i) {
        if (m_keys[i] != key)
            continue;
        for (int j = i; j + 1 < kSlots; ++j) {
            m_frames[j] = m_frames[j + 1];
            m_keys[j] = m_keys[j + 1];
        }
        m_frames[kSlots - 1].clear();
        m_keys[kSlots - 1] = 0;
        return true;
    }
    return false;
}

void CommandQueue::clear() {
    m_frames.fill(QString());
    m_keys.fill(0);
}
