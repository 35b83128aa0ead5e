#include "simmeter.h"

#include "simradio.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int kMaxLine = 4096;
constexpr int kMaxErrors = 20;

/// One node of a command pattern: "FREQuency" is FREQ or FREQUENCY.
bool nodeMatches(const QString& node, const QString& mnemonic) {
    QString shortForm;
    for (QChar c : mnemonic)
        if (c.isUpper() || c.isDigit() || c == QLatin1Char('*') || c == QLatin1Char('?'))
            shortForm += c;
    const QString upper = node.toUpper();
    return upper == shortForm || upper == mnemonic.toUpper();
}

/// Header against a pattern such as "[SENSe]:FREQuency[:CW]" (brackets: optional).
bool matches(const QString& header, const QString& pattern) {
    struct Node {
        QString mnemonic;
        bool optional;
    };
    QList<Node> nodes;
    static const QRegularExpression part(QStringLiteral("(\\[?):?([A-Za-z*]+)\\]?"));
    for (auto it = part.globalMatch(pattern); it.hasNext();) {
        const auto m = it.next();
        nodes.append({m.captured(2), !m.captured(1).isEmpty()});
    }
    QString h = header;
    if (h.startsWith(QLatin1Char(':')))
        h.remove(0, 1);
    const QStringList given = h.split(QLatin1Char(':'));
    // Small patterns: a plain recursive match does.
    std::function<bool(int, int)> match = [&](int p, int g) -> bool {
        if (p == nodes.size())
            return g == given.size();
        if (nodes[p].optional && match(p + 1, g))
            return true;
        return g < given.size() && nodeMatches(given[g], nodes[p].mnemonic) && match(p + 1, g + 1);
    };
    return match(0, 0);
}

