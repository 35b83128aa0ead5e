// Installation: where the tool looks for its help pages, installed or run
// from the build tree, and what `cmake --install` lays out for the desktop.

#include "gui/helpviewer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString& path, const QByteArray& data = "<html></html>") {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// The value of `key` in a desktop entry's text, or empty.
QString desktopValue(const QString& entry, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(entry).captured(1);
}

/// A USB device as udev sees it when it applies the package's rule.
struct UdevDevice {
    QString action = QStringLiteral("add");
    QString subsystem = QStringLiteral("tty");
    QString kernel;
    QString vendor;
    QString product;
};

/// What the rule did to a device: the tags added and the environment set.
struct UdevResult {
    QStringList tags;
    QStringList env;
};

/// Applies a rules file the way udev reads the part of its language the
/// package's rule uses: match keys with globs and "|" alternatives (== and
/// !=), TAG+=, ENV{}=, GOTO and LABEL.
UdevResult applyUdevRules(const QString& rules, const UdevDevice& device) {
    static const QRegularExpression key(
        QStringLiteral("\\s*([A-Z]+)(?:\\{([^}]*)\\})?\\s*(==|!=|\\+=|=)\\s*\"([^\"]*)\"\\s*,?"));
    auto matches = [](const QString& value, const QString& patterns) {
        for (const QString& pattern : patterns.split(QLatin1Char('|')))
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                    .match(value)
                    .hasMatch())
                return true;
        return false;
    };
    UdevResult result;
    QString skipTo;
    for (const QString& raw : rules.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QList<QRegularExpressionMatch> pairs;
        for (auto it = key.globalMatch(line); it.hasNext();)
            pairs << it.next();
        if (!skipTo.isEmpty()) {
            if (pairs.size() == 1 && pairs[0].captured(1) == QLatin1String("LABEL") &&
                pairs[0].captured(4) == skipTo)
                skipTo.clear();
            continue;
        }
        bool matched = true;
        QString gotoLabel;
        QStringList tags, env;
        for (const QRegularExpressionMatch& m : std::as_const(pairs)) {
            const QString name = m.captured(1), attr = m.captured(2), op = m.captured(3),
                          value = m.captured(4);
            if (op == QLatin1String("==") || op == QLatin1String("!=")) {
                QString actual;
                if (name == QLatin1String("ACTION"))
                    actual = device.action;
                else if (name == QLatin1String("SUBSYSTEM"))
                    actual = device.subsystem;
                else if (name == QLatin1String("KERNEL"))
                    actual = device.kernel;
                else if (name == QLatin1String("ATTRS") && attr == QLatin1String("idVendor"))
                    actual = device.vendor;
                else if (name == QLatin1String("ATTRS") && attr == QLatin1String("idProduct"))
                    actual = device.product;
                else
                    qFatal("the rule uses a key this test does not know: %s", qPrintable(name));
                matched = matched && (matches(actual, value) == (op == QLatin1String("==")));
            } else if (name == QLatin1String("GOTO")) {
                gotoLabel = value;
            } else if (name == QLatin1String("TAG")) {
                tags << value;
            } else if (name == QLatin1String("ENV")) {
                env << attr + QLatin1Char('=') + value;
            }
        }
        if (!matched)
            continue;
        result.tags << tags;
        result.env << env;
        if (!gotoLabel.isEmpty())
            skipTo = gotoLabel;
    }
    return result;
}

} // namespace

class tst_Install : public QObject {
    Q_OBJECT
private slots:
    void helpLookupOrder_data();
    void helpLookupOrder();
    void installedTreeIsComplete();
    void helpPagesLinkUp();
    void readmePicturesExist();
    void udevRuleTakesOnlyCableChips_data();
    void udevRuleTakesOnlyCableChips();
};

// A prefix laid out as the install rules lay it out: the programs in
// <prefix>/<bindir>, the help pages in <prefix>/<help dir>.
void tst_Install::helpLookupOrder_data() {
    QTest::addColumn<QString>("appDir");      // the running executable's folder
    QTest::addColumn<QStringList>("pages");   // index.html is written into these folders
    QTest::addColumn<bool>("withSourceTree"); // hand the searchPath the source help folder
    QTest::addColumn<QString>("expected");    // folder whose index.html is found, or empty

    const QString bin = QStringLiteral("usr/" ZOLTA_INSTALL_BINDIR);
    const QString help = QStringLiteral("usr/" ZOLTA_INSTALL_HELPDIR);
    const QString moved = QStringLiteral("home/tech/apps/zolta/");

    QTest::newRow("installed pages come before the source tree")
        << bin << QStringList{help, "src/help"} << true << help;
    QTest::newRow("a moved install finds its own pages")
        << moved + ZOLTA_INSTALL_BINDIR
        << QStringList{help, moved + ZOLTA_INSTALL_HELPDIR, "src/help"} << true
        << moved + ZOLTA_INSTALL_HELPDIR;
    QTest::newRow("build tree uses the source tree")
        << "build" << QStringList{"src/help"} << true << "src/help";
    QTest::newRow("installed folder without the page falls through")
        << bin << QStringList{"src/help"} << true << "src/help";
    QTest::newRow("no source tree: only the installed pages")
        << bin << QStringList{help, "src/help"} << false << help;
    QTest::newRow("no pages anywhere") << bin << QStringList{} << true << QString();
}

