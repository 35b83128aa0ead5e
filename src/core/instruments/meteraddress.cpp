#include "core/instruments/meteraddress.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

/// A whole number within [low, high].
std::optional<int> number(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

bool parseTcp(const QString& rest, MeterAddress* address, QString* error) {
    // An IPv6 literal is written in brackets so that its colons are not taken
    // for the port: tcp:[fe80::1]:5025.
    QString host = rest;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, QStringLiteral("The address %1 lacks its closing \"]\".").arg(rest));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(error,
                            QStringLiteral("Unexpected text after the host: %1.").arg(after));
            port = after.mid(1);
        }
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = rest.left(colon);
            port = rest.mid(colon + 1);
        }
    }
    if (host.isEmpty() || host.contains(QRegularExpression(QStringLiteral("\\s"))))
        return fail(error, QStringLiteral("A LAN meter needs a host name or address, as in "
                                          "tcp:192.168.1.20:5025."));
    address->kind = MeterAddress::Kind::Tcp;
    address->host = host;
    address->port = MeterAddress::kDefaultTcpPort;
    if (!port.isNull()) {
        const auto p = number(port, 1, 65535);
        if (!p)
            return fail(error, QStringLiteral("\"%1\" is no TCP port (1 to 65535).").arg(port));
        address->port = quint16(*p);
    }
    return true;
}

bool parseDevice(MeterAddress::Kind kind, const QString& rest, MeterAddress* address,
                 QString* error) {
    QString path = rest;
    if (kind == MeterAddress::Kind::Serial) {
        // The baud rate follows the last colon, when what follows it is a number.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && !rest.mid(colon + 1).contains(QLatin1Char('/'))) {
            const auto baud = number(rest.mid(colon + 1), 50, 4'000'000);
            if (!baud)
                return fail(error,
                            QStringLiteral("\"%1\" is no baud rate.").arg(rest.mid(colon + 1)));
            path = rest.left(colon);
            address->baud = *baud;
        }
    }
    if (path.isEmpty())
        return fail(
            error,
            kind == MeterAddress::Kind::Usbtmc
                ? QStringLiteral("A USB meter needs its device file, as in usbtmc:/dev/usbtmc0.")
                : QStringLiteral("A serial meter needs its device, as in serial:/dev/ttyUSB1."));
    address->kind = kind;
    address->path = path;
    return true;
}

/// TCPIP[n]::HOST::PORT::SOCKET and ASRL<device>::INSTR.
bool parseVisa(const QString& text, MeterAddress* address, QString* error) {
    const QStringList parts = text.split(QStringLiteral("::"));
    const QString board = parts.first().toUpper();
    static const QRegularExpression tcpip(QStringLiteral("^TCPIP\\d*$"));
    if (tcpip.match(board).hasMatch()) {
        if (parts.size() != 4 || parts[3].toUpper() != QLatin1String("SOCKET"))
            return fail(error, QStringLiteral("Only raw-socket VISA addresses are understood "
                                              "(TCPIP0::HOST::5025::SOCKET), not %1.")
                                   .arg(text));
        return parseTcp(parts[1] + QLatin1Char(':') + parts[2], address, error);
    }
    if (board.startsWith(QLatin1String("ASRL"))) {
        if (parts.size() != 2 || parts[1].toUpper() != QLatin1String("INSTR"))
            return fail(error,
                        QStringLiteral("A serial VISA address reads ASRL/dev/ttyUSB1::INSTR, "
                                       "not %1.")
                            .arg(text));
        QString device = parts.first().mid(4);
        // ASRL1 is COM1 on other systems; here it names the first serial port.
        if (const auto n = number(device, 1, 256))
            device = QStringLiteral("/dev/ttyS%1").arg(*n - 1);
        return parseDevice(MeterAddress::Kind::Serial, device, address, error);
    }
    return fail(error, QStringLiteral("Unknown VISA address %1.").arg(text));
}

} // namespace

std::optional<MeterAddress> MeterAddress::parse(const QString& input, QString* error) {
    const QString text = input.trimmed();
    MeterAddress address;
    if (text.isEmpty()) {
        fail(error, QStringLiteral("No power meter address given."));
        return std::nullopt;
    }
    if (text.compare(QLatin1String("sim"), Qt::CaseInsensitive) == 0) {
        address.kind = Kind::Simulated;
        return address;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString scheme = colon < 0 ? QString() : text.left(colon).toLower();
    const QString rest = text.mid(colon + 1);
    bool ok = false;
    if (scheme == QLatin1String("tcp"))
        ok = parseTcp(rest, &address, error);
    else if (scheme == QLatin1String("usbtmc"))
        ok = parseDevice(Kind::Usbtmc, rest, &address, error);
    else if (scheme == QLatin1String("serial"))
        ok = parseDevice(Kind::Serial, rest, &address, error);
    else if (text.contains(QStringLiteral("::")))
        ok = parseVisa(text, &address, error);
    else
        fail(error, QStringLiteral("\"%1\" is no power meter address: write tcp:HOST[:PORT], "
                                   "usbtmc:/dev/usbtmc0, serial:/dev/ttyUSB1[:BAUD] or sim.")
                        .arg(text));
    if (!ok)
        return std::nullopt;
    return address;
}

QString MeterAddress::toString() const {
    switch (kind) {
    case Kind::Tcp:
        return host.contains(QLatin1Char(':')) ? QStringLiteral("tcp:[%1]:%2").arg(host).arg(port)
                                               : QStringLiteral("tcp:%1:%2").arg(host).arg(port);
    case Kind::Usbtmc:
        return QStringLiteral("usbtmc:") + path;
    case Kind::Serial:
        return QStringLiteral("serial:%1:%2").arg(path).arg(baud);
    case Kind::Simulated:
        return QStringLiteral("sim");
    }
    return {};
}
