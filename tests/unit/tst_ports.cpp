// Port choice, port listing, the settings behind them, and the serial device.

#include "link/serialdevice.h"
#include "core/appsettings.h"
#include "core/ports.h"
#include "simdevice.h"
#include "simradio.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(PortChoice::Kind)

class tst_Ports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        AppSettings::useFile(m_dir->filePath(QStringLiteral("settings.ini")));
    }
    void cleanup() { AppSettings::useFile({}); }

    void parsePortNo_data();
    void parsePortNo();
    void savedPortNo_data();
    void savedPortNo();
    void fromArgument_data();
    void fromArgument();
    void panelText_data();
    void panelText();
    void shortNameFollowsLink();
    void savedChoiceRoundTrip();
    void unknownSavedDeviceFallsBackToNumber();
    void numberedPortMapping();
    void listingLeavesOutNumberedPortsAndSorts();
    void captionShowsDescriptionAndStableName();
    void simulatedRadioOnlyWhenWiredIn();
    void numberedDeviceIsSerialPort();

    void modeString_data();
    void modeString();
    void permissionAdvice_data();
    void permissionAdvice();
    void queryAccessReadsOwnerAndMode();
    void openMissingDeviceGivesReason();
    void openNonTerminalGivesReason();
    void openWithoutPermissionExplains();
    void openPseudoTerminalAndExchange();
    void vanishingPortFails();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Ports::parsePortNo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("three") << "3" << 3;
    QTest::newRow("padded") << " 4 " << 4;
    QTest::newRow("decimal rounds down") << "2.7" << 2;
    QTest::newRow("text") << "abc" << 1;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("below one") << "0.9" << 1;
    QTest::newRow("negative") << "-2" << 1;
    QTest::newRow("outside 1..4 kept") << "7" << 7;
    QTest::newRow("largest") << "99" << 99;
    QTest::newRow("too large") << "100" << 1;
    QTest::newRow("huge") << "1e300" << 1;
    QTest::newRow("not a number") << "nan" << 1;
    QTest::newRow("infinite") << "inf" << 1;
}

void tst_Ports::parsePortNo() {
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(Ports::parsePortNo(text), port);
}

void tst_Ports::savedPortNo_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("port");
    QTest::newRow("absent") << QVariant() << 1;
    QTest::newRow("text") << QVariant("3") << 3;
    QTest::newRow("number") << QVariant(4) << 4;
    QTest::newRow("decimal") << QVariant("2.7") << 2;
    QTest::newRow("empty") << QVariant("") << 1;
    QTest::newRow("garbage") << QVariant("COM2") << 1;
    QTest::newRow("outside 1..4") << QVariant("7") << 7;
}

void tst_Ports::savedPortNo() {
    // The window's start-up and the saved choice read "PortNo" the same way.
    QFETCH(QVariant, stored);
    QFETCH(int, port);
    if (stored.isValid())
        AppSettings::setValue(QStringLiteral("PortNo"), stored);
    QCOMPARE(Ports::savedPortNo(), port);
    QVERIFY(Ports::loadChoice() == PortChoice::numbered(port));
}

void tst_Ports::fromArgument_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<PortChoice::Kind>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("sim") << "sim" << true << PortChoice::Kind::Simulated << 0 << "";
    QTest::newRow("SIM") << "SIM" << true << PortChoice::Kind::Simulated << 0 << "";
    QTest::newRow("path") << "/dev/ttyUSB0" << true << PortChoice::Kind::Device << 0
                          << "/dev/ttyUSB0";
    QTest::newRow("path cleaned") << "/dev//ttyACM0" << true << PortChoice::Kind::Device << 0
                                  << "/dev/ttyACM0";
    QTest::newRow("number") << "3" << true << PortChoice::Kind::Numbered << 3 << "";
    QTest::newRow("number zero") << "0" << false << PortChoice::Kind::Numbered << 0 << "";
    QTest::newRow("relative name") << "ttyUSB0" << false << PortChoice::Kind::Numbered << 0 << "";
    QTest::newRow("empty") << "" << false << PortChoice::Kind::Numbered << 0 << "";
}

void tst_Ports::fromArgument() {
    QFETCH(QString, argument);
    QFETCH(bool, valid);
    QString error;
    const auto choice = PortChoice::fromArgument(argument, &error);
    QCOMPARE(choice.has_value(), valid);
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(PortChoice::Kind, kind);
    QFETCH(int, number);
    QFETCH(QString, device);
    QCOMPARE(choice->kind, kind);
    if (kind == PortChoice::Kind::Numbered)
        QCOMPARE(choice->number, number);
    if (kind == PortChoice::Kind::Device)
        QCOMPARE(choice->device, device);
}