std::optional<bool> boolean(const QString& text) {
    const QString t = text.trimmed().toUpper();
    if (t == QLatin1String("ON") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("OFF") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

/// A frequency with an optional unit suffix; hertz.
std::optional<double> frequency(const QString& text) {
    static const QRegularExpression grammar(
        QStringLiteral(
            "^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*(HZ|KHZ|MHZ|GHZ)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = grammar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    double value = m.captured(1).toDouble();
    const QString unit = m.captured(2).toUpper();
    if (unit == QLatin1String("KHZ"))
        value *= 1e3;
    else if (unit == QLatin1String("MHZ"))
        value *= 1e6;
    else if (unit == QLatin1String("GHZ"))
        value *= 1e9;
    return value;
}

QByteArray nr3(double value) {
    return QString::asprintf("%+.6E", value).toLatin1();
}

} // namespace

SimMeter::SimMeter(SimRadio* radio, QObject* parent)
    : QObject(parent), m_radio(radio),
      m_noise(radio ? radio->transmitter().unitSeed() ^ 0x5EED5EEDu : 1u) {}

QByteArray SimMeter::identity() const {
    const quint32 seed = m_radio ? m_radio->transmitter().unitSeed() : 0;
    return QByteArrayLiteral("ZOLTA2,Simulated power meter,SIM-") + QByteArray::number(seed) +
           QByteArrayLiteral(",1.0");
}

void SimMeter::reset() {
    m_dbm = false;
    m_frequencyHz = 50'000'000;
    m_averageCount = 1;
    m_averaging = false;
    m_continuous = false;
}

void SimMeter::pushError(int code, const char* text) {
    if (int(m_errors.size()) >= kMaxErrors) {
        // A full queue keeps its last place for the overflow, as SCPI says.
        m_errors.back() = {-350, QByteArrayLiteral("Queue overflow")};
        return;
    }
    m_errors.emplace_back(code, QByteArray(text));
}

void SimMeter::setNoise(double fraction) {
    m_noiseScale = std::max(0.0, fraction) / 1.5;
}

SimMeter::Reply SimMeter::execute(const QByteArray& line) {
    Reply reply;
    if (m_dead)
        return reply;
    if (line.size() > kMaxLine) {
        pushError(-223, "Too much data");
        return reply;
    }
    QList<QByteArray> answers;
    for (const QByteArray& piece : line.split(';')) {
        const QString text = QString::fromLatin1(piece).trimmed();
        if (text.isEmpty())
            continue;
        Unit unit;
        const qsizetype space = text.indexOf(QRegularExpression(QStringLiteral("\\s")));
        unit.header = space < 0 ? text : text.left(space);
        unit.argument = space < 0 ? QString() : text.mid(space + 1).trimmed();
        unit.query = unit.header.endsWith(QLatin1Char('?'));
        if (unit.query)
            unit.header.chop(1);
        int delay = 0;
        if (auto answer = executeUnit(unit, &delay)) {
            reply.answered = true;
            answers << *answer;
        }
        reply.delayMs += delay;
    }
    if (m_dead)
        return {}; // switched off during this line: no answer
    reply.text = answers.join(';');
    return reply;
}

std::optional<QByteArray> SimMeter::executeUnit(const Unit& u, int* delayMs) {
    const QString& h = u.header;
    auto is = [&h](const char* pattern) { return matches(h, QLatin1String(pattern)); };
    auto noArgument = [&u, this] {
        if (u.argument.isEmpty())
            return true;
        pushError(-108, "Parameter not allowed");
        return false;
    };

    if (h.startsWith(QLatin1Char('*'))) {
        const QString common = h.toUpper();
        if (common == QLatin1String("*IDN") && u.query)
            return identity();
        if (common == QLatin1String("*OPC") && u.query)
            return QByteArrayLiteral("1");
        if (common == QLatin1String("*ESR") && u.query)
            return QByteArrayLiteral("0");
        if (common == QLatin1String("*RST") && !u.query) {
            reset();
            return std::nullopt;
        }
        if (common == QLatin1String("*CLS") && !u.query) {
            m_errors.clear();
            return std::nullopt;
        }
        if ((common == QLatin1String("*WAI") || common == QLatin1String("*OPC")) && !u.query)
            return std::nullopt;
        pushError(-113, "Undefined header");
        return std::nullopt;
    }

    if (is("SYSTem:ERRor[:NEXT]") && u.query) {
        if (m_errors.empty())
            return QByteArrayLiteral("0,\"No error\"");
        const auto [code, text] = m_errors.front();
        m_errors.pop_front();
        return QByteArray::number(code) + ",\"" + text + '"';
    }
    if (is("UNIT:POWer")) {
        if (u.query)
            return m_dbm ? QByteArrayLiteral("DBM") : QByteArrayLiteral("W");
        const QString unit = u.argument.toUpper();
        if (unit == QLatin1String("W") || unit == QLatin1String("DBM"))
            m_dbm = unit == QLatin1String("DBM");
        else
            pushError(-224, "Illegal parameter value");
        return std::nullopt;
    }
    if (is("[SENSe]:FREQuency[:CW]")) {
        if (u.query)
            return nr3(double(m_frequencyHz));
        const auto hz = frequency(u.argument);
        if (!hz)
            pushError(-224, "Illegal parameter value");
        else if (*hz < 10e6 || *hz > 18e9)
            pushError(-222, "Data out of range");
        else
            m_frequencyHz = qint64(std::llround(*hz));
        return std::nullopt;
    }
    if (is("[SENSe]:AVERage:COUNt")) {
        if (u.query)
            return QByteArray::number(m_averageCount);
        bool ok = false;
        const int n = u.argument.toInt(&ok);
        if (!ok)
            pushError(-224, "Illegal parameter value");
        else if (n < 1 || n > 1024)
            pushError(-222, "Data out of range");
        else
            m_averageCount = n;
        return std::nullopt;
    }
    if (is("[SENSe]:AVERage[:STATe]")) {
        if (u.query)
            return m_averaging ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
        if (const auto on = boolean(u.argument))
            m_averaging = *on;
        else
            pushError(-224, "Illegal parameter value");
        return std::nullopt;
    }
    if (is("INITiate:CONTinuous")) {
        if (u.query)
            return m_continuous ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
        if (const auto on = boolean(u.argument))
            m_continuous = *on;
        else
            pushError(-224, "Illegal parameter value");
        return std::nullopt;
    }
    if (!u.query && (is("INITiate[:IMMediate]") || is("ABORt") || is("CONFigure[:POWer][:AC]"))) {
        if (!is("CONFigure[:POWer][:AC]"))
            noArgument();
        return std::nullopt;
    }
    if (u.query && (is("READ[:POWer][:AC]") || is("MEASure[:POWer][:AC]"))) {
        *delayMs += 2 + 3 * (m_averaging ? m_averageCount : 1);
        return reading();
    }
    if (u.query && is("FETCh[:POWer][:AC]"))
        return reading();
    pushError(-113, "Undefined header");
    return std::nullopt;
}

QByteArray SimMeter::reading() {
    if (m_dieAfter >= 0 && m_readings >= m_dieAfter && !m_dead) {
        // Switched off with the query unanswered; the connections close from the event loop.
        m_dead = true;
        QTimer::singleShot(0, this, &SimMeter::died);
    }
    if (m_dead)
        return {};
    ++m_readings;
    double watts = m_radio ? m_radio->rfOutputWatts() : 0.0;
    if (watts > 0) {
        // Sensor noise: about +-0.5 % (three uniform draws), less with averaging.
        const double u =
            m_noise.generateDouble() + m_noise.generateDouble() + m_noise.generateDouble() - 1.5;
        const int n = m_averaging ? m_averageCount : 1;
        watts *= 1.0 + m_noiseScale * u / std::sqrt(double(n));
        // The correction for another frequency than the radio's is off.
        const double offMHz = std::abs(double(m_frequencyHz - m_radio->channelFrequencyHz())) / 1e6;
        watts *= 1.0 - std::min(0.05, 0.001 * offMHz);
    }
    if (watts > kRangeWatts)
        return QByteArrayLiteral("+9.900000E+37");
    if (!m_dbm)
        return nr3(watts);
    if (watts <= 0)
        return QByteArrayLiteral("-9.900000E+37");
    return nr3(10.0 * std::log10(watts * 1000.0));
}

// ---- port -------------------------------------------------------------------

SimMeterPort::SimMeterPort(SimMeter* meter, QObject* parent) : QObject(parent), m_meter(meter) {}

void SimMeterPort::receive(const QByteArray& bytes) {
    m_in += bytes;
    if (m_in.size() > 64 * 1024 && !m_in.contains('\n'))
        m_in.clear(); // no line this long: garbage
    if (!m_answering)
        QTimer::singleShot(0, this, &SimMeterPort::next);
}

void SimMeterPort::next() {
    while (!m_answering && m_meter) {
        const qsizetype end = m_in.indexOf('\n');
        if (end < 0)
            return;
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const SimMeter::Reply reply = m_meter->execute(line);
        if (!reply.answered)
            continue;
        // Lines behind a query wait for its answer, as on an instrument
        // that works through its input in order.
        m_answering = true;
        QTimer::singleShot(reply.delayMs, this, [this, text = reply.text] {
            m_answering = false;
            emit output(text + '\n');
            next();
        });
    }
}
