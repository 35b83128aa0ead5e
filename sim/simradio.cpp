#include "simradio.h"

#include "link/frames.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <algorithm>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using frames::kOpChannel;
using frames::kOpEnterTuning;
using frames::kOpExitTuning;
using frames::kOpMonitorOff;
using frames::kOpMonitorOn;
using frames::kOpRadioType;
using frames::kOpRead;
using frames::kOpSetting;
using frames::kOpTransmit;
using frames::kOpWrite;

constexpr int kUnknown = -2;
constexpr int kVariable = -1;

/// Payload length the radio accepts for an opcode; kVariable for the EEPROM
/// write, kUnknown for an opcode it does not know.
int payloadLength(uint8_t op) {
    switch (op) {
    case kOpEnterTuning:
    case kOpExitTuning:
    case kOpRadioType:
    case kOpMonitorOn:
    case kOpMonitorOff:
        return 0;
    case kOpSetting:
    case kOpChannel:
    case frames::kOpFrontEnd:
    case frames::kOpTxPower:
    case frames::kOpSquelch:
    case frames::kOpRssi:
        return 2;
    case kOpRead:
        return 3;
    case kOpTransmit:
        return 4;
    case kOpWrite:
        return kVariable;
    default:
        return kUnknown;
    }
}

/// How many softpots each live-set opcode addresses (the size of its EEPROM block).
int softpotCount(int op) {
    switch (op) {
    case frames::kOpFrontEnd:
        return 4;
    case frames::kOpTxPower:
        return 16;
    case frames::kOpSquelch:
        return 30;
    case frames::kOpRssi:
        return 6;
    default:
        return 0;
    }
}

uint8_t checksumOf(const QByteArray& bytes) {
    unsigned sum = 0;
    for (char b : bytes)
        sum += uint8_t(b);
    return uint8_t((256 - sum % 256) % 256);
}

void putFrequency(QByteArray& image, int address, qint64 hz) {
    const qint64 units = hz / 50;
    image[address] = char(units & 0xFF);
    image[address + 1] = char((units >> 8) & 0xFF);
    image[address + 2] = char((units >> 16) & 0xFF);
}

/// Content of the bytes outside the tuning area: mostly varied data with
/// some erased (FF) stretches, like a programmed codeplug, so a transfer that
/// shifts or drops bytes shows.
uint8_t fillerByte(int address) {
    const int block = address / 64;
    if (block % 7 == 5 && address % 64 >= 32)
        return 0xFF;
    return uint8_t((address * 7 + block * 13 + 0x21) & 0xFF);
}

void put(QByteArray& image, int address, std::initializer_list<int> values) {
    for (int v : values)
        image[address++] = char(v);
}

const QByteArray kAck(1, char(frames::kAck));
const QByteArray kNak(1, char(frames::kNak));

} // namespace

SimRadio::SimRadio(QObject* parent) : QObject(parent), m_eeprom(defaultImage(false)) {
    m_clock.start();
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setInterval(kGapMs);
    connect(&m_gapTimer, &QTimer::timeout, this, &SimRadio::onGap);
    connect(this, &SimRadio::stateChanged, this, &SimRadio::updateTransmitter);
    m_outTimer.setSingleShot(true);
    m_outTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_outTimer, &QTimer::timeout, this, &SimRadio::flushDue);
    m_outFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_outFd >= 0) {
        m_outNotifier = new QSocketNotifier(m_outFd, QSocketNotifier::Read, this);
        connect(m_outNotifier, &QSocketNotifier::activated, this, [this] {
            quint64 expirations = 0;
            if (::read(m_outFd, &expirations, sizeof expirations) < 0) {
                // Nothing to read (a stale wake-up); the schedule decides anyway.
            }
            flushDue();
        });
    }
}

SimRadio::~SimRadio() {
    delete m_outNotifier;
    if (m_outFd >= 0)
        ::close(m_outFd);
}

