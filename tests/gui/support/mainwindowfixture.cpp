#include "support/mainwindowfixture.h"

#include "gui/screens/screens.h"
#include "core/appsettings.h"
#include "core/ports.h"
#include "simdevice.h"
#include "support/sessionfixture.h"

#include <QTemporaryDir>
#include <QtTest>

MainWindowFixture::MainWindowFixture() : main(&prompts) {
    main.ports().setSimulatedFactory([this] { return new SimDevice(&radio); });
    registerAlignmentScreens(main);
    main.overridePort(PortChoice::simulated());
    main.session().setTiming(SessionFixture::fastTiming());
    main.show();
}

bool MainWindowFixture::startTuning() {
    main.menuFileStart_Click();
    return QTest::qWaitFor([this] { return main.session().blnTuning(); });
}

void MainWindowFixture::useTemporarySettings() {
    static QTemporaryDir dir;
    AppSettings::useFile(dir.filePath(QStringLiteral("zolta2.ini")));
}
