// The power meter's core without a meter: addresses, SCPI answers, profiles,
// settings and the arithmetic of a reading.

#include "core/instruments/meteraddress.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/meterreading.h"
#include "core/instruments/metersettings.h"
#include "core/instruments/scpi.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

class TestMeter : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void badAddresses_data();
    void badAddresses();
    void numbers_data();
    void numbers();
    void errorQueue_data();
    void errorQueue();
    void profiles_data();
    void profiles();
    void badProfiles_data();
    void badProfiles();
    void frequencyCommand_data();
    void frequencyCommand();
    void shippedProfilesAreValid();
    void userProfileHidesShippedOne();
    void brokenUserProfileIsNamed();
    void readingArithmetic_data();
    void readingArithmetic();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
};

void TestMeter::addresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("hostOrPath");
    QTest::addColumn<int>("portOrBaud");
    QTest::addColumn<QString>("canonical");
    using K = MeterAddress::Kind;
    QTest::newRow("tcp with port") << "tcp:192.168.1.20:5026" << int(K::Tcp) << "192.168.1.20"
                                   << 5026 << "tcp:192.168.1.20:5026";
    QTest::newRow("tcp default port")
        << "tcp:meter.lab" << int(K::Tcp) << "meter.lab" << 5025 << "tcp:meter.lab:5025";
    QTest::newRow("tcp upper case, blanks")
        << "  TCP:10.0.0.5  " << int(K::Tcp) << "10.0.0.5" << 5025 << "tcp:10.0.0.5:5025";
    QTest::newRow("tcp ipv6") << "tcp:[fe80::1]:5025" << int(K::Tcp) << "fe80::1" << 5025
                              << "tcp:[fe80::1]:5025";
    QTest::newRow("usbtmc") << "usbtmc:/dev/usbtmc0" << int(K::Usbtmc) << "/dev/usbtmc0" << 0
                            << "usbtmc:/dev/usbtmc0";
    QTest::newRow("serial default baud") << "serial:/dev/ttyUSB1" << int(K::Serial)
                                         << "/dev/ttyUSB1" << 9600 << "serial:/dev/ttyUSB1:9600";
    QTest::newRow("serial with baud") << "serial:/dev/ttyUSB1:115200" << int(K::Serial)
                                      << "/dev/ttyUSB1" << 115200 << "serial:/dev/ttyUSB1:115200";
    QTest::newRow("sim") << "sim" << int(K::Simulated) << "" << 0 << "sim";
    QTest::newRow("visa socket") << "TCPIP0::10.1.2.3::5025::SOCKET" << int(K::Tcp) << "10.1.2.3"
                                 << 5025 << "tcp:10.1.2.3:5025";
    QTest::newRow("visa socket, board 1")
        << "TCPIP1::meter::5000::SOCKET" << int(K::Tcp) << "meter" << 5000 << "tcp:meter:5000";
    QTest::newRow("visa serial path") << "ASRL/dev/ttyUSB1::INSTR" << int(K::Serial)
                                      << "/dev/ttyUSB1" << 9600 << "serial:/dev/ttyUSB1:9600";
    QTest::newRow("visa serial number")
        << "ASRL1::INSTR" << int(K::Serial) << "/dev/ttyS0" << 9600 << "serial:/dev/ttyS0:9600";
}

void TestMeter::addresses() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, hostOrPath);
    QFETCH(int, portOrBaud);
    QFETCH(QString, canonical);
    QString error;
    const auto address = MeterAddress::parse(text, &error);
    QVERIFY2(address, qPrintable(error));
    QCOMPARE(int(address->kind), kind);
    switch (address->kind) {
    case MeterAddress::Kind::Tcp:
        QCOMPARE(address->host, hostOrPath);
        QCOMPARE(int(address->port), portOrBaud);
        break;
    case MeterAddress::Kind::Serial:
        QCOMPARE(address->path, hostOrPath);
        QCOMPARE(address->baud, portOrBaud);
        break;
    case MeterAddress::Kind::Usbtmc:
        QCOMPARE(address->path, hostOrPath);
        break;
    case MeterAddress::Kind::Simulated:
        break;
    }
    QCOMPARE(address->toString(), canonical);
    // The written form reads back as the same address.
    QCOMPARE(MeterAddress::parse(canonical), address);
}

