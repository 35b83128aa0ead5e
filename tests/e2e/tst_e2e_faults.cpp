// Every operation that talks to the radio or writes a file, against the
// faults a cable, a radio, a serial adapter or a disk produce, through the
// real main window and serial port code and the simulated radio program on a
// pseudo-terminal. Each row states what the technician is told, what is left
// on disk and in the radio, and that the tool carries on: its event loop
// turns and a new session starts on a fresh radio without a restart.

#include "core/password.h"
#include "link/linktiming.h"
#include "gui/screens/screens.h"
#include "core/appsettings.h"
#include "core/filecommands.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "simprocess.h"
#include "simradio.h"
#include "support/diskfaults.h"
#include "support/scriptedprompts.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

enum class Op { Start, LiveSets, Program, Serial, EepromRead, EepromWrite, FileSave, FileOpen };
enum class Folder { Fine, ReadOnly, Full };
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Folder)

namespace {

/// The password the settings hold when none was ever changed.
const QString kPassword = QString::fromUtf16(u"\u00C0u\u00AE=\u201A\u00F1i\u00B4");
/// Frames of a tuning start; of the front end filter screen's opening (one
/// live set per softpot); of a whole read of the small EEPROM.
constexpr int kStartFrames = 8;
constexpr int kOpenFrames = 4;
constexpr int kEepromReads = 33;
/// Frames of an EEPROM write before its first write frame: the identity
/// read and the backup.
constexpr int kBeforeWrites = kStartFrames + 1 + kEepromReads;
constexpr int kEepromWrites = 33;
const QByteArray kNewSerial("AB12345678");
const QByteArray kProgrammed("\x11\x22\x33\x44");

/// A file as the test last saw it.
struct Seen {
    QByteArray bytes;
    QDateTime modified;
    bool operator==(const Seen&) const = default;
};
using Listing = QMap<QString, Seen>;

/// Every entry of a folder, hidden and temporary ones included.
Listing listing(const QString& folder) {
    Listing out;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        out.insert(entry.fileName(), {readAll(entry.filePath()), entry.lastModified()});
    return out;
}

/// The tuning file of a working image, from the file layout.
QByteArray tunFile(const TuneData::Image& work) {
    QByteArray file;
    for (int a = 0; a <= 147; ++a)
        if (a <= 32 || a >= 38)
            file.append(char(~work[a]));
    return file;
}

/// The write frames an EEPROM write sends, in order: address and bytes.
QList<QPair<int, QByteArray>> eepromWrites(const QByteArray& image) {
    QList<QPair<int, QByteArray>> out{{0x0C, image.mid(0x0C, 21)}, {0x26, image.mid(0x26, 26)}};
    for (int block = 1; block < 32; ++block)
        out.append({block * 64, image.mid(block * 64, 64)});
    return out;
}

/// Runs the event loop until `done` holds (looked at every millisecond) or
/// `ms` have passed. QTest::qWaitFor naps between its passes, which would add
/// a nap to nearly every exchange with the radio.
template <typename Done> bool waitUntil(Done done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start();
    limit.start(ms);
    loop.exec();
    return done();
}

/// The first line of a message, compared with an expected text in which
/// "*" stands for any run of characters.
bool matches(const QString& text, const QString& expected) {
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    const QStringList parts = expected.split(QLatin1Char('*'));
    if (parts.size() == 1)
        return first == expected;
    if (!first.startsWith(parts.first()) || !first.endsWith(parts.last()))
        return false;
    qsizetype from = parts.first().size();
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        from = first.indexOf(parts[i], from);
        if (from < 0)
            return false;
        from += parts[i].size();
    }
    return from <= first.size() - parts.last().size();
}

} // namespace

class TestE2eFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faultMatrix_data();
    void faultMatrix();

private:
    [[nodiscard]] bool startOn(const QString& path);
    [[nodiscard]] bool idle() const;
    [[nodiscard]] bool settled(qsizetype messages);
    [[nodiscard]] bool messagesMatch(const QStringList& expected) const;
    [[nodiscard]] bool driveLiveSets(bool waitForLateBytes, int* last);

    QTemporaryDir m_data; // the application's data folder (backups)
    LinkTiming m_timing;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<mfrmMain> m_main;
    std::unique_ptr<SimProcess> m_sim;
};