void tst_Install::helpLookupOrder() {
    QFETCH(QString, appDir);
    QFETCH(QStringList, pages);
    QFETCH(bool, withSourceTree);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(appDir));
    QVERIFY(dir.mkpath(QStringLiteral("src/help"))); // the folder exists; its page may not
    for (const QString& folder : std::as_const(pages))
        QVERIFY(writeFile(dir.filePath(folder + QStringLiteral("/index.html"))));

    const QStringList path = HelpViewer::searchPath(
        dir.filePath(appDir),
        withSourceTree ? dir.filePath(QStringLiteral("src/help")) : QString());
    const QString found = HelpViewer::findHelpFile(QStringLiteral("index.html"), path);
    if (expected.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QCOMPARE(
            found,
            QFileInfo(dir.filePath(expected + QStringLiteral("/index.html"))).absoluteFilePath());
}

// Installs this build into a fresh prefix and checks that the installed tool
// would find its help and that the desktop files name each other rightly.
void tst_Install::installedTreeIsComplete() {
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(ZOLTA_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(ZOLTA_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
    const QDir dir(prefix.path());

    const QString bindir = dir.filePath(QStringLiteral(ZOLTA_INSTALL_BINDIR));
    const QString man1 = dir.filePath(QStringLiteral(ZOLTA_INSTALL_DATADIR "/man/man1/"));
    for (const char* program : {"zolta2", "zolta2-sim", "zolta2-cli"}) {
        QVERIFY2(QFileInfo(bindir + QLatin1Char('/') + QLatin1String(program)).isExecutable(),
                 program);
        QVERIFY2(QFileInfo::exists(man1 + QLatin1String(program) + QStringLiteral(".1.gz")),
                 program);
    }
    // Without the source tree the installed tool still finds every help page.
    const QStringList path = HelpViewer::searchPath(bindir, QString());
    for (const QString& page : QDir(QStringLiteral(ZOLTA_SOURCE_HELP_DIR))
                                   .entryList({QStringLiteral("*.html")}, QDir::Files)) {
        const QString found = HelpViewer::findHelpFile(page, path);
        QVERIFY2(found.startsWith(dir.absolutePath()), qPrintable(page));
    }

    // Every shipped meter profile is installed, for the technician to read and copy.
    const QDir profiles(QStringLiteral(ZOLTA_SOURCE_HELP_DIR "/../src/core/instruments/profiles"));
    const QStringList shipped = profiles.entryList({QStringLiteral("*.ini")}, QDir::Files);
    QVERIFY(!shipped.isEmpty());
    for (const QString& profile : shipped)
        QVERIFY2(
            QFileInfo::exists(
                dir.filePath(QStringLiteral(ZOLTA_INSTALL_DATADIR "/zolta2/meters/")) + profile),
            qPrintable(profile));

    // The default target profile of the automatic alignment too.
    QVERIFY(QFileInfo::exists(
        dir.filePath(QStringLiteral(ZOLTA_INSTALL_DATADIR "/zolta2/targets/default.ini"))));

    // The menu entry starts an installed program and names an installed icon;
    // the metainfo launches that entry.
    const QString share = dir.filePath(QStringLiteral(ZOLTA_INSTALL_DATADIR));
    const QStringList entries =
        QDir(share + QStringLiteral("/applications")).entryList({QStringLiteral("*.desktop")});
    QCOMPARE(entries.size(), 1);
    const QString entryName = entries.constFirst();
    const QString entry = readFile(share + QStringLiteral("/applications/") + entryName);
    QVERIFY(QFileInfo(bindir + QLatin1Char('/') + desktopValue(entry, QStringLiteral("Exec")))
                .isExecutable());
    const QString icon = desktopValue(entry, QStringLiteral("Icon"));
    QVERIFY(!icon.isEmpty());
    QVERIFY(QFileInfo::exists(share + QStringLiteral("/icons/hicolor/scalable/apps/") + icon +
                              QStringLiteral(".svg")));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString png =
            share + QStringLiteral("/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(icon);
        const QImage image(png);
        QVERIFY2(image.size() == QSize(size, size), qPrintable(png));
    }
    const QString metainfo =
        readFile(share + QStringLiteral("/metainfo/") + icon + QStringLiteral(".metainfo.xml"));
    QVERIFY(metainfo.contains(
        QStringLiteral("<launchable type=\"desktop-id\">%1</launchable>").arg(entryName)));
    QVERIFY(metainfo.contains(
        QStringLiteral("<release version=\"%1\"").arg(QLatin1String(ZOLTA_PROJECT_VERSION))));

    // The udev rule sorts before 73-seat-late.rules, which applies the uaccess tag.
    QStringList rules;
    for (QDirIterator it(prefix.path(), {QStringLiteral("*.rules")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        rules << it.next();
    QCOMPARE(rules.size(), 1);
    const QString rule = QFileInfo(rules.constFirst()).fileName();
    QVERIFY2(rules.constFirst().endsWith(QStringLiteral("/udev/rules.d/") + rule),
             qPrintable(rule));
    QVERIFY2(rule < QStringLiteral("73-seat-late.rules"), qPrintable(rule));
}

// A page the contents do not list cannot be found from Help, and a link to a
// renamed page leads nowhere.
void tst_Install::helpPagesLinkUp() {
    const QDir help(QStringLiteral(ZOLTA_SOURCE_HELP_DIR));
    const QStringList pages = help.entryList({QStringLiteral("*.html")}, QDir::Files);
    QVERIFY(pages.contains(QStringLiteral("index.html")));
    static const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+)[\"#]"));
    const QString index = readFile(help.filePath(QStringLiteral("index.html")));
    for (const QString& page : pages) {
        const QString html = readFile(help.filePath(page));
        QVERIFY2(!html.isEmpty(), qPrintable(page));
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            QVERIFY2(QFileInfo::exists(help.filePath(target)), qPrintable(page + " -> " + target));
        }
        if (page != QLatin1String("index.html"))
            QVERIFY2(index.contains(QStringLiteral("href=\"%1\"").arg(page)), qPrintable(page));
    }
}

// Every picture the README shows is in the repository.
void tst_Install::readmePicturesExist() {
    const QDir source(QStringLiteral(ZOLTA_SOURCE_HELP_DIR "/.."));
    const QString readme = readFile(source.filePath(QStringLiteral("README.md")));
    QVERIFY(!readme.isEmpty());
    static const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]+)\\)"));
    int shown = 0;
    for (auto it = picture.globalMatch(readme); it.hasNext(); ++shown) {
        const QString path = it.next().captured(1);
        QVERIFY2(!QImage(source.filePath(path)).isNull(), qPrintable(path));
    }
    QVERIFY(shown > 0);
}

