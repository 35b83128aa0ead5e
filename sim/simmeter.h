#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <deque>
#include <optional>

class SimRadio;

/// A SCPI power meter whose sensor is connected to the simulated radio's
/// antenna connector: it measures SimRadio::rfOutputWatts().
///
/// What it understands (long or short forms, any letter case; optional
/// nodes in brackets): *IDN? *RST *CLS *OPC? *ESR? *WAI, SYSTem:ERRor[:NEXT]?,
/// UNIT:POWer W|DBM, [SENSe]:FREQuency[:CW] <Hz>[HZ|KHZ|MHZ|GHZ],
/// [SENSe]:AVERage:COUNt <1..1024>, [SENSe]:AVERage[:STATe] ON|OFF,
/// INITiate[:IMMediate], INITiate:CONTinuous ON|OFF, ABORt,
/// CONFigure[:POWer][:AC], READ[:POWer][:AC]?, MEASure[:POWer][:AC]?,
/// FETCh[:POWer][:AC]? (and the queries of the settings). Several commands
/// may share a line, separated by ";". An unknown command or a bad value is
/// put in the error queue (-113, -224, -222) as on a real meter.
///
/// A reading is 0 W unless the radio transmits. Otherwise the sensor
/// has a +-0.5 % noise (less with averaging: divided by the square root of
/// the count) and, when its frequency correction is not the radio's
/// frequency, an error of 0.1 % per MHz off (at most 5 %). Its range is
/// 10 W: above that it answers 9.9E37 (over range); in dBm with no power
/// it answers -9.9E37 (under range). READ? and MEAS? take 2 ms plus 3 ms
/// per averaged measurement; FETC? answers at once. A test may make it
/// noisier, or switch it off after some readings.
class SimMeter : public QObject {
    Q_OBJECT
public:
    static constexpr double kRangeWatts = 10.0;

    /// `radio` is not owned; a meter whose radio is gone reads 0 W.
    explicit SimMeter(SimRadio* radio, QObject* parent = nullptr);

    struct Reply {
        bool answered = false; ///< the line held a query
        QByteArray text;       ///< the answer line, without terminator
        int delayMs = 0;       ///< how long the meter takes before answering
    };
    /// Executes one program message (a line without its terminator).
    Reply execute(const QByteArray& line);

    QByteArray identity() const;
    bool dbm() const { return m_dbm; }
    qint64 frequencyHz() const { return m_frequencyHz; }
    int averageCount() const { return m_averageCount; }
    bool averaging() const { return m_averaging; }
    /// Errors waiting in the queue.
    int errorCount() const { return int(m_errors.size()); }

    /// The sensor's noise: readings vary by about +-`fraction` (0.005 unless set).
    void setNoise(double fraction);
    /// After `readings` readings the meter is switched off: it answers
    /// nothing more and died() follows (-1: never).
    void dieAfterReadings(int readings) { m_dieAfter = readings; }
    bool dead() const { return m_dead; }
    /// Readings answered so far.
    int readingCount() const { return m_readings; }

signals:
    /// The meter was switched off: its connections close.
    void died();

private:
    struct Unit {
        QString header;
        QString argument;
        bool query = false;
    };
    /// The answer to one command unit, if it is a query; errors go to the queue.
    std::optional<QByteArray> executeUnit(const Unit& unit, int* delayMs);
    QByteArray reading();
    void pushError(int code, const char* text);
    void reset();

    QPointer<SimRadio> m_radio;
    QRandomGenerator m_noise;
    double m_noiseScale = 0.0033; // times a sum of three uniform draws in -1.5..1.5
    int m_dieAfter = -1;
    int m_readings = 0;
    bool m_dead = false;
    bool m_dbm = false;
    qint64 m_frequencyHz = 50'000'000;
    int m_averageCount = 1;
    bool m_averaging = false;
    bool m_continuous = false;
    std::deque<std::pair<int, QByteArray>> m_errors;
};

/// One conversation with a SimMeter over a byte stream: lines in, answers
/// out, each answer after the meter's measuring time and in order. Output
/// always comes from the event loop, never from inside receive().
class SimMeterPort : public QObject {
    Q_OBJECT
public:
    /// `meter` is not owned.
    explicit SimMeterPort(SimMeter* meter, QObject* parent = nullptr);

    void receive(const QByteArray& bytes);

signals:
    void output(const QByteArray& bytes);

private:
    void next();

    QPointer<SimMeter> m_meter;
    QByteArray m_in;
    bool m_answering = false; // an answer is on its way; later lines wait
};
