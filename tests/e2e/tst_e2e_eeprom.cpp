#include "gui/screens/frmbpf.h"
#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "support/ptyradio.h"
#include "support/testfiles.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

/// EEPROM read and write against the simulated radio program, through a
/// pseudo-terminal and the real serial port code.
class TestE2eEeprom : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readChangeWriteBack();

private:
    QTemporaryDir m_data;
};

void TestE2eEeprom::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit()); // backups go here
}

void TestE2eEeprom::readChangeWriteBack() {
    PtyRadio r;
    QTemporaryDir& dir = r.dir;
    const QString imagePath = dir.filePath(QStringLiteral("eeprom.bin"));
    QVERIFY(r.launch({QStringLiteral("--image-out"), imagePath}));
    TuningSession& session = r.session;
    ScriptedPrompts& prompts = r.prompts;
    FileCommands files(session, &prompts);
    files.setPasswordCheck([] { return true; });
    QVERIFY(r.startSession());
    const QByteArray atStart = readAll(imagePath);
    QCOMPARE(atStart.size(), 4096);

    // Read the radio into a file.
    const QString eep = dir.filePath(QStringLiteral("radio.eep"));
    prompts.files = {eep};
    QCoro::waitFor(files.subEEPROMRead());
    QCOMPARE(prompts.texts(), QStringList{"Radio has been successfully read!!"});
    const QByteArray file = readAll(eep);
    QCOMPARE(file, eepromfile::encode(atStart, false));

    // Change the radio: Program on the front end filter screen.
    auto screen = std::make_unique<frmBPF>(session);
    for (int i = 0; i < 4; ++i)
        session.data().bytTuneWork[40 + i] = uint8_t(0x11 * (i + 1));
    prompts.reset();
    prompts.answers = {Prompts::Answer::Ok};
    screen->findChild<QPushButton*>(QStringLiteral("cmdBPFProg"))->click();
    QVERIFY(QTest::qWaitFor([&] { return prompts.count(QStringLiteral("Done")) == 1; }, 10000));
    screen->close();
    screen.reset();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return session.queue().isEmpty() && !session.dispatcher().sending() &&
                   uint8_t(readAll(imagePath).at(0x2B)) == 0x44;
        },
        10000));
    const QByteArray changed = readAll(imagePath);
    QVERIFY(changed != atStart);

    // Write the file back.
    prompts.reset();
    prompts.files = {eep};
    QCoro::waitFor(files.subEEPROMWrite());
    QCOMPARE(prompts.messages().size(), 1);
    QVERIFY(prompts.texts().at(0).startsWith("Radio has been programmed successfully!!"));
    QCoro::waitFor(session.subTuningExit());
    r.sim.stop(); // writes the image a last time

    const QByteArray now = readAll(imagePath);
    QCOMPARE(now.size(), 4096);
    const QByteArray fromFile = eepromfile::decode(file, false);
    for (int a = 0; a < now.size(); ++a) {
        if (a <= 0x0B || (a >= 0x21 && a <= 0x25))
            continue;
        QCOMPARE(uint8_t(now[a]), uint8_t(fromFile[a]));
    }
    QCOMPARE(readAll(files.lastBackup()), eepromfile::encode(changed, false));
}

QTEST_MAIN(TestE2eEeprom)
#include "tst_e2e_eeprom.moc"
