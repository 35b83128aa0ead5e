#include "link/serialdevice.h"
#include "screens/frmbpf.h"
#include "screens/frmserial.h"
#include "session/appsettings.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/scriptedprompts.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

/// The serial number screen against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eSerial : public QObject {
    Q_OBJECT
private slots:
    void blankRadioGetsItsSerialNumber();
};

namespace {

QByteArray tuningArea(const QString& statePath) {
    const QJsonObject state = SimProcess::readState(statePath);
    return QByteArray::fromHex(state.value(QStringLiteral("tuningArea")).toString().toLatin1());
}

} // namespace

void TestE2eSerial::blankRadioGetsItsSerialNumber() {
    QTemporaryDir dir;
    AppSettings::useFile(dir.filePath(QStringLiteral("zolta2.ini")));
    const QString statePath = dir.filePath(QStringLiteral("state.json"));
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString path =
        sim.start({QStringLiteral("--state"), statePath, QStringLiteral("--blank-serial")});
    QVERIFY2(!path.isEmpty(), qPrintable(sim.errorText()));

    ScriptedPrompts prompts;
    TuningSession session(&prompts);
    session.setDeviceFactory([path] { return new SerialDevice(path); });
    QVERIFY(QCoro::waitFor(session.subTuningStart()));
    QVERIFY(QTest::qWaitFor([&] { return session.dispatcher().armed(); }));
    QVERIFY(session.data().blnSerialBlank);

    prompts.passwords = {QString::fromUtf16(u"\u00C0u\u00AE=\u201A\u00F1i\u00B4")};
    auto serial = std::make_unique<frmSerial>(session);
    QVERIFY(serial->blnSeriOK());
    auto* box = serial->findChild<QLineEdit*>(QStringLiteral("txtSeriSerial"));
    QVERIFY(box && box->isEnabled());
    box->setText(QStringLiteral("AB12345678"));
    serial->findChild<QPushButton*>(QStringLiteral("cmdSeriProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000));
    QCOMPARE(prompts.texts(), QStringList{"Done"});
    QVERIFY(!serial->isVisible());
    serial.reset();
    QVERIFY(QTest::qWaitFor(
        [&] { return tuningArea(statePath).mid(2, 10) == QByteArray("AB12345678"); }, 5000));

    // A later Program on an alignment screen finds the same radio.
    prompts.reset();
    auto bpf = std::make_unique<frmBPF>(session);
    const uint8_t value = uint8_t(session.data().bytTuneDef[0x28] ^ 0x5A);
    session.data().bytTuneWork[0x28] = value;
    prompts.answers = {Prompts::Answer::Ok};
    bpf->findChild<QPushButton*>(QStringLiteral("cmdBPFProg"))->click();
    // "Done", or "Set Mismatched!!" when the radio is not the one in the images.
    QVERIFY(QTest::qWaitFor([&] { return prompts.texts().size() >= 2; }, 10000));
    QCOMPARE(prompts.texts(), (QStringList{"Commit new softpot values?", "Done"}));
    const uint16_t sum = TuneData::tuneSum(session.data().bytTuneDef);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray area = tuningArea(statePath);
            return area.size() == SimRadio::kTuningAreaSize && uint8_t(area[0x28]) == value &&
                   uint8_t(area[0x92]) == (sum & 0xFF) && uint8_t(area[0x93]) == sum >> 8;
        },
        5000));

    bpf->close();
    QCoro::waitFor(session.subTuningExit());
    sim.stop();
}

QTEST_MAIN(TestE2eSerial)
#include "tst_e2e_serial.moc"
