// The file commands of a session against the in-process simulated radio:
// tuning file save and load, EEPROM read and write with their checks, their
// messages, the progress, the backup before every write and the journal kept
// while the write runs.

#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "core/tunefile.h"
#include "core/writejournal.h"
#include "gui/widgetprompts.h"
#include "support/diskfaults.h"
#include "support/sessionfixture.h"
#include "support/testfiles.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(Outcome::Kind)
Q_DECLARE_METATYPE(Outcome::Reason)

namespace {

using Icon = Prompts::Icon;
using Mode = Prompts::FileRequest::Mode;

/// The journals in the journal folder.
QStringList journals() {
    return QDir(WriteJournal::directory()).entryList({"*.json"}, QDir::Files, QDir::Name);
}

/// A session on the simulated radio with the file commands, the password
/// given, and the files in a temporary folder.
struct Files {
    Files(bool small = false) {
        fixture.radio->setEepromSmall(small);
        commands = std::make_unique<FileCommands>(*fixture.session, &fixture.prompts);
        commands->setPasswordCheck([this] {
            ++passwordAsked;
            return passwordOk;
        });
        QObject::connect(commands.get(), &FileCommands::transferProgress,
                         [this](int done, int total) {
                             progress << eepromfile::progressText(done, total);
                             totals << total;
                         });
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    ScriptedPrompts& prompts() { return fixture.prompts; }
    Outcome read() { return QCoro::waitFor(commands->subEEPROMRead()); }
    Outcome write() { return QCoro::waitFor(commands->subEEPROMWrite()); }
    bool onlyMessage(const QString& text, Icon icon, const QString& title) const {
        const auto m = fixture.prompts.messages();
        if (m.size() != 1)
            return false;
        return m[0].text == text && m[0].icon == icon && m[0].title == title;
    }

    SessionFixture fixture;
    std::unique_ptr<FileCommands> commands;
    QTemporaryDir dir;
    bool passwordOk = true;
    int passwordAsked = 0;
    QStringList progress;
    QList<int> totals;
};

} // namespace

class TestFileCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void saveAndLoadRoundTrip();
    void dialogsStartInLastDirectory();
    void firstDialogStartsInAnExistingFolder_data();
    void firstDialogStartsInAnExistingFolder();
    void fileDialogNeverProposesAFolderAsName_data();
    void fileDialogNeverProposesAFolderAsName();
    void saveRefusals_data();
    void saveRefusals();
    void loadRefusals_data();
    void loadRefusals();
    void saveOverFailingTargetKeepsOldFile();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void commandsOutsideSessionAskNothing();

    void eepromRead_data();
    void eepromRead();
    void eepromReadRefusals_data();
    void eepromReadRefusals();
    void failedReadLeavesOldFileUntouched();
    void secondStartDuringTransferDoesNothing();
    void ownerGoneDuringTransfer_data();
    void ownerGoneDuringTransfer();

    void eepromWrite();
    void eepromWriteRefusals_data();
    void eepromWriteRefusals();
    void writeNeverLocksRadioOut_data();
    void writeNeverLocksRadioOut();
    void writeFailureSaysRadioMayBePartlyWritten_data();
    void writeFailureSaysRadioMayBePartlyWritten();
    void writeRefusedWithoutItsFolders_data();
    void writeRefusedWithoutItsFolders();

    void journalKeptWhileWriteFramesGoOut_data();
    void journalKeptWhileWriteFramesGoOut();
    void journalNeverLeftHalfWritten();
    void completedWriteClearsJournalsOfThatRadio_data();
    void completedWriteClearsJournalsOfThatRadio();

private:
    QTemporaryDir m_data;
};

void TestFileCommands::initTestCase() {
    // Backups go under the data folder: a temporary one, never the user's.
    QVERIFY(m_data.isValid());
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
    QVERIFY(FileCommands::backupDirectory().startsWith(m_data.path()));
}

void TestFileCommands::init() {
    QDir(FileCommands::backupDirectory()).removeRecursively();
    QDir(WriteJournal::directory()).removeRecursively();
}

// ---- Tuning files -------------------------------------------------------------

void TestFileCommands::saveAndLoadRoundTrip() {
    Files f;
    QVERIFY(f.fixture.start());
    TuneData& d = f.fixture.session->data();
    const TuneData::Image original = d.bytTuneWork;

    f.prompts().files = {f.path("radio.Tun")}; // the extension test ignores case
    QVERIFY(f.commands->funcFileWrite());
    QVERIFY(f.onlyMessage("Tuning data has been saved.", Icon::Information, "NOTE"));
    const Prompts::FileRequest save = f.prompts().asked.at(0).file;
    QCOMPARE(save.mode, Mode::Save);
    QCOMPARE(save.title, QStringLiteral("File save"));
    QCOMPARE(save.filters, (QStringList{"Tuning File(*.tun)", "EEPROM File(*.eep)"}));
    QCOMPARE(save.selectedFilter, 0);
    QVERIFY(save.confirmOverwrite);
    QCOMPARE(readAll(f.path("radio.Tun")), tunefile::encode(original));

    // Change the serial number and every tuning byte, then load the file back.
    for (int i = 2; i <= 11; ++i)
        d.bytTuneWork[i] = '9';
    for (int i = 40; i <= 147; ++i)
        d.bytTuneWork[i] = uint8_t(d.bytTuneWork[i] + 1);
    const TuneData::Image defaults = d.bytTuneDef;
    f.prompts().reset();
    f.prompts().files = {f.path("radio.Tun")};
    f.commands->subFileRead();
    QCOMPARE(f.prompts().texts(),
             (QStringList{"Initialize radio data?", "Tuning data has been loaded."}));
    const auto asked = f.prompts().messages();
    QCOMPARE(asked.at(0).title, QStringLiteral("CONFIRMATION"));
    QCOMPARE(asked.at(0).buttons, Prompts::Buttons::OkCancel);
    QCOMPARE(asked.at(0).icon, Icon::Information);
    QCOMPARE(asked.at(1).title, QStringLiteral("NOTE"));
    const Prompts::FileRequest open = f.prompts().asked.at(1).file;
    QCOMPARE(open.mode, Mode::Open);
    QCOMPARE(open.title, QStringLiteral("File Open"));
    QCOMPARE(open.selectedFilter, 0);
    QVERIFY(d.bytTuneWork == original);
    QVERIFY(d.bytTuneDef == defaults);
}

