/*
 * Tests the localized string tables and the number and format helpers beside them. Most tests
 * switch the shared LocalizedStrings instance with setLanguage and then read through
 * localizedString, localizedInt and localizedDouble, so the shared language is state every test
 * touches, and cleanup puts it back to English after each one. A committed file of required keys,
 * one key and its kind per line, drives the coverage and value checks, and a guide document widens
 * the key check when it is found beside the source. The remaining tests feed literal texts
 * straight to formatLocalized, leadingInteger and leadingDouble to pin down their filling,
 * clamping and fallback rules.
 */
#include "Images.h"
#include "LocalizedStrings.h"

#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <limits>

namespace {

// One line of the required-keys file: the key, and the kind that picks the check in
// valuesSuitTheirKind (int, float, font, image or text).
struct RequiredKey
{
    QString key;
    QString kind;
};

// Reads the file named by a build-time macro; an unreadable file gives an empty list, which
// initTestCase turns into a failure.
QList<RequiredKey> requiredKeys()
{
    QList<RequiredKey> keys;
    QFile file(QStringLiteral(VALDRIN_REQUIRED_STRINGS));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Blank lines and lines starting with # are skipped as comments.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The first word is the key and the second the kind; QStringList::value gives an empty
        // string for a missing word, so a line holding only a key gets an empty kind, which
        // matches no branch in valuesSuitTheirKind.
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        keys.append({parts.value(0), parts.value(1)});
    }
    return keys;
}

// Leaves the shared table switched to this language, so callers cannot count on the language they
// had before.
QSet<QString> keySet(const QString &language)
{
    LocalizedStrings::shared().setLanguage(language);
    const QStringList keys = LocalizedStrings::shared().keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// A format directive left in a filled text means an argument was missing or of the wrong kind.
const QRegularExpression leftoverDirective(QStringLiteral("%[0-9.]*[a-zA-Z@]"));

} // namespace

class TestLocalizedStrings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void tablesHoldTheSameKeys();
    void tablesHoldEveryRequiredKey_data();
    void tablesHoldEveryRequiredKey();
    void tablesHoldEveryKeyOfTheGuide();
    void valuesSuitTheirKind_data();
    void valuesSuitTheirKind();
    void formatKeysFillWithTheirArguments_data();
    void formatKeysFillWithTheirArguments();

    void missingKeyGivesTheKey();
    void styleNumbersAreTheLeadingInteger_data();
    void styleNumbersAreTheLeadingInteger();
    void languageChoice_data();
    void languageChoice();

    void fillsFormats_data();
    void fillsFormats();
    void formatLocalizedBoundsItsPadding();
    void readsLeadingIntegers_data();
    void readsLeadingIntegers();
    void readsLeadingDoubles_data();
    void readsLeadingDoubles();
};

void TestLocalizedStrings::initTestCase()
{
    // The language comes from VALDRIN_LANG when the table is first used.
    qputenv("VALDRIN_LANG", "zh_CN");
    // This is the first use of the shared table in the process, so it must already report the
    // language set in the environment just above.
    QCOMPARE(LocalizedStrings::shared().language(), QStringLiteral("zh_CN"));
    // Without the list, every test driven by it would pass with no rows, so its absence fails the
    // whole case up front.
    QVERIFY2(!requiredKeys().isEmpty(), "the list of required keys is missing");
}

void TestLocalizedStrings::cleanup()
{
    // Runs after every test function, since most of them change the shared language.
    LocalizedStrings::shared().setLanguage(QStringLiteral("en"));
}

void TestLocalizedStrings::tablesHoldTheSameKeys()
{
    const QSet<QString> english = keySet(QStringLiteral("en"));
    const QSet<QString> chinese = keySet(QStringLiteral("zh_CN"));
    // Subtracting in both directions leaves exactly the keys that only one table has; both
    // differences must be empty.
    QCOMPARE(QSet<QString>(english).subtract(chinese), QSet<QString>());
    QCOMPARE(QSet<QString>(chinese).subtract(english), QSet<QString>());
}

void TestLocalizedStrings::tablesHoldEveryRequiredKey_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
}

void TestLocalizedStrings::tablesHoldEveryRequiredKey()
{
    QFETCH(QString, language);
    const QSet<QString> keys = keySet(language);
    QStringList missing;
    // Every missing key is collected rather than stopping at the first, so one failure message
    // lists them all, separated by spaces.
    for (const RequiredKey &required : requiredKeys()) {
        if (!keys.contains(required.key))
            missing.append(required.key);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u' ')));
}

