/*
 * Checks the pure helpers of VNTools against fixed inputs: the text of whole minutes, clock
 * periods and differences between times given as texts of seconds (including the ends of the
 * 64-bit range), the image type from leading bytes, and text measured with the system font. Each
 * _data slot supplies rows to the slot of the same name through QFETCH.
 */
#include "VNTools.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTest>

// Runs with TZ=UTC, so the clock texts are those of UTC.
class AccountToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void minutes_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("minutes");
        // The rows show how the seconds text is read: leading spaces are skipped, digits are read
        // until the first non-digit, no digits give 0, and dividing by 60 truncates toward zero,
        // so -125 gives -2.
        QTest::newRow("whole and a rest") << "125"
                                          << "2";
        QTest::newRow("negative truncates toward zero") << "-125"
                                                        << "-2";
        QTest::newRow("under a minute") << "59"
                                        << "0";
        QTest::newRow("no digits") << "abc"
                                   << "0";
        QTest::newRow("leading spaces and trailing text") << "  600s"
                                                          << "10";
    }
    void minutes()
    {
        QFETCH(QString, seconds);
        QFETCH(QString, minutes);
        QCOMPARE(VNTools::secondsConvertMinutes(seconds), minutes);
    }

    void periodsAndDifferences()
    {
        QCOMPARE(VNTools::computationsPeriodOfTime("0", "600"), QStringLiteral("00:00-00:10"));
        // Past midnight, and a start the clock reads from its leading digits.
        QCOMPARE(VNTools::computationsPeriodOfTime("86100 ", "900"), QStringLiteral("23:55-00:10"));
        QCOMPARE(VNTools::timeFormatterYMDFromTs("1700000000", "yyyy-MM-dd HH:mm"), QStringLiteral("2023-11-14 22:13"));
        // The difference is the second time minus the first: 840 - 900 = -60; "x" reads as 0,
        // giving 5000000000.
        QCOMPARE(VNTools::computationsClassTimeDifference("900", "840"), -60.0);
        QCOMPARE(VNTools::computationsClassTimeDifference("x", "5000000000"), 5000000000.0);
        // Times at the ends of the 64-bit range: the sum and the difference must not overflow.
        // An end beyond the calendar has no clock text.
        QCOMPARE(VNTools::computationsPeriodOfTime("60", "9223372036854775807"), QStringLiteral("00:01-"));
        // From -2^63 to 2^63-1 is 2^64-1 seconds, more than qint64 holds, so the result is
        // compared as a double.
        QCOMPARE(VNTools::computationsClassTimeDifference("-9223372036854775808", "9223372036854775807"),
                 18446744073709551615.0);
        QCOMPARE(VNTools::computationsClassTimeDifference("9223372036854775807", "-9223372036854775808"),
                 -18446744073709551615.0);
        const qint64 now = VNTools::getCurrentTimestamp().toLongLong();
        QVERIFY(qAbs(now - QDateTime::currentSecsSinceEpoch()) <= 1);
    }

    void imageTypeByTheFirstByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        // The type is chosen by the first byte, as the png row with trailing garbage shows; an
        // unknown first byte or empty data gives an empty text.
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF") << "image/jpeg";
        QTest::newRow("png, whatever follows") << QByteArray("\x89garbage") << "image/png";
        QTest::newRow("gif") << QByteArray("GIF89a") << "image/gif";
        QTest::newRow("tiff II") << QByteArray("II*") << "image/tiff";
        QTest::newRow("tiff MM") << QByteArray("MM") << "image/tiff";
        QTest::newRow("pdf") << QByteArray("%PDF") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void imageTypeByTheFirstByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QCOMPARE(VNTools::typeForImageData(bytes), type);
    }

    void textMeasuring()
    {
        const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        // A width of 1000 leaves room for a single word, so this is one line's height.
        const double lineHeight = VNTools::getContactHeight("word", font, 1000.0);
        QVERIFY(lineHeight > 0.0);
        QCOMPARE(VNTools::getContactHeight(QString(), font, 100.0), 0.0);
        QCOMPARE(VNTools::getContactWidth(QString(), font, 100.0), 0.0);
        const QString text = QStringLiteral("many words that cannot fit on one narrow line at all");
        const double width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("many words"));
        // With room only for "many words", the longer text must wrap to at least three lines.
        QVERIFY(VNTools::getContactHeight(text, font, width) >= 3.0 * lineHeight);
        // A 10-unit limit does not cap the reported width, which still exceeds the two-word width.
        QVERIFY(VNTools::getContactWidth(text, font, 10.0) > width);
        QVERIFY(!VNTools::isHaveFont(font.family()));
    }
};

// QTEST_MAIN is used here because QFontDatabase and font metrics need a QGuiApplication.
QTEST_MAIN(AccountToolsTest)
#include "tst_accounttools.moc"