void TestFileCommands::dialogsStartInLastDirectory() {
    Files f;
    QVERIFY(f.fixture.start());
    f.prompts().files = {f.path("a.tun"), std::nullopt, std::nullopt};
    f.commands->funcFileWrite();
    f.commands->funcFileWrite();
    f.read();
    const auto asked = f.prompts().asked;
    QCOMPARE(asked.size(), 4); // three dialogs and one message
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(asked.at(0).file.directory,
             QFileInfo(documents).isDir() ? documents : QDir::homePath());
    QCOMPARE(asked.at(0).file.fileName, QString());
    QCOMPARE(asked.at(2).file.directory, f.dir.path());
    QCOMPARE(asked.at(2).file.fileName, f.path("a.tun")); // kept between dialogs
    // The EEPROM dialog drops a name that is not an EEPROM file's.
    const Prompts::FileRequest eeprom = asked.at(3).file;
    QCOMPARE(eeprom.directory, f.dir.path());
    QCOMPARE(eeprom.fileName, QString());
    QCOMPARE(eeprom.title, QStringLiteral("EEPROM Read"));
    QCOMPARE(eeprom.mode, Mode::Save); // a new name may be typed
    QCOMPARE(eeprom.selectedFilter, 1);
    QVERIFY(eeprom.confirmOverwrite);
}

void TestFileCommands::firstDialogStartsInAnExistingFolder_data() {
    QTest::addColumn<bool>("documents"); // the account has a documents folder
    QTest::newRow("documents folder") << true;
    QTest::newRow("no documents folder") << false;
}

void TestFileCommands::firstDialogStartsInAnExistingFolder() {
    QFETCH(bool, documents);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        savedConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME")
                             : qputenv("XDG_CONFIG_HOME", savedConfig);
    });
    if (documents)
        QVERIFY(QDir(home.path()).mkdir("Documents"));
    Files f;
    QVERIFY(f.fixture.start());
    f.prompts().files = {std::nullopt, std::nullopt};
    f.read();
    f.commands->funcFileWrite();
    const auto asked = f.prompts().asked;
    QCOMPARE(asked.size(), 2);
    for (const auto& request : asked) {
        QCOMPARE(request.file.directory, documents ? home.filePath("Documents") : home.path());
        QCOMPARE(request.file.fileName, QString());
    }
}

void TestFileCommands::fileDialogNeverProposesAFolderAsName_data() {
    QTest::addColumn<QString>("directory"); // under the temporary folder
    QTest::addColumn<QString>("shown");     // the folder the dialog opens in
    QTest::addColumn<int>("mode");
    QTest::newRow("missing folder, save") << "Documents"
                                          << "" << int(Mode::Save);
    QTest::newRow("missing folders, save") << "gone/Documents"
                                           << "" << int(Mode::Save);
    QTest::newRow("missing folder, open") << "Documents"
                                          << "" << int(Mode::Open);
    QTest::newRow("existing folder") << "here"
                                     << "here" << int(Mode::Save);
}

void TestFileCommands::fileDialogNeverProposesAFolderAsName() {
    QFETCH(QString, directory);
    QFETCH(QString, shown);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("here"));
    QWidget owner;
    owner.show();
    WidgetPrompts prompts(&owner);
    Prompts::FileRequest request;
    request.mode = Mode(mode);
    request.title = QStringLiteral("EEPROM Read");
    request.filters = QStringList{"Tuning File(*.tun)", "EEPROM File(*.eep)"};
    request.selectedFilter = 1;
    request.directory = dir.filePath(directory);

    // The dialog is modal: look at it from inside its own loop, then close it.
    QString folder;
    QString name = QStringLiteral("(no dialog)");
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        folder = dialog->directory().absolutePath();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name = edit ? edit->text() : QStringLiteral("(no name box)");
        dialog->reject();
    });
    QTimer::singleShot(5000, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    const std::optional<QString> chosen = prompts.file(request);
    QCOMPARE(folder, QDir(dir.filePath(shown)).absolutePath());
    QCOMPARE(name, QString()); // Enter saves nothing named after a folder
    QVERIFY(!chosen);
}

void TestFileCommands::saveRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("message");
    QTest::newRow("no extension") << "radio" << false << "File Name Error!";
    QTest::newRow(".eep") << "radio.eep" << false << "File Name Error!";
    QTest::newRow(".TUN") << "RADIO.TUN" << true << "Tuning data has been saved.";
    QTest::newRow("cancelled") << QString() << false << QString();
}

void TestFileCommands::saveRefusals() {
    QFETCH(QString, name);
    QFETCH(bool, written);
    QFETCH(QString, message);
    Files f;
    QVERIFY(f.fixture.start());
    f.prompts().files = {name.isEmpty() ? std::nullopt : std::optional(f.path(name))};
    QCOMPARE(f.commands->funcFileWrite(), written);
    QCOMPARE(f.prompts().texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!written && !message.isEmpty()) {
        QVERIFY(f.onlyMessage(message, Icon::Exclamation, "NOTE"));
        QVERIFY(!QFile::exists(f.path(name)));
    }
}

void TestFileCommands::loadRefusals_data() {
    QTest::addColumn<QByteArray>("file"); // empty: the file does not exist
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    SimRadio radio;
    TuneData::Image work{};
    for (int i = 0; i < TuneData::kImageSize && i < 0x94; ++i)
        work[i] = radio.eepromByte(i);
    const QByteArray good = tunefile::encode(work);
    QByteArray otherModel = good;
    otherModel[12] = char(otherModel[12] ^ 0x40);
    QTest::newRow("other model") << otherModel << true << "Model Type Error" << int(Icon::Critical);
    QTest::newRow("EEPROM file") << eepromfile::encode(radio.eeprom(), false) << true
                                 << "Model Type Error" << int(Icon::Critical);
    QTest::newRow("142 bytes")
        << good.left(142) << true
        << "The tuning file %1 is incomplete: it holds 142 bytes instead of 143. Nothing was "
           "loaded."
        << int(Icon::Exclamation);
    QTest::newRow("missing") << QByteArray() << true
                             << "The file %1 cannot be read: No such file or directory"
                             << int(Icon::Exclamation);
    QTest::newRow("not confirmed") << good << false << QString() << 0;
}

