#include "support/ptyradio.h"

#include "link/frames.h"
#include "link/serialdevice.h"
#include "simradio.h"

#include <QCoro/QCoroTask>
#include <QPushButton>
#include <QtTest>

PtyRadio::~PtyRadio() {
    QCoro::waitFor(session.subTuningExit());
    sim.stop();
}

bool PtyRadio::launch(const QStringList& args) {
    const QString path = sim.start(args);
    if (path.isEmpty()) {
        qWarning("%s", qPrintable(sim.errorText()));
        return false;
    }
    session.setDeviceFactory([path] { return new SerialDevice(path); });
    return true;
}

bool PtyRadio::startSession() {
    return QCoro::waitFor(session.subTuningStart()) &&
           QTest::qWaitFor([this] { return session.dispatcher().armed(); });
}

bool PtyRadio::start() {
    return launch({QStringLiteral("--state"), statePath}) && startSession();
}

bool PtyRadio::idle() {
    return QTest::qWaitFor(
        [this] { return session.queue().isEmpty() && !session.dispatcher().sending(); }, 10000);
}

QList<int> PtyRadio::live(int opcode, int first, int count) const {
    const QJsonObject softpots = state().value(QStringLiteral("softpots")).toObject();
    QList<int> out;
    for (int n = first; n < first + count; ++n)
        out << softpots.value(frames::hexByte(opcode) + QLatin1Char(':') + frames::hexByte(n))
                   .toInt(-1);
    return out;
}

QByteArray PtyRadio::tuningArea() const {
    return QByteArray::fromHex(state().value(QStringLiteral("tuningArea")).toString().toLatin1());
}

bool PtyRadio::program(QPushButton* prog) {
    if (!prog)
        return false;
    prompts.answers = {Prompts::Answer::Ok};
    prog->click();
    if (!QTest::qWaitFor([this] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000))
        return false;
    const uint16_t sum = TuneData::tuneSum(session.data().bytTuneDef);
    return QTest::qWaitFor(
        [&] {
            const QByteArray area = tuningArea();
            return area.size() == SimRadio::kTuningAreaSize &&
                   uint8_t(area[0x92]) == (sum & 0xFF) && uint8_t(area[0x93]) == sum >> 8;
        },
        5000);
}
