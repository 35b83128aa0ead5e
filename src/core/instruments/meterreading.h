#pragma once

#include <QMetaType>
#include <QString>

/// How a request to the power meter ended. Anything but Ok means there is
/// no reading to act on: a caller that keys the radio releases it.
enum class MeterStatus {
    Ok,
    NoMeter,      ///< none set up, or none reachable at the address
    NotAnswering, ///< no answer, or an answer cut short, within the time-out
    Lost,         ///< the connection broke
    MeterError,   ///< the meter reported an error (SYST:ERR?)
    BadAnswer,    ///< an answer that is not what was asked for (no number)
    Overload,     ///< the meter is over its range
    NoReading,    ///< the meter has no value (not a number, under range)
    Busy,         ///< another request is still running
    Stopped,      ///< the meter was disconnected or closed meanwhile
};

/// The outcome of a request; the message is for the technician, whole sentences.
struct MeterResult {
    MeterStatus status = MeterStatus::Ok;
    QString message;

    bool ok() const { return status == MeterStatus::Ok; }
    /// A short word for the status ("ok", "no meter", ...), for scripts.
    static QString statusName(MeterStatus status);
};

/// One reading of the power at the radio's antenna connector.
struct MeterReading : MeterResult {
    /// The largest attenuator and cable loss taken, in dB.
    static constexpr double kMaxLossDb = 80.0;

    double watts = 0;         ///< at the radio: the meter's value with the loss added
    double measuredWatts = 0; ///< as the meter showed it
    double lossDb = 0;        ///< attenuator and cable loss added
    qint64 frequencyHz = 0;   ///< the test frequency the meter was corrected for (0: none)

    /// `watts` in dBm; minus infinity for no power.
    double dbm() const { return wattsToDbm(watts); }
    /// "4.987 W (36.98 dBm)", or the message when there is no reading.
    QString text() const;

    static double wattsToDbm(double watts);
    static double dbmToWatts(double dbm);
    /// The power before a loss of `lossDb` (an attenuator between radio and meter).
    static double addLoss(double watts, double lossDb);
};

Q_DECLARE_METATYPE(MeterReading)
