#pragma once

#include <QJsonValue>
#include <QString>

// A value of a platform reply kept exactly as the JSON gave it (a text or a number) and converted only where
// it is used. The conversions never fail: a value that cannot be read gives 0, 0.0, false or the empty text.
using ReplyValue = QJsonValue;

namespace ReplyValues {

// A number truncated toward zero and clamped to the 64-bit range; a text by its leading decimal integer;
// true is 1; anything else 0.
qint64 toInt64(const QJsonValue &value);
// Whether toInt64 reads the value without clamping it to the range: a number within the signed 64-bit range, a
// text whose leading integer is within it; values of other types (read as 0 or 1) fit.
bool fitsInt64(const QJsonValue &value);
// A number as it is; a text by its leading decimal number; true is 1.0; anything else (and NaN) 0.0.
double toDouble(const QJsonValue &value);
// A number is true when not zero; a text when, after white space, an optional sign and zeros, it begins
// with Y, y, T, t or a digit 1 to 9; true is true; anything else false.
bool toBool(const QJsonValue &value);
// A text as it is; a whole number in decimal without a fraction, other numbers in the shortest form;
// anything else the empty text.
QString toText(const QJsonValue &value);

// Present: the key was in the reply (a JSON null counts as present here; callers decide what null means).
inline bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined();
}
inline bool isNonEmptyText(const QJsonValue &value)
{
    return value.isString() && !value.toString().isEmpty();
}

} // namespace ReplyValues