void TestFileCommands::loadRefusals() {
    QFETCH(QByteArray, file);
    QFETCH(bool, confirmed);
    QFETCH(QString, message);
    QFETCH(int, icon);
    Files f;
    QVERIFY(f.fixture.start());
    const QString path = f.path("in.tun");
    if (!file.isEmpty())
        QVERIFY(writeFile(path, file));
    TuneData& d = f.fixture.session->data();
    d.bytTuneWork[50] = 0x77; // an unsaved change must survive a refused load
    const TuneData::Image before = d.bytTuneWork;
    f.prompts().answers = {confirmed ? Prompts::Answer::Ok : Prompts::Answer::Cancel};
    f.prompts().files = {path};
    f.commands->subFileRead();
    QVERIFY(d.bytTuneWork == before);
    const auto messages = f.prompts().messages();
    if (!confirmed) {
        QCOMPARE(f.prompts().asked.size(), 1); // no file dialog
        return;
    }
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).text, message.contains("%1") ? message.arg(path) : message);
    QCOMPARE(int(messages.at(1).icon), icon);
    QCOMPARE(messages.at(1).title, QString()); // the application title
}

void TestFileCommands::saveOverFailingTargetKeepsOldFile() {
    Files f;
    QVERIFY(f.fixture.start());
    // A folder where the file should go: the save cannot replace it.
    QVERIFY(QDir(f.dir.path()).mkpath("taken.tun"));
    f.prompts().files = {f.path("taken.tun")};
    QVERIFY(!f.commands->funcFileWrite());
    const auto messages = f.prompts().messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.at(0).text.startsWith("The tuning file " + f.path("taken.tun") +
                                           " could not be written: "));
    QVERIFY(QFileInfo(f.path("taken.tun")).isDir());
}

namespace {
enum class FileOp { Load, Save, EepromWrite, EepromRead };
} // namespace
Q_DECLARE_METATYPE(FileOp)

void TestFileCommands::onlyRegularFiles_data() {
    // What stands at the path the technician chose, and whether it is refused
    // before it is opened (a named pipe without a writer would block the
    // whole session in open(), and a quit signal could not end it).
    QTest::addColumn<FileOp>("op");
    QTest::addColumn<QString>("kind"); // fifo, folder, device, dev-zero, link-fifo, link-file
    QTest::addColumn<QString>("what"); // as the message names it; empty: not refused
    const struct {
        FileOp op;
        const char* name;
    } ops[] = {{FileOp::Load, "File Open"},
               {FileOp::Save, "File Save"},
               {FileOp::EepromWrite, "EEPROM Write"},
               {FileOp::EepromRead, "EEPROM Read"}};
    for (const auto& o : ops) {
        const bool reads = o.op == FileOp::Load || o.op == FileOp::EepromWrite;
        QTest::addRow("%s, named pipe", o.name) << o.op << "fifo"
                                                << "a named pipe";
        QTest::addRow("%s, folder", o.name) << o.op << "folder"
                                            << "a folder";
        QTest::addRow("%s, device", o.name) << o.op << "device"
                                            << "a device";
        if (reads)
            QTest::addRow("%s, /dev/zero", o.name) << o.op << "dev-zero"
                                                   << "a device";
        QTest::addRow("%s, link to a named pipe", o.name) << o.op << "link-fifo"
                                                          << "a named pipe";
        QTest::addRow("%s, link to a file", o.name) << o.op << "link-file"
                                                    << "";
    }
}

void TestFileCommands::onlyRegularFiles() {
    QFETCH(FileOp, op);
    QFETCH(QString, kind);
    QFETCH(QString, what);
    Files f;
    QVERIFY(f.fixture.start());
    const bool tuning = op == FileOp::Load || op == FileOp::Save;
    const QString name = tuning ? "special.tun" : "special.eep";
    const QString path = kind == "dev-zero" ? QStringLiteral("/dev/zero") : f.path(name);
    const QString target = kind.startsWith("link") ? f.path("target") : path;
    // What a good file holds, for the ops that read one.
    const QByteArray good = tuning ? tunefile::encode(f.fixture.session->data().bytTuneWork)
                                   : eepromfile::encode(f.fixture.radio->eeprom(), false);
    if (kind == "fifo" || kind == "link-fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(f.dir.path()).mkdir(name));
    } else if (kind == "device") {
        // A device node of our own (the null device), so that nothing of the
        // system is at stake should it be replaced.
        if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here (not root)");
    } else if (kind == "link-file") {
        QVERIFY(writeFile(target, good));
    }
    if (kind.startsWith("link"))
        QVERIFY(QFile::link(target, path));
    // Should the pipe be opened after all, the tool would block in open()
    // for ever: a writer comes after a while, hands over a good file and
    // closes, so that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable refusedCv;
    bool finished = false;
    std::thread writer;
    if (kind.endsWith("fifo"))
        writer = std::thread([&, fifo = QFile::encodeName(target)] {
            std::unique_lock lock(mutex);
            if (refusedCv.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }))
                return;
            lock.unlock();
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n =
                    ::write(fd, good.constData(), size_t(good.size()));
                ::close(fd);
            }
        });
    const auto stopWriter = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        refusedCv.notify_all();
        if (writer.joinable())
            writer.join();
    });
    struct stat before {};
    QCOMPARE(::lstat(QFile::encodeName(target).constData(), &before), 0);
    const QByteArray radioBefore = f.fixture.radio->eeprom();
    const TuneData::Image workBefore = f.fixture.session->data().bytTuneWork;
    f.fixture.radio->clearLog();
    f.prompts().files = {path};
    f.prompts().answers = {Prompts::Answer::Ok}; // the load's confirmation

    std::optional<Outcome> outcome;
    // Refused or not, the operation is over: the pipe's writer is not needed.
    const auto over = [&] {
        std::lock_guard lock(mutex);
        finished = true;
        refusedCv.notify_all();
    };
    switch (op) {
    case FileOp::Load:
        f.commands->subFileRead();
        break;
    case FileOp::Save:
        f.commands->funcFileWrite();
        break;
    case FileOp::EepromWrite:
        outcome = f.write();
        break;
    case FileOp::EepromRead:
        outcome = f.read();
        break;
    }
    over();
    const QStringList texts = f.prompts().texts();
    if (what.isEmpty()) { // a link to a regular file is a file
        QVERIFY2(texts.last().startsWith(op == FileOp::Load   ? "Tuning data has been loaded."
                                         : op == FileOp::Save ? "Tuning data has been saved."
                                         : op == FileOp::EepromWrite
                                             ? "Radio has been programmed"
                                             : "Radio has been successfully"),
                 qPrintable(texts.join('|')));
        return;
    }
    const QString pattern =
        op == FileOp::Load || op == FileOp::EepromWrite
            ? "The file %1 cannot be read: it is %2, not a regular file"
        : op == FileOp::Save ? "The tuning file %1 could not be written: it is %2, not a regular "
                               "file"
                             : "The EEPROM file %1 cannot be written: it is %2, not a regular file";
    const QString expected = pattern.arg(path, what);
    QCOMPARE(texts.last(), expected);
    QCOMPARE(f.prompts().messages().last().icon, Icon::Exclamation);
    if (outcome) {
        QCOMPARE(outcome->kind, Outcome::Kind::FileProblem);
        QCOMPARE(outcome->reason, Outcome::Reason::NotRegularFile);
    }
    // Refused before anything happened: the radio was not asked, the
    // working image and the thing at the path are as they were.
    QCOMPARE(f.fixture.frames(), QStringList());
    QCOMPARE(f.fixture.radio->eeprom(), radioBefore);
    QVERIFY(f.fixture.session->data().bytTuneWork == workBefore);
    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(target).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
}

