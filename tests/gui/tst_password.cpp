// The password: its stored code, the entry and the change, and the
// "&Change Password" command of the main window.

#include "gui/frmpassword.h"
#include "core/password.h"
#include "core/appsettings.h"
#include "core/codepage.h"
#include "core/tuningsession.h"
#include "gui/mainwindow.h"
#include "gui/widgetprompts.h"
#include "support/scriptedprompts.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Texts = QList<std::optional<QString>>;
using Icon = Prompts::Icon;

namespace {

/// The password the default code stands for: À u ® = ‚ ñ i ´ (0x82 is U+201A).
const QString kDefault = QString::fromUtf16(u"\u00C0u\u00AE=\u201A\u00F1i\u00B4");

QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    captured << text;
}

} // namespace

class TestPassword : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void codePage_data();
    void codePage();
    void outsideCodePage_data();
    void outsideCodePage();

    void decode_data();
    void decode();
    void encode_data();
    void encode();

    void defaultNeverWrittenBack();
    void malformedMatchesNothing_data();
    void malformedMatchesNothing();

    void entry_data();
    void entry();
    void change_data();
    void change();
    void changeThenReenter();
    void passwordStaysOutOfLogs();

    void entryDialog();
    void changeDialog();
    void changePasswordCommand();
    void widgetPromptsShowTheDialogs();

private:
    QString storedCode() const;
    bool hasStoredCode() const;
    QTemporaryDir m_dir;
};

void TestPassword::initTestCase() {
    QVERIFY(m_dir.isValid());
    AppSettings::useFile(m_dir.filePath(QStringLiteral("zolta2.ini")));
}

void TestPassword::init() {
    AppSettings::remove(QStringLiteral("PCode"));
    QVERIFY(AppSettings::sync());
    passcode::blnPassOK = false;
}

QString TestPassword::storedCode() const {
    QSettings ini(AppSettings::file(), QSettings::IniFormat);
    return ini.value(QStringLiteral("Dornel/PCode")).toString();
}

bool TestPassword::hasStoredCode() const {
    QSettings ini(AppSettings::file(), QSettings::IniFormat);
    return ini.contains(QStringLiteral("Dornel/PCode"));
}

// ---- character codes -----------------------------------------------------------

void TestPassword::codePage_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");
    QTest::newRow("zero") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro") << 0x80 << 0x20AC;
    QTest::newRow("unassigned 81") << 0x81 << 0x0081;
    QTest::newRow("low quote") << 0x82 << 0x201A;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("unassigned 9D") << 0x9D << 0x009D;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void TestPassword::codePage() {
    QFETCH(int, byte);
    QFETCH(int, unicode);
    QCOMPARE(int(cp1252::toChar(uint8_t(byte)).unicode()), unicode);
    const auto back = cp1252::toByte(QChar(char16_t(unicode)));
    QVERIFY(back);
    QCOMPARE(int(*back), byte);
}

void TestPassword::outsideCodePage_data() {
    QTest::addColumn<int>("unicode");
    // U+0080 and U+009F are not Windows-1252: their bytes carry the euro sign and Ÿ.
    QTest::newRow("C1 80") << 0x0080;
    QTest::newRow("C1 9F") << 0x009F;
    QTest::newRow("A macron") << 0x0100;
    QTest::newRow("CJK") << 0x4E2D;
    QTest::newRow("surrogate half") << 0xD83D;
}

void TestPassword::outsideCodePage() {
    QFETCH(int, unicode);
    QVERIFY(!cp1252::toByte(QChar(char16_t(unicode))));
    QVERIFY(!cp1252::encode(QStringLiteral("ab") + QChar(char16_t(unicode))));
}

// ---- the stored code -------------------------------------------------------------

void TestPassword::decode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    QTest::newRow("default") << passcode::kDefaultCode << kDefault;
    QTest::newRow("abc") << "9E9D9C"
                         << "abc";
    QTest::newRow("lower-case digits") << "9e9d9c"
                                       << "abc";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("FF is code 0") << "FF" << QString(QChar(u'\0'));
    QTest::newRow("euro") << "7F" << QString(QChar(0x20AC));
}