void TestMeter::badAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "No power meter address given.";
    QTest::newRow("no scheme") << "192.168.1.20"
                               << "is no power meter address";
    QTest::newRow("unknown scheme") << "gpib:12"
                                    << "is no power meter address";
    QTest::newRow("tcp no host") << "tcp:"
                                 << "needs a host name";
    QTest::newRow("tcp port zero") << "tcp:host:0"
                                   << "\"0\" is no TCP port";
    QTest::newRow("tcp port too big") << "tcp:host:70000"
                                      << "\"70000\" is no TCP port";
    QTest::newRow("tcp port not a number") << "tcp:host:web"
                                           << "\"web\" is no TCP port";
    QTest::newRow("tcp unclosed ipv6") << "tcp:[fe80::1"
                                       << "closing";
    QTest::newRow("usbtmc no path") << "usbtmc:"
                                    << "needs its device file";
    QTest::newRow("serial bad baud") << "serial:/dev/ttyUSB1:fast"
                                     << "\"fast\" is no baud rate";
    QTest::newRow("serial no path") << "serial:"
                                    << "needs its device";
    QTest::newRow("visa instr over lan") << "TCPIP0::10.1.2.3::inst0::INSTR"
                                         << "raw-socket";
    QTest::newRow("visa usb") << "USB0::0x1234::0x5678::SN::INSTR"
                              << "Unknown VISA address";
    QTest::newRow("visa serial without INSTR") << "ASRL/dev/ttyUSB1"
                                               << "is no power meter";
}

void TestMeter::badAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!MeterAddress::parse(text, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestMeter::numbers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    using K = scpi::Number::Kind;
    QTest::newRow("NR3") << QByteArray("+4.987E+00") << true << int(K::Value) << 4.987;
    QTest::newRow("NR3 small") << QByteArray("1.5e-3") << true << int(K::Value) << 0.0015;
    QTest::newRow("NR2") << QByteArray("-0.5") << true << int(K::Value) << -0.5;
    QTest::newRow("NR1") << QByteArray("12") << true << int(K::Value) << 12.0;
    QTest::newRow("leading dot") << QByteArray(".25") << true << int(K::Value) << 0.25;
    QTest::newRow("blanks around") << QByteArray("  +3.0E+00 \r") << true << int(K::Value) << 3.0;
    QTest::newRow("zero") << QByteArray("+0.000000E+00") << true << int(K::Value) << 0.0;
    QTest::newRow("over range") << QByteArray("9.9E37") << true << int(K::OverRange) << 0.0;
    QTest::newRow("over range long")
        << QByteArray("+9.900000E+37") << true << int(K::OverRange) << 0.0;
    QTest::newRow("not a number") << QByteArray("9.91E37") << true << int(K::NotANumber) << 0.0;
    QTest::newRow("under range") << QByteArray("-9.9E37") << true << int(K::UnderRange) << 0.0;
    QTest::newRow("empty") << QByteArray("") << false << 0 << 0.0;
    QTest::newRow("text") << QByteArray("abc") << false << 0 << 0.0;
    QTest::newRow("nan text") << QByteArray("nan") << false << 0 << 0.0;
    QTest::newRow("inf text") << QByteArray("inf") << false << 0 << 0.0;
    QTest::newRow("with unit") << QByteArray("4.98 W") << false << 0 << 0.0;
    QTest::newRow("decimal comma") << QByteArray("4,98") << false << 0 << 0.0;
    QTest::newRow("two numbers") << QByteArray("4.9,5.1") << false << 0 << 0.0;
    QTest::newRow("half an exponent") << QByteArray("4.9E") << false << 0 << 0.0;
    QTest::newRow("beyond double") << QByteArray("1E999") << false << 0 << 0.0;
    QTest::newRow("binary") << QByteArray("\x01\xff", 2) << false << 0 << 0.0;
    QTest::newRow("hex") << QByteArray("0x10") << false << 0 << 0.0;
}