void TestFileCommands::commandsOutsideSessionAskNothing() {
    for (bool inSession : {false, true}) {
        Files f;
        if (inSession) {
            f.fixture.radio->setBlankSerial(); // a blank serial number blocks them all
            QVERIFY(f.fixture.start());
        }
        f.commands->funcFileWrite();
        f.commands->subFileRead();
        f.read();
        f.write();
        QVERIFY(f.prompts().asked.isEmpty());
        QCOMPARE(f.passwordAsked, 0);
    }
}

// ---- EEPROM read ------------------------------------------------------------------

void TestFileCommands::eepromRead_data() {
    QTest::addColumn<bool>("small");
    QTest::addColumn<QString>("afterBlock0");
    QTest::newRow("32 blocks") << true << "3%";
    QTest::newRow("64 blocks") << false << "2%";
}

void TestFileCommands::eepromRead() {
    QFETCH(bool, small);
    QFETCH(QString, afterBlock0);
    Files f(small);
    QVERIFY(f.fixture.start());
    f.fixture.radio->clearLog();
    const QString path = f.path("radio.EEP");
    f.prompts().files = {path};
    QSignalSpy started(f.commands.get(), &FileCommands::transferStarted);
    QSignalSpy finished(f.commands.get(), &FileCommands::transferFinished);
    f.read();
    QCOMPARE(f.passwordAsked, 1);
    QVERIFY2(f.onlyMessage("Radio has been successfully read!!", Icon::Information, "NOTE"),
             qPrintable(f.prompts().texts().join("|")));
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);

    const QByteArray file = readAll(path);
    QCOMPARE(file.size(), small ? 2044 : 4092);
    QCOMPARE(file, eepromfile::encode(f.fixture.radio->eeprom(), small));
    const int blocks = small ? 32 : 64;
    QCOMPARE(f.progress.size(), blocks + 1);
    QCOMPARE(f.progress.first(), QStringLiteral("0%"));
    QCOMPARE(f.progress.at(1), afterBlock0);
    QCOMPARE(f.progress.last(), QStringLiteral("100%"));
    QVERIFY(std::all_of(f.totals.begin(), f.totals.end(), [&](int t) { return t == blocks; }));
    // Only reads went to the radio, 0x21..0x25 never among them.
    const QStringList sent = f.fixture.frames();
    QCOMPARE(sent.size(), blocks + 1);
    QCOMPARE(sent.at(0), QStringLiteral("52030000218A"));
    QCOMPARE(sent.at(1), QStringLiteral("520326001A6B"));
}

void TestFileCommands::eepromReadRefusals_data() {
    QTest::addColumn<QString>("name"); // empty: the dialog is cancelled
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("fault"); // 0 none, 1 blank serial, 2 radio falls silent
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Outcome::Kind>("kind");
    QTest::addColumn<Outcome::Reason>("reason");
    using K = Outcome::Kind;
    using R = Outcome::Reason;
    QTest::newRow("password refused")
        << "r.eep" << false << 0 << QString() << 0 << QString() << K::Refused << R::Password;
    QTest::newRow("dialog cancelled")
        << QString() << true << 0 << QString() << 0 << QString() << K::Stopped << R::None;
    QTest::newRow("not .eep") << "r.ep" << true << 0 << "File Name Error!" << int(Icon::Exclamation)
                              << "NOTE" << K::FileProblem << R::FileName;
    QTest::newRow("serial blank") << "r.eep" << true << 1 << "Serial No mismatch"
                                  << int(Icon::Critical) << "ERROR" << K::Refused << R::SerialBlank;
    QTest::newRow("radio silent") << "r.eep" << true << 2 << "EEPROM Access Error"
                                  << int(Icon::Exclamation) << QString() << K::LinkFailure
                                  << R::None;
}