void TestPassword::decode() {
    QFETCH(QString, code);
    QFETCH(QString, password);
    const auto decoded = passcode::decodePassCode(code);
    QVERIFY(decoded);
    QCOMPARE(*decoded, password);
}

void TestPassword::encode_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");
    QTest::newRow("abc") << "abc"
                         << "9E9D9C";
    QTest::newRow("default") << kDefault << passcode::kDefaultCode;
    QTest::newRow("leading zero") << QString(QChar(0xFF)) << "00";
    QTest::newRow("euro") << QString(QChar(0x20AC)) << "7F";
    QTest::newRow("upper case") << "ABC"
                                << "BEBDBC";
}

void TestPassword::encode() {
    QFETCH(QString, password);
    QFETCH(QString, code);
    const auto encoded = passcode::encodePassCode(password);
    QVERIFY(encoded);
    QCOMPARE(*encoded, code);
}

void TestPassword::defaultNeverWrittenBack() {
    const auto current = passcode::funcPassCodeGet();
    QVERIFY(current);
    QCOMPARE(*current, kDefault);
    QVERIFY(passcode::funcPassCodeMatches(kDefault));
    QVERIFY(!hasStoredCode());
}

void TestPassword::malformedMatchesNothing_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("odd length") << "9E9D9";
    QTest::newRow("not hex") << "9E9G9C";
    QTest::newRow("sign") << "+1";
    QTest::newRow("space") << "9E 9D9";
}

void TestPassword::malformedMatchesNothing() {
    QFETCH(QString, code);
    AppSettings::setValue(QStringLiteral("PCode"), code);
    QVERIFY(AppSettings::sync());
    QVERIFY(!passcode::funcPassCodeGet());
    // Neither the default, nor the pairs that do decode, nor nothing at all.
    ScriptedPrompts prompts;
    prompts.passwords = {kDefault, QStringLiteral("ab"), QStringLiteral("a"), QString()};
    QVERIFY(!passcode::funcPasswordAsk(prompts));
    QCOMPARE(prompts.count(QStringLiteral("Password Mismatched")), 4);
    QCOMPARE(storedCode(), code);
}

// ---- entry ---------------------------------------------------------------------

void TestPassword::entry_data() {
    QTest::addColumn<QString>("stored"); // empty: none stored
    QTest::addColumn<Texts>("typed");    // nullopt: Cancel
    QTest::addColumn<bool>("passOK");
    QTest::addColumn<int>("mismatches");

    QTest::newRow("default exactly") << "" << Texts{kDefault} << true << 0;
    QTest::newRow("default in another case")
        << "" << Texts{kDefault.toLower(), std::nullopt} << false << 1;
    QTest::newRow("default missing a character")
        << "" << Texts{kDefault.chopped(1), std::nullopt} << false << 1;
    QTest::newRow("wrong, wrong, then right")
        << "" << Texts{QStringLiteral("x"), QString(), kDefault} << true << 2;
    QTest::newRow("cancel at once") << "" << Texts{std::nullopt} << false << 0;
    QTest::newRow("stored abc") << "9E9D9C" << Texts{QStringLiteral("abc")} << true << 0;
    QTest::newRow("stored abc, typed ABC")
        << "9E9D9C" << Texts{QStringLiteral("ABC"), std::nullopt} << false << 1;
    QTest::newRow("stored abc, default refused")
        << "9E9D9C" << Texts{kDefault, std::nullopt} << false << 1;
}