void TestE2eFaults::initTestCase() {
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
    m_timing.waitWindowMs = 300;
    m_timing.retryPauseMs = 20;
    m_timing.dispatcherStartMs = 10;
}

void TestE2eFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    AppSettings::useFile(m_dir->filePath(QStringLiteral("settings.ini")));
    QVERIFY(QDir(FileCommands::backupDirectory()).removeRecursively());
    QVERIFY(QDir().mkpath(FileCommands::backupDirectory()));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("files"))));
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_main = std::make_unique<mfrmMain>(m_prompts.get());
    registerAlignmentScreens(*m_main);
    m_main->files().setPasswordCheck([this] { return passcode::funcPasswordAsk(*m_prompts); });
    m_main->session().setTiming(m_timing);
    m_main->show();
    m_sim = std::make_unique<SimProcess>(QStringLiteral(ZOLTA_SIM_EXE));
}

void TestE2eFaults::cleanup() {
    m_main.reset();
    m_prompts.reset();
    m_sim.reset();
    AppSettings::useFile({});
    m_dir.reset();
}

bool TestE2eFaults::startOn(const QString& path) {
    m_main->selectPort(PortChoice::path(path));
    m_main->menuFileStart_Click();
    TuningSession& session = m_main->session();
    if (waitUntil([&] { return !session.starting(); }, 10000) && session.blnTuning() &&
        waitUntil([&] { return session.dispatcher().armed(); }, 5000))
        return true;
    qWarning() << "no session on" << path << "messages" << m_prompts->texts() << "details"
               << (m_prompts->messages().isEmpty() ? QString()
                                                   : m_prompts->messages().constLast().details);
    return false;
}

bool TestE2eFaults::idle() const {
    const TuningSession& session = m_main->session();
    return !session.starting() && !session.exiting() && !m_main->transferRunning() &&
           !session.link().busy() && session.queue().isEmpty() && !session.dispatcher().sending();
}

bool TestE2eFaults::settled(qsizetype messages) {
    if (waitUntil([&] { return m_prompts->messages().size() >= messages && idle(); }, 15000))
        return true;
    const TuningSession& session = m_main->session();
    qWarning() << "not settled: messages" << m_prompts->texts() << "starting" << session.starting()
               << "exiting" << session.exiting() << "transfer" << m_main->transferRunning()
               << "link busy" << session.link().busy() << "queue empty" << session.queue().isEmpty()
               << "sending" << session.dispatcher().sending();
    return false;
}

bool TestE2eFaults::messagesMatch(const QStringList& expected) const {
    const QStringList texts = m_prompts->texts();
    if (texts.size() != expected.size()) {
        qWarning() << "messages shown:" << texts << "expected:" << expected;
        return false;
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!matches(texts[i], expected[i])) {
            qWarning() << "message" << i << "shown:" << texts[i] << "expected:" << expected[i];
            return false;
        }
    }
    return true;
}

/// Moves the first softpot of the open front end filter screen through a
/// run of values, each one sent before the next (a slow drag). With
/// `waitForLateBytes` the radio's late bytes have also reached the port
/// before the next value goes out. False when the screen is missing or a
/// value is never through.
bool TestE2eFaults::driveLiveSets(bool waitForLateBytes, int* last) {
    const TuningSession& session = m_main->session();
    for (int k = 0; k < 24; ++k) {
        // A fault may end the session, and the screen with it.
        if (!session.blnTuning())
            return true;
        QMdiSubWindow* window = m_main->screenWindow(mfrmMain::BPF);
        auto* bar = window ? window->findChild<QScrollBar*>(QStringLiteral("scrBPF_0")) : nullptr;
        if (!bar)
            return false;
        *last = (k * 37 + 11) % 256;
        bar->setValue(*last);
        const bool through = waitUntil(
            [&] {
                return idle() &&
                       (!waitForLateBytes ||
                        (session.link().device() && session.link().device()->bytesAvailable() > 0));
            },
            5000);
        if (!through)
            return false;
    }
    return true;
}