void tst_Ports::panelText_data() {
    QTest::addColumn<PortChoice>("choice");
    QTest::addColumn<QString>("text");
    QTest::newRow("numbered") << PortChoice::numbered(3) << "Comm Port = 3";
    QTest::newRow("device") << PortChoice::path(QStringLiteral("/nonexistent/ttyUSB0"))
                            << "Comm Port = ttyUSB0";
    // A device whose own name is a number keeps its folder, so that it is
    // never read as a numbered port.
    QTest::newRow("pseudo-terminal")
        << PortChoice::path(QStringLiteral("/dev/pts/0")) << "Comm Port = pts/0";
    QTest::newRow("numeric name elsewhere")
        << PortChoice::path(QStringLiteral("/nonexistent/12")) << "Comm Port = nonexistent/12";
    QTest::newRow("simulated") << PortChoice::simulated() << "Comm Port = Simulated radio";
}

void tst_Ports::panelText() {
    QFETCH(PortChoice, choice);
    QFETCH(QString, text);
    QCOMPARE(choice.panelText(), text);
    // The session's messages name the open device the same way.
    if (choice.kind == PortChoice::Kind::Device)
        QCOMPARE(QStringLiteral("Comm Port = ") + SerialDevice(choice.device).name(), text);
}

void tst_Ports::shortNameFollowsLink() {
    // A /dev/serial/by-id name shows as the node it points at.
    const QString node = m_dir->filePath(QStringLiteral("ttyUSB7"));
    const QString link = m_dir->filePath(QStringLiteral("usb-FTDI_FT232R_A1B2-if00-port0"));
    QFile f(node);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(QFile::link(node, link));
    QCOMPARE(PortChoice::path(link).shortName(), QStringLiteral("ttyUSB7"));
    QVERIFY(PortChoice::path(link) == PortChoice::path(node));
}

void tst_Ports::savedChoiceRoundTrip() {
    Ports::saveChoice(PortChoice::simulated(), 3);
    QCOMPARE(AppSettings::value(QStringLiteral("PortNo")).toString(), QStringLiteral("3"));
    QCOMPARE(AppSettings::value(QStringLiteral("PortDevice")).toString(), QStringLiteral("sim"));
    QCOMPARE(Ports::loadChoice().kind, PortChoice::Kind::Simulated);

    Ports::saveChoice(PortChoice::path(QStringLiteral("/dev/ttyUSB1")), 3);
    QVERIFY(Ports::loadChoice() == PortChoice::path(QStringLiteral("/dev/ttyUSB1")));

    Ports::saveChoice(PortChoice::numbered(2), 2);
    QVERIFY(!AppSettings::value(QStringLiteral("PortDevice")).isValid());
    QVERIFY(Ports::loadChoice() == PortChoice::numbered(2));
}

void tst_Ports::unknownSavedDeviceFallsBackToNumber() {
    AppSettings::setValue(QStringLiteral("PortNo"), QStringLiteral("4"));
    AppSettings::setValue(QStringLiteral("PortDevice"), QStringLiteral("ttyUSB0 please"));
    QVERIFY(Ports::loadChoice() == PortChoice::numbered(4));
}

