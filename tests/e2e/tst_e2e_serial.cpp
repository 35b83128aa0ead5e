#include "gui/screens/frmbpf.h"
#include "gui/screens/frmserial.h"
#include "core/appsettings.h"
#include "simradio.h"
#include "support/ptyradio.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

/// The serial number screen against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eSerial : public QObject {
    Q_OBJECT
private slots:
    void blankRadioGetsItsSerialNumber_data();
    void blankRadioGetsItsSerialNumber();
};

void TestE2eSerial::blankRadioGetsItsSerialNumber_data() {
    QTest::addColumn<QByteArray>("blank");
    QTest::newRow("spaces") << QByteArray(10, ' ');
    QTest::newRow("FF") << QByteArray(10, char(0xFF));
    QTest::newRow("zero bytes") << QByteArray(10, '\0');
    QTest::newRow("a mix") << QByteArray::fromHex("20FF00FF2020FF0000FF");
}

void TestE2eSerial::blankRadioGetsItsSerialNumber() {
    QFETCH(QByteArray, blank);
    PtyRadio r;
    AppSettings::useFile(r.dir.filePath(QStringLiteral("zolta2.ini")));
    QByteArray image = SimRadio::defaultImage(false);
    image.replace(2, 10, blank);
    SimRadio::storeTuningChecksum(image);
    const QString imagePath = r.dir.filePath(QStringLiteral("radio.bin"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    QVERIFY(
        r.launch({QStringLiteral("--state"), r.statePath, QStringLiteral("--image"), imagePath}));
    QVERIFY(r.startSession());
    TuningSession& session = r.session;
    ScriptedPrompts& prompts = r.prompts;
    QVERIFY(session.data().blnSerialBlank);

    prompts.passwords = {QString::fromUtf16(u"\u00C0u\u00AE=\u201A\u00F1i\u00B4")};
    auto serial = std::make_unique<frmSerial>(session);
    QVERIFY(serial->blnSeriOK());
    auto* box = serial->findChild<QLineEdit*>(QStringLiteral("txtSeriSerial"));
    QVERIFY(box && box->isEnabled());
    // The blank radio's filler is not shown: what the technician types gets in.
    QCOMPARE(box->text(), QString());
    QTest::keyClicks(box, QStringLiteral("AB12345678"));
    QCOMPARE(box->text(), QStringLiteral("AB12345678"));
    serial->findChild<QPushButton*>(QStringLiteral("cmdSeriProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000));
    QCOMPARE(prompts.texts(), QStringList{"Done"});
    QVERIFY(!serial->isVisible());
    serial.reset();
    QVERIFY(QTest::qWaitFor([&] { return r.tuningArea().mid(2, 10) == QByteArray("AB12345678"); },
                            5000));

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
            const QByteArray area = r.tuningArea();
            return area.size() == SimRadio::kTuningAreaSize && uint8_t(area[0x28]) == value &&
                   uint8_t(area[0x92]) == (sum & 0xFF) && uint8_t(area[0x93]) == sum >> 8;
        },
        5000));

    bpf->close();
    QCoro::waitFor(session.subTuningExit());
    r.sim.stop();
}

QTEST_MAIN(TestE2eSerial)
#include "tst_e2e_serial.moc"