QByteArray SimRadio::defaultImage(bool small) {
    const int size = small ? kSmallSize : kLargeSize;
    QByteArray image(size, '\0');
    for (int a = 0; a < size; ++a)
        image[a] = char(fillerByte(a));

    put(image, 0x00, {0x5A, 0x01});
    image.replace(0x02, 10, QByteArray("7AB1234567"));
    image.replace(0x0C, 12, QByteArray("KV5300U4A01B"));
    image[0x18] = 0x00;
    image[0x19] = char(0x59);       // procedure version with the "accepted" bit 6 set
    put(image, 0x1A, {0x02, 0x07}); // codeplug version 2.07
    for (int a = 0x1C; a < 0x28; ++a)
        image[a] = 0x00;

    put(image, 0x28, {150, 210, 240, 255}); // front end filter
    // TX power: two battery types high power, then low power, per test frequency.
    put(image, 0x2C, {176, 181, 186, 190, 170, 174, 178, 182, 96, 99, 102, 106, 90, 93, 96, 99});
    putFrequency(image, 0x5A, 400'000'000);
    putFrequency(image, 0x5D, 410'000'000);
    putFrequency(image, 0x60, 430'000'000);
    putFrequency(image, 0x63, 450'000'000);
    put(image, 0x66, {52, 68, 84, 100, 116, 132}); // RSSI
    for (int i = 0; i < 30; ++i)                   // squelch, wide then narrow
        image[0x6C + i] = char(40 + 3 * i);
    put(image, 0x8A, {0x9C, 0x8C}); // temperature threshold
    image[0x8C] = 0x00;
    put(image, 0x8D, {200, 120, 180, 100}); // TX power limit points
    image[0x91] = 0x00;
    storeTuningChecksum(image);
    return image;
}

quint16 SimRadio::tuningChecksum(const QByteArray& image) {
    unsigned sum = 0;
    for (int i = 0x28; i <= 0x90 && i + 1 < image.size(); i += 2)
        sum = (sum + uint8_t(image[i]) + 256u * uint8_t(image[i + 1])) % 65536u;
    return quint16(sum);
}

void SimRadio::storeTuningChecksum(QByteArray& image) {
    if (image.size() < kTuningAreaSize)
        return;
    const quint16 sum = tuningChecksum(image);
    image[0x92] = char(sum & 0xFF);
    image[0x93] = char(sum >> 8);
}

void SimRadio::setEepromSmall(bool small) {
    const int size = small ? kSmallSize : kLargeSize;
    const int old = int(m_eeprom.size());
    if (old == size)
        return;
    m_eeprom.resize(size);
    for (int a = old; a < size; ++a)
        m_eeprom[a] = char(fillerByte(a));
    emit stateChanged();
}

void SimRadio::setEeprom(const QByteArray& image) {
    if (image.size() == kSmallSize || image.size() == kLargeSize) {
        m_eeprom = image;
    } else {
        const qsizetype n = std::min(image.size(), m_eeprom.size());
        m_eeprom.replace(0, n, image.left(n));
    }
    emit stateChanged();
}

uint8_t SimRadio::eepromByte(int address) const {
    if (address < 0 || address >= m_eeprom.size())
        return 0;
    return uint8_t(m_eeprom[address]);
}

void SimRadio::setEepromByte(int address, uint8_t value) {
    if (address < 0 || address >= m_eeprom.size())
        return;
    m_eeprom[address] = char(value);
}

void SimRadio::setBlankSerial() {
    for (int a = 0x02; a <= 0x0B; ++a)
        m_eeprom[a] = 0x20;
    emit stateChanged();
}

bool SimRadio::loadImage(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("Cannot open EEPROM image %1: %2").arg(path, file.errorString());
        return false;
    }
    // Read one byte more than the largest image, so an oversized file shows.
    const QByteArray data = file.read(kLargeSize + 1);
    if (data.size() != kSmallSize && data.size() != kLargeSize) {
        if (error)
            *error = QStringLiteral("EEPROM image %1 has %2 bytes; expected %3 or %4")
                         .arg(path)
                         .arg(data.size() > kLargeSize ? QStringLiteral("more than 4096")
                                                       : QString::number(data.size()))
                         .arg(kSmallSize)
                         .arg(kLargeSize);
        return false;
    }
    m_eeprom = data;
    emit stateChanged();
    return true;
}

