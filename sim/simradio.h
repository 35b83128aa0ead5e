#pragma once

#include "simtransmitter.h"
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <limits>

/// Misbehaviour switched on by a test. All off by default.
struct SimFaults {
    bool silent = false;        ///< no echo, no answer, no effect
    QSet<int> nakOpcodes;       ///< echo, then NAK 15 for these opcodes (no effect)
    int unplugAfterFrames = -1; ///< after this many complete frames: silent forever (-1 = never)
    /// Once a frame with this opcode has been answered: silent forever (-1 =
    /// never). With 0x57 the radio takes a block write and is gone before the
    /// checksum write that follows it.
    int unplugAfterOpcode = -1;
    /// After this many complete frames the radio is gone behind the interface:
    /// frames are still echoed, never answered, never acted on (-1 = never).
    int echoOnlyAfterFrames = -1;
    /// After this many complete frames the device itself goes away (the sim
    /// program closes its pseudo-terminal); the next frame gets no reply (-1 = never).
    int vanishAfterFrames = -1;
    /// NAK, bad checksum, stale and late bytes only from the frame after this
    /// many, so that a session can start before they strike (0 = from the start).
    int faultsAfterFrames = 0;
    bool badAnswerChecksum = false; ///< data answers (52, F1) carry a wrong checksum
    int splitEchoPieces = 0;        ///< >1: the echo arrives in this many pieces...
    int splitEchoGapMs = 0;         ///< ...with this gap between pieces
    QByteArray staleBeforeEcho;     ///< bytes sent just before every echo
    QByteArray
        lateAfterAnswer;   ///< bytes sent kLateMs after every answer: stale for the next exchange
    int answerDelayMs = 0; ///< extra delay before the ACK/answer
};

/// The radio as seen from the serial line: its EEPROM, tuning mode, channel,
/// transmitter, monitor and live softpots, plus the scheduling of its output
/// (echo first, then the answer, optionally paced at a baud rate).
///
/// Bytes go in through receive(); everything the radio sends comes out of
/// output(), always from the event loop, never from inside receive().
class SimRadio : public QObject {
    Q_OBJECT
public:
    static constexpr int kLargeSize = 4096;
    static constexpr int kSmallSize = 2048;
    /// A partial frame older than this is dropped.
    static constexpr int kGapMs = 100;
    /// How long after its answer the radio sends the lateAfterAnswer bytes.
    static constexpr int kLateMs = 20;
    /// Bytes 0x00..0x93: the tuning area, checksum word included.
    static constexpr int kTuningAreaSize = 0x94;

    explicit SimRadio(QObject* parent = nullptr);
    ~SimRadio() override;

    /// A realistic EEPROM image (2048 bytes when small, else 4096) with a
    /// correct tuning checksum.
    static QByteArray defaultImage(bool small);
    /// 16-bit sum of the little-endian words at 0x28, 0x2A .. 0x90 of `image`.
    static quint16 tuningChecksum(const QByteArray& image);
    /// Stores the tuning checksum of `image` at 0x92..0x93 (low byte first).
    static void storeTuningChecksum(QByteArray& image);

    /// Also resizes the image, keeping its first bytes; new bytes get filler.
    void setEepromSmall(bool small);
    bool eepromSmall() const { return m_eeprom.size() == kSmallSize; }
    QByteArray eeprom() const { return m_eeprom; }
    /// An image of exactly 2048 or 4096 bytes sets the size too; any other
    /// size is copied over the current image from address 0 (cut to fit).
    void setEeprom(const QByteArray& image);
    /// Out-of-range addresses read 0 and are ignored on write.
    uint8_t eepromByte(int address) const;
    void setEepromByte(int address, uint8_t value);
    /// Serial bytes 0x02..0x0B := 0x20.
    void setBlankSerial();
    /// Raw binary image of 2048 or 4096 bytes. Other files are refused and
    /// leave the image unchanged.
    bool loadImage(const QString& path, QString* error = nullptr);
    bool saveImage(const QString& path, QString* error = nullptr) const;

