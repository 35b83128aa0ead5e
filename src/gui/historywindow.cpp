#include "gui/historywindow.h"

#include "core/prompts.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QTableWidget* table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    return t;
}

void setRow(QTableWidget* t, int row, const QStringList& cells) {
    for (int col = 0; col < cells.size(); ++col)
        t->setItem(row, col, new QTableWidgetItem(cells.at(col)));
}

} // namespace

HistoryWindow::HistoryWindow(ServiceHistory* history, Prompts* prompts, QWidget* parent)
    : QWidget(parent, Qt::Window), m_history(history), m_prompts(prompts) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("History"));
    resize(900, 520);

    auto* filterLabel = new QLabel(QStringLiteral("&Serial number:"), this);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("txtHistSerial"));
    m_filter->setPlaceholderText(QStringLiteral("all radios"));
    m_filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filter);
    connect(m_filter, &QLineEdit::textChanged, this, &HistoryWindow::refresh);

    m_list =
        table(this, "lstHistory",
              {QStringLiteral("Date and time"), QStringLiteral("Record"), QStringLiteral("Status"),
               QStringLiteral("Serial number"), QStringLiteral("Model"), QStringLiteral("Screen"),
               QStringLiteral("File"), QStringLiteral("Backup")});
    m_changes = table(this, "lstHistChanges",
                      {QStringLiteral("Address"), QStringLiteral("Softpot"),
                       QStringLiteral("Old default"), QStringLiteral("New default")});
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::showChanges);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblHistNote"));
    m_note->setWordWrap(true);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("lblHistState"));

    m_export = new QPushButton(QStringLiteral("&Export CSV..."), this);
    m_export->setObjectName(QStringLiteral("cmdHistExport"));
    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::exportCsv);
    auto* refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("cmdHistRefresh"));
    connect(refreshButton, &QPushButton::clicked, this, &HistoryWindow::refresh);
    auto* closeButton = new QPushButton(QStringLiteral("&Close"), this);
    closeButton->setObjectName(QStringLiteral("cmdHistClose"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto* top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(m_filter, 1);
    top->addWidget(refreshButton);

    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(m_note);
    lowerLayout->addWidget(m_changes, 1);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_list);
    splitter->addWidget(lower);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_state, 1);
    buttons->addWidget(m_export);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    refresh();
}

void HistoryWindow::refresh() {
    const qint64 selected = m_list->currentRow() >= 0 && m_list->currentRow() < m_records.size()
                                ? m_records.at(m_list->currentRow()).id
                                : 0;
    m_records.clear();
    if (m_history && m_history->isAvailable()) {
        m_records = m_history->records(m_filter->text());
        m_state->setText(m_records.size() == 1
                             ? QStringLiteral("1 record")
                             : QStringLiteral("%1 records").arg(m_records.size()));
    } else {
        m_state->setText(m_history ? m_history->errorString()
                                   : QStringLiteral("No service history is kept."));
    }
    m_export->setEnabled(!m_records.isEmpty());

    const QSignalBlocker block(m_list);
    m_list->clearContents();
    m_list->setRowCount(int(m_records.size()));
    const QLocale locale;
    int reselect = -1;
    for (int row = 0; row < m_records.size(); ++row) {
        const ServiceHistory::Record& r = m_records.at(row);
        setRow(m_list, row,
               {locale.toString(r.when.toLocalTime(), QLocale::ShortFormat),
                ServiceHistory::kindText(r.kind), ServiceHistory::statusText(r.status), r.serial,
                r.model, r.screen, r.file, r.backup});
        if (r.id == selected)
            reselect = row;
    }
    m_list->resizeColumnsToContents();
    if (reselect >= 0)
        m_list->selectRow(reselect);
    else
        m_list->setCurrentCell(-1, -1);
    showChanges();
}

void HistoryWindow::showChanges() {
    const int row = m_list->currentRow();
    const bool valid = row >= 0 && row < m_records.size() && !m_list->selectedItems().isEmpty();
    m_changes->clearContents();
    m_changes->setRowCount(0);
    m_note->clear();
    if (!valid)
        return;
    const ServiceHistory::Record& r = m_records.at(row);
    m_note->setText(r.note);
    m_changes->setRowCount(int(r.changes.size()));
    for (int i = 0; i < r.changes.size(); ++i) {
        const ServiceHistory::Change& c = r.changes.at(i);
        setRow(m_changes, i,
               {ServiceHistory::addressText(c.address), c.name, QString::number(c.oldValue),
                QString::number(c.newValue)});
    }
    m_changes->resizeColumnsToContents();
}

void HistoryWindow::exportCsv() {
    if (m_records.isEmpty())
        return;
    Prompts::FileRequest request;
    request.mode = Prompts::FileRequest::Mode::Save;
    request.title = QStringLiteral("Export History");
    request.filters = {QStringLiteral("CSV File(*.csv)")};
    request.directory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    request.fileName = QStringLiteral("history.csv");
    const std::optional<QString> chosen = m_prompts->file(request);
    if (!chosen)
        return;
    const QString path = *chosen;
    QString error;
    if (!ServiceHistory::saveCsv(path, m_records, &error)) {
        m_prompts->exclamation(QStringLiteral("The history could not be exported to %1: %2")
                                   .arg(QDir::toNativeSeparators(path), error));
        return;
    }
    m_state->setText(QStringLiteral("%1 records exported to %2")
                         .arg(m_records.size())
                         .arg(QDir::toNativeSeparators(path)));
}
