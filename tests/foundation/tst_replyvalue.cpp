/*
 * Tests the ReplyValues conversions that read one JSON value of a server reply as a 64-bit
 * integer, a double, a bool or a text. Each data row holds raw JSON text, which fromJson wraps as
 * the only member of an object and parses, so the helpers see the kind the JSON parser gives the
 * value, as they would in a real reply. Every conversion is checked on numbers, texts, booleans,
 * null, objects and arrays, and presence separates a null member from a missing one.
 */
#include "ReplyValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <limits>

namespace {
// Values as a reply carries them: parsed from JSON text, so numbers and texts keep their JSON kinds.
QJsonValue fromJson(const QByteArray &json)
{
    // Wrapping in an object lets any JSON value, including a bare number or null, be parsed as a
    // document; invalid JSON leaves the value undefined, which toInt64 checks for.
    const QJsonDocument document = QJsonDocument::fromJson("{\"v\":" + json + "}");
    return document.object().value(QStringLiteral("v"));
}
} // namespace

class TestReplyValue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toInt64_data();
    void toInt64();
    void toDouble_data();
    void toDouble();
    void toBool_data();
    void toBool();
    void toText_data();
    void toText();
    void presence();
};

void TestReplyValue::toInt64_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("fits"); // read as its own number, not clamped to the range
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("number") << QByteArray("1700000000") << qint64(1700000000) << true;
    // Fractional numbers truncate toward zero, so 3.9 gives 3 and -3.9 gives -3, not -4.
    QTest::newRow("fraction truncates") << QByteArray("3.9") << qint64(3) << true;
    QTest::newRow("negative fraction truncates") << QByteArray("-3.9") << qint64(-3) << true;
    QTest::newRow("text") << QByteArray("\"42\"") << qint64(42) << true;
    // A text is read by its leading integer, skipping spaces and stopping at the first non-digit,
    // so "  -7x" gives -7.
    QTest::newRow("text with junk") << QByteArray("\"  -7x\"") << qint64(-7) << true;
    QTest::newRow("text too large") << QByteArray("\"99999999999999999999\"") << max << false;
    QTest::newRow("number too large") << QByteArray("1e30") << max << false;
    // 2^63 is one past the largest qint64, so it clamps to the maximum and fitsInt64 reports
    // false.
    QTest::newRow("number at 2^63") << QByteArray("9223372036854775808") << max << false;
    QTest::newRow("number too small") << QByteArray("-1e30") << min << false;
    QTest::newRow("largest number") << QByteArray("9223372036854775807") << max << true;
    QTest::newRow("largest text") << QByteArray("\"9223372036854775807\"") << max << true;
    // The leading zero does not push the text past the lower limit; it reads exactly as the
    // smallest qint64 and fits.
    QTest::newRow("smallest text") << QByteArray("\"-09223372036854775808\"") << min << true;
    // A 20-digit text above the range also clamps to the maximum and does not fit.
    QTest::newRow("text just too large") << QByteArray("\"18446744073709551621\"") << max << false;
    // 9007199254740993 lies just above 2^53 and has no exact double, so this row passes only if
    // the integer is read without going through a double.
    QTest::newRow("whole number above 2^53 stays exact")
        << QByteArray("9007199254740993") << qint64(9007199254740993) << true;
    // Booleans read as 1 and 0; null, objects and arrays read as 0 and count as fitting.
    QTest::newRow("true") << QByteArray("true") << qint64(1) << true;
    QTest::newRow("false") << QByteArray("false") << qint64(0) << true;
    QTest::newRow("null") << QByteArray("null") << qint64(0) << true;
    QTest::newRow("object") << QByteArray("{\"a\":1}") << qint64(0) << true;
    QTest::newRow("array") << QByteArray("[5]") << qint64(0) << true;
}

void TestReplyValue::toInt64()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    QFETCH(bool, fits);
    const QJsonValue value = fromJson(json);
    // An undefined value would mean the row's JSON failed to parse, making the rest of the row
    // meaningless.
    QVERIFY(!value.isUndefined());
    QCOMPARE(ReplyValues::toInt64(value), expected);
    QCOMPARE(ReplyValues::fitsInt64(value), fits);
}

void TestReplyValue::toDouble_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("expected");
    QTest::newRow("number") << QByteArray("1700000000.25") << 1700000000.25;
    QTest::newRow("text") << QByteArray("\"2.5\"") << 2.5;
    // A text reads its leading number, so 60s gives 60; a text with none gives 0.
    QTest::newRow("text with junk") << QByteArray("\"60s\"") << 60.0;
    QTest::newRow("text not a number") << QByteArray("\"abc\"") << 0.0;
    QTest::newRow("true") << QByteArray("true") << 1.0;
    QTest::newRow("null") << QByteArray("null") << 0.0;
    QTest::newRow("object") << QByteArray("{}") << 0.0;
    QTest::newRow("array") << QByteArray("[1.5]") << 0.0;
}

