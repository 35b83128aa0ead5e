#pragma once

#include <QString>
#include <optional>

/// Input checks shared by every screen that takes typed values.

/// Key filter of the value boxes: true for Backspace (8) and the digits
/// (48..57). Any other character code is set to 0 (the key is swallowed) and
/// false is returned.
bool funcNumKeyCheck(int& keyAscii);

/// True when every character c of `text` satisfies low <= c <= high (string
/// comparison); an empty text passes. A character outside the range that
/// equals `extra` is allowed up to `maxCount` times (1 when no count is given).
/// On failure `text` is emptied and false is returned.
bool funcCharCheck(QString& text, const QString& low, const QString& high,
                   const std::optional<QString>& extra = std::nullopt,
                   std::optional<int> maxCount = std::nullopt);

/// True when low <= the numeric value of `text` <= high. The value is that of
/// the text's leading decimal number, read as a double: blanks are skipped,
/// "12ab" is 12, an exponent may be written with e or d, and a text with no
/// leading number (the empty text too) is 0.
bool funcRangeCheck(const QString& text, qint32 low, qint32 high);

/// The leading decimal number of `text` as funcRangeCheck reads it.
double leadingNumber(const QString& text);
