#pragma once

#include <QString>
#include <optional>

/// Where a power meter is: a raw SCPI socket on the LAN, a USBTMC device
/// file, a serial line, or the simulated meter in this process.
///
/// Written forms: `tcp:HOST[:PORT]` (port 5025 when left out, the raw-socket
/// port LXI instruments offer), `usbtmc:/dev/usbtmc0`, `serial:/dev/ttyUSB1[:BAUD]`
/// (9600 baud when left out) and `sim`. The VISA resource spellings that
/// instrument users know are taken too: `TCPIP0::HOST::PORT::SOCKET`,
/// `ASRL/dev/ttyUSB1::INSTR`.
struct MeterAddress {
    enum class Kind { Tcp, Usbtmc, Serial, Simulated };
    static constexpr quint16 kDefaultTcpPort = 5025;
    static constexpr int kDefaultBaud = 9600;

    Kind kind = Kind::Tcp;
    QString host; ///< Tcp
    quint16 port = kDefaultTcpPort;
    QString path; ///< Usbtmc, Serial
    int baud = kDefaultBaud;

    /// Nothing, with the reason in `error`, when `text` is no address.
    static std::optional<MeterAddress> parse(const QString& text, QString* error = nullptr);
    /// The canonical written form (`tcp:10.0.0.5:5025`); parse() gives it back.
    QString toString() const;

    bool operator==(const MeterAddress&) const = default;
};