void TestReplyValue::toDouble()
{
    QFETCH(QByteArray, json);
    QFETCH(double, expected);
    QCOMPARE(ReplyValues::toDouble(fromJson(json)), expected);
}

void TestReplyValue::toBool_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("expected");
    // Texts read the way a Cocoa text's boolValue does.
    QTest::newRow("YES") << QByteArray("\"YES\"") << true;
    QTest::newRow("no") << QByteArray("\"no\"") << false;
    QTest::newRow("1") << QByteArray("\"1\"") << true;
    QTest::newRow("0") << QByteArray("\"0\"") << false;
    QTest::newRow("signed zeros then one") << QByteArray("\" +0001\"") << true;
    QTest::newRow("true text") << QByteArray("\"true\"") << true;
    QTest::newRow("t") << QByteArray("\"t\"") << true;
    QTest::newRow("false text") << QByteArray("\"false\"") << false;
    QTest::newRow("negative") << QByteArray("\"-5\"") << true;
    QTest::newRow("zeros") << QByteArray("\"000\"") << false;
    // False because reading stops at the point after the zero, before any nonzero digit.
    QTest::newRow("zero point five") << QByteArray("\"0.5\"") << false;
    QTest::newRow("empty") << QByteArray("\"\"") << false;
    QTest::newRow("spaces then y") << QByteArray("\"  y\"") << true;
    QTest::newRow("other letter") << QByteArray("\"on\"") << false;
    QTest::newRow("number zero") << QByteArray("0") << false;
    // Numbers are true when nonzero, fractions and negatives included.
    QTest::newRow("number fraction") << QByteArray("0.1") << true;
    QTest::newRow("number negative") << QByteArray("-1") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    // Objects and arrays are false whatever they hold.
    QTest::newRow("object") << QByteArray("{\"a\":true}") << false;
    QTest::newRow("array") << QByteArray("[true]") << false;
}

void TestReplyValue::toBool()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, expected);
    QCOMPARE(ReplyValues::toBool(fromJson(json)), expected);
}

void TestReplyValue::toText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << QByteArray("\"abc\"") << QStringLiteral("abc");
    // Whole numbers print without a fraction or exponent, even above 32 bits.
    QTest::newRow("whole number") << QByteArray("1234567") << QStringLiteral("1234567");
    QTest::newRow("large whole number") << QByteArray("4294967296") << QStringLiteral("4294967296");
    QTest::newRow("fraction") << QByteArray("2.5") << QStringLiteral("2.5");
    QTest::newRow("negative") << QByteArray("-12") << QStringLiteral("-12");
    // Only texts and numbers convert; booleans, null, objects and arrays give an empty text.
    QTest::newRow("true") << QByteArray("true") << QString();
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("object") << QByteArray("{}") << QString();
    QTest::newRow("array") << QByteArray("[\"a\"]") << QString();
}

void TestReplyValue::toText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QCOMPARE(ReplyValues::toText(fromJson(json)), expected);
}

void TestReplyValue::presence()
{
    // uid is present but null, code is an empty text, name a nonempty one and missing is absent,
    // so each helper sees all four states.
    const QJsonObject reply = QJsonDocument::fromJson(R"({"uid": null, "code": "", "name": "x"})").object();
    // A null member counts as present; only an absent key, which QJsonObject::value returns as
    // undefined, does not.
    QVERIFY(ReplyValues::isPresent(reply.value(QStringLiteral("uid"))));
    QVERIFY(!ReplyValues::isPresent(reply.value(QStringLiteral("missing"))));
    // isNonEmptyText needs a text with at least one character, so null and the empty text both
    // fail.
    QVERIFY(!ReplyValues::isNonEmptyText(reply.value(QStringLiteral("uid"))));
    QVERIFY(!ReplyValues::isNonEmptyText(reply.value(QStringLiteral("code"))));
    QVERIFY(ReplyValues::isNonEmptyText(reply.value(QStringLiteral("name"))));
    // Missing values convert like nulls.
    QCOMPARE(ReplyValues::toInt64(reply.value(QStringLiteral("missing"))), qint64(0));
    QCOMPARE(ReplyValues::toText(reply.value(QStringLiteral("missing"))), QString());
}

QTEST_GUILESS_MAIN(TestReplyValue)
#include "tst_replyvalue.moc"