void TestPassword::entry() {
    QFETCH(QString, stored);
    QFETCH(Texts, typed);
    QFETCH(bool, passOK);
    QFETCH(int, mismatches);
    if (!stored.isEmpty())
        AppSettings::setValue(QStringLiteral("PCode"), stored);

    ScriptedPrompts prompts;
    prompts.passwords.assign(typed.begin(), typed.end());
    // A flag left set by an earlier operation must not let this one through.
    passcode::blnPassOK = true;
    QCOMPARE(passcode::funcPasswordAsk(prompts), passOK);
    QCOMPARE(passcode::blnPassOK, passOK);
    QVERIFY(prompts.passwords.empty());

    const auto messages = prompts.messages();
    QCOMPARE(messages.size(), mismatches);
    for (const auto& m : messages) {
        QCOMPARE(m.text, QStringLiteral("Password Mismatched"));
        QCOMPARE(m.icon, Icon::Exclamation);
        QCOMPARE(m.title, QString()); // the application title
    }
    if (stored.isEmpty())
        QVERIFY(!hasStoredCode());
}

// ---- change --------------------------------------------------------------------

void TestPassword::change_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("repeated");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("code"); // stored afterwards; empty: nothing stored

    const int excl = int(Icon::Exclamation);
    QTest::newRow("wrong current first") << "wrong"
                                         << "ab"
                                         << "cd"
                                         << "Password Mismatched" << excl << "";
    QTest::newRow("current in another case") << kDefault.toUpper() << "abc"
                                             << "abc"
                                             << "Password Mismatched" << excl << "";
    QTest::newRow("repetition before length") << kDefault << "ab"
                                              << "ac"
                                              << "New Password Mismatched" << excl << "";
    QTest::newRow("repetition differs in case") << kDefault << "abc"
                                                << "abC"
                                                << "New Password Mismatched" << excl << "";
    QTest::newRow("two characters") << kDefault << "ab"
                                    << "ab"
                                    << "Invalid Password Length" << excl << "";
    QTest::newRow("empty") << kDefault << ""
                           << ""
                           << "Invalid Password Length" << excl << "";
    QTest::newRow("three characters") << kDefault << "abc"
                                      << "abc"
                                      << "Password Changed" << int(Icon::Information) << "9E9D9C";
    QTest::newRow("twelve characters")
        << kDefault << "abcdefghijkl"
        << "abcdefghijkl"
        << "Password Changed" << int(Icon::Information) << "9E9D9C9B9A999897969594 93";
    QTest::newRow("Windows-1252 beyond Latin-1")
        << kDefault << QString::fromUtf16(u"a\u20AC\u201A") << QString::fromUtf16(u"a\u20AC\u201A")
        << "Password Changed" << int(Icon::Information) << "9E7F7D";
    const QString outside = QString::fromUtf16(u"ab\u0100");
    QTest::newRow("outside Windows-1252")
        << kDefault << outside << outside
        << "The new password holds a character outside the Western European (Windows-1252) "
           "character set. Nothing was stored."
        << excl << "";
}

void TestPassword::change() {
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, repeated);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(QString, code);
    code.remove(QLatin1Char(' '));

    ScriptedPrompts prompts;
    prompts.passwords = {current, fresh, repeated}; // one OK, then Cancel
    passcode::subPasswordChange(prompts);
    QVERIFY(prompts.passwords.empty());
    const auto messages = prompts.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, message);
    QCOMPARE(messages.at(0).title, QStringLiteral("Tuning"));
    QCOMPARE(int(messages.at(0).icon), icon);
    if (code.isEmpty())
        QVERIFY(!hasStoredCode());
    else
        QCOMPARE(storedCode(), code);
}

