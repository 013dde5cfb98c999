#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

// The localized strings table: every user-facing text and many style numbers (font names and sizes, layout
// offsets) are read by key. A missing key gives back the key itself, so a style number read from it is 0.
class LocalizedStrings
{
public:
    // The table of the system's locale (English when there is no table for it). VALDRIN_LANG overrides.
    static LocalizedStrings &shared();

    // Chooses the table by language code ("en", "zh_CN"); unknown codes fall back to English.
    void setLanguage(const QString &language);
    QString language() const { return m_language; }

    QString text(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

private:
    LocalizedStrings();
    QHash<QString, QString> load(const QString &language) const;

    QString m_language;
    QHash<QString, QString> m_table;
    QHash<QString, QString> m_fallback;
};

// Convenience lookups on the shared table.
QString localizedString(const QString &key);
// The looked-up text's leading integer ("14px" gives 14, "abc" and a missing key give 0).
int localizedInt(const QString &key);
// The looked-up text's leading floating-point number (0.0 when there is none).
double localizedDouble(const QString &key);

// The leading integer and floating-point number of any text, by the same reading as above.
qint64 leadingInteger(const QString &text);
double leadingDouble(const QString &text);

// Fills a format text from the strings table with the given arguments. It understands %d, %i, %u, %ld,
// %lu, %lld, %s, %@ with an optional zero flag, width and precision (%02d, %.2d), and %% for a percent sign. It reads
// only the arguments it is given: a directive without an argument becomes empty text, and unknown directives are copied
// as they stand. Table text never reaches printf.
QString formatLocalized(const QString &format, const QVariantList &arguments);
