// Where the tool keeps its own files, and who may read them: the data folder
// by the XDG rules, the tool's folders 0700 and its files of customer data
// 0600, while files the user saves where they chose keep the user's umask.

#include "link/linktrace.h"
#include "core/appsettings.h"
#include "core/datafolder.h"
#include "core/eepromfile.h"
#include "core/filecommands.h"
#include "core/historyrecorder.h"
#include "core/servicehistory.h"
#include "core/writejournal.h"
#include "support/cliprocess.h"
#include "support/sessionfixture.h"
#include "support/testfiles.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

/// The permission bits of `path`; -1 when it does not exist.
int mode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

QString octal(int bits) {
    return QStringLiteral("%1").arg(bits, 4, 8, QLatin1Char('0'));
}

/// Sets or (with a null value) removes an environment variable while it lives.
class EnvVar {
public:
    EnvVar(const char* name, const QByteArray& value) : m_name(name) {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvVar() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had = false;
};

} // namespace

class TestDataFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void dataFolderFollowsXdg_data();
    void dataFolderFollowsXdg();
    void eepromWriteRefusedWithoutDataFolder();
    void historyWithoutDataFolderSaysSo();
    void settingsIntoMissingFolderRefused_data();
    void settingsIntoMissingFolderRefused();

    void filesOfTheToolArePrivate();
    void foldersOfEarlierVersionsNarrowed();
    void settingsPrivate();
    void tracePrivate();

private:
    QTemporaryDir m_dir;
};

void TestDataFiles::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The modes below are checked against the umask most users have.
    ::umask(022);
}

// ---- where the data folder is -----------------------------------------------------

void TestDataFiles::dataFolderFollowsXdg_data() {
    QTest::addColumn<QByteArray>("xdg");  // XDG_DATA_HOME; null: unset
    QTest::addColumn<QByteArray>("home"); // HOME; null: unset
    QTest::addColumn<QString>("folder");  // below the test's folder; empty: none
    QTest::addColumn<QString>("why");     // the reason given when there is none

    QTest::newRow("XDG_DATA_HOME")
        << QByteArray("/X/data") << QByteArray("/X/home") << "/X/data/ZOLTA2"
        << "";
    QTest::newRow("HOME only") << QByteArray() << QByteArray("/X/home")
                               << "/X/home/.local/share/ZOLTA2"
                               << "";
    QTest::newRow("XDG_DATA_HOME empty")
        << QByteArray("") << QByteArray("/X/home") << "/X/home/.local/share/ZOLTA2"
        << "";
    QTest::newRow("XDG_DATA_HOME relative is ignored")
        << QByteArray("relative/data") << QByteArray("/X/home") << "/X/home/.local/share/ZOLTA2"
        << "";
    QTest::newRow("HOME unset") << QByteArray() << QByteArray() << ""
                                << "HOME is not set";
    QTest::newRow("HOME empty") << QByteArray() << QByteArray("") << ""
                                << "HOME is not set";
    QTest::newRow("HOME relative") << QByteArray() << QByteArray("relative/home") << ""
                                   << "HOME (relative/home) is not an absolute path";
    QTest::newRow("HOME unset, XDG_DATA_HOME relative")
        << QByteArray("relative/data") << QByteArray() << ""
        << "HOME is not set";
    QTest::newRow("HOME unset, XDG_DATA_HOME set")
        << QByteArray("/X/data") << QByteArray() << "/X/data/ZOLTA2"
        << "";
}

void TestDataFiles::dataFolderFollowsXdg() {
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QString, folder);
    QFETCH(QString, why);
    const QString base = m_dir.path();
    auto place = [&base](QByteArray value) {
        return value.startsWith("/X") ? (base + value.mid(2)).toLocal8Bit() : value;
    };
    const EnvVar setXdg("XDG_DATA_HOME", place(xdg));
    const EnvVar setHome("HOME", place(home));
    QString reason;
    const std::optional<QString> found = datafolder::path(&reason);
    if (folder.isEmpty()) {
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
        QVERIFY2(reason.contains(why), qPrintable(reason));
        // Nothing of the tool lands in the root or the working folder.
        QCOMPARE(ServiceHistory::defaultPath(), QString());
        QCOMPARE(FileCommands::backupDirectory(), QString());
        QCOMPARE(WriteJournal::directory(), QString());
    } else {
        QCOMPARE(found.value_or(QString()), base + folder.mid(2));
        QCOMPARE(ServiceHistory::defaultPath(), base + folder.mid(2) + "/history.sqlite");
        QCOMPARE(FileCommands::backupDirectory(), base + folder.mid(2) + "/backups");
    }
}

