/*
 * Converts JSON reply values to integers, doubles, booleans and text without ever failing. Strings
 * are read through the same leading-number readers that the strings table uses. A JSON number is
 * first checked for an exact 64-bit integer, then clamped to the range, and fitsInt64 predicts
 * whether toInt64 would clamp.
 */
#include "ReplyValue.h"

#include "LocalizedStrings.h"

#include <QVariant>

#include <cmath>
#include <limits>

namespace ReplyValues {

qint64 toInt64(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isString())
        return leadingInteger(value.toString());
    if (!value.isDouble())
        return 0;
    // A whole number within the range is kept exactly: as a double, one above 2^53 would become another.
    const QVariant exact = value.toVariant();
    // A number that the JSON value holds as an integer comes back from toVariant as LongLong and
    // is returned unchanged.
    if (exact.typeId() == QMetaType::LongLong)
        return exact.toLongLong();
    const double number = value.toDouble();
    if (std::isnan(number))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it is out of range.
    constexpr double limit = 9223372036854775808.0;
    // For example, 1e19 is at or beyond 2^63 and gives the maximum. -2^63 itself passes the lower
    // test and converts exactly.
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number < -limit)
        return std::numeric_limits<qint64>::min();
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<qint64>(std::trunc(number));
}

bool fitsInt64(const QJsonValue &value)
{
    if (value.isDouble()) {
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return true;
        constexpr double limit = 9223372036854775808.0;
        const double number = value.toDouble();
        // These are the same bounds as toInt64, so -2^63 fits and 2^63 does not.
        return number < limit && number >= -limit;
    }
    if (!value.isString())
        return true;
    // The leading integer's digits, without sign and leading zeros, compared with the range's bound.
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    qsizetype end = i;
    while (end < text.size() && text.at(end) >= u'0' && text.at(end) <= u'9')
        ++end;
    const QStringView digits = QStringView(text).mid(i, end - i);
    const QStringView bound = negative ? u"9223372036854775808" : u"9223372036854775807";
    // For example, "-9223372036854775808" has 19 digits equal to the negative bound, so it fits.
    // "9223372036854775808" is above the positive bound, so it does not. A text with no digits
    // leaves an empty view, which fits and reads as 0.
    return digits.size() < bound.size() || (digits.size() == bound.size() && digits.compare(bound) <= 0);
}

double toDouble(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isString())
        return leadingDouble(value.toString());
    if (!value.isDouble())
        return 0.0;
    const double number = value.toDouble();
    return std::isfinite(number) ? number : 0.0;
}

bool toBool(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (!value.isString())
        return false;
    const QString text = value.toString();
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i).isSpace())
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < n && text.at(i) == u'0')
        ++i;
    if (i >= n)
        return false;
    const QChar c = text.at(i);
    // For example, " -0yes" skips the space, the sign and the zero and reads y, so it is true.
    // "0.5" stops at the dot, so it is false.
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

QString toText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Booleans, null, arrays and objects reach here and give the empty text.
    if (!value.isDouble())
        return {};
    const double number = value.toDouble();
    // Whole numbers below 2^53 in magnitude are exact as doubles and print without an exponent, so
    // 1e15 gives 1000000000000000. Fractions and larger magnitudes use 17 significant digits.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.007199254740992e15)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', 17);
}

} // namespace ReplyValues
