#pragma once

#include "core/servicehistory.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class Prompts;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

/// The service history: records newest first, filtered by serial number, the
/// changes of the selected record, and export of what is shown to CSV. Needs
/// neither a session nor a port.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    HistoryWindow(ServiceHistory* history, Prompts* prompts, QWidget* parent = nullptr);

    /// Reads the records again (keeps the filter and, if it is still shown,
    /// the selected record).
    void refresh();
    /// The records shown, in order.
    const QList<ServiceHistory::Record>& shown() const { return m_records; }
    /// Asks for a file and writes the shown records to it as CSV.
    void exportCsv();

private:
    void showChanges();

    QPointer<ServiceHistory> m_history;
    Prompts* m_prompts;
    QLineEdit* m_filter;
    QTableWidget* m_list;
    QTableWidget* m_changes;
    QLabel* m_note;
    QLabel* m_state;
    QPushButton* m_export;
    QList<ServiceHistory::Record> m_records;
};
