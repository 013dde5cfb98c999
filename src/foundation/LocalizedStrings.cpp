/*
 * Holds the interface texts of one language, loaded from JSON tables in the resources, with
 * English always kept as the fallback. text() looks in the chosen table, then in English, and
 * otherwise returns the key itself. The free functions read through the shared instance. They
 * parse numbers from the leading part of a text, and formatLocalized fills printf-like directives
 * from a list of values.
 */
#include "LocalizedStrings.h"

#include "Logging.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kFallbackLanguage = QStringLiteral("en");

QString tablePath(const QString &language)
{
    return QStringLiteral(":/strings/%1.json").arg(language);
}

} // namespace

LocalizedStrings &LocalizedStrings::shared()
{
    // Built on first use; the language is chosen once at that point, from VALDRIN_LANG or the
    // system locale.
    static LocalizedStrings instance;
    return instance;
}

LocalizedStrings::LocalizedStrings()
{
    // English is loaded first because setLanguage reuses it as the table when English is chosen.
    m_fallback = load(kFallbackLanguage);
    QString language = qEnvironmentVariable("VALDRIN_LANG");
    if (language.isEmpty())
        language = QLocale::system().name();
    setLanguage(language);
}

void LocalizedStrings::setLanguage(const QString &language)
{
    // "zh_CN" has its own table; other Chinese locales read it too, everything else reads English.
    QString chosen = kFallbackLanguage;
    // For example, "zh_TW" and "zh" read zh_CN, while "fr_FR" and an empty name read English.
    if (language.startsWith(QLatin1String("zh")))
        chosen = QStringLiteral("zh_CN");
    m_language = chosen;
    m_table = chosen == kFallbackLanguage ? m_fallback : load(chosen);
}

QHash<QString, QString> LocalizedStrings::load(const QString &language) const
{
    QHash<QString, QString> table;
    QFile file(tablePath(language));
    // A missing table gives an empty one, so every text comes from the fallback or is the key
    // itself.
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcFoundation) << "No strings table for" << language;
        return table;
    }
    // Unparsable JSON gives an empty object without a warning, and a value that is not a string is
    // stored as an empty text.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

QString LocalizedStrings::text(const QString &key) const
{
    auto it = m_table.constFind(key);
    if (it != m_table.constEnd())
        return *it;
    it = m_fallback.constFind(key);
    if (it != m_fallback.constEnd())
        return *it;
    return key;
}

bool LocalizedStrings::contains(const QString &key) const
{
    // Only the chosen table is checked, not the English fallback; keys() likewise lists only the
    // chosen table.
    return m_table.contains(key);
}

QStringList LocalizedStrings::keys() const
{
    return m_table.keys();
}

QString localizedString(const QString &key)
{
    return LocalizedStrings::shared().text(key);
}