void TestFileCommands::eepromReadRefusals() {
    QFETCH(QString, name);
    QFETCH(bool, password);
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(Outcome::Kind, kind);
    QFETCH(Outcome::Reason, reason);
    Files f;
    QVERIFY(f.fixture.start());
    f.passwordOk = password;
    if (fault == 1)
        f.fixture.radio->setBlankSerial();
    if (fault == 2)
        f.fixture.radio->faults().unplugAfterFrames = f.fixture.radio->frameCount() + 5;
    f.prompts().files = {name.isEmpty() ? std::nullopt : std::optional(f.path(name))};
    const Outcome outcome = f.read();
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.reason, reason);
    QCOMPARE(outcome.message.text, message);
    if (message.isEmpty())
        QVERIFY(f.prompts().messages().isEmpty());
    else
        QVERIFY(f.onlyMessage(message, Icon(icon), title));
    QCOMPARE(f.prompts().asked.size(), (password ? 1 : 0) + (message.isEmpty() ? 0 : 1));
    QVERIFY(QDir(f.dir.path()).isEmpty());
    QCOMPARE(f.fixture.session->data().blnSerialBlank, fault == 1);
    QVERIFY(!f.commands->busy());
}

void TestFileCommands::failedReadLeavesOldFileUntouched() {
    Files f;
    QVERIFY(f.fixture.start());
    const QString path = f.path("old.eep");
    const QByteArray old(5000, 'o'); // longer than any EEPROM file
    QVERIFY(writeFile(path, old));
    f.fixture.radio->faults().unplugAfterFrames = f.fixture.radio->frameCount() + 30;
    f.prompts().files = {path};
    f.read();
    QVERIFY(f.onlyMessage("EEPROM Access Error", Icon::Exclamation, QString()));
    QCOMPARE(readAll(path), old);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"old.eep"});
}

void TestFileCommands::secondStartDuringTransferDoesNothing() {
    Files f;
    QVERIFY(f.fixture.start());
    f.prompts().files = {f.path("one.eep"), f.path("two.eep")};
    QCoro::Task<Outcome> first = f.commands->subEEPROMRead();
    QVERIFY(f.commands->busy());
    f.read();  // returns at once
    f.write(); // likewise
    f.commands->funcFileWrite();
    f.commands->subFileRead();
    QCOMPARE(f.passwordAsked, 1);
    QCOMPARE(f.prompts().asked.size(), 1);
    QCoro::waitFor(first);
    QVERIFY(QFile::exists(f.path("one.eep")));
    QVERIFY(!QFile::exists(f.path("two.eep")));
}

void TestFileCommands::ownerGoneDuringTransfer_data() {
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("sessionToo");
    QTest::addColumn<int>("progressBefore"); // progress signals before the owner goes
    QTest::addColumn<bool>("journalLeft");
    QTest::newRow("read, commands gone") << false << false << 5 << false;
    QTest::newRow("write, commands gone") << true << false << 5 << false;
    // 65 signals of the backup, then the write's own: frames have reached the radio.
    QTest::newRow("write frames out, commands gone") << true << false << 70 << true;
    QTest::newRow("read, session gone too") << false << true << 5 << false;
}

void TestFileCommands::ownerGoneDuringTransfer() {
    QFETCH(bool, write);
    QFETCH(bool, sessionToo);
    QFETCH(int, progressBefore);
    QFETCH(bool, journalLeft);
    auto f = std::make_unique<Files>();
    QVERIFY(f->fixture.start());
    const QString path = f->path("radio.eep");
    if (write)
        QVERIFY(writeFile(path, eepromfile::encode(f->fixture.radio->eeprom(), false)));
    f->prompts().files = {path};
    QSignalSpy progress(f->commands.get(), &FileCommands::transferProgress);
    QCoro::Task<Outcome> task =
        write ? f->commands->subEEPROMWrite() : f->commands->subEEPROMRead();
    while (progress.count() < progressBefore)
        QVERIFY(progress.wait(5000));
    // The suspended transfer ends quietly once its owner has gone (ASan checks
    // that nothing resumes into freed memory and no coroutine frame is leaked).
    f->commands.reset();
    QVERIFY(QTest::qWaitFor([&] { return task.isReady(); }, 2000));
    QVERIFY(f->prompts().messages().isEmpty());
    if (!write)
        QVERIFY(!QFile::exists(path));
    // Nobody was told of a write cut short: its journal is left for the next start.
    QCOMPARE(journals().size(), journalLeft ? 1 : 0);
    if (sessionToo)
        f.reset();
    QTest::qWait(50); // late results of the link find nobody
}

// ---- EEPROM write -----------------------------------------------------------------

namespace {
/// Changes the radio's EEPROM in every part a write touches, and bytes in
/// the parts it must not touch (the serial number stays: same radio).
void changeRadio(SimRadio& radio) {
    for (int a : {0x00, 0x01, 0x19, 0x20, 0x21, 0x25, 0x26, 0x3F, 0x40, 0x92, 0x7FF, 0xFFF})
        radio.setEepromByte(a, uint8_t(radio.eepromByte(a) ^ 0x5A));
}
} // namespace