void TestMeter::numbers() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, valid);
    QFETCH(int, kind);
    QFETCH(double, value);
    const auto number = scpi::parseNumber(answer);
    QCOMPARE(number.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(int(number->kind), kind);
    if (number->kind == scpi::Number::Kind::Value)
        QCOMPARE(number->value, value);
}

void TestMeter::errorQueue_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no error") << QByteArray("0,\"No error\"") << true << 0 << "No error";
    QTest::newRow("plus zero") << QByteArray("+0,\"No error\"") << true << 0 << "No error";
    QTest::newRow("undefined header")
        << QByteArray("-113,\"Undefined header\"") << true << -113 << "Undefined header";
    QTest::newRow("blank after comma")
        << QByteArray("-222, \"Data out of range\"") << true << -222 << "Data out of range";
    QTest::newRow("code only") << QByteArray("0") << true << 0 << "";
    QTest::newRow("device error") << QByteArray("231,\"Sensor not zeroed\"") << true << 231
                                  << "Sensor not zeroed";
    QTest::newRow("garbage") << QByteArray("OK") << false << 0 << "";
    QTest::newRow("empty") << QByteArray("") << false << 0 << "";
    QTest::newRow("a reading") << QByteArray("+4.987E+00") << false << 0 << "";
}

void TestMeter::errorQueue() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, valid);
    QFETCH(int, code);
    QFETCH(QString, text);
    const auto error = scpi::parseError(answer);
    QCOMPARE(error.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(error->code, code);
    QCOMPARE(error->text, text);
}

void TestMeter::profiles_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("configure");
    QTest::addColumn<QString>("measure");
    QTest::addColumn<bool>("dbm");
    QTest::addColumn<int>("settleMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("full") << QByteArray("# a comment\n"
                                        "name = Bench meter\n"
                                        "configure = UNIT:POW W\n"
                                        "configure = SENS:AVER:COUN 8\n"
                                        "; another comment\n"
                                        "frequency = SENS:FREQ {hz}\n"
                                        "measure = MEAS:POW?\n"
                                        "unit = W\n"
                                        "settle_ms = 250\n"
                                        "timeout_ms = 4000\n")
                          << "Bench meter" << QStringList{"UNIT:POW W", "SENS:AVER:COUN 8"}
                          << "MEAS:POW?" << false << 250 << 4000;
    QTest::newRow("minimal, defaults") << QByteArray("measure = READ?") << "mine" << QStringList{}
                                       << "READ?" << false << 300 << 3000;
    QTest::newRow("dBm, CRLF lines") << QByteArray("measure = FETC?\r\nunit = dbm\r\n") << "mine"
                                     << QStringList{} << "FETC?" << true << 300 << 3000;
    QTest::newRow("value with equals sign")
        << QByteArray("configure = CALC:MATH \"A=B\"\nmeasure=READ?") << "mine"
        << QStringList{"CALC:MATH \"A=B\""} << "READ?" << false << 300 << 3000;
}

void TestMeter::profiles() {
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    QFETCH(QStringList, configure);
    QFETCH(QString, measure);
    QFETCH(bool, dbm);
    QFETCH(int, settleMs);
    QFETCH(int, timeoutMs);
    QString error;
    const auto profile =
        MeterProfile::parse(text, QStringLiteral("mine"), QStringLiteral("mine.ini"), &error);
    QVERIFY2(profile, qPrintable(error));
    QCOMPARE(profile->id, QStringLiteral("mine"));
    QCOMPARE(profile->name, name);
    QCOMPARE(profile->configure, configure);
    QCOMPARE(profile->measure, measure);
    QCOMPARE(profile->dbm, dbm);
    QCOMPARE(profile->settleMs, settleMs);
    QCOMPARE(profile->timeoutMs, timeoutMs);
}

