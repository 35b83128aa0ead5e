#include "core/historyrecorder.h"
#include "core/servicehistory.h"
#include "gui/historywindow.h"
#include "gui/mainwindow.h"
#include "support/sessionfixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using Status = ServiceHistory::Status;

namespace {

QStringList column(const QTableWidget* table, int col) {
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row)
        cells << (table->item(row, col) ? table->item(row, col)->text() : QString());
    return cells;
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsOfASession();
    void exportFailureSaid();
    void mainWindowWithoutSession();

private:
    QTemporaryDir m_dir;
};

void TestHistoryWindow::initTestCase() {
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toLocal8Bit());
}

void TestHistoryWindow::recordsOfASession() {
    // Two radios on the simulated line: one Program confirmed, one given up.
    ServiceHistory history(m_dir.filePath("session.sqlite"));
    HistoryRecorder recorder(&history);
    SessionFixture f;
    f.session->setRecorder(&recorder);
    QVERIFY(f.start());
    TuneData& d = f.session->data();
    d.bytTuneWork[0x28] = uint8_t(d.bytTuneDef[0x28] + 3);
    d.bytTuneWork[0x29] = uint8_t(d.bytTuneDef[0x29] - 2);
    QVERIFY(f.session->commitBlock(0x28, 0x2B));
    QTRY_COMPARE(f.prompts.count("Done"), 1);
    QTRY_COMPARE(history.records().value(0).status, Status::Done);
    const QString serial = history.records().value(0).serial;
    QVERIFY(!serial.isEmpty());
    QVERIFY(history.add({0,
                         {},
                         ServiceHistory::Kind::EepromRead,
                         Status::Done,
                         "OTHER-1",
                         "M",
                         {},
                         "/radios/other, 1.eep",
                         {},
                         {},
                         {}}));
    f.radio->faults().silent = true;
    f.prompts.answers = {Prompts::Answer::Cancel};
    d.bytTuneWork[0x69] = uint8_t(d.bytTuneDef[0x69] + 1);
    QVERIFY(f.session->commitBlock(0x66, 0x6B));
    QTRY_VERIFY(!f.session->blnTuning());
    QTRY_COMPARE(history.records().value(0).status, Status::Failed);

    HistoryWindow window(&history, &f.prompts);
    window.show();
    auto* list = window.findChild<QTableWidget*>("lstHistory");
    auto* changes = window.findChild<QTableWidget*>("lstHistChanges");
    auto* filter = window.findChild<QLineEdit*>("txtHistSerial");
    QVERIFY(list && changes && filter);
    QCOMPARE(column(list, 5), (QStringList{"RSSI", "", "Front End Filter"}));
    QCOMPARE(column(list, 2), (QStringList{"Failed", "Done", "Done"}));
    QCOMPARE(column(list, 3), (QStringList{serial, "OTHER-1", serial}));

    list->selectRow(2);
    QCOMPARE(changes->rowCount(), 2);
    QCOMPARE(column(changes, 0), (QStringList{"0x28", "0x29"}));
    QCOMPARE(column(changes, 1),
             (QStringList{"Front end filter, 400.0000MHz", "Front end filter, 410.0000MHz"}));
    QCOMPARE(column(changes, 2), (QStringList{QString::number(d.bytTuneDef[0x28] - 3),
                                              QString::number(uint8_t(d.bytTuneDef[0x29] + 2))}));
    list->selectRow(0);
    QCOMPARE(window.findChild<QLabel*>("lblHistNote")->text(), QStringLiteral("Interface Error!"));

    filter->setText(serial.left(4).toLower());
    QCOMPARE(column(list, 3), (QStringList{serial, serial}));
    QCOMPARE(column(changes, 0), (QStringList{"0x69"})); // still selected, still shown
    filter->setText("OTHER");
    QCOMPARE(column(list, 3), (QStringList{"OTHER-1"}));
    QCOMPARE(changes->rowCount(), 0); // the selection went with the filter

    // Export of what is shown, through the file dialog of the Prompts seam.
    const QString csvPath = m_dir.filePath("shown.csv");
    f.prompts.reset();
    f.prompts.files = {csvPath};
    window.findChild<QPushButton*>("cmdHistExport")->click();
    QCOMPARE(f.prompts.asked.size(), 1);
    const auto& request = f.prompts.asked.first().file;
    QCOMPARE(request.mode, Prompts::FileRequest::Mode::Save);
    QCOMPARE(request.title, QStringLiteral("Export History"));
    QCOMPARE(request.filters, (QStringList{"CSV File(*.csv)"}));
    QVERIFY(request.confirmOverwrite);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // header, one record, the empty rest after the last CRLF
    QVERIFY(lines[1].contains(",OTHER-1,M,,\"/radios/other, 1.eep\","));

    if (const QByteArray shot = qgetenv("ZOLTA_HISTORY_SCREENSHOT"); !shot.isEmpty()) {
        filter->clear();
        list->selectRow(2);
        window.resize(960, 480);
        QVERIFY(window.grab().save(QString::fromLocal8Bit(shot)));
    }
}

void TestHistoryWindow::exportFailureSaid() {
    ServiceHistory history(m_dir.filePath("export.sqlite"));
    QVERIFY(history.add(
        {0, {}, ServiceHistory::Kind::SerialNumber, Status::Done, "S-1", "M", {}, {}, {}, {}, {}}));
    ScriptedPrompts prompts;
    HistoryWindow window(&history, &prompts);
    prompts.files = {m_dir.filePath("no/such/folder/x.csv")};
    window.exportCsv();
    const auto messages = prompts.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].text.startsWith("The history could not be exported to "));
    QCOMPARE(messages[0].icon, Prompts::Icon::Exclamation);
    prompts.reset(); // a cancelled dialog writes and says nothing
    window.exportCsv();
    QCOMPARE(prompts.asked.size(), 1);
    QVERIFY(prompts.messages().isEmpty());
}

void TestHistoryWindow::mainWindowWithoutSession() {
    ScriptedPrompts prompts;
    // The database's folder would have to live below a plain file.
    const QString blocker = m_dir.filePath("blocker");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    ServiceHistory history(blocker + "/history.sqlite");
    mfrmMain window(&prompts);
    window.setHistory(&history);
    auto* entry = window.findChild<QAction*>("menuUtiHist");
    QVERIFY(entry);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QVERIFY(window.historyWindow() && window.historyWindow()->isVisible());
    QVERIFY(window.historyWindow()->shown().isEmpty());
    QVERIFY(window.historyWindow()->findChild<QLabel*>("lblHistState")->text().contains("folder"));
    // Said once in the status bar, not in a message box.
    QLabel* panel = window.panel(2);
    QVERIFY(panel);
    QVERIFY(panel->text().startsWith("The service history cannot be kept"));
    QVERIFY(prompts.asked.isEmpty());
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
