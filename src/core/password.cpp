#include "core/password.h"

#include "core/appsettings.h"
#include "core/codepage.h"
#include "core/prompts.h"

namespace passcode {

namespace {

const QString kKey = QStringLiteral("PCode");
const QString kTitle = QStringLiteral("Tuning");

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

void tellChange(Prompts& prompts, const QString& text, Prompts::Icon icon) {
    prompts.message({text, kTitle, icon, Prompts::Buttons::Ok, {}});
}

} // namespace

std::optional<QString> decodePassCode(const QString& code) {
    if (code.size() % 2 != 0)
        return std::nullopt;
    QString password;
    password.reserve(code.size() / 2);
    for (qsizetype k = 0; k < code.size(); k += 2) {
        const int high = hexDigit(code.at(k));
        const int low = hexDigit(code.at(k + 1));
        if (high < 0 || low < 0) {
            cp1252::wipe(password);
            return std::nullopt;
        }
        password.append(cp1252::toChar(uint8_t(255 - (high * 16 + low))));
    }
    return password;
}

std::optional<QString> encodePassCode(const QString& password) {
    static const char digits[] = "0123456789ABCDEF";
    QString code;
    code.reserve(password.size() * 2);
    for (QChar c : password) {
        const auto byte = cp1252::toByte(c);
        if (!byte) {
            cp1252::wipe(code);
            return std::nullopt;
        }
        const int v = 255 - *byte;
        code.append(QLatin1Char(digits[v >> 4]));
        code.append(QLatin1Char(digits[v & 0xF]));
    }
    return code;
}

std::optional<QString> funcPassCodeGet() {
    const auto settings = AppSettings::open();
    QString code = settings->contains(kKey) ? settings->value(kKey).toString() : kDefaultCode;
    auto password = decodePassCode(code);
    cp1252::wipe(code);
    return password;
}

bool funcPassCodeSave(const QString& password, QString* error) {
    auto code = encodePassCode(password);
    if (!code) {
        if (error)
            *error = QStringLiteral("The new password holds a character outside the Western "
                                    "European (Windows-1252) character set. Nothing was stored.");
        return false;
    }
    AppSettings::setValue(kKey, *code);
    cp1252::wipe(*code);
    return AppSettings::sync(error);
}

bool funcPassCodeMatches(const QString& typed) {
    auto current = funcPassCodeGet();
    if (!current)
        return false;
    const bool same = *current == typed;
    cp1252::wipe(*current);
    return same;
}

bool subEntryOk(Prompts& prompts, const QString& typed) {
    if (funcPassCodeMatches(typed))
        return true;
    prompts.exclamation(QStringLiteral("Password Mismatched"));
    return false;
}

bool subChangeOk(Prompts& prompts, const QString& current, const QString& fresh,
                 const QString& repeated) {
    if (!funcPassCodeMatches(current)) {
        tellChange(prompts, QStringLiteral("Password Mismatched"), Prompts::Icon::Exclamation);
        return false;
    }
    if (fresh != repeated) {
        tellChange(prompts, QStringLiteral("New Password Mismatched"), Prompts::Icon::Exclamation);
        return false;
    }
    if (fresh.size() < kMinLength) {
        tellChange(prompts, QStringLiteral("Invalid Password Length"), Prompts::Icon::Exclamation);
        return false;
    }
    QString error;
    if (!funcPassCodeSave(fresh, &error)) {
        tellChange(prompts, error, Prompts::Icon::Exclamation);
        return false;
    }
    tellChange(prompts, QStringLiteral("Password Changed"), Prompts::Icon::Information);
    return true;
}

bool funcPasswordAsk(Prompts& prompts) {
    blnPassOK = false;
    blnPassOK = prompts.passwordEntry(
        [&prompts](const QString& typed) { return subEntryOk(prompts, typed); });
    return blnPassOK;
}

void subPasswordChange(Prompts& prompts) {
    prompts.passwordChange(
        [&prompts](const QString& current, const QString& fresh, const QString& repeated) {
            return subChangeOk(prompts, current, fresh, repeated);
        });
}

} // namespace passcode
