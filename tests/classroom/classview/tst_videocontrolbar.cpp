// The control bar: its row of four or five buttons, their fixed titles, images and actions, and the hover flag.

#include "VideoControlBar.h"

#include <QtTest>

class TestVideoControlBar : public QObject
{
    Q_OBJECT
private:
    // The fixed button order: hang up, layout, share, mute, settings. The titles, images and
    // actions below are listed in this order.
    static QList<ControlBarButton *> buttons(const VideoControlBar &bar)
    {
        return {bar.buttonHangup(), bar.buttonChangeLayout(), bar.buttonShareScreen(), bar.buttonMute(),
                bar.buttonSetting()};
    }

private Q_SLOTS:
    // The 70x70 buttons sit 120 px apart in a centred row with its top at 65. With four, the row
    // spans 4*70+3*50 = 430, so the first left is (1000-430)/2 = 285. Five span 550, giving 225.
    // At width 1280, four start at (1280-430)/2 = 425.
    void buttonsTakeTheirPlacesForFourAndFive()
    {
        VideoControlBar bar(QRect(0, 0, 1000, 180));
        // Only visible buttons are collected, so a hidden share button drops out and the others
        // close up.
        auto frames = [&] {
            QList<QRect> result;
            for (ControlBarButton *button : buttons(bar)) {
                if (!button->isHidden())
                    result.append(button->geometry());
            }
            return result;
        };
        auto row = [](QList<int> lefts) {
            QList<QRect> result;
            for (int left : lefts)
                result.append(QRect(left, 65, 70, 70));
            return result;
        };
        QCOMPARE(frames(), row({285, 405, 525, 645}));
        bar.setShareScreenEnable(true);
        QCOMPARE(frames(), row({225, 345, 465, 585, 705}));
        bar.setShareScreenEnable(false);
        QCOMPARE(frames(), row({285, 405, 525, 645}));
        // Resize events reach a widget once it is shown.
        bar.show();
        bar.resize(1280, 180);
        QCOMPARE(frames(), row({425, 545, 665, 785}));
    }

    void titlesAndImages()
    {
        VideoControlBar bar(QRect(0, 0, 1000, 180));
        QStringList titles;
        for (ControlBarButton *button : buttons(bar))
            titles.append(button->text());
        // The titles are fixed strings that no other call in these tests changes.
        QCOMPARE(titles, (QStringList{"挂断", "切换视图", "屏幕共享", "静音", "设置"}));

        // Muting swaps only the mute image between muteButton and muteButtonSelected; its title
        // stays the same.
        bar.setMuteStatus(false);
        QCOMPARE(bar.buttonMute()->imageName(), QStringLiteral("muteButton"));
        bar.setMuteStatus(true);
        QCOMPARE(bar.buttonMute()->imageName(), QStringLiteral("muteButtonSelected"));
        QCOMPARE(bar.buttonMute()->text(), QStringLiteral("静音"));
        // resetControls restores every default image, even one changed by hand. It leaves the
        // share button visible as set.
        bar.buttonHangup()->setImageNamed(QStringLiteral("other"));
        bar.setShareScreenEnable(true);
        bar.resetControls();
        QStringList images;
        for (ControlBarButton *button : buttons(bar))
            images.append(button->imageName());
        QCOMPARE(images, (QStringList{"hangUpButton", "changeLayoutButton", "screenShareButton", "muteButton",
                                      "settingButton"}));
        QVERIFY(!bar.buttonShareScreen()->isHidden());
    }

    // Each click sends only its own button's action, with that button as sender. Clearing an
    // action makes its button's click do nothing.
    void eachButtonSendsItsOwnAction()
    {
        VideoControlBar bar(QRect(0, 0, 1000, 180));
        bar.setShareScreenEnable(true);
        QList<QObject *> senders;
        QStringList names;
        auto record = [&](const QString &name) {
            // name is captured by value because record's parameter is gone when the returned
            // lambda runs. names and senders are captured by reference and outlive it.
            return [&, name](QObject *sender) {
                names.append(name);
                senders.append(sender);
            };
        };
        bar.setHangupAction(record("hangup"));
        bar.setChangeLayoutAction(record("layout"));
        bar.setShareScreenAction(record("share"));
        bar.setMuteAction(record("mute"));
        bar.setSettingAction(record("setting"));
        for (ControlBarButton *button : buttons(bar))
            QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(names, (QStringList{"hangup", "layout", "share", "mute", "setting"}));
        const auto all = buttons(bar);
        QCOMPARE(senders, (QList<QObject *>(all.begin(), all.end())));

        bar.setMuteAction(nullptr);
        QTest::mouseClick(bar.buttonMute(), Qt::LeftButton);
        QCOMPARE(names.size(), 5);
    }

    // The buttons are round: a press darkens the circle and leaves the corners around it as they were.
    void pressDarkensOnlyTheCircle()
    {
        // On a white backdrop the corners must stay white. The second pass, with an image that
        // does not exist, checks that the same holds when no image is found.
        QWidget backdrop;
        backdrop.setAutoFillBackground(true);
        QPalette palette = backdrop.palette();
        palette.setColor(QPalette::Window, Qt::white);
        backdrop.setPalette(palette);
        for (const QString &image : {QStringLiteral("hangUpButton"), QStringLiteral("no such image")}) {
            auto *button = new ControlBarButton(QStringLiteral("B"), image, &backdrop);
            button->setGeometry(0, 0, 64, 64);
            const QImage normal = backdrop.grab().toImage();
            button->setDown(true);
            const QImage pressed = backdrop.grab().toImage();
            // Pixels (1, 1) and (62, 62) lie outside the circle inscribed in the 64x64 button. The
            // 32x32 square from 16 to 47 lies inside it, so its summed gray must fall when
            // pressed.
            QCOMPARE(pressed.pixelColor(1, 1), normal.pixelColor(1, 1));
            QCOMPARE(pressed.pixelColor(62, 62), normal.pixelColor(62, 62));
            const auto brightness = [](const QImage &shot) {
                qint64 sum = 0;
                for (int y = 16; y < 48; ++y)
                    for (int x = 16; x < 48; ++x)
                        sum += qGray(shot.pixel(x, y));
                return sum;
            };
            QVERIFY(brightness(pressed) < brightness(normal));
            delete button;
        }
    }

    void hoverFollowsEnterAndLeave()
    {
        VideoControlBar bar(QRect(0, 0, 1000, 180));
        QVERIFY(!bar.isMouseHover());
        // The events are sent directly to the bar, which is never shown; the flag follows Enter
        // and Leave alone.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(&bar, &enter);
        QVERIFY(bar.isMouseHover());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&bar, &leave);
        QVERIFY(!bar.isMouseHover());
    }
};

QTEST_MAIN(TestVideoControlBar)
#include "tst_videocontrolbar.moc"