void TestLocalizedStrings::tablesHoldEveryKeyOfTheGuide()
{
    // The resource guide lives beside the checkout; the committed list above is the test that always runs.
    const QString source = qEnvironmentVariable("VALDRIN_SOURCE_DIR");
    QString guidePath;
    // The guide is looked for one and two levels above the source directory; with the variable
    // unset these would be paths under the filesystem root, which the isEmpty check keeps from
    // being tried.
    for (const QString &candidate : {source + QStringLiteral("/../shared/guide/resources.md"),
                                     source + QStringLiteral("/../../shared/guide/resources.md")}) {
        if (!source.isEmpty() && QFile::exists(candidate)) {
            guidePath = candidate;
            break;
        }
    }
    if (guidePath.isEmpty())
        QSKIP("the resource guide is not beside this checkout");
    QFile guide(guidePath);
    QVERIFY(guide.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(guide.readAll());
    // Matches table rows whose first cell, at the start of a line, is a quoted key of capitals,
    // digits and underscores, such as | "LOGIN_VIEW_VERSION_PREFIX" |, and captures the key
    // without quotes.
    static const QRegularExpression row(QStringLiteral("^\\| \"([A-Z0-9_]+)\" \\|"),
                                        QRegularExpression::MultilineOption);
    QSet<QString> guideKeys;
    for (auto it = row.globalMatch(text); it.hasNext();)
        guideKeys.insert(it.next().captured(1));
    // Few matches would mean the row pattern no longer fits the guide's layout, making the
    // subtractions below pass with nothing to compare, so more than 50 keys are required.
    QVERIFY(guideKeys.size() > 50);

    QSet<QString> committed;
    for (const RequiredKey &required : requiredKeys())
        committed.insert(required.key);
    // Each guide key must be in the committed list as well as in both tables, so the always-run
    // required-key test cannot fall behind the guide.
    QCOMPARE(QSet<QString>(guideKeys).subtract(committed), QSet<QString>());
    QCOMPARE(QSet<QString>(guideKeys).subtract(keySet(QStringLiteral("en"))), QSet<QString>());
    QCOMPARE(QSet<QString>(guideKeys).subtract(keySet(QStringLiteral("zh_CN"))), QSet<QString>());
}

void TestLocalizedStrings::valuesSuitTheirKind_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("kind");
    // One row per language and required key, named like "en KEY", so a failure points at a single
    // value.
    for (const char *language : {"en", "zh_CN"}) {
        for (const RequiredKey &required : requiredKeys()) {
            QTest::addRow("%s %s", language, qPrintable(required.key))
                << QString::fromLatin1(language) << required.key << required.kind;
        }
    }
}

void TestLocalizedStrings::valuesSuitTheirKind()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, kind);
    LocalizedStrings::shared().setLanguage(language);
    const QString value = localizedString(key);
    // A blank or whitespace-only value fails for every kind; a missing key returns its own name
    // and passes this line, but tablesHoldEveryRequiredKey reports it.
    QVERIFY(!value.trimmed().isEmpty());
    if (kind == QLatin1String("int")) {
        // The label alignment is a code from 0 (left) to 4; every other number is a size or offset.
        if (key == QLatin1String("DEVICE_SELECTOR_LABEL_TEXT_ALIGNMENT"))
            QVERIFY(localizedInt(key) >= 0 && localizedInt(key) <= 4);
        else
            QVERIFY2(localizedInt(key) > 0, qPrintable(value));
    } else if (kind == QLatin1String("float")) {
        // A float must be positive; a value that does not start with a number reads as 0.0 and
        // fails here too.
        QVERIFY2(localizedDouble(key) > 0.0, qPrintable(value));
    } else if (kind == QLatin1String("font")) {
        // The font must be installed on the machine running the test, because families() lists
        // only the fonts the font database knows there.
        QVERIFY2(QFontDatabase::families().contains(value), qPrintable(value + " is not an installed font"));
    } else if (kind == QLatin1String("image")) {
        QVERIFY2(Images::exists(value), qPrintable(value + " is not an image of the application"));
    } else if (kind == QLatin1String("text")) {
        // Text values are shown without filling, so any percent sign, even one meant literally,
        // fails.
        QVERIFY2(!value.contains(u'%'), qPrintable(value));
    }
}

