// The stored settings of the port choice: whatever the settings file holds
// ("PortNo", "PortDevice", "Port<N>Device"), the tool gets a usable choice,
// names it, makes a device for it, and a choice it stores reads back the same.
#include "fuzzsupport.h"
#include "link/linkdevice.h"
#include "core/appsettings.h"
#include "core/ports.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::app();
    if (size > 8192)
        return 0;
    // A fresh name each time: the settings cache must not hand back the
    // previous input.
    static int serial = 0;
    const QString path = folder().filePath(QStringLiteral("s%1.ini").arg(serial++));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    AppSettings::useFile(path);

    const int number = Ports::savedPortNo();
    if (number < 1 || number > Ports::maxPortNo)
        std::abort();
    const PortChoice choice = Ports::loadChoice();
    if (choice.kind == PortChoice::Kind::Numbered &&
        (choice.number < 1 || choice.number > Ports::maxPortNo))
        std::abort();
    if (choice.shortName().isEmpty() && choice.kind != PortChoice::Kind::Device)
        std::abort();
    (void)choice.panelText();
    for (int n = 1; n <= 4; ++n)
        if (Ports::deviceForNumber(n).isEmpty())
            std::abort();

    Ports ports;
    ports.setLister([] { return QList<SerialPortEntry>{}; });
    (void)ports.listSerialPorts();
    if (choice.kind != PortChoice::Kind::Simulated) {
        // Made, never opened: the fuzzer must not touch real devices.
        const std::unique_ptr<LinkDevice> device(ports.createDevice(choice));
        if (!device)
            std::abort();
        (void)device->name();
    }

    // Stored and read back, the choice is the same one.
    Ports::saveChoice(choice, number);
    AppSettings::sync();
    const PortChoice again = Ports::loadChoice();
    if (!(again == choice) || Ports::savedPortNo() != number)
        std::abort();

    AppSettings::useFile({});
    QFile::remove(path);
    return 0;
}
