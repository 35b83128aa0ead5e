#include "gui/screens/frmserial.h"

#include "core/password.h"
#include "core/codepage.h"
#include "core/serialnumber.h"
#include "core/tuningsession.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Client area in twips; three rows, then the buttons, then the status bar.
constexpr int kClientWidth = 5295;
constexpr int kClientHeight = 2775;
constexpr int kRowTop = 300;
constexpr int kRowPitch = 480;
constexpr int kButtonTop = 1860;

const QString kNotBlank = QStringLiteral("Serial No. is not blank.");
const QString kNote = QStringLiteral("NOTE");
const QString kTypedBlank = QStringLiteral(
    "The serial number typed is blank: the radio takes spaces and the characters \"\u00FF\" as "
    "no serial number. Type the radio's serial number. Nothing was written.");

template <typename W>
W* make(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setText(text);
    w->setGeometry(geometry);
    return w;
}

} // namespace

frmSerial::frmSerial(TuningSession& session, QWidget* parent)
    : ScreenWindow(parent), m_session(&session) {
    setObjectName(QStringLiteral("frmSerial"));
    setWindowTitle(QStringLiteral("Serial"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    const QString captions[3] = {QStringLiteral("Serial"), QStringLiteral("Model Number"),
                                 QStringLiteral("Codeplug Version")};
    for (int k = 0; k < 3; ++k)
        make<QLabel>(this, QStringLiteral("lblSeri_%1").arg(k), captions[k],
                     twips(240, kRowTop + kRowPitch * k + 30, 1695, 255));
    m_txtSeriSerial =
        make<QLineEdit>(this, QStringLiteral("txtSeriSerial"), {}, twips(2040, kRowTop, 2295, 315));
    m_txtSeriSerial->setMaxLength(10);
    m_txtSeriSerial->setEnabled(false);
    m_lblSeriModel = make<QLabel>(this, QStringLiteral("lblSeriModel"), {},
                                  twips(2040, kRowTop + kRowPitch + 30, 3015, 255));
    m_lblSeriPlug = make<QLabel>(this, QStringLiteral("lblSeriPlug"), {},
                                 twips(2040, kRowTop + 2 * kRowPitch + 30, 1335, 255));

    m_cmdSeriProg = make<QPushButton>(this, QStringLiteral("cmdSeriProg"),
                                      QStringLiteral("Program"), twips(240, kButtonTop, 1455, 375));
    m_cmdSeriProg->setVisible(false);
    auto* ok = make<QPushButton>(this, QStringLiteral("cmdSeriOk"), QStringLiteral("OK"),
                                 twips(1920, kButtonTop, 1455, 375));
    auto* cancel = make<QPushButton>(this, QStringLiteral("cmdSeriCancel"),
                                     QStringLiteral("Cancel"), twips(3600, kButtonTop, 1455, 375));
    for (QPushButton* b : {m_cmdSeriProg, ok, cancel})
        b->setAutoDefault(false);
    connect(m_cmdSeriProg, &QPushButton::clicked, this, &frmSerial::cmdSeriProg_Click);
    connect(ok, &QPushButton::clicked, this, &frmSerial::cmdSeriOk_Click);
    connect(cancel, &QPushButton::clicked, this, &frmSerial::cmdCancel_Click);

    QStatusBar* status = addStatusBar(QStringLiteral("Serial number is programmable if blank"));
    const int statusTop = twips(0, kButtonTop + 375, 0, 0).top() + 8;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}

frmSerial::~frmSerial() = default;

void frmSerial::subFormLoad() {
    if (!m_session)
        return;
    const TuneData& data = m_session->data();
    const bool localBlank = TuneData::serialBlank(&data.bytTuneWork[TuneData::kSerialFirst]);

    QPointer<frmSerial> self(this);
    Prompts* prompts = m_session->prompts();
    const bool passOK = passcode::funcPasswordAsk(*prompts);
    // The session may have ended while the password was asked for.
    if (!self || !passOK || !m_session || !m_session->blnTuning())
        return;

    if (!localBlank || !m_session->data().blnSerialBlank) {
        prompts->info(kNotBlank, kNote);
        if (!self || !m_session || !m_session->blnTuning())
            return;
    } else {
        m_txtSeriSerial->setEnabled(true);
        m_cmdSeriProg->setVisible(true);
    }

    const TuneData::Image& work = m_session->data().bytTuneWork;
    // A blank serial number's filler (spaces, FF, zero bytes) is no text: shown,
    // it would fill the ten places and nothing typed would get in.
    m_txtSeriSerial->setText(
        localBlank ? QString()
                   : serialno::displayText(&work[TuneData::kSerialFirst], TuneData::kSerialLength));
    m_lblSeriModel->setText(
        serialno::displayText(&work[serialno::kModelFirst], serialno::kModelLength));
    m_lblSeriPlug->setText(
        serialno::codeplugVersion(work[serialno::kPlugFirst], work[serialno::kPlugFirst + 1]));

    m_loaded = true;
    m_seriOK = true;
}

void frmSerial::cmdSeriProg_Click() {
    // The fresh read waits for the radio; a second click meanwhile does nothing.
    if (m_programming || !m_session || !m_loaded || m_closed)
        return;
    Prompts* prompts = m_session->prompts();
    const QString text = m_txtSeriSerial->text();
    if (text.size() < TuneData::kSerialLength) {
        prompts->exclamation(QStringLiteral("Serial Data Length short"));
        return;
    }
    const auto serial = cp1252::encode(text);
    if (!serial || serial->size() != TuneData::kSerialLength) {
        prompts->exclamation(
            QStringLiteral("The serial number holds a character outside the Western European "
                           "(Windows-1252) character set. Nothing was written."));
        return;
    }
    // What the radio takes as no serial number must not be written as one.
    if (TuneData::serialBlank(reinterpret_cast<const uint8_t*>(serial->constData()))) {
        prompts->exclamation(kTypedBlank);
        return;
    }
    program(*serial); // runs on by itself
}

QCoro::Task<> frmSerial::program(QByteArray serial) {
    m_programming = true;
    QPointer<frmSerial> self(this);
    const serialno::Fresh fresh = co_await m_session->funcSerialBlankCheck();
    // The screen may be gone by now; the session too (then the answer is
    // Ended, and the session must not be touched).
    if (!self)
        co_return;
    m_programming = false;
    // A screen closed while the radio was read writes nothing.
    if (fresh == serialno::Fresh::Ended || !m_session || m_closed)
        co_return;
    Prompts* prompts = m_session->prompts();
    switch (fresh) {
    case serialno::Fresh::Failed:
        prompts->message({QStringLiteral("Serial No. blank check error"),
                          kNote,
                          Prompts::Icon::None,
                          Prompts::Buttons::Ok,
                          {}});
        co_return;
    case serialno::Fresh::NotBlank:
        prompts->info(kNotBlank, kNote);
        co_return;
    case serialno::Fresh::Blank:
    case serialno::Fresh::Ended:
        break;
    }
    if (m_session->commitSerial(serial))
        cmdCancel_Click();
}

void frmSerial::closeEvent(QCloseEvent* event) {
    m_closed = true;
    event->accept();
}