void TestPassword::changeThenReenter() {
    ScriptedPrompts prompts;
    // A first try with a different repetition, then the same change corrected.
    prompts.passwords = {kDefault, QStringLiteral("Radio7"), QStringLiteral("radio7"),
                         kDefault, QStringLiteral("Radio7"), QStringLiteral("Radio7")};
    passcode::subPasswordChange(prompts);
    QCOMPARE(prompts.texts(), (QStringList{"New Password Mismatched", "Password Changed"}));
    QVERIFY(prompts.passwords.empty());
    QStringList labels;
    for (const auto& a : prompts.asked)
        if (a.kind == ScriptedPrompts::Asked::Kind::Password)
            labels << a.passwordLabel;
    QCOMPARE(labels.mid(0, 3), (QStringList{"Password", "New Password", "Re-enter New Password"}));

    prompts.reset();
    prompts.passwords = {QStringLiteral("radio7"), kDefault, QStringLiteral("Radio7")};
    QVERIFY(passcode::funcPasswordAsk(prompts));
    QCOMPARE(prompts.count(QStringLiteral("Password Mismatched")), 2);

    // The new password is now the current one of the change as well.
    prompts.reset();
    prompts.passwords = {QStringLiteral("Radio7"), QStringLiteral("xyz"), QStringLiteral("xyz")};
    passcode::subPasswordChange(prompts);
    QCOMPARE(prompts.texts(), QStringList{"Password Changed"});
    QCOMPARE(storedCode(), QStringLiteral("878685"));
}

void TestPassword::passwordStaysOutOfLogs() {
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    ScriptedPrompts prompts;
    prompts.passwords = {QStringLiteral("nope"), kDefault};
    const bool ok = passcode::funcPasswordAsk(prompts);
    prompts.passwords = {kDefault, QStringLiteral("Secret9"), QStringLiteral("Secret9")};
    passcode::subPasswordChange(prompts);
    qInstallMessageHandler(previous);
    QVERIFY(ok);
    for (const QString& line : std::as_const(captured)) {
        QVERIFY2(!line.contains(kDefault), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("Secret9")), qPrintable(line));
    }
    for (const QString& text : prompts.texts())
        QVERIFY(!text.contains(QStringLiteral("Secret9")));
}

// ---- the dialogs ---------------------------------------------------------------

void TestPassword::entryDialog() {
    QWidget owner;
    owner.setGeometry(200, 150, 800, 600);
    owner.show();
    ScriptedPrompts prompts;
    frmPassword2 dialog(&owner,
                        [&](const QString& typed) { return passcode::subEntryOk(prompts, typed); });
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Password"));
    auto* text1 = dialog.findChild<QLineEdit*>(QStringLiteral("Text1"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("cmdPWChange"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cmdPWCancel"));
    QVERIFY(text1 && ok && cancel);
    QVERIFY(ok->isDefault());
    QCOMPARE(text1->echoMode(), QLineEdit::Password);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.frameGeometry().center().x(), owner.frameGeometry().center().x());
    QVERIFY(qAbs(dialog.frameGeometry().center().y() - owner.frameGeometry().center().y()) <= 1);

    // A wrong password: the message, and the dialog stays open with its text.
    QTest::keyClicks(text1, QStringLiteral("guess"));
    ok->click();
    QCOMPARE(prompts.texts(), QStringList{"Password Mismatched"});
    QVERIFY(dialog.isVisible());
    QCOMPARE(text1->text(), QStringLiteral("guess"));
    QVERIFY(!dialog.passOK());

    text1->setText(kDefault);
    QTest::keyClick(text1, Qt::Key_Return); // the default button
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.passOK());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(text1->text().isEmpty()); // nothing kept once closed

    frmPassword2 cancelled(&owner, [](const QString&) { return true; });
    cancelled.show();
    cancelled.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(kDefault);
    cancelled.findChild<QPushButton*>(QStringLiteral("cmdPWCancel"))->click();
    QVERIFY(!cancelled.isVisible());
    QVERIFY(!cancelled.passOK());
}

void TestPassword::changeDialog() {
    QWidget owner;
    owner.setGeometry(200, 150, 800, 600);
    owner.show();
    ScriptedPrompts prompts;
    auto* dialog =
        new frmPassword1(&owner, [&](const QString& c, const QString& n, const QString& r) {
            return passcode::subChangeOk(prompts, c, n, r);
        });
    QPointer<frmPassword1> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Password Change"));
    QLineEdit* text[3];
    for (int k = 0; k < 3; ++k) {
        text[k] = dialog->findChild<QLineEdit*>(QStringLiteral("Text%1").arg(k + 1));
        QVERIFY(text[k]);
        QCOMPARE(text[k]->echoMode(), QLineEdit::Password);
    }
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(!dialog->isModal());
    const QScreen* screen = owner.screen();
    QVERIFY(screen);
    QCOMPARE(dialog->frameGeometry().topLeft(), screen->availableGeometry().topLeft());

    // Typing stops at 12 characters in the new boxes; the current box takes more.
    QTest::keyClicks(text[0], QStringLiteral("0123456789abcdef"));
    QTest::keyClicks(text[1], QStringLiteral("0123456789abcdef"));
    QTest::keyClicks(text[2], QStringLiteral("0123456789abcdef"));
    QCOMPARE(text[0]->text().size(), 16);
    QCOMPARE(text[1]->text(), QStringLiteral("0123456789ab"));
    QCOMPARE(text[2]->text(), QStringLiteral("0123456789ab"));

    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("cmdPWChange"));
    QVERIFY(ok && ok->isDefault());
    ok->click();
    QCOMPARE(prompts.texts(), QStringList{"Password Mismatched"});
    QVERIFY(dialog->isVisible());
    QCOMPARE(text[1]->text(), QStringLiteral("0123456789ab"));

    text[0]->setText(kDefault);
    ok->click();
    QCOMPARE(prompts.texts(), (QStringList{"Password Mismatched", "Password Changed"}));
    QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
    QCOMPARE(storedCode(), QStringLiteral("CFCECDCCCBCAC9C8C7C69E9D"));
}