int localizedInt(const QString &key)
{
    const qint64 value = leadingInteger(localizedString(key));
    // A key with no leading number reads 0; "99999999999" reads as INT_MAX.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double localizedDouble(const QString &key)
{
    return leadingDouble(localizedString(key));
}

// Skips leading white space, reads an optional sign and then ASCII digits, and stops at the first
// other character. For example, " -42px" gives -42 and "abc" gives 0.
qint64 leadingInteger(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulate as a negative number so that the minimum value fits; clamp on overflow.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    bool overflow = false;
    for (; i < n && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (overflow)
            continue;
        // value * 10 - digit would fall below the minimum exactly when value < (minimum + digit) /
        // 10. That division rounds toward zero, which is upward for this negative quotient.
        if (value < (minimum + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? minimum : std::numeric_limits<qint64>::max();
    if (!negative)
        return value == minimum ? std::numeric_limits<qint64>::max() : -value;
    return value;
}

// For example, "1.5em" gives 1.5 because an 'e' without digits after it is not an exponent; "2e3x"
// gives 2000; ".5" gives 0.5; "." and "-" give 0.
double leadingDouble(const QString &text)
{
    // The longest prefix that reads as a decimal number: sign, digits, point, digits, exponent.
    const QString trimmed = text.trimmed();
    int end = 0;
    const int n = int(trimmed.size());
    auto digits = [&](int from) {
        int i = from;
        // Digits from other scripts end the number, so only ASCII digits count.
        while (i < n && trimmed.at(i).isDigit() && trimmed.at(i).unicode() < 128)
            ++i;
        return i;
    };
    int i = 0;
    if (i < n && (trimmed.at(i) == u'+' || trimmed.at(i) == u'-'))
        ++i;
    int afterInteger = digits(i);
    bool haveDigits = afterInteger > i;
    i = afterInteger;
    if (i < n && trimmed.at(i) == u'.') {
        const int afterFraction = digits(i + 1);
        haveDigits = haveDigits || afterFraction > i + 1;
        i = afterFraction;
    }
    if (!haveDigits)
        return 0.0;
    end = i;
    if (i < n && (trimmed.at(i) == u'e' || trimmed.at(i) == u'E')) {
        int j = i + 1;
        if (j < n && (trimmed.at(j) == u'+' || trimmed.at(j) == u'-'))
            ++j;
        const int afterExponent = digits(j);
        if (afterExponent > j)
            end = afterExponent;
    }
    bool ok = false;
    const double value = trimmed.left(end).toDouble(&ok);
    // Too large a number reads as the largest finite one of its sign, too small a one as 0.
    if (std::isinf(value))
        return std::copysign(std::numeric_limits<double>::max(), value);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Supports %%, an optional 0 flag, a width, a .precision, and the conversions d, i, u, s and @; l
// and h length letters are skipped. Arguments are used in order. For example, "%03d of %s" with 7
// and "ten" gives "007 of ten".
QString formatLocalized(const QString &format, const QVariantList &arguments)
{
    QString result;
    result.reserve(format.size() + 16);
    qsizetype next = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != u'%') {
            result.append(c);
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && format.at(j) == u'%') {
            result.append(u'%');
            i = j;
            continue;
        }
        bool zeroPad = false;
        if (j < n && format.at(j) == u'0') {
            zeroPad = true;
            ++j;
        }
        const auto readCount = [&format, n](qsizetype &at) {
            // Capped, so that a table text cannot ask for a huge padding.
            int count = 0;
            // The loop stops once the count reaches 100, so "%1234d" reads 123 and then finds '4'
            // as its conversion. That is unknown, so "%1234" stays in the text as written.
            while (at < n && format.at(at) >= u'0' && format.at(at) <= u'9' && count < 100) {
                count = count * 10 + (format.at(at).unicode() - u'0');
                ++at;
            }
            return count;
        };
        const int width = readCount(j);
        int precision = -1;
        if (j < n && format.at(j) == u'.') {
            ++j;
            precision = readCount(j);
        }
        while (j < n && (format.at(j) == u'l' || format.at(j) == u'h'))
            ++j;
        // A directive cut off at the end, such as a trailing "%5", is kept as written.
        if (j >= n) {
            result.append(format.mid(i));
            break;
        }
        const QChar conversion = format.at(j);
        QString piece;
        if (conversion == u'd' || conversion == u'i' || conversion == u'u') {
            if (next < arguments.size()) {
                const qint64 number = arguments.at(next).toLongLong();
                // A precision is the least number of digits, as in "%.2d".
                piece = QString::number(number < 0 ? -(number + 1) + quint64(1) : quint64(number));
                if (precision > 0)
                    piece = piece.rightJustified(precision, u'0');
                if (number < 0)
                    piece.prepend(u'-');
            }
            // The argument index moves on even when the argument is missing, so later directives
            // keep their positions; the missing one prints as empty, padded to its width.
            ++next;
        } else if (conversion == u's' || conversion == u'@') {
            if (next < arguments.size())
                piece = arguments.at(next).toString();
            if (precision >= 0)
                piece.truncate(precision);
            ++next;
        } else {
            // Not a directive we know: keep the text as it stands.
            result.append(format.mid(i, j - i + 1));
            // An unknown directive such as "%x" uses up no argument.
            i = j;
            continue;
        }
        // A piece already at or beyond the width is left unchanged.
        if (piece.size() < width) {
            const bool negative = piece.startsWith(u'-');
            if (zeroPad && negative)
                piece = u'-' + piece.mid(1).rightJustified(width - 1, u'0');
            else
                piece = piece.rightJustified(width, zeroPad ? u'0' : u' ');
        }
        result.append(piece);
        i = j;
    }
    return result;
}