void TestDataFiles::eepromWriteRefusedWithoutDataFolder() {
    const EnvVar noXdg("XDG_DATA_HOME", QByteArray());
    const EnvVar noHome("HOME", QByteArray());
    SessionFixture f;
    FileCommands commands(*f.session, &f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(f.start());
    const QString eep = m_dir.filePath("nowhere.eep");
    QVERIFY(writeFile(eep, eepromfile::encode(f.radio->eeprom(), false)));
    f.radio->clearLog();
    f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMWrite());
    const auto messages = f.prompts.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].text.startsWith("There is no folder for the backup of the radio: HOME "
                                         "is not set. Nothing was written to the radio."),
             qPrintable(messages[0].text));
    QCOMPARE(messages[0].icon, Prompts::Icon::Critical);
    for (const QString& frame : f.frames())
        QVERIFY2(!frame.startsWith("57"), qPrintable(frame));
    QVERIFY(!QFileInfo::exists("/.local/share/ZOLTA2/backups"));
}

void TestDataFiles::historyWithoutDataFolderSaysSo() {
    const EnvVar noXdg("XDG_DATA_HOME", QByteArray());
    const EnvVar noHome("HOME", QByteArray());
    ServiceHistory history; // where it would be by default
    QVERIFY(!history.isAvailable());
    QVERIFY2(history.errorString().contains("HOME is not set"), qPrintable(history.errorString()));
}

void TestDataFiles::settingsIntoMissingFolderRefused_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("command-line tool") << QStringLiteral(ZOLTA_CLI_EXE);
    QTest::newRow("window") << QStringLiteral(ZOLTA_APP_EXE);
}

void TestDataFiles::settingsIntoMissingFolderRefused() {
    QFETCH(QString, program);
    const QString missing = m_dir.filePath("no/such/folder");
    const QString ini = missing + "/settings.ini";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    const QStringList args = program == QStringLiteral(ZOLTA_CLI_EXE)
                                 ? QStringList{"history", "--settings", ini}
                                 : QStringList{"--settings", ini};
    process.start(program, args);
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(err.contains("The settings file " + ini + " cannot be used: its folder " + missing +
                          " does not exist."),
             qPrintable(err));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("no")));
}

// ---- who may read them ------------------------------------------------------------

void TestDataFiles::filesOfTheToolArePrivate() {
    const QString data = m_dir.filePath("private");
    const EnvVar xdg("XDG_DATA_HOME", data.toLocal8Bit());
    const QString appData = data + "/ZOLTA2";
    QDir(data).removeRecursively();

    SessionFixture f;
    ServiceHistory history(ServiceHistory::defaultPath());
    HistoryRecorder recorder(&history);
    f.session->setRecorder(&recorder);
    FileCommands commands(*f.session, &f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(f.start());
    // The journal is there only while the write frames go out.
    int journalMode = -2;
    QObject::connect(f.radio.get(), &SimRadio::frameReceived, [&](const QString& frame) {
        if (journalMode != -2 || !frame.startsWith("57"))
            return;
        const QStringList journals =
            QDir(WriteJournal::directory()).entryList({"*.json"}, QDir::Files);
        journalMode =
            journals.size() == 1 ? mode(QDir(WriteJournal::directory()).filePath(journals[0])) : -1;
    });

    // Files the user saves where they chose: as the umask says.
    const QString eep = m_dir.filePath("chosen.eep");
    const QString tun = m_dir.filePath("chosen.tun");
    f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMRead());
    f.prompts.files = {tun};
    QVERIFY(commands.funcFileWrite());
    f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMWrite());
    QVERIFY(!commands.lastBackup().isEmpty());
    QTRY_COMPARE(recorder.backlog(), 0);

    const QList<std::pair<QString, int>> expected{
        {eep, 0644},
        {tun, 0644},
        {appData, 0700},
        {appData + "/backups", 0700},
        {appData + "/journal", 0700},
        {commands.lastBackup(), 0600},
        {appData + "/history.sqlite", 0600},
    };
    for (const auto& [path, bits] : expected)
        QVERIFY2(mode(path) == bits, qPrintable(path + ": " + octal(mode(path))));
    QVERIFY2(journalMode == 0600, qPrintable(octal(journalMode)));
}