void TestMeter::badProfiles_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no measure") << QByteArray("name = x\n") << "mine.ini: no measure query";
    QTest::newRow("measure not a query") << QByteArray("measure = READ\n")
                                         << "mine.ini, line 1: the measure command must be a query";
    QTest::newRow("unknown key") << QByteArray("measure = READ?\nmesure = X?\n")
                                 << "line 2: unknown key \"mesure\"";
    QTest::newRow("no equals sign") << QByteArray("measure READ?\n") << "line 1: expected";
    QTest::newRow("bad unit") << QByteArray("measure = READ?\nunit = mW\n")
                              << "line 2: unit is W or dBm";
    QTest::newRow("settle not a number")
        << QByteArray("measure = READ?\nsettle_ms = soon\n") << "line 2: settle_ms is 0 to 60000";
    QTest::newRow("timeout too short")
        << QByteArray("measure = READ?\ntimeout_ms = 5\n") << "line 2: timeout_ms is 100 to 60000";
    QTest::newRow("frequency without place")
        << QByteArray("measure = READ?\nfrequency = SENS:FREQ 400E6\n")
        << "line 2: the frequency command needs {hz}";
    QTest::newRow("control character") << QByteArray("configure = *RST\x07\nmeasure = READ?\n")
                                       << "line 1: configure needs a command of printable ASCII";
    QTest::newRow("empty command")
        << QByteArray("configure =\nmeasure = READ?\n") << "line 1: configure needs a command";
}

void TestMeter::badProfiles() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!MeterProfile::parse(text, QStringLiteral("mine"), QStringLiteral("mine.ini"), &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestMeter::frequencyCommand_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("hz");
    QTest::addColumn<QString>("command");
    QTest::newRow("hertz") << "SENS:FREQ {hz}" << qint64(400'012'500) << "SENS:FREQ 400012500";
    QTest::newRow("megahertz") << "FREQ {mhz}MHZ" << qint64(400'012'500) << "FREQ 400.012500MHZ";
    QTest::newRow("none") << "" << qint64(400'000'000) << "";
}

void TestMeter::frequencyCommand() {
    QFETCH(QString, pattern);
    QFETCH(qint64, hz);
    QFETCH(QString, command);
    MeterProfile profile;
    profile.frequency = pattern;
    QCOMPARE(profile.frequencyCommand(hz), command);
}

// The profiles built in and installed parse, and the default is among them.
void TestMeter::shippedProfilesAreValid() {
    const auto listing = meterprofiles::available({QStringLiteral(":/meters")});
    QVERIFY2(listing.problems.isEmpty(), qPrintable(listing.problems.join('\n')));
    QStringList ids;
    for (const MeterProfile& p : listing.profiles)
        ids << p.id;
    QCOMPARE(ids, (QStringList{"generic-scpi", "scpi-fetch", "scpi-meas"}));
    const MeterProfile generic = meterprofiles::builtInDefault();
    QCOMPARE(generic.id, MeterProfile::defaultId());
    QCOMPARE(generic.measure, QStringLiteral("READ?"));
    QVERIFY(generic.configure.contains(QStringLiteral("UNIT:POW W")));
    QCOMPARE(generic.frequencyCommand(400'000'000), QStringLiteral("SENS:FREQ 400000000"));
}

void TestMeter::userProfileHidesShippedOne() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("generic-scpi.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name = My own\nmeasure = MEAS?\n");
    file.close();
    const QStringList path{dir.path(), QStringLiteral(":/meters")};
    QString error;
    const auto found = meterprofiles::find(QStringLiteral("generic-scpi"), &error, path);
    QVERIFY2(found, qPrintable(error));
    QCOMPARE(found->name, QStringLiteral("My own"));
    QCOMPARE(found->source, file.fileName());
    // The others still come from the built-in set, each once.
    const auto listing = meterprofiles::available(path);
    QCOMPARE(listing.profiles.size(), 3);
    // A path finds a file anywhere; an unknown name lists what there is.
    QVERIFY(meterprofiles::find(file.fileName(), &error, path));
    QVERIFY(!meterprofiles::find(QStringLiteral("nosuch"), &error, path));
    QVERIFY2(error.contains(QStringLiteral("No meter profile named \"nosuch\"")) &&
                 error.contains(QStringLiteral("scpi-meas")),
             qPrintable(error));
}

// A user's broken profile is said, with its file and line, instead of being
// passed over for the shipped one of the same name.
void TestMeter::brokenUserProfileIsNamed() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("scpi-meas.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("measure = MEAS?\nunit = volts\n");
    file.close();
    const QStringList path{dir.path(), QStringLiteral(":/meters")};
    QString error;
    QVERIFY(!meterprofiles::find(QStringLiteral("scpi-meas"), &error, path));
    QVERIFY2(error.startsWith(file.fileName() + QStringLiteral(", line 2:")), qPrintable(error));
    const auto listing = meterprofiles::available(path);
    QCOMPARE(listing.problems.size(), 1);
    QCOMPARE(listing.profiles.size(), 2);
}