void TestLocalizedStrings::formatKeysFillWithTheirArguments_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QStringList>("expectedParts");
    for (const char *language : {"en", "zh_CN"}) {
        // The notice takes hours, minutes and seconds, then a further number; 1, 2 and 5 must come
        // out zero-padded as 01:02:05.
        QTest::addRow("%s countdown notice", language)
            << QString::fromLatin1(language) << QStringLiteral("VIDEO_VIEW_COUNTDOWN_NOTICE")
            << QVariantList{1, 2, 5, 37} << QStringList{QStringLiteral("01:02:05"), QStringLiteral("37")};
        QTest::addRow("%s count-down clock", language)
            << QString::fromLatin1(language) << QStringLiteral("VIDEO_VIEW_COUNT_DOWN_CLOCK_NOTICE") << QVariantList{10}
            << QStringList{QStringLiteral("10")};
        QTest::addRow("%s version", language)
            << QString::fromLatin1(language) << QStringLiteral("LOGIN_VIEW_VERSION_PREFIX")
            << QVariantList{QStringLiteral("1.4.2")} << QStringList{QStringLiteral("1.4.2")};
    }
}

void TestLocalizedStrings::formatKeysFillWithTheirArguments()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QVariantList, arguments);
    QFETCH(QStringList, expectedParts);
    LocalizedStrings::shared().setLanguage(language);
    // The table text serves as the format and is filled by the same function that fillsFormats
    // tests directly.
    const QString filled = formatLocalized(localizedString(key), arguments);
    for (const QString &part : expectedParts)
        QVERIFY2(filled.contains(part), qPrintable(filled));
    // leftoverDirective finds any % followed by optional digits and points and then a letter or @,
    // such as %d or %02d, still left in the result.
    QVERIFY2(!filled.contains(leftoverDirective), qPrintable(filled));
    // The elapsed time leads the notice, so the clock does not jump sideways when the notice appears.
    if (key == QLatin1String("VIDEO_VIEW_COUNTDOWN_NOTICE"))
        QVERIFY2(filled.startsWith(QLatin1String("01:02:05")), qPrintable(filled));
}

void TestLocalizedStrings::missingKeyGivesTheKey()
{
    for (const char *language : {"en", "zh_CN"}) {
        LocalizedStrings::shared().setLanguage(QString::fromLatin1(language));
        // A missing key yields its own name, so a gap in the table shows on screen as the key
        // rather than as blank text.
        QCOMPARE(localizedString(QStringLiteral("NO_SUCH_KEY")), QStringLiteral("NO_SUCH_KEY"));
        QVERIFY(!LocalizedStrings::shared().contains(QStringLiteral("NO_SUCH_KEY")));
        // The returned key name has no leading number, so both numeric readers give zero for a
        // missing key.
        QCOMPARE(localizedInt(QStringLiteral("NO_SUCH_KEY")), 0);
        QCOMPARE(localizedDouble(QStringLiteral("NO_SUCH_KEY")), 0.0);
        // An empty key gives back an empty text.
        QCOMPARE(localizedString(QString()), QString());
    }
}

void TestLocalizedStrings::styleNumbersAreTheLeadingInteger_data()
{
    // A missing key gives itself back, so these texts reach the number reading exactly as written.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << QStringLiteral("14") << 14;
    QTest::newRow("with unit") << QStringLiteral("14px") << 14;
    QTest::newRow("letters") << QStringLiteral("abc") << 0;
    QTest::newRow("negative") << QStringLiteral("-3") << -3;
    QTest::newRow("empty") << QString() << 0;
    // Reading stops at the point, so 16.9 truncates to 16 rather than rounding to 17.
    QTest::newRow("fraction") << QStringLiteral("16.9") << 16;
    // Values beyond int are clamped to its limits rather than wrapped.
    QTest::newRow("above int") << QStringLiteral("99999999999") << std::numeric_limits<int>::max();
    QTest::newRow("below int") << QStringLiteral("-99999999999") << std::numeric_limits<int>::min();
}

void TestLocalizedStrings::styleNumbersAreTheLeadingInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(localizedInt(text), expected);
}