// The rule opens the port to the seat's user and keeps ModemManager away only
// for the chips radio cables are built on; a laptop's own modem stays ModemManager's.
void tst_Install::udevRuleTakesOnlyCableChips_data() {
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("access");
    QTest::addColumn<bool>("modemManagerIgnores");

    QTest::newRow("FTDI FT232R") << "tty"
                                 << "ttyUSB0"
                                 << "0403"
                                 << "6001" << true << true;
    QTest::newRow("FTDI FT-X") << "tty"
                               << "ttyUSB3"
                               << "0403"
                               << "6015" << true << true;
    QTest::newRow("Prolific PL2303") << "tty"
                                     << "ttyUSB1"
                                     << "067b"
                                     << "2303" << true << true;
    QTest::newRow("WCH CH340") << "tty"
                               << "ttyUSB0"
                               << "1a86"
                               << "7523" << true << true;
    QTest::newRow("WCH CH9102 as ttyACM") << "tty"
                                          << "ttyACM0"
                                          << "1a86"
                                          << "55d4" << true << true;
    QTest::newRow("Silicon Labs CP2102") << "tty"
                                         << "ttyUSB2"
                                         << "10c4"
                                         << "ea60" << true << true;
    QTest::newRow("laptop mobile modem") << "tty"
                                         << "ttyACM0"
                                         << "1199"
                                         << "9091" << false << false;
    QTest::newRow("another FTDI product") << "tty"
                                          << "ttyUSB0"
                                          << "0403"
                                          << "1234" << false << false;
    QTest::newRow("Silicon Labs, not a serial chip") << "tty"
                                                     << "ttyUSB0"
                                                     << "10c4"
                                                     << "8a2a" << false << false;
    QTest::newRow("USB test instrument") << "usbmisc"
                                         << "usbtmc0"
                                         << "0957"
                                         << "2b18" << true << false;
    QTest::newRow("a chip's other interface") << "usb"
                                              << "1-2:1.0"
                                              << "0403"
                                              << "6001" << false << false;
}

void tst_Install::udevRuleTakesOnlyCableChips() {
    QFETCH(QString, subsystem);
    QFETCH(QString, kernel);
    QFETCH(QString, vendor);
    QFETCH(QString, product);
    QFETCH(bool, access);
    QFETCH(bool, modemManagerIgnores);
    const QString rules =
        readFile(QStringLiteral(ZOLTA_SOURCE_HELP_DIR "/../packaging/70-zolta2-usb-serial.rules"));
    QVERIFY(!rules.isEmpty());
    UdevDevice device{QStringLiteral("add"), subsystem, kernel, vendor, product};
    const UdevResult added = applyUdevRules(rules, device);
    QCOMPARE(added.tags.contains(QStringLiteral("uaccess")), access);
    QCOMPARE(added.env.contains(QStringLiteral("ID_MM_DEVICE_IGNORE=1")), modemManagerIgnores);
    // Nothing is done as the device goes.
    device.action = QStringLiteral("remove");
    const UdevResult removed = applyUdevRules(rules, device);
    QVERIFY(removed.tags.isEmpty() && removed.env.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