void TestFileCommands::eepromWrite() {
    Files f;
    QVERIFY(f.fixture.start());
    const QByteArray original = f.fixture.radio->eeprom();
    const QString path = f.path("radio.eep");
    QVERIFY(writeFile(path, eepromfile::encode(original, false)));

    changeRadio(*f.fixture.radio);
    const QByteArray changed = f.fixture.radio->eeprom();
    TuneData& d = f.fixture.session->data();
    d.bytTuneWork[0x28] = 0x01; // an uncommitted working value stays
    const TuneData::Image work = d.bytTuneWork;
    f.prompts().files = {path};
    f.fixture.radio->clearLog();
    f.write();

    const auto messages = f.prompts().messages();
    QVERIFY2(messages.size() == 1, qPrintable(f.prompts().texts().join('|')));
    const QString backup = f.commands->lastBackup();
    QVERIFY2(backup.startsWith(FileCommands::backupDirectory() + "/KV5300U4A01B_7AB1234567_"),
             qPrintable(backup + messages.at(0).text));
    QCOMPARE(messages.at(0).text, "Radio has been programmed successfully!!\n\nThe radio's EEPROM "
                                  "as it was before this write is saved in:\n" +
                                      backup);
    QCOMPARE(messages.at(0).icon, Icon::Information);
    QCOMPARE(messages.at(0).title, QString());
    const Prompts::FileRequest dialog = f.prompts().asked.at(0).file;
    QCOMPARE(dialog.title, QStringLiteral("EEPROM Write"));
    QCOMPARE(dialog.mode, Mode::Open);
    QCOMPARE(dialog.selectedFilter, 1);

    // The radio holds the file again, except what a write never touches.
    const QByteArray now = f.fixture.radio->eeprom();
    for (int a = 0; a < now.size(); ++a) {
        const bool untouched = a <= 0x0B || (a >= 0x21 && a <= 0x25);
        QCOMPARE(uint8_t(now[a]), uint8_t(untouched ? changed[a] : original[a]));
    }
    // The backup holds the radio as it was before the write.
    QCOMPARE(readAll(backup), eepromfile::encode(changed, false));
    // Default image refreshed from the radio, working image kept.
    for (int i = 40; i <= 145; ++i)
        QCOMPARE(d.bytTuneDef[i], uint8_t(original[i]));
    QVERIFY(d.bytTuneWork == work);

    // Identity read, backup read, then the writes, then the refresh.
    const QStringList sent = f.fixture.frames();
    // Block 0 goes in two pieces both ways.
    QCOMPARE(sent.size(), 1 + 65 + 65 + 1);
    QCOMPARE(sent.at(0), QStringLiteral("520300002883"));
    QCOMPARE(sent.at(1), QStringLiteral("52030000218A"));
    QVERIFY(sent.at(66).startsWith("57170C00"));
    QVERIFY(sent.at(67).startsWith("571C2600"));
    QVERIFY(sent.at(68).startsWith("57424000"));
    QVERIFY(sent.at(130).startsWith("5742C00F"));
    QCOMPARE(sent.last(), QStringLiteral("520328006A19"));
    QCOMPARE(f.progress.count("0%"), 2); // the backup, then the write
    QCOMPARE(f.progress.last(), QStringLiteral("100%"));
}

void TestFileCommands::eepromWriteRefusals_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Outcome::Kind>("kind");
    QTest::addColumn<Outcome::Reason>("reason");
    using K = Outcome::Kind;
    using R = Outcome::Reason;
    // change: 0 file of a small radio, 1 one byte short, 2 other serial,
    // 3 radio and file without serial, 4 other model, 5 missing file,
    // 6 empty file, 7 radio silent
    QTest::newRow("size marker") << 0 << "EEPROM Size Mismatched" << int(Icon::Exclamation)
                                 << QString() << K::Refused << R::SizeMismatch;
    QTest::newRow("short") << 1
                           << "The EEPROM file %1 is incomplete: it holds 4091 bytes, this radio "
                              "needs 4092. Nothing was written to the radio."
                           << int(Icon::Exclamation) << QString() << K::Refused << R::Incomplete;
    QTest::newRow("other serial") << 2 << "Serial No mismatch" << int(Icon::Critical) << "ERROR"
                                  << K::Refused << R::SerialMismatch;
    QTest::newRow("radio serial blank") << 3 << "Serial No mismatch" << int(Icon::Critical)
                                        << "ERROR" << K::Refused << R::SerialMismatch;
    QTest::newRow("other model") << 4 << "Model Type Error" << int(Icon::Critical) << QString()
                                 << K::Refused << R::ModelMismatch;
    QTest::newRow("missing file") << 5 << "The file %1 cannot be read: No such file or directory"
                                  << int(Icon::Exclamation) << QString() << K::FileProblem
                                  << R::Unreadable;
    QTest::newRow("empty file") << 6 << "EEPROM Size Mismatched" << int(Icon::Exclamation)
                                << QString() << K::Refused << R::SizeMismatch;
    QTest::newRow("radio silent") << 7 << "EEPROM Access Error" << int(Icon::Exclamation)
                                  << QString() << K::LinkFailure << R::None;
}

void TestFileCommands::eepromWriteRefusals() {
    QFETCH(int, change);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(Outcome::Kind, kind);
    QFETCH(Outcome::Reason, reason);
    Files f;
    QVERIFY(f.fixture.start());
    QByteArray image = f.fixture.radio->eeprom();
    if (change == 2)
        image[0x05] = '0';
    if (change == 3) {
        image.replace(2, 10, QByteArray(10, ' '));
        f.fixture.radio->setBlankSerial();
    }
    if (change == 4)
        image[0x17] = 'X';
    QByteArray file = eepromfile::encode(change == 0 ? image.left(2048) : image, change == 0);
    if (change == 1)
        file.chop(1);
    if (change == 6)
        file.clear();
    const QString path = f.path("in.eep");
    if (change != 5)
        QVERIFY(writeFile(path, file));
    if (change == 7)
        f.fixture.radio->faults().silent = true;
    const QByteArray before = f.fixture.radio->eeprom();
    f.fixture.radio->clearLog();
    f.prompts().files = {path};
    const Outcome outcome = f.write();
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.reason, reason);
    QVERIFY2(f.onlyMessage(message.contains("%1") ? message.arg(path) : message, Icon(icon), title),
             qPrintable(f.prompts().texts().join('|')));
    QCOMPARE(f.fixture.radio->eeprom(), before);
    for (const QString& frame : f.fixture.frames())
        QVERIFY(!frame.startsWith("57"));
    QVERIFY(!QFile::exists(FileCommands::backupDirectory()) ||
            QDir(FileCommands::backupDirectory()).isEmpty());
    QCOMPARE(QFile::exists(path), change != 5); // never created
}

void TestFileCommands::writeNeverLocksRadioOut_data() {
    // The file's image changed where the tuning start reads the radio: its
    // version byte, the tuning data and the identity. Only an image the start
    // refuses is refused; every other one is written.
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("version byte, bit 6 clear") << 0x19 << QByteArray(1, char(0x19)) << true;
    QTest::newRow("version byte zero") << 0x19 << QByteArray(1, char(0x00)) << true;
    QTest::newRow("version byte, only bit 6") << 0x19 << QByteArray(1, char(0x40)) << false;
    QTest::newRow("version byte, all bits") << 0x19 << QByteArray(1, char(0xFF)) << false;
    // The start takes equal first and fourth test frequencies (limits
    // without interpolation) and any tuning data as read.
    QTest::newRow("first and fourth test frequency equal")
        << 0x63 << QByteArray::fromHex("00127A") << false;
    QTest::newRow("tuning data erased") << 0x28 << QByteArray(0x92 - 0x28, char(0xFF)) << false;
    QTest::newRow("tuning data zero") << 0x28 << QByteArray(0x92 - 0x28, char(0x00)) << false;
    QTest::newRow("identity bytes past the model") << 0x18 << QByteArray::fromHex("FF") << false;
}

