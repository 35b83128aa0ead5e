#include "simdevice.h"

#include "simradio.h"

namespace {
const QString kRemoved = QStringLiteral("device removed");
}

SimDevice::SimDevice(SimRadio* radio, QObject* parent) : LinkDevice(parent), m_radio(radio) {
    // Queued, so output can never arrive inside the call that caused it.
    if (radio)
        connect(radio, &SimRadio::output, this, &SimDevice::onOutput, Qt::QueuedConnection);
}

bool SimDevice::open() {
    if (m_vanished || !m_radio) {
        m_error = kRemoved;
        return false;
    }
    if (!m_failOpen.isEmpty()) {
        m_error = m_failOpen;
        return false;
    }
    m_error.clear();
    m_input.clear();
    m_open = true;
    return true;
}

void SimDevice::close() {
    m_open = false;
    m_input.clear();
}

bool SimDevice::clear() {
    if (!m_open)
        return false;
    m_input.clear();
    return true;
}

bool SimDevice::write(const QByteArray& bytes) {
    if (!m_open || !m_radio) {
        m_error = m_vanished || !m_radio ? kRemoved : QStringLiteral("device not open");
        return false;
    }
    if (m_writeError) {
        m_error = QStringLiteral("write error");
        return false;
    }
    if (m_vanishInWrite) {
        vanish();
        // A real port still looks at the bytes it was given after that.
        return bytes.isEmpty();
    }
    m_radio->receive(bytes);
    return true;
}

QByteArray SimDevice::read(qint64 maxBytes) {
    if (!m_open || maxBytes <= 0)
        return {};
    const QByteArray out = m_input.left(maxBytes);
    m_input.remove(0, out.size());
    return out;
}

void SimDevice::vanish() {
    if (m_vanished)
        return;
    m_vanished = true;
    m_open = false;
    m_input.clear();
    m_error = kRemoved;
    emit failed(kRemoved);
}

void SimDevice::onOutput(const QByteArray& bytes) {
    if (!m_open)
        return; // a closed port hears nothing
    m_input.append(bytes);
    emit readyRead();
}