void TestDataFiles::foldersOfEarlierVersionsNarrowed() {
    // As an earlier version left them: folders 0755, files 0644.
    const QString data = m_dir.filePath("earlier");
    const EnvVar xdg("XDG_DATA_HOME", data.toLocal8Bit());
    const QString appData = data + "/ZOLTA2";
    QVERIFY(QDir().mkpath(appData + "/backups"));
    QVERIFY(QDir().mkpath(appData + "/journal"));
    for (const QString& folder : {data, appData, appData + "/backups", appData + "/journal"})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    {
        ServiceHistory old(appData + "/history.sqlite");
        QVERIFY(old.isAvailable());
    }
    QVERIFY(::chmod(QFile::encodeName(appData + "/history.sqlite").constData(), 0644) == 0);

    SessionFixture f;
    ServiceHistory history(ServiceHistory::defaultPath());
    QVERIFY(history.isAvailable());
    FileCommands commands(*f.session, &f.prompts);
    commands.setPasswordCheck([] { return true; });
    QVERIFY(f.start());
    const QString eep = m_dir.filePath("earlier.eep");
    QVERIFY(writeFile(eep, eepromfile::encode(f.radio->eeprom(), false)));
    f.prompts.files = {eep};
    QCoro::waitFor(commands.subEEPROMWrite());
    QVERIFY(!commands.lastBackup().isEmpty());

    const QList<std::pair<QString, int>> expected{
        {data, 0755}, // the user's, not the tool's
        {appData, 0700},
        {appData + "/backups", 0700},
        {appData + "/journal", 0700},
        {appData + "/history.sqlite", 0600},
    };
    for (const auto& [path, bits] : expected)
        QVERIFY2(mode(path) == bits, qPrintable(path + ": " + octal(mode(path))));
}

void TestDataFiles::settingsPrivate() {
    // The per-user store, as the window keeps the port and the password code.
    const QString config = m_dir.filePath("config");
    const EnvVar xdg("XDG_CONFIG_HOME", config.toLocal8Bit());
    AppSettings::useFile({});
    AppSettings::setValue("PCode", "9E9D9C");
    QString error;
    QVERIFY2(AppSettings::sync(&error), qPrintable(error));
    const QString file = AppSettings::open()->fileName();
    QVERIFY2(file.startsWith(config + "/ZOLTA2/"), qPrintable(file));
    QVERIFY2(mode(config + "/ZOLTA2") == 0700, qPrintable(octal(mode(config + "/ZOLTA2"))));
    QVERIFY2(mode(file) == 0600, qPrintable(octal(mode(file))));

    // An INI file named on the command line, in a folder that exists.
    const QString ini = m_dir.filePath("named.ini");
    QVERIFY(AppSettings::useFile(ini));
    AppSettings::setValue("PortNo", 2);
    QVERIFY2(AppSettings::sync(&error), qPrintable(error));
    QVERIFY2(mode(ini) == 0600, qPrintable(octal(mode(ini))));
    AppSettings::useFile({});
}

void TestDataFiles::tracePrivate() {
    const QString path = m_dir.filePath("support.trace");
    LinkTrace trace;
    QVERIFY(trace.open(path));
    trace.sent("\x2B\x00\xD5");
    QVERIFY2(mode(path) == 0600, qPrintable(octal(mode(path))));
}

QTEST_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