void TestFileCommands::writeNeverLocksRadioOut() {
    QFETCH(int, address);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    Files f;
    QVERIFY(f.fixture.start());
    QByteArray image = f.fixture.radio->eeprom();
    image.replace(address, bytes.size(), bytes);
    const QString path = f.path("changed.eep");
    QVERIFY(writeFile(path, eepromfile::encode(image, false)));
    const QByteArray before = f.fixture.radio->eeprom();
    f.fixture.radio->clearLog();
    f.prompts().files = {path};
    const Outcome outcome = f.write();
    if (refused) {
        QCOMPARE(outcome.kind, Outcome::Kind::Refused);
        QCOMPARE(outcome.reason, Outcome::Reason::LocksOut);
        const auto messages = f.prompts().messages();
        QCOMPARE(messages.size(), 1);
        const QString text = messages.at(0).text;
        QCOMPARE(messages.at(0).icon, Icon::Critical);
        // It names the file, the byte and what the start would say.
        QVERIFY2(text.contains(path) && text.contains("0x19") &&
                     text.contains(QStringLiteral("0x%1")
                                       .arg(uint8_t(bytes[0]), 2, 16, QLatin1Char('0'))
                                       .toUpper()
                                       .replace("0X", "0x")) &&
                     text.contains("Radio not suitable for Tuning due to different Tuning "
                                   "Procedure Version") &&
                     text.endsWith("Nothing was written to the radio."),
                 qPrintable(text));
        // Nothing reached the radio, not even a read; no backup was made.
        QCOMPARE(f.fixture.frames(), QStringList());
        QCOMPARE(f.fixture.radio->eeprom(), before);
        QVERIFY(!QFile::exists(FileCommands::backupDirectory()) ||
                QDir(FileCommands::backupDirectory()).isEmpty());
    } else {
        QVERIFY2(outcome, qPrintable(outcome.message.text));
        QCOMPARE(f.fixture.radio->eeprom().mid(0x0C),
                 image.mid(0x0C).replace(0x21 - 0x0C, 5, before.mid(0x21, 5)));
    }
    // Whatever the file held, the radio still starts a session.
    QCoro::waitFor(f.fixture.session->subTuningExit());
    f.prompts().reset();
    QVERIFY2(f.fixture.start(), qPrintable(f.prompts().texts().join('|')));
}

void TestFileCommands::writeFailureSaysRadioMayBePartlyWritten_data() {
    QTest::addColumn<int>("fault"); // 0 silent after block 1, 1 the first write frame refused
    QTest::newRow("silent after block 1") << 0;
    QTest::newRow("first write frame refused") << 1;
}

void TestFileCommands::writeFailureSaysRadioMayBePartlyWritten() {
    QFETCH(int, fault);
    Files f;
    QVERIFY(f.fixture.start());
    const QByteArray original = f.fixture.radio->eeprom();
    const QString path = f.path("radio.eep");
    QVERIFY(writeFile(path, eepromfile::encode(original, false)));
    changeRadio(*f.fixture.radio);
    const QByteArray changed = f.fixture.radio->eeprom();
    // Identity, 65 backup reads, the two pieces of block 0 and block 1; then silence.
    if (fault == 0)
        f.fixture.radio->faults().unplugAfterFrames = f.fixture.radio->frameCount() + 1 + 65 + 3;
    else
        f.fixture.radio->faults().nakOpcodes.insert(0x57);
    f.prompts().files = {path};
    f.write();
    const QString backup = f.commands->lastBackup();
    QVERIFY(!backup.isEmpty());
    // The first line stays the radio's own words; what to do follows.
    QVERIFY2(f.onlyMessage("EEPROM Access Error\n\nThe radio may be left partly written. The "
                           "backup saved before this write restores it with EEPROM Write:\n" +
                               QDir::toNativeSeparators(backup),
                           Icon::Exclamation, QString()),
             qPrintable(f.prompts().texts().join('|')));
    QCOMPARE(readAll(backup), eepromfile::encode(changed, false));
    const QByteArray now = f.fixture.radio->eeprom();
    if (fault == 0) {
        QCOMPARE(uint8_t(now[0x26]), uint8_t(original[0x26]));
        QCOMPARE(uint8_t(now[0x40]), uint8_t(original[0x40]));
        QCOMPARE(uint8_t(now[0x92]), uint8_t(changed[0x92])); // block 2 never arrived
    } else {
        QCOMPARE(now, changed);
    }
    // The technician was told: no journal is left for the next start.
    QCOMPARE(journals(), QStringList());
}

void TestFileCommands::writeRefusedWithoutItsFolders_data() {
    QTest::addColumn<bool>("journalFolder");
    QTest::newRow("backups folder") << false;
    QTest::newRow("journal folder") << true;
}

void TestFileCommands::writeRefusedWithoutItsFolders() {
    QFETCH(bool, journalFolder);
    Files f;
    QVERIFY(f.fixture.start());
    const QString path = f.path("radio.eep");
    QVERIFY(writeFile(path, eepromfile::encode(f.fixture.radio->eeprom(), false)));
    changeRadio(*f.fixture.radio);
    const QByteArray before = f.fixture.radio->eeprom();
    // A file where the folder should be: it cannot be made.
    const QString folder =
        journalFolder ? WriteJournal::directory() : FileCommands::backupDirectory();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QVERIFY(writeFile(folder, "in the way"));
    f.fixture.radio->clearLog();
    f.prompts().files = {path};
    f.write();
    QFile::remove(folder);
    const QString expected = journalFolder
                                 ? "The journal of this write could not be written: the folder " +
                                       QDir::toNativeSeparators(folder) +
                                       " cannot be created. Nothing was written to the radio."
                                 : "The backup folder " + QDir::toNativeSeparators(folder) +
                                       " cannot be created. Nothing was written to the radio.";
    QVERIFY2(f.onlyMessage(expected, Icon::Critical, QString()),
             qPrintable(f.prompts().texts().join('|')));
    QCOMPARE(f.fixture.radio->eeprom(), before);
    for (const QString& frame : f.fixture.frames())
        QVERIFY2(!frame.startsWith("57"), qPrintable(frame));
}