void TestLocalizedStrings::languageChoice_data()
{
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("english") << QStringLiteral("en") << QStringLiteral("en");
    // The chosen table follows the language prefix: any en_ variant gives English, any zh_ variant
    // the simplified Chinese table, and anything else, including the C locale and an empty name,
    // falls back to English.
    QTest::newRow("english, British") << QStringLiteral("en_GB") << QStringLiteral("en");
    QTest::newRow("simplified chinese") << QStringLiteral("zh_CN") << QStringLiteral("zh_CN");
    QTest::newRow("other chinese") << QStringLiteral("zh_SG") << QStringLiteral("zh_CN");
    QTest::newRow("french falls back") << QStringLiteral("fr_FR") << QStringLiteral("en");
    QTest::newRow("C locale falls back") << QStringLiteral("C") << QStringLiteral("en");
    QTest::newRow("empty falls back") << QString() << QStringLiteral("en");
}

void TestLocalizedStrings::languageChoice()
{
    QFETCH(QString, requested);
    QFETCH(QString, chosen);
    LocalizedStrings::shared().setLanguage(requested);
    QCOMPARE(LocalizedStrings::shared().language(), chosen);
    // GLOBAL_APP_LANGUAGE holds each table's own code, so reading it shows that lookups really
    // moved to the chosen table, not only the reported language.
    const QString expectedCode = chosen == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("zh");
    QCOMPARE(localizedString(QStringLiteral("GLOBAL_APP_LANGUAGE")), expectedCode);
}

void TestLocalizedStrings::fillsFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded clock") << QStringLiteral("%02d:%02d:%02d") << QVariantList{1, 2, 3}
                                  << QStringLiteral("01:02:03");
    QTest::newRow("precision clock") << QStringLiteral("%.2d:%.2d") << QVariantList{4, 56} << QStringLiteral("04:56");
    // The length modifiers l and ll are accepted, and i and u print like d.
    QTest::newRow("long kinds") << QStringLiteral("%ld %lu %lld %i %u") << QVariantList{1, 2, 3, 4, 5}
                                << QStringLiteral("1 2 3 4 5");
    // Zero padding goes after the sign: width 3 for -5 gives -05.
    QTest::newRow("negative padded") << QStringLiteral("%03d") << QVariantList{-5} << QStringLiteral("-05");
    QTest::newRow("width pads with spaces") << QStringLiteral("[%4d]") << QVariantList{7} << QStringLiteral("[   7]");
    QTest::newRow("object") << QStringLiteral("Version %@") << QVariantList{QStringLiteral("1.0.0")}
                            << QStringLiteral("Version 1.0.0");
    // %s also takes a number and prints its text form.
    QTest::newRow("text of a number") << QStringLiteral("%s!") << QVariantList{5} << QStringLiteral("5!");
    QTest::newRow("text precision") << QStringLiteral("%.3s") << QVariantList{QStringLiteral("abcdef")}
                                    << QStringLiteral("abc");
    QTest::newRow("percent") << QStringLiteral("%d%% done") << QVariantList{50} << QStringLiteral("50% done");
    // A directive with no argument left prints nothing, and the rest of the format is still
    // copied.
    QTest::newRow("fewer arguments") << QStringLiteral("%d and %d") << QVariantList{1} << QStringLiteral("1 and ");
    QTest::newRow("no arguments, texts") << QStringLiteral("%s%s%s") << QVariantList{} << QString();
    QTest::newRow("no arguments, objects") << QStringLiteral("a%@b") << QVariantList{} << QStringLiteral("ab");
    // %n is never filled; it stays in the output exactly as written.
    QTest::newRow("write-count directive kept") << QStringLiteral("x%ny") << QVariantList{} << QStringLiteral("x%ny");
    // Hexadecimal, floating and left-aligned forms are not filled and stay in the text unchanged.
    QTest::newRow("unknown directives kept")
        << QStringLiteral("%x %5.2f %-3d") << QVariantList{1} << QStringLiteral("%x %5.2f %-3d");
    QTest::newRow("trailing percent") << QStringLiteral("100%") << QVariantList{} << QStringLiteral("100%");
    // A directive cut off by the end of the text, with no conversion letter, is copied as it
    // stands.
    QTest::newRow("unfinished directive") << QStringLiteral("a%02") << QVariantList{3} << QStringLiteral("a%02");
    QTest::newRow("extra arguments ignored") << QStringLiteral("%d") << QVariantList{1, 2} << QStringLiteral("1");
    // The lowest 64-bit value is written as the literal minus one because 9223372036854775808 does
    // not fit a signed 64-bit integer.
    QTest::newRow("64-bit") << QStringLiteral("%lld") << QVariantList{Q_INT64_C(-9223372036854775807) - 1}
                            << QStringLiteral("-9223372036854775808");
    QTest::newRow("no directive") << QStringLiteral("plain") << QVariantList{1} << QStringLiteral("plain");
}

