#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class LinkDevice;

/// Where the radio is: one of the numbered comm ports, a serial device named
/// by its path, or the built-in simulated radio.
struct PortChoice {
    enum class Kind { Numbered, Device, Simulated };
    Kind kind = Kind::Numbered;
    int number = 1; // Numbered: the comm port number
    QString device; // Device: the device path

    static PortChoice numbered(int n) { return {Kind::Numbered, n, {}}; }
    static PortChoice path(const QString& devicePath) { return {Kind::Device, 0, devicePath}; }
    static PortChoice simulated() { return {Kind::Simulated, 0, {}}; }

    /// From `--port`: "sim", a port number, or a device path. nullopt (with a
    /// reason) for anything else.
    static std::optional<PortChoice> fromArgument(const QString& argument, QString* error);

    /// "1", "ttyUSB0", "pts/0", "Simulated radio": a device never by a bare number.
    QString shortName() const;
    /// The text of status bar panel 1: "Comm Port = " and the short name.
    QString panelText() const { return QStringLiteral("Comm Port = ") + shortName(); }
    /// The value stored under "PortDevice": empty, a path or "sim".
    QString settingText() const;

    bool operator==(const PortChoice& other) const;
};

/// A serial port the system reports, for the Comm Port menu.
struct SerialPortEntry {
    QString location;    // "/dev/ttyUSB0"
    QString description; // "FT232R USB UART"
    QString stableName;  // "/dev/serial/by-id/usb-FTDI_...-if00-port0", or empty

    /// The path to remember: the stable name survives re-plugging.
    QString preferredPath() const { return stableName.isEmpty() ? location : stableName; }
    /// The menu caption ("&" escaped).
    QString caption() const;
};

/// Port choice, the list of serial ports and the making of the link device.
///
/// Settings (group "Dornel"): "PortNo" the last numbered port, "PortDevice"
/// the device path or "sim" when the choice is not a numbered port, and
/// "Port<N>Device" the device behind numbered port N (default /dev/ttyS<N-1>).
class Ports {
public:
    using Lister = std::function<QList<SerialPortEntry>()>;
    /// Makes a new, closed device that talks to the simulated radio.
    using SimulatedFactory = std::function<LinkDevice*()>;

    Ports();
    Ports(const Ports&) = delete;
    Ports& operator=(const Ports&) = delete;

    /// Highest port number accepted from "PortNo" and `--port`.
    static constexpr int maxPortNo = 99;
    /// "PortNo" as stored text to a port number: decimals round down, and
    /// anything that is not a usable port number (text, 0, negative, too
    /// large) falls back to port 1.
    static int parsePortNo(const QString& text);
    /// The numbered port stored under "PortNo" (port 1 when there is none).
    static int savedPortNo();

    /// The device behind numbered port n.
    static QString deviceForNumber(int n);
    /// The device path a choice opens (empty for the simulated radio).
    static QString devicePath(const PortChoice& choice);

    /// Replaces the system listing (tests).
    void setLister(Lister lister) { m_lister = std::move(lister); }
    /// The serial ports to offer beyond the numbered ones, sorted by location.
    QList<SerialPortEntry> listSerialPorts() const;
    /// What QSerialPortInfo reports, with the /dev/serial/by-id names.
    static QList<SerialPortEntry> systemPorts();

    /// Where the simulated radio comes from. The radio lives outside the UI
    /// (the program's main wires it in), so that this library does not
    /// depend on it; without a factory there is no simulated radio to choose.
    void setSimulatedFactory(SimulatedFactory factory) { m_simulated = std::move(factory); }
    bool hasSimulatedRadio() const { return bool(m_simulated); }

    /// A new, closed device for the choice (the caller owns it); nullptr for
    /// the simulated radio when none is wired in.
    LinkDevice* createDevice(const PortChoice& choice) const;

    /// The choice stored in the settings.
    static PortChoice loadChoice();
    /// Stores the choice; `lastNumber` is written as "PortNo".
    static void saveChoice(const PortChoice& choice, int lastNumber);

private:
    Lister m_lister;
    SimulatedFactory m_simulated;
};