void TestE2eFaults::faultMatrix_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<Folder>("folder");
    // First lines of the messages shown, in order ("*" ends a prefix).
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("sessionAfter");
    // The radio afterwards: in tuning mode, its channel, and how many of the
    // operation's EEPROM writes it took.
    QTest::addColumn<bool>("radioTuning");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("landed");
    // The file the operation writes was written (else every file is as it was).
    QTest::addColumn<bool>("fileWritten");

    const auto n = [](int frames) { return QString::number(frames); };
    const QString comm = QStringLiteral("Radio Communication Error");
    const QString retry = QStringLiteral("Program Radio Error");
    const QString interface = QStringLiteral("Interface Error!");
    const QString access = QStringLiteral("EEPROM Access Error");
    const QString commit = QStringLiteral("Commit new softpot values?");
    const QString mismatch = QStringLiteral("Set Mismatched!!");
    const QString blankCheck = QStringLiteral("Serial No. blank check error");
    const QStringList none;
    const int afterOpen = kStartFrames + kOpenFrames;

    // Tuning start. A radio that never acknowledged tuning mode gets no exit
    // frame; one that did is taken out of it where it still answers.
    QTest::newRow("start: no fault")
        << Op::Start << none << Folder::Fine << none << true << true << 4 << 0 << false;
    QTest::newRow("start: silent") << Op::Start << QStringList{"--silent"} << Folder::Fine
                                   << QStringList{comm} << false << false << 0 << 0 << false;
    QTest::newRow("start: cable pulled")
        << Op::Start << QStringList{"--unplug-after", "3"} << Folder::Fine << QStringList{comm}
        << false << true << 0 << 0 << false;
    QTest::newRow("start: echo only")
        << Op::Start << QStringList{"--echo-only-after", "0"} << Folder::Fine << QStringList{comm}
        << false << false << 0 << 0 << false;
    QTest::newRow("start: echo only after channel")
        << Op::Start << QStringList{"--echo-only-after", "5"} << Folder::Fine << QStringList{comm}
        << false << true << 0 << 0 << false;
    QTest::newRow("start: NAK tuning mode")
        << Op::Start << QStringList{"--nak", "2B"} << Folder::Fine << QStringList{comm} << false
        << false << 0 << 0 << false;
    // A line fault on the version read is no verdict on the radio's version.
    QTest::newRow("start: NAK version read")
        << Op::Start << QStringList{"--nak", "52"} << Folder::Fine << QStringList{comm} << false
        << false << 0 << 0 << false;
    QTest::newRow("start: bad checksum")
        << Op::Start << QStringList{"--bad-checksum"} << Folder::Fine << QStringList{comm} << false
        << false << 0 << 0 << false;
    QTest::newRow("start: bad checksum on tuning data")
        << Op::Start << QStringList{"--bad-checksum", "--faults-after", "6"} << Folder::Fine
        << QStringList{comm} << false << false << 4 << 0 << false;
    QTest::newRow("start: stale bytes") << Op::Start << QStringList{"--stale", "00"} << Folder::Fine
                                        << QStringList{comm} << false << true << 0 << 0 << false;
    QTest::newRow("start: device vanishes at once")
        << Op::Start << QStringList{"--vanish-after", "0"} << Folder::Fine << QStringList{comm}
        << false << false << 0 << 0 << false;
    QTest::newRow("start: device vanishes")
        << Op::Start << QStringList{"--vanish-after", "4"} << Folder::Fine << QStringList{comm}
        << false << true << 0 << 0 << false;

    // Live sets from the front end filter screen.
    QTest::newRow("live sets: cable pulled")
        << Op::LiveSets << QStringList{"--unplug-after", n(afterOpen + 2)} << Folder::Fine
        << QStringList{retry, interface} << false << true << 4 << 0 << false;
    QTest::newRow("live sets: echo only")
        << Op::LiveSets << QStringList{"--echo-only-after", n(afterOpen + 2)} << Folder::Fine
        << QStringList{retry, interface} << false << true << 4 << 0 << false;
    QTest::newRow("live sets: NAK")
        << Op::LiveSets << QStringList{"--nak", "91"} << Folder::Fine
        << QStringList{retry, interface} << false << false << 4 << 0 << false;
    QTest::newRow("live sets: stale bytes")
        << Op::LiveSets << QStringList{"--stale", "00", "--faults-after", n(afterOpen)}
        << Folder::Fine << QStringList{retry, interface} << false << false << 4 << 0 << false;
    QTest::newRow("live sets: late bytes between frames")
        << Op::LiveSets << QStringList{"--late", "15", "--faults-after", n(afterOpen)}
        << Folder::Fine << none << true << true << 4 << 0 << false;
    QTest::newRow("live sets: device vanishes")
        << Op::LiveSets << QStringList{"--vanish-after", n(afterOpen + 2)} << Folder::Fine
        << QStringList{comm} << false << true << 4 << 0 << false;

    // Program on the front end filter screen: the identity read, the block
    // write, the checksum write.
    QTest::newRow("program: no fault")
        << Op::Program << none << Folder::Fine << QStringList{commit, "Done"} << true << true << 4
        << 2 << false;
    QTest::newRow("program: cable pulled before the identity read")
        << Op::Program << QStringList{"--unplug-after", n(afterOpen)} << Folder::Fine
        << QStringList{commit, mismatch} << true << true << 4 << 0 << false;
    QTest::newRow("program: cable pulled before the block write")
        << Op::Program << QStringList{"--unplug-after", n(afterOpen + 1)} << Folder::Fine
        << QStringList{commit, retry, interface} << false << true << 4 << 0 << false;
    // The block is in, its checksum word is not: said after the failure.
    const QString cut = QStringLiteral(
        "Program was cut short: the radio has written the new Front End Filter softpots (EEPROM "
        "0x28 to 0x2B), but not the tuning checksum (EEPROM 0x92 to 0x93).");
    QTest::newRow("program: echo only before the checksum write")
        << Op::Program << QStringList{"--echo-only-after", n(afterOpen + 2)} << Folder::Fine
        << QStringList{commit, retry, interface, cut} << false << true << 4 << 1 << false;
    QTest::newRow("program: silent after the block write")
        << Op::Program << QStringList{"--unplug-after-opcode", "57"} << Folder::Fine
        << QStringList{commit, retry, interface, cut} << false << true << 4 << 1 << false;
    QTest::newRow("program: NAK") << Op::Program << QStringList{"--nak", "57"} << Folder::Fine
                                  << QStringList{commit, retry, interface} << false << false << 4
                                  << 0 << false;
    QTest::newRow("program: bad checksum")
        << Op::Program << QStringList{"--bad-checksum", "--faults-after", n(afterOpen)}
        << Folder::Fine << QStringList{commit, mismatch} << true << true << 4 << 0 << false;
    QTest::newRow("program: stale bytes")
        << Op::Program << QStringList{"--stale", "00", "--faults-after", n(afterOpen)}
        << Folder::Fine << QStringList{commit, mismatch} << true << true << 4 << 0 << false;
    QTest::newRow("program: device vanishes")
        << Op::Program << QStringList{"--vanish-after", n(afterOpen + 1)} << Folder::Fine
        << QStringList{commit, comm} << false << true << 4 << 0 << false;

    // Serial number Program on a radio without one: the blank check read,
    // then the serial number write.
    QTest::newRow("serial: no fault") << Op::Serial << none << Folder::Fine << QStringList{"Done"}
                                      << true << true << 4 << 1 << false;
    QTest::newRow("serial: cable pulled")
        << Op::Serial << QStringList{"--unplug-after", n(kStartFrames)} << Folder::Fine
        << QStringList{blankCheck} << true << true << 4 << 0 << false;
    QTest::newRow("serial: echo only before the write")
        << Op::Serial << QStringList{"--echo-only-after", n(kStartFrames + 1)} << Folder::Fine
        << QStringList{retry, interface} << false << true << 4 << 0 << false;
    QTest::newRow("serial: NAK") << Op::Serial << QStringList{"--nak", "57"} << Folder::Fine
                                 << QStringList{retry, interface} << false << false << 4 << 0
                                 << false;
    QTest::newRow("serial: bad checksum")
        << Op::Serial << QStringList{"--bad-checksum", "--faults-after", n(kStartFrames)}
        << Folder::Fine << QStringList{blankCheck} << true << true << 4 << 0 << false;
    QTest::newRow("serial: device vanishes")
        << Op::Serial << QStringList{"--vanish-after", n(kStartFrames + 1)} << Folder::Fine
        << QStringList{comm} << false << true << 4 << 0 << false;

    // EEPROM read over an existing file.
    QTest::newRow("eeprom read: no fault")
        << Op::EepromRead << none << Folder::Fine
        << QStringList{"Radio has been successfully read!!"} << true << true << 4 << 0 << true;
    QTest::newRow("eeprom read: cable pulled")
        << Op::EepromRead << QStringList{"--unplug-after", n(kStartFrames + 4)} << Folder::Fine
        << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom read: echo only")
        << Op::EepromRead << QStringList{"--echo-only-after", n(kStartFrames + 4)} << Folder::Fine
        << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom read: NAK")
        << Op::EepromRead << QStringList{"--nak", "52", "--faults-after", n(kStartFrames)}
        << Folder::Fine << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom read: bad checksum")
        << Op::EepromRead << QStringList{"--bad-checksum", "--faults-after", n(kStartFrames + 4)}
        << Folder::Fine << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom read: stale bytes")
        << Op::EepromRead << QStringList{"--stale", "00", "--faults-after", n(kStartFrames)}
        << Folder::Fine << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom read: device vanishes")
        << Op::EepromRead << QStringList{"--vanish-after", n(kStartFrames + 4)} << Folder::Fine
        << QStringList{access} << false << true << 4 << 0 << false;
    QTest::newRow("eeprom read: read-only folder")
        << Op::EepromRead << none << Folder::ReadOnly
        << QStringList{"The EEPROM file * could not be written: *"} << true << true << 4 << 0
        << false;
    QTest::newRow("eeprom read: full disk")
        << Op::EepromRead << none << Folder::Full
        << QStringList{"The EEPROM file * could not be written: only part of it could be written "
                       "(*); "
                       "the disk may be full"}
        << true << true << 4 << 0 << false;

    // EEPROM write of a file: the identity read, the backup, then the writes.
    QTest::newRow("eeprom write: no fault")
        << Op::EepromWrite << none << Folder::Fine
        << QStringList{"Radio has been programmed successfully!!"} << true << true << 4
        << kEepromWrites << true;
    QTest::newRow("eeprom write: cable pulled during the backup")
        << Op::EepromWrite << QStringList{"--unplug-after", n(kStartFrames + 10)} << Folder::Fine
        << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom write: cable pulled during the writes")
        << Op::EepromWrite << QStringList{"--unplug-after", n(kBeforeWrites + 5)} << Folder::Fine
        << QStringList{access} << true << true << 4 << 5 << true;
    QTest::newRow("eeprom write: echo only during the writes")
        << Op::EepromWrite << QStringList{"--echo-only-after", n(kBeforeWrites + 5)} << Folder::Fine
        << QStringList{access} << true << true << 4 << 5 << true;
    QTest::newRow("eeprom write: NAK")
        << Op::EepromWrite << QStringList{"--nak", "57"} << Folder::Fine << QStringList{access}
        << true << true << 4 << 0 << true;
    QTest::newRow("eeprom write: bad checksum")
        << Op::EepromWrite << QStringList{"--bad-checksum", "--faults-after", n(kStartFrames)}
        << Folder::Fine << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom write: stale bytes")
        << Op::EepromWrite << QStringList{"--stale", "00", "--faults-after", n(kStartFrames)}
        << Folder::Fine << QStringList{access} << true << true << 4 << 0 << false;
    QTest::newRow("eeprom write: device vanishes during the writes")
        << Op::EepromWrite << QStringList{"--vanish-after", n(kBeforeWrites + 5)} << Folder::Fine
        << QStringList{access} << false << true << 4 << 5 << true;
    QTest::newRow("eeprom write: read-only backup folder")
        << Op::EepromWrite << none << Folder::ReadOnly
        << QStringList{"The backup of the radio could not be written to *"} << true << true << 4
        << 0 << false;
    QTest::newRow("eeprom write: full disk for the backup")
        << Op::EepromWrite << none << Folder::Full
        << QStringList{"The backup of the radio could not be written to *: only part of it could "
                       "be "
                       "written (*); the disk may be full. Nothing was written to the radio."}
        << true << true << 4 << 0 << false;

    // Tuning files: no radio involved.
    QTest::newRow("file save: no fault")
        << Op::FileSave << none << Folder::Fine << QStringList{"Tuning data has been saved."}
        << true << true << 4 << 0 << true;
    QTest::newRow("file save: read-only folder")
        << Op::FileSave << none << Folder::ReadOnly
        << QStringList{"The tuning file * could not be written: *"} << true << true << 4 << 0
        << false;
    QTest::newRow("file save: full disk") << Op::FileSave << none << Folder::Full
                                          << QStringList{"The tuning file * could not be written: "
                                                         "only part of it could be written (*); "
                                                         "the disk may be full"}
                                          << true << true << 4 << 0 << false;
    QTest::newRow("file open: read-only folder")
        << Op::FileOpen << none << Folder::ReadOnly
        << QStringList{"Initialize radio data?", "Tuning data has been loaded."} << true << true
        << 4 << 0 << false;
    // A file that another program wrote on a full disk, cut short.
    QTest::newRow("file open: file cut short by a full disk")
        << Op::FileOpen << none << Folder::Full
        << QStringList{"Initialize radio data?",
                       "The tuning file * is incomplete: it holds 100 bytes instead of 143. "
                       "Nothing was loaded."}
        << true << true << 4 << 0 << false;
}