void tst_Ports::numberedPortMapping() {
    QCOMPARE(Ports::deviceForNumber(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(Ports::deviceForNumber(4), QStringLiteral("/dev/ttyS3"));
    AppSettings::setValue(QStringLiteral("Port2Device"), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(Ports::deviceForNumber(2), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(Ports::devicePath(PortChoice::numbered(2)), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(Ports::devicePath(PortChoice::simulated()), QString());
}

void tst_Ports::listingLeavesOutNumberedPortsAndSorts() {
    AppSettings::setValue(QStringLiteral("Port3Device"), QStringLiteral("/dev/ttyUSB9"));
    Ports ports;
    ports.setLister([] {
        return QList<SerialPortEntry>{
            {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("CP2102"), {}},
            {QStringLiteral("/dev/ttyS0"), {}, {}},
            {QStringLiteral("/dev/ttyUSB9"), {}, {}},
            {QStringLiteral("/dev/ttyACM0"), QStringLiteral("CDC"), {}}};
    });
    const QList<SerialPortEntry> listed = ports.listSerialPorts();
    QStringList locations;
    for (const auto& e : listed)
        locations << e.location;
    QCOMPARE(locations,
             (QStringList{QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyUSB1")}));
}

void tst_Ports::captionShowsDescriptionAndStableName() {
    const SerialPortEntry entry{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("R&D cable"),
                                QStringLiteral("/dev/serial/by-id/usb-FTDI_X-if00-port0")};
    QCOMPARE(entry.caption(),
             QStringLiteral("/dev/ttyUSB0 \u2013 R&&D cable (usb-FTDI_X-if00-port0)"));
    QCOMPARE(entry.preferredPath(), QStringLiteral("/dev/serial/by-id/usb-FTDI_X-if00-port0"));
    const SerialPortEntry bare{QStringLiteral("/dev/ttyACM0"), {}, {}};
    QCOMPARE(bare.caption(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(bare.preferredPath(), QStringLiteral("/dev/ttyACM0"));
}

void tst_Ports::simulatedRadioOnlyWhenWiredIn() {
    Ports ports;
    QVERIFY(!ports.hasSimulatedRadio());
    QCOMPARE(ports.createDevice(PortChoice::simulated()), nullptr);

    // The program wires one radio in; every start gets a new device onto it.
    SimRadio radio;
    int made = 0;
    ports.setSimulatedFactory([&] {
        ++made;
        return new SimDevice(&radio);
    });
    QVERIFY(ports.hasSimulatedRadio());
    std::unique_ptr<LinkDevice> first(ports.createDevice(PortChoice::simulated()));
    std::unique_ptr<LinkDevice> second(ports.createDevice(PortChoice::simulated()));
    QCOMPARE(made, 2);
    QVERIFY(qobject_cast<SimDevice*>(first.get()));
    QVERIFY(first.get() != second.get());
    QCOMPARE(first->name(), QStringLiteral("Simulated radio"));
    QVERIFY(first->open());
    // The serial ports do not go through it.
    std::unique_ptr<LinkDevice> serial(ports.createDevice(PortChoice::numbered(1)));
    QVERIFY(qobject_cast<SerialDevice*>(serial.get()));
    QCOMPARE(made, 2);
}

void tst_Ports::numberedDeviceIsSerialPort() {
    Ports ports;
    std::unique_ptr<LinkDevice> device(ports.createDevice(PortChoice::numbered(2)));
    auto* serial = qobject_cast<SerialDevice*>(device.get());
    QVERIFY(serial);
    QCOMPARE(serial->path(), QStringLiteral("/dev/ttyS1"));
}

void tst_Ports::modeString_data() {
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("dialout device") << uint(S_IFCHR | 0660) << "crw-rw----";
    QTest::newRow("owner only") << uint(S_IFCHR | 0600) << "crw-------";
    QTest::newRow("everyone") << uint(S_IFCHR | 0666) << "crw-rw-rw-";
    QTest::newRow("regular file") << uint(S_IFREG | 0644) << "-rw-r--r--";
    QTest::newRow("directory") << uint(S_IFDIR | 0755) << "drwxr-xr-x";
}

void tst_Ports::modeString() {
    QFETCH(uint, mode);
    QFETCH(QString, text);
    QCOMPARE(SerialDevice::modeString(mode), text);
}

void tst_Ports::permissionAdvice_data() {
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QStringList>("sessionGroups");
    QTest::addColumn<QStringList>("accountGroups");
    QTest::addColumn<QString>("advice");
    const QString head = QStringLiteral(
        "Permission denied: /dev/ttyUSB0 is owned by root:dialout, mode crw-rw----. ");
    QTest::newRow("not in the group")
        << uint(S_IFCHR | 0660) << QStringList{"tech", "plugdev"} << QStringList{"tech", "plugdev"}
        << head + "Add your user to the group 'dialout' (sudo usermod -aG dialout $USER) and "
                  "log in again.";
    QTest::newRow("added, not logged in again")
        << uint(S_IFCHR | 0660) << QStringList{"tech"} << QStringList{"tech", "dialout"}
        << head + "Your user was added to the group 'dialout' after this login; log out and in "
                  "again.";
    QTest::newRow("in the group and still refused")
        << uint(S_IFCHR | 0660) << QStringList{"tech", "dialout"} << QStringList{"tech", "dialout"}
        << head + "You are in the group 'dialout' and still cannot open it: another rule (such "
                  "as an access control list) refuses it; ask the administrator.";
    QTest::newRow("group may not write")
        << uint(S_IFCHR | 0640) << QStringList{"tech"} << QStringList{"tech"}
        << QStringLiteral("Permission denied: /dev/ttyUSB0 is owned by root:dialout, mode "
                          "crw-r-----. Its group may not read and write it, so joining a group "
                          "does not help: ask the administrator for a udev rule that gives the "
                          "device to a group such as 'dialout' with mode 0660.");
}

void tst_Ports::permissionAdvice() {
    QFETCH(uint, mode);
    QFETCH(QStringList, sessionGroups);
    QFETCH(QStringList, accountGroups);
    QFETCH(QString, advice);
    SerialDevice::Access access;
    access.path = QStringLiteral("/dev/ttyUSB0");
    access.owner = QStringLiteral("root");
    access.group = QStringLiteral("dialout");
    access.mode = mode;
    access.sessionGroups = sessionGroups;
    access.accountGroups = accountGroups;
    QCOMPARE(SerialDevice::permissionAdvice(access), advice);
}

void tst_Ports::queryAccessReadsOwnerAndMode() {
    const QString path = m_dir->filePath(QStringLiteral("node"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    SerialDevice::Access access;
    QVERIFY(SerialDevice::queryAccess(path, &access));
    QCOMPARE(SerialDevice::modeString(access.mode), QStringLiteral("-rw-r-----"));
    QVERIFY(!access.owner.isEmpty());
    QVERIFY(access.sessionGroups.contains(access.group));
    QVERIFY(!SerialDevice::queryAccess(m_dir->filePath(QStringLiteral("missing")), &access));
}

void tst_Ports::openMissingDeviceGivesReason() {
    const QString path = m_dir->filePath(QStringLiteral("ttyUSB42"));
    SerialDevice device(path);
    QVERIFY(!device.open());
    QVERIFY(!device.isOpen());
    QVERIFY2(device.errorString().contains(path), qPrintable(device.errorString()));
    QVERIFY2(device.errorString().contains(QStringLiteral("does not exist")),
             qPrintable(device.errorString()));
    QVERIFY(!device.write(QByteArray("\x2B\x00\xD5", 3)));
}

void tst_Ports::openNonTerminalGivesReason() {
    // A plain file is not a serial port: the open fails with the system's reason.
    const QString path = m_dir->filePath(QStringLiteral("plain"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    SerialDevice device(path);
    QVERIFY(!device.open());
    QVERIFY2(device.errorString().startsWith(path + QStringLiteral(" cannot be opened: ")),
             qPrintable(device.errorString()));
    QVERIFY(device.errorString().size() > path.size() + 20);
}

void tst_Ports::openWithoutPermissionExplains() {
    if (::geteuid() == 0)
        QSKIP("root opens every device");
    const QString path = m_dir->filePath(QStringLiteral("locked"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    SerialDevice device(path);
    QVERIFY(!device.open());
    QVERIFY2(device.errorString().startsWith(QStringLiteral("Permission denied: ") + path),
             qPrintable(device.errorString()));
    QVERIFY(device.errorString().contains(QStringLiteral("mode ----------")));
}

namespace {
/// The other end of a pseudo-terminal, standing in for the radio.
struct PtyMaster {
    int fd = -1;
    QString slave;
    PtyMaster() {
        fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (fd >= 0 && ::grantpt(fd) == 0 && ::unlockpt(fd) == 0)
            slave = QString::fromLocal8Bit(::ptsname(fd));
    }
    ~PtyMaster() { closeNow(); }
    void closeNow() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};
} // namespace

void tst_Ports::openPseudoTerminalAndExchange() {
    PtyMaster master;
    QVERIFY(!master.slave.isEmpty());
    SerialDevice device(master.slave);
    QVERIFY2(device.open(), qPrintable(device.errorString()));
    QVERIFY(device.isOpen());
    QVERIFY(device.clear());
    QVERIFY(device.write(QByteArray::fromHex("2B00D5")));
    QVERIFY(::write(master.fd, "\x06", 1) == 1);
    QSignalSpy ready(&device, &LinkDevice::readyRead);
    if (device.bytesAvailable() < 1)
        QVERIFY(ready.wait(2000));
    QCOMPARE(device.read(1), QByteArray("\x06", 1));
    device.close();
    QVERIFY(!device.isOpen());
}

void tst_Ports::vanishingPortFails() {
    // The far end going away under an open port (an adapter pulled out) is
    // reported at once, not left to time-outs.
    PtyMaster master;
    QVERIFY(!master.slave.isEmpty());
    SerialDevice device(master.slave);
    QVERIFY2(device.open(), qPrintable(device.errorString()));
    QSignalSpy failed(&device, &LinkDevice::failed);
    master.closeNow();
    QVERIFY(failed.wait(3000));
    QVERIFY(failed.constFirst().constFirst().toString().contains(master.slave));
    QTRY_VERIFY_WITH_TIMEOUT(!device.isOpen(), 1000);
}

QTEST_GUILESS_MAIN(tst_Ports)
#include "tst_ports.moc"
