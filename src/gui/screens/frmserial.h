#pragma once

#include "gui/screens/screenwindow.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class TuningSession;

/// The serial number screen: shows the radio's identity and, on a radio
/// whose serial number is still blank, programs one (once).
///
/// Loading asks for the password first; when it is not given the screen
/// refuses to open (blnSeriOK() is false) and says nothing of its own.
class frmSerial : public ScreenWindow {
    Q_OBJECT
public:
    explicit frmSerial(TuningSession& session, QWidget* parent = nullptr);
    ~frmSerial() override;

    /// The password was given and the screen may be shown.
    bool blnSeriOK() const { return m_seriOK; }

    /// Checks the typed serial number, reads the radio afresh and, when its
    /// serial number is still blank, queues the write and closes the screen.
    void cmdSeriProg_Click();
    void cmdSeriOk_Click() { cmdCancel_Click(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void subFormLoad();
    /// Program after the checks of the typed text: the fresh look, then the write.
    QCoro::Task<> program(QByteArray serial);

    QPointer<TuningSession> m_session;
    QLineEdit* m_txtSeriSerial = nullptr;
    QLabel* m_lblSeriModel = nullptr;
    QLabel* m_lblSeriPlug = nullptr;
    QPushButton* m_cmdSeriProg = nullptr;
    bool m_seriOK = false;
    bool m_loaded = false;
    bool m_closed = false;
    bool m_programming = false;
};