bool SimRadio::saveImage(const QString& path, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_eeprom) != m_eeprom.size() ||
        !file.commit()) {
        if (error)
            *error =
                QStringLiteral("Cannot write EEPROM image %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int SimRadio::liveSoftpot(int opcode, int number) const {
    return m_live.value((opcode << 8) | number, -1);
}

QJsonObject SimRadio::stateJson() const {
    QJsonObject live;
    for (auto it = m_live.constBegin(); it != m_live.constEnd(); ++it) {
        const QString key =
            frames::hexByte(it.key() >> 8) + QLatin1Char(':') + frames::hexByte(it.key() & 0xFF);
        live.insert(key, it.value());
    }
    QJsonObject state;
    state.insert(QStringLiteral("tuningMode"), m_tuning);
    state.insert(QStringLiteral("channel"), m_channel);
    state.insert(QStringLiteral("band"), m_band);
    state.insert(QStringLiteral("transmitting"), m_transmitting);
    state.insert(QStringLiteral("txPower"), m_txPower);
    state.insert(QStringLiteral("monitor"), m_monitor);
    state.insert(QStringLiteral("softpots"), live);
    state.insert(QStringLiteral("frames"), m_frameCount);
    state.insert(QStringLiteral("eepromSmall"), eepromSmall());
    state.insert(QStringLiteral("tuningArea"), frames::funcImageHex(m_eeprom, 0, kTuningAreaSize));
    return state;
}

// ---- transmitter ------------------------------------------------------------

void SimRadio::setUnitSeed(quint32 seed) {
    m_transmitter.setUnitSeed(seed);
    m_keyed = false; // recomputed from scratch
    updateTransmitter();
}

qint64 SimRadio::channelFrequencyHz() const {
    if (m_channel < 1 || m_channel > 4)
        return 0;
    // Channel codes 4..1 are test frequencies 0..3, stored in 50 Hz steps.
    const int address = 0x5A + 3 * (4 - m_channel);
    const qint64 units = eepromByte(address) | (eepromByte(address + 1) << 8) |
                         (qint64(eepromByte(address + 2)) << 16);
    return units * 50;
}

int SimRadio::txSoftpotInUse() const {
    if (m_channel < 1 || m_channel > 4)
        return 0;
    const int index = 4 - m_channel;
    const int number = (m_txPower == 0 ? 4 : 12) + index;
    const int live = liveSoftpot(frames::kOpTxPower, number);
    if (live >= 0)
        return live;
    return eepromByte((m_txPower == 0 ? 0x30 : 0x38) + index);
}

void SimRadio::updateTransmitter() {
    const bool keyed = m_transmitting && m_tuning && m_channel >= 1 && m_channel <= 4;
    const double target =
        keyed ? m_transmitter.steadyWatts(4 - m_channel, channelFrequencyHz(), txSoftpotInUse())
              : 0.0;
    if (keyed == m_keyed && target == m_transmitter.targetWatts())
        return;
    m_keyed = keyed;
    m_transmitter.retarget(target, m_clock.nsecsElapsed());
}

double SimRadio::rfOutputWatts() const {
    return m_transmitter.outputWatts(m_clock.nsecsElapsed());
}

// ---- input ------------------------------------------------------------------

// Only complete, valid frames are echoed. A real echoing interface would loop
// back garbage as well, but the tool empties its input before every frame
// and never sends garbage itself; echoing frames only keeps every exchange's
// reply exact and makes a stray byte from a faulty tool visible as a missing
// echo instead of a shifted one.
void SimRadio::receive(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    const qint64 now = m_clock.nsecsElapsed();
    m_in.append(bytes);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        m_inTimes.append(now);
    parse();
    if (m_in.isEmpty())
        m_gapTimer.stop();
    else
        m_gapTimer.start();
}

void SimRadio::dropInput(int count) {
    m_in.remove(0, count);
    m_inTimes.remove(0, count);
}

void SimRadio::parse() {
    while (!m_in.isEmpty()) {
        const uint8_t op = uint8_t(m_in[0]);
        const int expected = payloadLength(op);
        if (expected == kUnknown) {
            dropInput(1);
            continue;
        }
        if (m_in.size() < 2)
            return;
        const int length = uint8_t(m_in[1]);
        // A length that does not fit the opcode cannot start a frame: resynchronise
        // now instead of swallowing what follows.
        if ((expected >= 0 && length != expected) || (expected == kVariable && length < 3)) {
            dropInput(1);
            continue;
        }
        const int total = length + 3;
        if (m_in.size() < total)
            return; // wait for the rest (or the gap timer)
        const QByteArray frame = m_in.left(total);
        if (checksumOf(frame) != 0) {
            dropInput(1);
            continue;
        }
        const qint64 first = m_inTimes.first();
        dropInput(total);
        handleFrame(frame, first);
    }
}

// A partial frame that stalls is stale: drop its first byte and rescan, so a
// good frame caught behind a bogus header is still found.
void SimRadio::onGap() {
    while (!m_in.isEmpty()) {
        dropInput(1);
        parse();
    }
}

void SimRadio::handleFrame(const QByteArray& frame, qint64 firstByteNs) {
    ++m_frameCount;
    const QString hex = frames::toText(frame);
    m_log.append(hex);
    auto past = [this](int frames) { return frames >= 0 && m_frameCount > frames; };
    if (past(m_faults.vanishAfterFrames)) {
        emit frameReceived(hex);
        emit vanished();
        return;
    }
    if (past(m_faults.echoOnlyAfterFrames)) {
        // The interface loops the frame back; the radio behind it is gone.
        schedule(firstByteNs, frame, {});
    } else if (!m_faults.silent && !past(m_faults.unplugAfterFrames) && !m_unplugged) {
        const QByteArray answer = execute(frame);
        schedule(firstByteNs, frame, answer);
        m_unplugged = uint8_t(frame.at(0)) == m_faults.unplugAfterOpcode;
    }
    emit frameReceived(hex);
}

QByteArray SimRadio::dataAnswer(uint8_t h0, uint8_t h1, uint8_t h2, uint8_t h3,
                                const QByteArray& data) const {
    QByteArray answer;
    answer.reserve(data.size() + 5);
    answer.append(char(h0)).append(char(h1)).append(char(h2)).append(char(h3)).append(data);
    uint8_t cs = checksumOf(answer);
    if (m_faults.badAnswerChecksum && faultsActive())
        cs = uint8_t(cs + 1);
    answer.append(char(cs));
    return answer;
}

QByteArray SimRadio::execute(const QByteArray& frame) {
    const uint8_t op = uint8_t(frame[0]);
    const int length = uint8_t(frame[1]);
    auto p = [&](int i) { return int(uint8_t(frame[2 + i])); };

    if (m_faults.nakOpcodes.contains(op) && faultsActive())
        return kNak;
    const bool allowedOutside =
        op == kOpEnterTuning || op == kOpExitTuning || op == kOpRead || op == kOpRadioType;
    // A real radio ignores these outside tuning mode; refusing them loudly
    // catches a tool that keeps talking after its exit.
    if (!m_tuning && !allowedOutside)
        return kNak;

    switch (op) {
    case kOpEnterTuning:
        m_tuning = true;
        emit stateChanged();
        return kAck;
    case kOpExitTuning:
        // Leaving tuning mode returns the radio to normal receive.
        m_tuning = false;
        m_transmitting = false;
        m_monitor = false;
        emit stateChanged();
        return kAck;
    case kOpRadioType: {
        // a b t c: t = 00 for the 4096-byte EEPROM, 01 for the 2048-byte one.
        QByteArray answer;
        answer.append(char(0x5A)).append(char(0x33)).append(char(eepromSmall() ? 0x01 : 0x00));
        uint8_t cs = checksumOf(answer);
        if (m_faults.badAnswerChecksum && faultsActive())
            cs = uint8_t(cs + 1);
        return answer.append(char(cs));
    }
    case kOpRead: {
        const int address = p(0) | (p(1) << 8);
        const int count = p(2);
        if (count < 1 || address + count > m_eeprom.size())
            return kNak;
        return dataAnswer(kOpRead, uint8_t(count), uint8_t(p(0)), uint8_t(p(1)),
                          m_eeprom.mid(address, count));
    }
    case kOpWrite: {
        const int address = p(0) | (p(1) << 8);
        const int count = length - 2;
        if (address + count > m_eeprom.size())
            return kNak;
        m_eeprom.replace(address, count, frame.mid(4, count));
        emit eepromWritten(address, count);
        emit stateChanged();
        return kAck;
    }
    case kOpSetting:
        m_setting71[0] = p(0);
        m_setting71[1] = p(1);
        emit stateChanged();
        return kAck;
    case kOpChannel:
        if (p(0) < 1 || p(0) > 4 || p(1) > 1)
            return kNak;
        m_channel = p(0);
        m_band = p(1);
        m_transmitting = false;
        emit stateChanged();
        return kAck;
    case kOpTransmit:
        if (p(0) < 1 || p(0) > 4 || p(1) > 1 || p(2) != 0x00 || p(3) != 0x01)
            return kNak;
        m_channel = p(0);
        m_txPower = p(1);
        m_transmitting = true;
        emit stateChanged();
        return kAck;
    case kOpMonitorOn:
    case kOpMonitorOff:
        m_monitor = op == kOpMonitorOn;
        emit stateChanged();
        return kAck;
    case frames::kOpFrontEnd:
    case frames::kOpTxPower:
    case frames::kOpSquelch:
    case frames::kOpRssi:
        if (p(0) >= softpotCount(op))
            return kNak;
        m_live.insert((op << 8) | p(0), p(1));
        emit stateChanged();
        return kAck;
    default:
        return kNak;
    }
}

// ---- output -----------------------------------------------------------------

void SimRadio::schedule(qint64 firstByteNs, const QByteArray& echo, const QByteArray& answer) {
    // With pacing, reply byte k is on the wire at (first byte in) + (k+1) byte
    // times: the echo runs alongside the frame being sent.
    const qint64 byteNs = m_baud > 0 ? 10'000'000'000LL / m_baud : 0;
    qint64 prev = m_lastDueNs;
    int k = 0;
    auto put = [&](char b, qint64 earliest, bool pieceStart) {
        const qint64 due = std::max({earliest, firstByteNs + (k + 1) * byteNs, prev + byteNs});
        m_out.push_back({due, b, pieceStart});
        prev = due;
        ++k;
    };

    const bool faulty = faultsActive();
    if (faulty)
        for (char b : m_faults.staleBeforeEcho)
            put(b, firstByteNs, false);

    const int pieces =
        m_faults.splitEchoPieces > 1 ? std::min<int>(m_faults.splitEchoPieces, echo.size()) : 1;
    const qint64 gapNs = qint64(std::max(0, m_faults.splitEchoGapMs)) * 1'000'000;
    for (int piece = 0; piece < pieces; ++piece) {
        const int from = int(echo.size()) * piece / pieces;
        const int to = int(echo.size()) * (piece + 1) / pieces;
        const qint64 earliest = piece == 0 ? firstByteNs : prev + gapNs;
        for (int i = from; i < to; ++i)
            put(echo[i], earliest, piece > 0 && i == from);
    }

    const qint64 delayNs = qint64(std::max(0, m_faults.answerDelayMs)) * 1'000'000;
    const qint64 answerStart = prev + delayNs;
    for (char b : answer)
        put(b, answerStart, false);

    const qint64 lateStart = prev + qint64(kLateMs) * 1'000'000;
    if (faulty)
        for (int i = 0; i < m_faults.lateAfterAnswer.size(); ++i)
            put(m_faults.lateAfterAnswer[i], lateStart, i == 0);

    m_lastDueNs = prev;
    armOutputTimer();
}

void SimRadio::armOutputTimer() {
    if (m_out.empty())
        return;
    const qint64 wait = std::max<qint64>(1, m_out.front().dueNs - m_clock.nsecsElapsed());
    if (m_outFd >= 0) {
        itimerspec due{};
        due.it_value.tv_sec = time_t(wait / 1'000'000'000);
        due.it_value.tv_nsec = long(wait % 1'000'000'000);
        if (timerfd_settime(m_outFd, 0, &due, nullptr) == 0)
            return;
    }
    m_outTimer.start(int((wait + 999'999) / 1'000'000));
}

void SimRadio::flushDue() {
    const qint64 now = m_clock.nsecsElapsed();
    QByteArray batch;
    while (!m_out.empty() && m_out.front().dueNs <= now) {
        if (!batch.isEmpty() && m_out.front().pieceStart)
            break;
        batch.append(m_out.front().byte);
        m_out.pop_front();
    }
    armOutputTimer();
    if (!batch.isEmpty())
        emit output(batch);
}