void TestMeter::readingArithmetic_data() {
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("lossDb");
    QTest::addColumn<double>("watts");
    QTest::addColumn<double>("dbm");
    QTest::addColumn<QString>("text");
    QTest::newRow("no loss") << 4.987 << 0.0 << 4.987 << 36.978 << "4.987 W (36.98 dBm)";
    QTest::newRow("one milliwatt") << 0.001 << 0.0 << 0.001 << 0.0 << "0.001 W (0.00 dBm)";
    QTest::newRow("30 dB attenuator") << 0.005 << 30.0 << 5.0 << 36.990 << "5.000 W (36.99 dBm)";
    QTest::newRow("cable 0.5 dB") << 4.0 << 0.5 << 4.4881 << 36.521 << "4.488 W (36.52 dBm)";
    QTest::newRow("no power") << 0.0 << 20.0 << 0.0 << -qInf() << "0.000 W (no power)";
}

void TestMeter::readingArithmetic() {
    QFETCH(double, measured);
    QFETCH(double, lossDb);
    QFETCH(double, watts);
    QFETCH(double, dbm);
    QFETCH(QString, text);
    MeterReading reading;
    reading.measuredWatts = measured;
    reading.watts = MeterReading::addLoss(measured, lossDb);
    QVERIFY2(std::abs(reading.watts - watts) < 1e-4, qPrintable(QString::number(reading.watts)));
    if (std::isinf(dbm))
        QVERIFY(std::isinf(reading.dbm()) && reading.dbm() < 0);
    else
        QVERIFY2(std::abs(reading.dbm() - dbm) < 1e-3, qPrintable(QString::number(reading.dbm())));
    QCOMPARE(reading.text(), text);
    if (measured > 0)
        QVERIFY(std::abs(MeterReading::dbmToWatts(MeterReading::wattsToDbm(measured)) - measured) <
                1e-12);
}

void TestMeter::settingsRoundTrip_data() {
    QTest::addColumn<QString>("stored"); // INI text of the group
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<double>("lossDb");
    QTest::newRow("nothing stored") << ""
                                    << ""
                                    << "generic-scpi" << 0.0;
    QTest::newRow("all stored")
        << "MeterAddress=tcp:10.0.0.5:5025\nMeterProfile=scpi-meas\nMeterLossDb=30.5\n"
        << "tcp:10.0.0.5:5025"
        << "scpi-meas" << 30.5;
    QTest::newRow("damaged loss") << "MeterLossDb=lots\n"
                                  << ""
                                  << "generic-scpi" << 0.0;
    QTest::newRow("negative loss") << "MeterLossDb=-3\n"
                                   << ""
                                   << "generic-scpi" << 0.0;
    QTest::newRow("huge loss") << "MeterLossDb=1e9\n"
                               << ""
                               << "generic-scpi" << 0.0;
}

void TestMeter::settingsRoundTrip() {
    QFETCH(QString, stored);
    QFETCH(QString, address);
    QFETCH(QString, profile);
    QFETCH(double, lossDb);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Dornel]\n" + stored.toUtf8());
    file.close();
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Dornel"));
        const MeterSettings s = MeterSettings::load(settings);
        QCOMPARE(s.address, address);
        QCOMPARE(s.profile, profile);
        QCOMPARE(s.lossDb, lossDb);
        MeterSettings changed = s;
        changed.address = QStringLiteral("usbtmc:/dev/usbtmc1");
        changed.lossDb = 20.25;
        changed.save(settings);
    }
    QSettings settings(ini, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Dornel"));
    const MeterSettings back = MeterSettings::load(settings);
    QCOMPARE(back.address, QStringLiteral("usbtmc:/dev/usbtmc1"));
    QCOMPARE(back.profile, profile);
    QCOMPARE(back.lossDb, 20.25);
}

QTEST_GUILESS_MAIN(TestMeter)
#include "tst_meter.moc"
