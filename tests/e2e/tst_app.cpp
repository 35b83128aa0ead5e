// The tool as a program: the single-instance rule and the command line,
// each run as real processes.

#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

/// Waits, without polling, until `condition` holds or `ms` have passed. The
/// watcher reports each change of the lock file's directory and, once the file
/// exists, of the file itself (its owner is written after it is created).
template <typename Condition>
bool waitForLock(QFileSystemWatcher& watcher, const QString& lock, Condition condition,
                 int ms = 20000) {
    QEventLoop loop;
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, &QEventLoop::quit);
    QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (QFile::exists(lock) && !watcher.files().contains(lock)) {
            watcher.addPath(lock);
            continue; // it may have been written before the watch began
        }
        if (deadline.hasExpired())
            return false;
        expiry.start(int(deadline.remainingTime()));
        loop.exec();
    }
    return true;
}

qint64 lockOwner(const QString& lockPath) {
    QFile f(lockPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readLine().trimmed().toLongLong();
}

} // namespace

class tst_App : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondInstanceRefused();
    void badCommandLine_data();
    void badCommandLine();
    void traceToFullDevice();

private:
    QProcess* start(const QStringList& arguments);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    QList<QProcess*> m_processes;
};

void tst_App::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath(QStringLiteral("settings.ini"));
}

void tst_App::cleanup() {
    for (QProcess* p : std::as_const(m_processes)) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
        delete p;
    }
    m_processes.clear();
}

QProcess* tst_App::start(const QStringList& arguments) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(ZOLTA_APP_EXE), arguments);
    m_processes << p;
    return p;
}

void tst_App::secondInstanceRefused() {
    const QString lock = m_ini + QStringLiteral(".instance.lock");
    QFileSystemWatcher watcher({m_dir->path()});
    const QStringList args{QStringLiteral("--settings"), m_ini, QStringLiteral("--port"),
                           QStringLiteral("sim")};

    QProcess* first = start(args);
    QVERIFY(first->waitForStarted());
    QVERIFY(waitForLock(watcher, lock, [&] { return lockOwner(lock) == first->processId(); }));

    QProcess* second = start(args);
    QVERIFY(second->waitForFinished(30000)); // ends on its own
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(second->readAllStandardError())
                .contains(QStringLiteral("Current application still open !  Please close first.")));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lockOwner(lock), first->processId());

    // A lock left by an instance that died is taken over by the next one.
    first->kill();
    QVERIFY(first->waitForFinished(5000));
    QProcess* third = start(args);
    QVERIFY(third->waitForStarted());
    QVERIFY(waitForLock(watcher, lock, [&] { return lockOwner(lock) == third->processId(); }));
    QCOMPARE(third->state(), QProcess::Running);
}

void tst_App::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown port") << QStringList{"--port", "bogus"} << "\"bogus\" is not a port";
    QTest::newRow("port zero") << QStringList{"--port", "0"} << "out of range";
    QTest::newRow("trace not writable")
        << QStringList{"--trace", "/nonexistent-dir/trace.log"} << "cannot be written";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
    QTest::newRow("stray argument") << QStringList{"extra"} << "Unexpected argument: extra";
}

void tst_App::badCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess* p = start(QStringList{QStringLiteral("--settings"), m_ini} + arguments);
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // Nothing was written: a refused start loses and changes nothing.
    QVERIFY(!QFile::exists(m_ini));
}

void tst_App::traceToFullDevice() {
    // A device of our own that takes nothing (as /dev/full): the trace can
    // be opened, but not one line of it written.
    const QString full = m_dir->filePath(QStringLiteral("full"));
    if (::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        QSKIP("cannot make a device node here (not root)");
    QProcess* p = start({QStringLiteral("--settings"), m_ini, QStringLiteral("--trace"), full});
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("The trace file %1 cannot be written: ").arg(full)),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_App)
#include "tst_app.moc"
