#pragma once

#include <QString>
#include <optional>

class Prompts;

/// The password that guards the EEPROM transfers and the serial number
/// screen. It is kept in the setting "PCode" as two hex digits per
/// character, each the one's complement of the character's Windows-1252 code.
namespace passcode {

/// The code in force while no "PCode" is stored.
inline const QString kDefaultCode = QStringLiteral("3F8A51C27D0E964B");
/// The shortest new password the change accepts.
constexpr int kMinLength = 3;
/// The longest new password the change boxes take.
constexpr int kMaxLength = 12;

/// Set by the password entry when the right password was given; each caller
/// clears it before asking (funcPasswordAsk does both).
inline bool blnPassOK = false;

/// The password a code stands for; nullopt when the code is of odd length or
/// holds a pair that is not hexadecimal (such a code matches no password).
std::optional<QString> decodePassCode(const QString& code);
/// The code of a password; nullopt when a character lies outside Windows-1252.
std::optional<QString> encodePassCode(const QString& password);

/// The current password, from "PCode" or from the default code (which is
/// never written back); nullopt when the stored code is malformed.
std::optional<QString> funcPassCodeGet();
/// Stores the password's code as "PCode". False, with a reason, when the
/// password has a character outside Windows-1252 (nothing is stored) or the
/// settings cannot be written.
bool funcPassCodeSave(const QString& password, QString* error = nullptr);

/// True when `typed` is the current password exactly (every character, case
/// included). The decoded password is wiped before this returns.
bool funcPassCodeMatches(const QString& typed);

/// OK of the password entry: true for the right password; otherwise tells
/// "Password Mismatched" and the entry stays open.
bool subEntryOk(Prompts& prompts, const QString& typed);
/// OK of the password change: the checks in their order, each failure told
/// with the title "Tuning"; true when the new password was stored.
bool subChangeOk(Prompts& prompts, const QString& current, const QString& fresh,
                 const QString& repeated);

/// The caller protocol of the entry: clears blnPassOK, asks for the password
/// and returns blnPassOK as the entry left it.
bool funcPasswordAsk(Prompts& prompts);
/// "&Change Password": shows the change (modeless where windows are shown).
void subPasswordChange(Prompts& prompts);

} // namespace passcode