// ---- The journal of a write -------------------------------------------------------

void TestFileCommands::journalKeptWhileWriteFramesGoOut_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("write completes") << false;
    QTest::newRow("write fails half-way") << true;
}

void TestFileCommands::journalKeptWhileWriteFramesGoOut() {
    QFETCH(bool, fails);
    Files f;
    QVERIFY(f.fixture.start());
    const QString path = f.path("radio.eep");
    QVERIFY(writeFile(path, eepromfile::encode(f.fixture.radio->eeprom(), false)));
    if (fails) // identity, 65 backup reads, then three write frames answered
        f.fixture.radio->faults().unplugAfterFrames = f.fixture.radio->frameCount() + 1 + 65 + 3;
    // What the journal folder holds as each write frame reaches the radio.
    QList<QStringList> seen;
    QByteArray first;
    QObject::connect(f.fixture.radio.get(), &SimRadio::frameReceived, [&](const QString& frame) {
        if (!frame.startsWith("57"))
            return;
        seen << journals();
        if (first.isEmpty() && seen.last().size() == 1)
            first = readAll(QDir(WriteJournal::directory()).filePath(seen.last().first()));
    });
    f.prompts().files = {path};
    const QDateTime before = QDateTime::currentDateTimeUtc();
    f.write();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // Failing, the fourth frame arrives and finds the radio silent.
    QCOMPARE(seen.size(), fails ? 4 : 65);
    const QString backup = f.commands->lastBackup();
    const QString name = QFileInfo(backup).completeBaseName() + ".json";
    for (const QStringList& present : std::as_const(seen))
        QCOMPARE(present, QStringList{name});
    QString error;
    const auto entry = WriteJournal::decode(first, &error);
    QVERIFY2(entry, qPrintable(error));
    QCOMPARE(entry->serial, QStringLiteral("7AB1234567"));
    QCOMPARE(entry->model, QStringLiteral("KV5300U4A01B"));
    QCOMPARE(entry->codeplug, QStringLiteral("%1.%2")
                                  .arg(f.fixture.radio->eepromByte(30), 2, 16, QLatin1Char('0'))
                                  .arg(f.fixture.radio->eepromByte(31), 2, 16, QLatin1Char('0'))
                                  .toUpper());
    QCOMPARE(entry->port, QStringLiteral("Simulated radio"));
    QCOMPARE(entry->file, QDir::toNativeSeparators(path));
    QCOMPARE(entry->backup, QDir::toNativeSeparators(backup));
    QVERIFY(entry->started >= before.addMSecs(-1) && entry->started <= after);
    QVERIFY(!entry->recorded);
    // The outcome is known and was told: neither the journal nor its lock stays.
    QCOMPARE(f.prompts().messages().size(), 1);
    QVERIFY(QDir(WriteJournal::directory()).entryList(QDir::Files).isEmpty());
}

void TestFileCommands::journalNeverLeftHalfWritten() {
    QVERIFY(QDir().mkpath(WriteJournal::directory()));
    WriteJournal::Entry e;
    e.started = QDateTime::currentDateTimeUtc();
    e.serial = QStringLiteral("4711ABC");
    e.model = QStringLiteral("KV5300U4A01B");
    e.file = QStringLiteral("/home/tech/radios/") + QString(300, QLatin1Char('r')) +
             QStringLiteral(".eep");
    e.backup = QStringLiteral("/home/tech/backups/4711ABC-20261212-203000.eep");
    WriteJournal journal;
    QString error;
    bool begun = false;
    {
        // The disk fills up while the journal is written: a short journal
        // would be a damaged one at the next start, and the write would go on
        // with no journal that names the backup. Room for the lock beside it,
        // not for the journal.
        FullDisk full(200);
        QVERIFY(full.holds(WriteJournal::directory()));
        begun = journal.begin(e, &error);
    }
    QVERIFY(!begun);
    QVERIFY2(error.contains(QStringLiteral("disk may be full")), qPrintable(error));
    QCOMPARE(QDir(WriteJournal::directory()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(interruptedWriteWarnings(nullptr).isEmpty());
}

void TestFileCommands::completedWriteClearsJournalsOfThatRadio_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("write completes") << false;
    QTest::newRow("write fails") << true;
}

void TestFileCommands::completedWriteClearsJournalsOfThatRadio() {
    QFETCH(bool, fails);
    // Two writes cut short earlier: one into this radio, one into another.
    auto leave = [](const QString& serial, const QString& backup) {
        WriteJournal::Entry e;
        e.started = QDateTime::currentDateTimeUtc().addDays(-1);
        e.serial = serial;
        e.model = QStringLiteral("KV5300U4A01B");
        e.file = QStringLiteral("/old/radio.eep");
        e.backup = backup;
        WriteJournal journal; // goes without finish(): left behind
        QString error;
        return journal.begin(e, &error);
    };
    QVERIFY(leave("7AB1234567", "/old/this.eep"));
    QVERIFY(leave("7AB7654321", "/old/other.eep"));
    QCOMPARE(journals(), (QStringList{"other.json", "this.json"}));

    Files f;
    QVERIFY(f.fixture.start());
    const QString path = f.path("radio.eep");
    QVERIFY(writeFile(path, eepromfile::encode(f.fixture.radio->eeprom(), false)));
    if (fails)
        f.fixture.radio->faults().nakOpcodes.insert(0x57);
    f.prompts().files = {path};
    f.write();
    QCOMPARE(f.prompts().messages().size(), 1);
    // Only a whole image in the radio ends the warning about it.
    QCOMPARE(journals(),
             fails ? (QStringList{"other.json", "this.json"}) : (QStringList{"other.json"}));
}

QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
