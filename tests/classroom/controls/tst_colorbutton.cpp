/*
 * Checks ColorButton under Qt Test: its static geometry helpers, the fill colour of each look,
 * when the action runs, keyboard and screen-reader use, and what setDisplayString takes. Each test
 * builds its own 166x55 button, shows it and waits for it to be exposed before sending mouse
 * events, so presses reach a widget on screen. Data-driven tests pair the rows of each _data
 * function with QFETCH in the test of the same name.
 */
#include "ColorButton.h"

#include <QAccessible>
#include <QtTest>

class TestColorButton : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void geometry();
    void looks_data();
    void looks();
    void action_data();
    void action();
    void disablingWhilePressedDropsThePress();
    void keyboardAccessibilityAndSize();
    void displayStringTakesOnlyTheColour();
};

void TestColorButton::geometry()
{
    // The fill is inset 3 pixels on every side: 166 - 6 = 160 wide, 55 - 6 = 49 high.
    QCOMPARE(ColorButton::fillRect(QSizeF(166, 55)), QRectF(3, 3, 160, 49));
    // Pins the title origin to the half pixel for a 40x22 title, so any change to its formula
    // shows here.
    QCOMPARE(ColorButton::titleOrigin(QSizeF(166, 55), QSizeF(40, 22)), QPointF(64, 19.5));
}

void TestColorButton::looks_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("normal") << true << false << QColor(229, 57, 59);
    QTest::newRow("pressed") << true << true << QColor(160, 40, 41);
    QTest::newRow("disabled") << false << false << QColor(144, 144, 144);
    // Disabled wins over pressed: a press on a disabled button leaves it grey.
    QTest::newRow("disabled, pressed") << false << true << QColor(144, 144, 144);
}

void TestColorButton::looks()
{
    QFETCH(bool, enabled);
    QFETCH(bool, pressed);
    QFETCH(QColor, fill);

    ColorButton button;
    button.resize(166, 55);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    button.setEnabled(enabled);
    if (pressed)
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));

    QCOMPARE(button.effectBackgroundColor().rgba(), fill.rgba());
    const QImage image = button.grab().toImage();
    // Inside the inset fill (away from the title), and on its edge versus just outside it.
    QCOMPARE(image.pixelColor(10, 27), fill);
    // Column 3 is the fill's left edge from fillRect, column 1 lies in the 3-pixel margin, and
    // (83, 1) lies in the top margin above the centre.
    QCOMPARE(image.pixelColor(3, 27), fill);
    QVERIFY(image.pixelColor(1, 27) != fill);
    QVERIFY(image.pixelColor(83, 1) != fill);

    // The pointer over the button changes nothing drawn.
    QTest::mouseMove(&button, QPoint(80, 27));
    QCOMPARE(button.grab().toImage().pixelColor(10, 27), fill);
}

void TestColorButton::action_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("press");
    QTest::addColumn<QPoint>("releaseAt");
    QTest::addColumn<int>("actions");
    QTest::newRow("press and release inside") << true << true << QPoint(100, 30) << 1;
    QTest::newRow("released outside") << true << true << QPoint(200, 30) << 0;
    // A 166-wide button spans columns 0 to 165, so a release at 166 is outside.
    QTest::newRow("released just past the edge") << true << true << QPoint(166, 30) << 0;
    QTest::newRow("release without a press") << true << false << QPoint(100, 30) << 0;
    // A disabled button runs no action even for a full press and release.
    QTest::newRow("disabled") << false << true << QPoint(100, 30) << 0;
}

void TestColorButton::action()
{
    QFETCH(bool, enabled);
    QFETCH(bool, press);
    QFETCH(QPoint, releaseAt);
    QFETCH(int, actions);

    ColorButton button;
    button.resize(166, 55);
    button.setEnabled(enabled);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QList<QObject *> senders;
    button.setAction([&senders](QObject *sender) { senders.append(sender); });

    if (press) {
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(80, 30));
        // The action waits for the release; the press alone runs nothing.
        QVERIFY(senders.isEmpty());
    }
    QTest::mouseRelease(&button, Qt::LeftButton, {}, releaseAt);

    QCOMPARE(senders.size(), actions);
    if (actions > 0)
        QCOMPARE(senders.first(), &button);
    // Whatever happened, the press is over.
    QCOMPARE(button.look(), enabled ? ColorButton::Look::Normal : ColorButton::Look::Disabled);
}

void TestColorButton::disablingWhilePressedDropsThePress()
{
    ColorButton button;
    button.resize(166, 55);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int actions = 0;
    button.setAction([&actions](QObject *) { ++actions; });

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(80, 30));
    QCOMPARE(button.look(), ColorButton::Look::Pressed);
    button.setEnabled(false);
    // This release comes while the button is disabled; after re-enabling, the look is Normal, not
    // Pressed, so the press was dropped rather than kept.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 30));
    button.setEnabled(true);
    QCOMPARE(button.look(), ColorButton::Look::Normal);
    // A second release with no press pending must not run the action either.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 30));
    QCOMPARE(actions, 0);
}

void TestColorButton::keyboardAccessibilityAndSize()
{
    ColorButton button;
    button.setTextString(QStringLiteral("Join"));
    button.resize(button.sizeHint());
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    int actions = 0;
    button.setAction([&actions](QObject *) { ++actions; });

    button.setFocus();
    // With focus, the space key alone runs the action once, as a click does.
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(actions, 1);

    // A screen reader finds a push button named by its title.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Join"));

    // The hint leaves room for the whole title inside the fill.
    const QFontMetrics metrics(button.textFont());
    // With the 3-pixel inset on each side, this asks for a hint at least the title's advance plus
    // 7 wide.
    QVERIFY(ColorButton::fillRect(button.sizeHint()).width() > metrics.horizontalAdvance(QStringLiteral("Join")));
}

void TestColorButton::displayStringTakesOnlyTheColour()
{
    ColorButton button;
    const QFont font = button.textFont();
    QFont other("Serif");
    other.setPixelSize(18);

    button.setDisplayString({QStringLiteral("Join"), QColor(Qt::blue), other});
    QCOMPARE(button.textString(), QStringLiteral("Join"));
    QCOMPARE(button.textColor(), QColor(Qt::blue));
    QCOMPARE(button.textFont(), font);
    // displayString reports the button's own font, neither the one passed in nor nullopt.
    QCOMPARE(button.displayString().font, std::optional<QFont>(font));

    button.setDisplayString({QStringLiteral("OK"), QColor(), std::nullopt});
    QCOMPARE(button.textColor(), QColor(Qt::blue));
    // With an empty title even a valid green is not applied: the text empties and the colour stays
    // blue.
    button.setDisplayString({QString(), QColor(Qt::green), std::nullopt});
    QCOMPARE(button.textString(), QString());
    QCOMPARE(button.textColor(), QColor(Qt::blue));
}

QTEST_MAIN(TestColorButton)
#include "tst_colorbutton.moc"