void TestPassword::changePasswordCommand() {
    // Needs no session and no port: the command works right after start-up.
    ScriptedPrompts prompts;
    mfrmMain main(&prompts);
    registerPasswordCommand(main);
    QVERIFY(!main.session().blnTuning());
    auto* action = main.findChild<QAction*>(QStringLiteral("menuUtiPw"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("&Change Password"));
    QVERIFY(action->isEnabled());
    prompts.passwords = {kDefault, QStringLiteral("abc"), QStringLiteral("abc")};
    action->trigger();
    QCOMPARE(prompts.texts(), QStringList{"Password Changed"});
    QCOMPARE(storedCode(), QStringLiteral("9E9D9C"));
}

void TestPassword::widgetPromptsShowTheDialogs() {
    QWidget owner;
    owner.setGeometry(100, 100, 640, 480);
    owner.show();
    WidgetPrompts prompts(&owner);

    // The entry is modal: answer it from inside its own loop.
    QString seen;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<frmPassword2*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = dialog->windowTitle();
        dialog->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("typed"));
        dialog->findChild<QPushButton*>(QStringLiteral("cmdPWChange"))->click();
    });
    // Should the dialog not be found, it is closed rather than waited on forever.
    QTimer::singleShot(2000, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    QString checked;
    QVERIFY(prompts.passwordEntry([&](const QString& typed) {
        checked = typed;
        return true;
    }));
    QCOMPARE(seen, QStringLiteral("Password"));
    QCOMPARE(checked, QStringLiteral("typed"));

    // The change is modeless, and there is only ever one.
    int checks = 0;
    const auto check = [&](const QString&, const QString&, const QString&) {
        ++checks;
        return true;
    };
    prompts.passwordChange(check);
    prompts.passwordChange(check);
    const auto open = owner.findChildren<frmPassword1*>();
    QCOMPARE(open.size(), 1);
    QVERIFY(open.at(0)->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QPointer<frmPassword1> change(open.at(0));
    change->findChild<QPushButton*>(QStringLiteral("cmdPWChange"))->click();
    QCOMPARE(checks, 1);
    QVERIFY(QTest::qWaitFor([&] { return change.isNull(); }, 2000));
}

QTEST_MAIN(TestPassword)
#include "tst_password.moc"
