/*
 * Checks the busy overlay drawn over a white 800 x 600 window. A message is measured, padded by 25
 * on each side into a dark bezel centred on the screen, and shown until endOverlay hides it again.
 * Each test builds its own Screen, calls beginOverlayWithLabel, then compares labelSize with
 * measureMessage plus 50, samples grabbed pixels for the bezel and its white text, or clicks
 * through to the button below. A second begin replaces the message, and end keeps the last message
 * and size.
 */
#include "OverlayView.h"

#include <QPushButton>
#include <QtTest>

namespace {

// A white main view of 800 x 600 with a button in the middle, covered by the overlay as its owner does it.
struct Screen
{
    Screen()
    {
        window.resize(800, 600);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        button.setGeometry(350, 280, 100, 40);
        overlay.setGeometry(0, 0, 800, 600);
        window.show();
    }
    QWidget window;
    QPushButton button{&window};
    OverlayView overlay{&window};
};

// True when any pixel in rect is lighter than grey 200, which over the dark bezel can only be the
// white text. Edges are included, since a QRect's bottom and right are inclusive.
bool hasWhiteTextIn(const QImage &image, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) > 200)
                return true;
    return false;
}

} // namespace

class TestOverlayView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bezelIsMeasuredAndCentred_data();
    void bezelIsMeasuredAndCentred();
    void endHidesAndKeepsTheMessage();
    void secondBeginReplacesTheFirst();
    void absentTextGivesAnEmptyBezel();
    void takesTheMouseWhileShown();
};

void TestOverlayView::bezelIsMeasuredAndCentred_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("one line") << QStringLiteral("Something went wrong.");
    QTest::newRow("wrapped") << QStringLiteral("Your network is not good enough for the lesson, so please check the "
                                               "connection, move closer to the router and try once again.");
    // A server message with an address in it: broken inside the word, the bezel stays within its width.
    QTest::newRow("a word longer than a line") << QStringLiteral("See https://example.org/") + QString(200, u'w');
}

void TestOverlayView::bezelIsMeasuredAndCentred()
{
    QFETCH(QString, message);
    Screen screen;
    // The grab below needs a painted, exposed window. The overlay stays hidden until a begin call.
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QVERIFY(screen.overlay.isHidden());

    screen.overlay.beginOverlayWithLabel(message);
    const QSizeF measured = OverlayView::measureMessage(message);
    QVERIFY(measured.width() > 0);
    // The padding is 50 in all, 25 per side: a measured 300 x 20 message gives a 350 x 70 bezel.
    QCOMPARE(screen.overlay.labelSize(), QSizeF(measured.width() + 50, measured.height() + 50));
    // A zero messageBox width sets no limit on the text, so the bound is only checked when one is
    // set.
    if (OverlayView::messageBox().width() > 0)
        QVERIFY(measured.width() <= OverlayView::messageBox().width());
    QVERIFY(screen.overlay.labelSize().width() <= 800);
    QVERIFY(screen.overlay.isOverlay());
    QVERIFY(!screen.overlay.isHidden());

    const QRectF bezel = OverlayView::bezelRect(QSizeF(800, 600), screen.overlay.labelSize());
    QCOMPARE(bezel.center(), QPointF(400, 300));
    const QImage image = screen.window.grab().toImage();
    // Black at 80 % over white, just inside the bezel's left edge; plain white just outside it.
    const int y = 300;
    // 80 % black over white leaves 20 % of 255, which is 51. Both samples sit 3 px from the
    // bezel's edge, one inside and one outside.
    QCOMPARE(qGray(image.pixel(int(bezel.left()) + 3, y)), 51);
    QCOMPARE(image.pixelColor(int(bezel.left()) - 3, y), QColor(Qt::white));
    // The text sits in the middle with 25 of plain bezel on each side.
    QVERIFY(hasWhiteTextIn(image, bezel.adjusted(25, 25, -25, -25).toRect()));
    // A strip 4 px inside the top edge and 18 high ends at 22, within the 25 of padding, so no
    // text may reach it.
    QVERIFY(!hasWhiteTextIn(image, QRectF(bezel.topLeft() + QPointF(4, 4), QSizeF(bezel.width() - 8, 18)).toRect()));
}

void TestOverlayView::endHidesAndKeepsTheMessage()
{
    Screen screen;
    screen.overlay.beginOverlayWithLabel("Please wait");
    const QSizeF size = screen.overlay.labelSize();
    screen.overlay.endOverlay();
    QVERIFY(screen.overlay.isHidden());
    QVERIFY(!screen.overlay.isOverlay());
    // Ending hides the overlay and clears isOverlay, but keeps the last message and its measured
    // size.
    QCOMPARE(screen.overlay.labelString(), "Please wait");
    QCOMPARE(screen.overlay.labelSize(), size);
    // With the overlay hidden, the window's own white shows through again.
    QCOMPARE(screen.window.grab().toImage().pixelColor(200, 300), QColor(Qt::white));
}

void TestOverlayView::secondBeginReplacesTheFirst()
{
    Screen screen;
    screen.overlay.beginOverlayWithLabel("A rather long first message");
    screen.overlay.beginOverlayWithLabel("Short");
    QCOMPARE(screen.overlay.labelString(), "Short");
    // The size follows the newest message, not the longer one from the first call.
    QCOMPARE(screen.overlay.labelSize(), OverlayView::measureMessage("Short") + QSizeF(50, 50));
}

void TestOverlayView::absentTextGivesAnEmptyBezel()
{
    Screen screen;
    screen.overlay.beginOverlayWithLabel(QString());
    // A null string measures as nothing, which leaves only the 50 x 50 padding, and the bezel is
    // still shown.
    QCOMPARE(screen.overlay.labelSize(), QSizeF(50, 50));
    QVERIFY(!screen.overlay.isHidden());
}

void TestOverlayView::takesTheMouseWhileShown()
{
    Screen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QSignalSpy clicked(&screen.button, &QPushButton::clicked);
    const QPoint onButton = screen.button.geometry().center();

    screen.overlay.beginOverlayWithLabel("Busy");
    // The click lands on the button's centre through the window handle. While the overlay is shown
    // it lies on top and takes the press, so the button emits nothing.
    QTest::mouseClick(screen.window.windowHandle(), Qt::LeftButton, {}, onButton);
    QCOMPARE(clicked.size(), 0);

    screen.overlay.endOverlay();
    // Once the overlay is ended, the same click reaches the button.
    QTest::mouseClick(screen.window.windowHandle(), Qt::LeftButton, {}, onButton);
    QCOMPARE(clicked.size(), 1);
}

QTEST_MAIN(TestOverlayView)
#include "tst_overlayview.moc"
