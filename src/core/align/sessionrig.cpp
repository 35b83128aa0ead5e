#include "core/align/sessionrig.h"

#include "link/commandqueue.h"
#include "link/frames.h"
#include "core/tuningsession.h"

#include <QList>
#include <QMetaObject>
#include <algorithm>

SessionTxPowerRig::SessionTxPowerRig(TuningSession* session, QObject* parent)
    : TxPowerRig(parent), m_session(session) {
    if (!session)
        return;
    // The dispatcher is still finishing the exchange when it says so: look
    // once it is done and has taken the next frame, if any.
    connect(&session->dispatcher(), &Dispatcher::frameSent, this, [this] {
        QMetaObject::invokeMethod(this, &SessionTxPowerRig::checkIdle, Qt::QueuedConnection);
    });
    connect(session, &TuningSession::sessionEnding, this,
            [this] { emit lost(QStringLiteral("The tuning session ended.")); });
    connect(session, &QObject::destroyed, this,
            [this] { emit lost(QStringLiteral("The tuning session was closed.")); });
}

SessionTxPowerRig::~SessionTxPowerRig() {
    if (m_keyed)
        release();
}

bool SessionTxPowerRig::ready() const {
    return m_session && m_session->blnQueueRun();
}

int SessionTxPowerRig::value(const txpower::Row& row) const {
    return m_session ? m_session->data().bytTuneWork[row.imageIndex()] : 0;
}

std::pair<int, int> SessionTxPowerRig::limits(const txpower::Row& row) const {
    if (!m_session)
        return {0, 0};
    const auto& limit = m_session->data().bytTXLimit;
    const int i = row.frequency;
    if (row.level == txpower::Level::High) {
        // Limit points the wrong way round (damaged) leave the row only its
        // Max, as the screen's scroll bar does.
        const int max = limit[i];
        return {std::min<int>(limit[i + 4], max), max};
    }
    return {0, limit[i + 4]};
}

qint64 SessionTxPowerRig::frequencyHz(const txpower::Row& row) const {
    return m_session ? m_session->data().curTestFreq[row.frequency] : 0;
}

void SessionTxPowerRig::selectRow(const txpower::Row& row) {
    m_row = row;
    queueLiveSet(row);
}

void SessionTxPowerRig::setValue(const txpower::Row& row, int value) {
    if (!m_session)
        return;
    m_session->data().bytTuneWork[row.imageIndex()] = uint8_t(std::clamp(value, 0, 255));
    queueLiveSet(row);
}

void SessionTxPowerRig::queueLiveSet(const txpower::Row& row) {
    if (!ready())
        return;
    // Both battery types preview on the same live number: a set of the other
    // one still waiting must not go out after this one.
    m_session->funcDropCommand(row.twinKey());
    m_session->funcQueueCommand(row.key(),
                                frames::softpot(frames::kOpTxPower, row.liveNumber(),
                                                m_session->data().bytTuneWork[row.imageIndex()]));
}

void SessionTxPowerRig::key() {
    if (!ready())
        return;
    // A receive request still waiting would keep its older place in the
    // queue and release the transmitter again after this.
    m_session->funcDropCommand(queuekey::kChannel);
    m_session->funcQueueCommand(queuekey::kTransmit,
                                frames::transmit(m_row.channel(), m_row.powerCode()));
    m_keyed = true;
}

void SessionTxPowerRig::release() {
    m_keyed = false;
    TuningSession* session = m_session;
    // Once the session ends it takes no frames: it tells a radio that may
    // be transmitting to receive itself, before its exit frame.
    if (!session || !session->blnQueueRun())
        return;
    session->funcDropCommand(queuekey::kTransmit);
    // The receive request goes out before anything else waiting: the waiting
    // frames come out, and go back behind it in their order.
    const CommandQueue& queue = session->queue();
    QList<std::pair<int, QString>> waiting;
    for (int slot = 0; slot < queue.count(); ++slot)
        if (queue.intCmdKey()[slot] != queuekey::kChannel)
            waiting.append({queue.intCmdKey()[slot], queue.strCmdQueue()[slot]});
    for (const auto& [key, frame] : std::as_const(waiting))
        session->funcDropCommand(key);
    session->funcQueueCommand(queuekey::kChannel, frames::channel(m_row.channel(), 1));
    for (const auto& [key, frame] : std::as_const(waiting))
        session->funcQueueCommand(key, frame);
}

bool SessionTxPowerRig::idle() const {
    return !m_session || (m_session->queue().isEmpty() && !m_session->dispatcher().sending());
}

void SessionTxPowerRig::checkIdle() {
    if (idle())
        emit commandsDone();
}