void TestE2eFaults::faultMatrix() {
    QFETCH(Op, op);
    QFETCH(QStringList, faults);
    QFETCH(Folder, folder);
    QFETCH(QStringList, messages);
    QFETCH(bool, sessionAfter);
    QFETCH(bool, radioTuning);
    QFETCH(int, channel);
    QFETCH(int, landed);
    QFETCH(bool, fileWritten);

    TuningSession& session = m_main->session();
    const QString statePath = m_dir->filePath(QStringLiteral("state.json"));
    const QString imagePath = m_dir->filePath(QStringLiteral("eeprom.bin"));
    QStringList args = faults;
    args << QStringLiteral("--small") << QStringLiteral("--state") << statePath
         << QStringLiteral("--image-out") << imagePath;
    if (op == Op::Serial)
        args << QStringLiteral("--blank-serial");
    const QString device = m_sim->start(args);
    QVERIFY2(!device.isEmpty(), qPrintable(m_sim->errorText()));
    const QByteArray initial = readAll(imagePath);
    QCOMPARE(initial.size(), SimRadio::kSmallSize);

    if (op == Op::Start) {
        m_main->selectPort(PortChoice::path(device));
        m_main->menuFileStart_Click();
    } else {
        QVERIFY(startOn(device));
    }

    // The files the operation reads or writes, and one it must leave alone.
    const QString files = m_dir->filePath(QStringLiteral("files"));
    const QString backups = FileCommands::backupDirectory();
    QVERIFY(writeFile(QDir(backups).filePath(QStringLiteral("earlier.eep")), eepFile(initial)));
    QString target;
    QByteArray written; // what the operation writes into `target`
    QByteArray wanted;  // the image an EEPROM write sends
    TuneData::Image loaded{};
    switch (op) {
    case Op::FileSave:
        target = QDir(files).filePath(QStringLiteral("work.tun"));
        written = tunFile(session.data().bytTuneWork);
        QVERIFY(writeFile(target, QByteArray(written.size(), '\x5A')));
        break;
    case Op::FileOpen:
        target = QDir(files).filePath(QStringLiteral("saved.tun"));
        loaded = session.data().bytTuneWork;
        loaded[40] = 0x42;
        QVERIFY(writeFile(target, tunFile(loaded).left(folder == Folder::Full ? 100 : 143)));
        if (folder == Folder::Full)
            loaded = session.data().bytTuneWork; // nothing is loaded
        break;
    case Op::EepromRead:
        target = QDir(files).filePath(QStringLiteral("radio.eep"));
        written = eepFile(initial);
        QVERIFY(writeFile(target, QByteArray(written.size(), '\x77')));
        break;
    case Op::EepromWrite:
        target = QDir(files).filePath(QStringLiteral("radio.eep"));
        wanted = initial;
        for (int a = 0x26; a < wanted.size(); ++a)
            wanted[a] = char(wanted[a] ^ 0x5A);
        QVERIFY(writeFile(target, eepFile(wanted)));
        break;
    default:
        break;
    }
    const Listing filesBefore = listing(files);
    const Listing backupsBefore = listing(backups);

    std::optional<ReadOnlyFolder> readOnly;
    std::optional<FullDisk> full;
    const QString folderHit = op == Op::EepromWrite ? backups : files;
    if (folder == Folder::ReadOnly) {
        readOnly.emplace(folderHit);
        QVERIFY(readOnly->holds());
    } else if (folder == Folder::Full) {
        full.emplace();
        QVERIFY(full->holds(m_dir->path()));
    }

    int lastLive = -1;
    switch (op) {
    case Op::Start:
        break;
    case Op::LiveSets:
        m_main->menuWinSub_Click(mfrmMain::BPF);
        // The opening's four live sets first: a value queued with them would
        // replace the first of them instead of following.
        QVERIFY(waitUntil([&] { return idle(); }, 5000));
        QVERIFY(driveLiveSets(faults.contains(QStringLiteral("--late")), &lastLive));
        break;
    case Op::Program: {
        for (int i = 0; i < kProgrammed.size(); ++i)
            session.data().bytTuneWork[40 + i] = uint8_t(kProgrammed[i]);
        m_main->menuWinSub_Click(mfrmMain::BPF);
        QMdiSubWindow* window = m_main->screenWindow(mfrmMain::BPF);
        QVERIFY(window);
        QVERIFY(waitUntil([&] { return idle(); }, 5000));
        m_prompts->answers = {Prompts::Answer::Ok};
        auto* prog = window->findChild<QPushButton*>(QStringLiteral("cmdBPFProg"));
        QVERIFY(prog);
        prog->click();
        break;
    }
    case Op::Serial: {
        m_prompts->passwords = {kPassword};
        m_main->menuWinSub_Click(mfrmMain::Serial);
        QMdiSubWindow* window = m_main->screenWindow(mfrmMain::Serial);
        QVERIFY(window);
        auto* box = window->findChild<QLineEdit*>(QStringLiteral("txtSeriSerial"));
        auto* prog = window->findChild<QPushButton*>(QStringLiteral("cmdSeriProg"));
        QVERIFY(box && prog && box->isEnabled());
        box->setText(QString::fromLatin1(kNewSerial));
        prog->click();
        break;
    }
    case Op::EepromRead:
        m_prompts->passwords = {kPassword};
        m_prompts->files = {target};
        m_main->menuFileRead_Click();
        break;
    case Op::EepromWrite:
        m_prompts->passwords = {kPassword};
        m_prompts->files = {target};
        m_main->menuFileWrite_Click();
        break;
    case Op::FileSave:
        m_prompts->files = {target};
        m_main->menuFileSave_Click();
        break;
    case Op::FileOpen:
        m_prompts->answers = {Prompts::Answer::Ok};
        m_prompts->files = {target};
        m_main->menuFileOpen_Click();
        break;
    }
    QVERIFY(settled(messages.size()));
    readOnly.reset();
    full.reset();

    // Still responsive: the event loop turns at once.
    bool turned = false;
    QTimer::singleShot(0, this, [&] { turned = true; });
    QVERIFY(waitUntil([&] { return turned; }, 1000));
    // Told once: nothing is in flight any more, so a second report of the
    // same fault could only come from a retry starting again.
    QTest::qWait(m_timing.waitWindowMs + m_timing.retryPauseMs);
    QVERIFY(messagesMatch(messages));
    QCOMPARE(session.blnTuning(), sessionAfter);
    QVERIFY(idle());

    // Nothing on disk changed or left behind, but the file written.
    Listing filesExpected = filesBefore;
    Listing backupsAfter = listing(backups);
    if (fileWritten && op != Op::EepromWrite) {
        QCOMPARE(readAll(target), written);
        filesExpected[QFileInfo(target).fileName()] =
            listing(files).value(QFileInfo(target).fileName());
    }
    if (fileWritten && op == Op::EepromWrite) {
        // The backup made before the first write: the radio as it was.
        QCOMPARE(backupsAfter.size(), backupsBefore.size() + 1);
        for (auto it = backupsAfter.begin(); it != backupsAfter.end();) {
            if (backupsBefore.contains(it.key())) {
                ++it;
                continue;
            }
            QCOMPARE(it.value().bytes, eepFile(initial));
            it = backupsAfter.erase(it);
        }
    }
    QCOMPARE(listing(files), filesExpected);
    QCOMPARE(backupsAfter, backupsBefore);
    // A write whose outcome is known leaves no journal for the next start.
    QCOMPARE(listing(WriteJournal::directory()), Listing());

    // The radio: never left transmitting, in the state this fault leaves it.
    const QJsonObject state = SimProcess::readState(statePath);
    QVERIFY(!state.isEmpty());
    QCOMPARE(state.value(QStringLiteral("transmitting")).toBool(true), false);
    QCOMPARE(state.value(QStringLiteral("tuningMode")).toBool(), radioTuning);
    QCOMPARE(state.value(QStringLiteral("channel")).toInt(), channel);
    if (op == Op::LiveSets && messages.isEmpty())
        QCOMPARE(state.value(QStringLiteral("softpots"))
                     .toObject()
                     .value(QStringLiteral("91:00"))
                     .toInt(-1),
                 lastLive);
    if (op == Op::FileOpen)
        QVERIFY(session.data().bytTuneWork == loaded);

    // Leaving the session says nothing more.
    if (session.blnTuning()) {
        m_main->menuFileExit_Click();
        QVERIFY(waitUntil([&] { return !session.busy(); }, 10000));
    }
    QVERIFY(messagesMatch(messages));

    // The radio's EEPROM holds exactly the writes that got through.
    QList<QPair<int, QByteArray>> writes;
    if (op == Op::Program) {
        QByteArray programmed = initial;
        programmed.replace(0x28, kProgrammed.size(), kProgrammed);
        SimRadio::storeTuningChecksum(programmed);
        writes = {{0x28, kProgrammed}, {0x92, programmed.mid(0x92, 2)}};
    } else if (op == Op::Serial) {
        writes = {{0x02, kNewSerial}};
    } else if (op == Op::EepromWrite) {
        writes = eepromWrites(wanted);
    }
    QVERIFY(landed <= writes.size());
    QByteArray expected = initial;
    for (int i = 0; i < landed; ++i)
        expected.replace(writes[i].first, writes[i].second.size(), writes[i].second);
    m_sim->stop(); // writes the image a last time
    QCOMPARE(readAll(imagePath), expected);

    // A new session on a fresh radio, without restarting the tool.
    SimProcess fresh(QStringLiteral(ZOLTA_SIM_EXE));
    const QString freshDevice = fresh.start({QStringLiteral("--small")});
    QVERIFY2(!freshDevice.isEmpty(), qPrintable(fresh.errorText()));
    QVERIFY(startOn(freshDevice));
    m_main->menuFileExit_Click();
    QVERIFY(waitUntil([&] { return !session.busy(); }, 10000));
    QVERIFY(messagesMatch(messages));
}

QTEST_MAIN(TestE2eFaults)
#include "tst_e2e_faults.moc"
