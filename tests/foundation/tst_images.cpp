/*
 * Checks the image catalogue: each named picture must exist, load at a fixed device-independent
 * size, ship a double-size variant in the resources and have at least one pixel that is not fully
 * transparent. Another test reads the login logo's name, width and height from the localized table
 * for each language and compares them with the loaded pixmap. The last test requires an unknown or
 * empty name to give a null pixmap.
 */
#include "Images.h"
#include "LocalizedStrings.h"

#include <QFile>
#include <QImage>
#include <QTest>

class TestImages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyImageHasItsSize_data();
    void everyImageHasItsSize();
    void logoMatchesTheSizeInTheTable_data();
    void logoMatchesTheSizeInTheTable();
    void missingImageIsNull();
};

void TestImages::everyImageHasItsSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    const QSize button(70, 70);
    for (const char *name : {"hangUpButton", "changeLayoutButton", "screenShareButton", "muteButton",
                             "muteButtonSelected", "settingButton"})
        QTest::newRow(name) << QString::fromLatin1(name) << button;
    for (const char *name : {"icon_green", "icon_yellow", "icon_red", "icon_gray"})
        QTest::newRow(name) << QString::fromLatin1(name) << QSize(18, 18);
    for (const char *name : {"whiteClock", "redClock"})
        QTest::newRow(name) << QString::fromLatin1(name) << QSize(24, 24);
    QTest::newRow("grayAlarm") << QStringLiteral("grayAlarm") << QSize(160, 160);
    QTest::newRow("userNotEnter") << QStringLiteral("userNotEnter") << QSize(128, 128);
    QTest::newRow("login_bg_valdrin") << QStringLiteral("login_bg_valdrin") << QSize(1280, 800);
    QTest::newRow("hud_failed_icon") << QStringLiteral("hud_failed_icon") << QSize(48, 48);
}

void TestImages::everyImageHasItsSize()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QVERIFY(Images::exists(name));
    const QPixmap pixmap = Images::named(name);
    QVERIFY(!pixmap.isNull());
    // deviceIndependentSize divides the pixel size by the pixmap's device pixel ratio, so a
    // 140x140 pixel button loaded at ratio 2 still compares equal to 70x70.
    QCOMPARE(pixmap.deviceIndependentSize().toSize(), size);
    // The high-density version is the same picture at twice the pixels.
    const QImage twice(QStringLiteral(":/images/%1@2x.png").arg(name));
    // QSize times 2 scales both sides, so a 70x70 button needs a 140x140 @2x file; a missing file
    // gives a null QImage whose 0x0 size fails here.
    QCOMPARE(twice.size(), size * 2);
    // Something is drawn: not a blank canvas.
    const QImage image = pixmap.toImage();
    bool drawn = false;
    // Every second pixel in each direction is sampled, a quarter of the 1280x800 background, and
    // both loops stop at the first pixel with nonzero alpha.
    for (int y = 0; y < image.height() && !drawn; y += 2) {
        for (int x = 0; x < image.width() && !drawn; x += 2)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    }
    QVERIFY(drawn);
}

void TestImages::logoMatchesTheSizeInTheTable_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
}

void TestImages::logoMatchesTheSizeInTheTable()
{
    QFETCH(QString, language);
    // The language is switched first, so the logo name and its size both come from the same table.
    LocalizedStrings::shared().setLanguage(language);
    const QPixmap logo = Images::named(localizedString(QStringLiteral("LOGIN_VIEW_LOGO_IMG_NAME_VALDRIN")));
    QVERIFY(!logo.isNull());
    QCOMPARE(logo.deviceIndependentSize().toSize(), QSize(localizedInt(QStringLiteral("LOGIN_VIEW_LOGO_IMG_WIDTH")),
                                                          localizedInt(QStringLiteral("LOGIN_VIEW_LOGO_IMG_HEIGHT"))));
}

void TestImages::missingImageIsNull()
{
    QVERIFY(Images::named(QStringLiteral("noSuchImage")).isNull());
    QVERIFY(!Images::exists(QStringLiteral("noSuchImage")));
    QVERIFY(Images::named(QString()).isNull());
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
