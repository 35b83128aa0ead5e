// zolta2: the alignment tool for the UHF portable radio.

#include "gui/frmpassword.h"
#include "core/password.h"
#include "link/linktrace.h"
#include "gui/screens/screens.h"
#include "core/appsettings.h"
#include "core/filecommands.h"
#include "core/servicehistory.h"
#include "core/writejournal.h"
#include "core/instancelock.h"
#include "gui/mainwindow.h"
#include "core/ports.h"
#include "gui/quitsignals.h"
#include "gui/widgetprompts.h"
#include "simdevice.h"
#include "simradio.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

/// Tells the technician before the main window exists: on stderr always (a
/// start from a terminal or a script sees it), and in a message box unless
/// nobody could see one.
void tell(WidgetPrompts& prompts, const QString& text, const QString& title, Prompts::Icon icon) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
    if (!headless())
        prompts.message({text, title, icon, Prompts::Buttons::Ok, {}});
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZOLTA2"));
    // The desktop entry's id: Wayland compositors match the window to its entry
    // (icon, name) by this app id.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvel.zolta2"));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(ZOLTA_VERSION_MAJOR).arg(ZOLTA_VERSION_MINOR));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quorvel: aligns a UHF portable radio over a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Use DEVICE for this run: a device path such as /dev/ttyUSB0, a comm "
                       "port number, or sim for the built-in simulated radio."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption traceOption(
        QStringLiteral("trace"),
        QStringLiteral("Write every byte to and from the radio to FILE, for support."),
        QStringLiteral("FILE"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Keep the settings in the INI file FILE instead of the user's settings "
                       "(the single-instance lock goes beside it)."),
        QStringLiteral("FILE"));
    const QCommandLineOption startOption(
        QStringLiteral("start"),
        QStringLiteral("Start the tuning session (Tuning Init) as soon as the window is open."));
    parser.addOptions({portOption, traceOption, settingsOption, startOption});

    WidgetPrompts prompts;
    if (!parser.parse(QApplication::arguments())) {
        tell(prompts, parser.errorText(), {}, Prompts::Icon::Critical);
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(); // exits
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion(); // exits
    if (!parser.positionalArguments().isEmpty()) {
        tell(prompts,
             QStringLiteral("Unexpected argument: %1. See --help.")
                 .arg(parser.positionalArguments().constFirst()),
             {}, Prompts::Icon::Critical);
        return 2;
    }

    QString settingsError;
    if (parser.isSet(settingsOption) &&
        !AppSettings::useFile(parser.value(settingsOption), &settingsError)) {
        tell(prompts, settingsError, {}, Prompts::Icon::Critical);
        return 2;
    }

    InstanceLock lock;
    if (!lock.acquire()) {
        tell(prompts, QStringLiteral("Current application still open !  Please close first."),
             QStringLiteral("NOTE"), Prompts::Icon::Information);
        return 0;
    }

    std::optional<PortChoice> port;
    if (parser.isSet(portOption)) {
        QString error;
        port = PortChoice::fromArgument(parser.value(portOption), &error);
        if (!port) {
            tell(prompts, error, {}, Prompts::Icon::Critical);
            return 2;
        }
    }

    // Declared before the window: the session's link uses it until the end.
    LinkTrace trace;
    if (parser.isSet(traceOption)) {
        QString error;
        if (!trace.open(parser.value(traceOption), &error)) {
            tell(prompts,
                 QStringLiteral("The trace file %1 cannot be written: %2")
                     .arg(parser.value(traceOption), error),
                 {}, Prompts::Icon::Critical);
            return 2;
        }
    }

    // Said now, once the command line is taken, not first when the window closes.
    if (QString error; !AppSettings::writable(&error))
        tell(prompts, error, {}, Prompts::Icon::Exclamation);

    // One simulated radio for the whole run, so that what a session writes to
    // its EEPROM is still there in the next session. Declared before the
    // window, which makes its devices.
    SimRadio simRadio;

    // The service record; declared before the window, which records into it.
    ServiceHistory history;

    mfrmMain window(&prompts);
    window.setHistory(&history);
    prompts.setParent(&window);
    window.ports().setSimulatedFactory([&simRadio] { return new SimDevice(&simRadio); });
    registerAlignmentScreens(window);
    registerPasswordCommand(window);
    // The EEPROM transfers ask for the password first.
    window.files().setPasswordCheck([&prompts] { return passcode::funcPasswordAsk(prompts); });
    if (port)
        window.overridePort(*port);
    if (trace.isOpen())
        window.setTrace(&trace);
    window.show();
    QString signalError;
    if (!closeOnQuitSignals(&window, &signalError))
        std::fprintf(stderr, "%s\n", qPrintable(signalError));
    // A write that a killed run left unfinished is said before anything else.
    QMetaObject::invokeMethod(
        &window,
        [&window, &history] {
            const QList<Prompts::Message> warnings =
                headless() ? interruptedWriteWarnings(&history) : window.reportInterruptedWrites();
            for (const Prompts::Message& warning : warnings)
                std::fprintf(stderr, "%s\n", qPrintable(warning.text));
            std::fflush(stderr);
        },
        Qt::QueuedConnection);
    if (parser.isSet(startOption))
        QMetaObject::invokeMethod(&window, &mfrmMain::menuFileStart_Click, Qt::QueuedConnection);
    return app.exec();
}