void TestLocalizedStrings::fillsFormats()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(::formatLocalized(format, arguments), expected);
}

void TestLocalizedStrings::formatLocalizedBoundsItsPadding()
{
    // A table text must not make the client build a huge text.
    const QString filled = ::formatLocalized(QStringLiteral("%0999999999d|%.999999999d"), {1, 2});
    QVERIFY2(filled.size() < 400, qPrintable(QString::number(filled.size())));
}

void TestLocalizedStrings::readsLeadingIntegers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("plain") << QStringLiteral("42") << qint64(42);
    // Leading spaces, tabs and one plus sign are skipped before the digits.
    QTest::newRow("spaces and plus") << QStringLiteral(" \t +7") << qint64(7);
    QTest::newRow("minus zero") << QStringLiteral("-0") << qint64(0);
    QTest::newRow("stops at a point") << QStringLiteral("12.9") << qint64(12);
    QTest::newRow("stops at an exponent") << QStringLiteral("1e3") << qint64(1);
    QTest::newRow("sign only") << QStringLiteral("-") << qint64(0);
    // The sign must touch the digits; a space after it leaves no number, giving 0.
    QTest::newRow("space after sign") << QStringLiteral("- 5") << qint64(0);
    QTest::newRow("letters first") << QStringLiteral("x1") << qint64(0);
    // Only ASCII digits count, so full-width digits give 0.
    QTest::newRow("full-width digits") << QStringLiteral("１２") << qint64(0);
    QTest::newRow("largest") << QStringLiteral("9223372036854775807") << max;
    // Overflow clamps to the 64-bit limit instead of wrapping, however many digits follow.
    QTest::newRow("one above largest") << QStringLiteral("9223372036854775808") << max;
    QTest::newRow("far above") << QStringLiteral("123456789012345678901234567890") << max;
    QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << min;
    QTest::newRow("one below smallest") << QStringLiteral("-9223372036854775809") << min;
    // Leading zeros do not count toward overflow, so a 27-digit text still reads as 12.
    QTest::newRow("leading zeros") << QStringLiteral("000000000000000000000000012") << qint64(12);
}

void TestLocalizedStrings::readsLeadingIntegers()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QCOMPARE(::leadingInteger(text), expected);
}

void TestLocalizedStrings::readsLeadingDoubles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    constexpr double max = std::numeric_limits<double>::max();
    QTest::newRow("integer") << QStringLiteral("16") << 16.0;
    QTest::newRow("with unit") << QStringLiteral("16.5pt") << 16.5;
    QTest::newRow("point first") << QStringLiteral(".5") << 0.5;
    // A point needs digits on one side only, so both .5 and 5. are read.
    QTest::newRow("point last") << QStringLiteral("5.") << 5.0;
    QTest::newRow("exponent") << QStringLiteral(" -2.5e2x") << -250.0;
    // An exponent mark without digits is not part of the number, so 1e and 1e+ both read as 1.
    QTest::newRow("bare exponent mark") << QStringLiteral("1e") << 1.0;
    QTest::newRow("exponent sign only") << QStringLiteral("1e+") << 1.0;
    QTest::newRow("point only") << QStringLiteral(".") << 0.0;
    // A sign and point with no digit form no number, so the exponent after them is ignored as
    // well.
    QTest::newRow("sign and point") << QStringLiteral("+.e3") << 0.0;
    QTest::newRow("letters") << QStringLiteral("abc") << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    // The words nan and inf, and the hexadecimal form 0x10, all give 0.
    QTest::newRow("nan text") << QStringLiteral("nan") << 0.0;
    QTest::newRow("inf text") << QStringLiteral("inf") << 0.0;
    QTest::newRow("hex") << QStringLiteral("0x10") << 0.0;
    // Overflow clamps to the largest finite double with its sign kept and underflow gives 0, so
    // the result is never infinite.
    QTest::newRow("too large") << QStringLiteral("1e999") << max;
    QTest::newRow("too large, negative") << QStringLiteral("-1e999") << -max;
    QTest::newRow("too small") << QStringLiteral("1e-999") << 0.0;
}

void TestLocalizedStrings::readsLeadingDoubles()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(::leadingDouble(text), expected);
}

QTEST_MAIN(TestLocalizedStrings)
#include "tst_localizedstrings.moc"
