// The simulated radio's frame parser: any byte stream, in any pieces, is
// taken apart without reading past its input, and every frame the radio
// handles is one it logged, echoed first.
#include "fuzzsupport.h"
#include "simradio.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::app();
    if (size > 4096)
        return 0;
    fuzzsupport::Reader in(data, size);
    const uint8_t flags = in.byte();

    SimRadio radio;
    radio.setEepromSmall(flags & 1);
    if (flags & 2)
        radio.faults().badAnswerChecksum = true;
    if (flags & 4)
        radio.faults().nakOpcodes.insert(0x57);
    QByteArray out;
    QObject::connect(&radio, &SimRadio::output, [&out](const QByteArray& bytes) { out += bytes; });
    int handled = 0;
    QObject::connect(&radio, &SimRadio::frameReceived, [&](const QString& hex) {
        ++handled;
        if (hex.size() < 6 || hex.size() % 2 != 0)
            std::abort();
    });

    // Pieces: a length byte, then that many bytes, as the line delivers them.
    while (!in.atEnd()) {
        const uint8_t length = in.byte();
        radio.receive(in.take(length));
    }
    if (handled != radio.frameCount() || radio.receivedFrames().size() != handled)
        std::abort();
    // Unpaced output goes out on the next passes of the event loop.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    if (handled > 0 && !out.isEmpty() &&
        !out.startsWith(QByteArray::fromHex(radio.receivedFrames().first().toLatin1())))
        std::abort();
    if (radio.eeprom().size() != (flags & 1 ? SimRadio::kSmallSize : SimRadio::kLargeSize))
        std::abort();
    return 0;
}