    bool tuningMode() const { return m_tuning; }
    /// Receive channel 1..4, 0 before the first 3D.
    int channel() const { return m_channel; }
    /// 1 wide, 0 narrow.
    int band() const { return m_band; }
    bool transmitting() const { return m_transmitting; }
    /// 0 high, 1 low (of the last 3B).
    int txPower() const { return m_txPower; }
    bool monitor() const { return m_monitor; }
    /// The two values of the last 71 frame (-1 before).
    int setting71First() const { return m_setting71[0]; }
    int setting71Second() const { return m_setting71[1]; }
    /// Live value of softpot `number` set with `opcode` (0x91..0x94); -1 when never set.
    int liveSoftpot(int opcode, int number) const;
    /// Every complete frame, upper-case hex text, in arrival order.
    QStringList receivedFrames() const { return m_log; }
    int frameCount() const { return m_frameCount; }
    /// Forgets the frame log (the unplug countdown keeps running).
    void clearLog() { m_log.clear(); }
    SimFaults& faults() { return m_faults; }

    /// 0 = unpaced (default); else output is paced at 10 bits a byte.
    void setBaud(int baud) { m_baud = baud > 0 ? baud : 0; }
    int baud() const { return m_baud; }
    /// Bytes from the tool.
    void receive(const QByteArray& bytes);

    /// The state as a small JSON object (for the state file of the sim program).
    QJsonObject stateJson() const;

    /// The transmitter model behind rfOutputWatts() (see SimTransmitter).
    const SimTransmitter& transmitter() const { return m_transmitter; }
    /// Another simulated unit: the spread of its transmitter.
    void setUnitSeed(quint32 seed);
    /// The power at the antenna connector now, in watts: 0 unless
    /// transmitting; else the model's output for the live TX power softpot
    /// of the channel and power level in use (the NiMH/NiCd EEPROM value
    /// until a live set arrives), settling after each change.
    double rfOutputWatts() const;
    /// The frequency of the channel in use, from the EEPROM's test
    /// frequencies (0 before the first channel).
    qint64 channelFrequencyHz() const;
    /// The TX power softpot value in effect for the channel and power level in use.
    int txSoftpotInUse() const;

signals:
    /// Bytes to the tool, already scheduled (paced, split, delayed).
    void output(const QByteArray& bytes);
    /// A complete frame arrived and has been handled.
    void frameReceived(const QString& frameHex);
    void stateChanged();
    /// A 57 frame changed the EEPROM.
    void eepromWritten(int address, int count);
    /// The device vanishes now (vanishAfterFrames reached); nothing more is sent.
    void vanished();

private:
    struct Pending {
        qint64 dueNs;
        char byte;
        bool pieceStart; // a batch never runs across the start of an echo piece
    };

    /// The faults counted from faultsAfterFrames strike on this frame.
    bool faultsActive() const { return m_frameCount > m_faults.faultsAfterFrames; }
    /// Follows the transmitter to the state just changed.
    void updateTransmitter();
    void parse();
    void dropInput(int count);
    void onGap();
    void handleFrame(const QByteArray& frame, qint64 firstByteNs);
    QByteArray execute(const QByteArray& frame);
    QByteArray dataAnswer(uint8_t h0, uint8_t h1, uint8_t h2, uint8_t h3,
                          const QByteArray& data) const;
    void schedule(qint64 firstByteNs, const QByteArray& echo, const QByteArray& answer);
    void armOutputTimer();
    void flushDue();

    QByteArray m_eeprom;
    bool m_tuning = false;
    int m_channel = 0;
    int m_band = 1;
    bool m_transmitting = false;
    int m_txPower = 0;
    bool m_monitor = false;
    int m_setting71[2] = {-1, -1};
    QHash<int, int> m_live; // (opcode << 8 | number) -> value
    SimTransmitter m_transmitter;
    bool m_keyed = false; // what the transmitter last heard

    QStringList m_log;
    int m_frameCount = 0;
    bool m_unplugged = false; // by unplugAfterOpcode
    SimFaults m_faults;
    int m_baud = 0;

    QByteArray m_in;
    QList<qint64> m_inTimes; // arrival time of each byte of m_in
    QTimer m_gapTimer;

    QElapsedTimer m_clock;
    std::deque<Pending> m_out;
    qint64 m_lastDueNs = std::numeric_limits<qint64>::min() / 4;
    // Output pacing needs sub-millisecond wake-ups (a byte lasts 1.04 ms at
    // 9600 baud): a timerfd where the system has one, a QTimer otherwise.
    QTimer m_outTimer;
    int m_outFd = -1;
    QSocketNotifier* m_outNotifier = nullptr;
};
