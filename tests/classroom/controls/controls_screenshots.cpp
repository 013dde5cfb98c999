// Grabs each control in its looks into PNG files, for a person to look at:
//   QT_QPA_PLATFORM=offscreen ./controls_screenshots [folder]   (default <build>/screenshots/controls)
#include "ColorButton.h"
#include "DeviceSelector.h"
#include "OverlayView.h"
#include "STOverlayController.h"
#include "STOverlayWindow.h"
#include "ToastUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTest>

namespace {

// Set once in main before any shot; every save writes into it.
QString folder;

// Renders the widget with its children through grab, which works on the offscreen platform, writes
// name.png and prints the path so the run lists what it wrote.
void save(QWidget &widget, const QString &name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    qInfo("%s", qPrintable(path));
}

// A dark-blue backdrop like the sign-in screen's, so translucent controls show as they would there.
std::unique_ptr<QWidget> backdrop(QSize size)
{
    // Callers parent stack controls to this window and declare them after it, so they are
    // destroyed first and leave the parent before the unique_ptr deletes the window.
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    // Without auto-fill the Window colour set below is never painted.
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(38, 56, 92));
    window->setPalette(palette);
    return window;
}

void colorButtons()
{
    // A 10-pixel margin round the 166x55 button: 10 + 166 + 10 = 186 wide, 10 + 55 + 10 = 75 high.
    auto window = backdrop(QSize(186, 75));
    ColorButton button(window.get());
    button.setGeometry(10, 10, 166, 55);
    button.setDisplayString({QStringLiteral("Join Lesson"), Qt::white, std::nullopt});
    window->show();
    save(*window, "colorbutton-normal");
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(80, 30));
    save(*window, "colorbutton-pressed");
    // Released before disabling, so the last shot shows the disabled look with no press pending.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(80, 30));
    button.setEnabled(false);
    save(*window, "colorbutton-disabled");
}

void deviceSelectors()
{
    auto window = backdrop(QSize(320, 110));
    DeviceSelector camera(window.get());
    camera.setGeometry(10, 10, 300, 40);
    camera.setLabel(QStringLiteral("Camera"));
    // Two cameras here and no microphones, so the first shot shows a filled and an empty selector.
    camera.setSelections(QList{RtcDeviceInfo{3, "v0", "Integrated Camera"}, RtcDeviceInfo{3, "v1", "USB Camera"}});
    DeviceSelector microphone(window.get());
    microphone.setGeometry(10, 60, 300, 40);
    microphone.setLabel(QStringLiteral("Microphone"));
    window->show();
    save(*window, "deviceselector-filled-and-empty");
    camera.setEnable(false);
    microphone.setSelections(QList{RtcDeviceInfo{0, "m0", "Built-in Microphone"}});
    save(*window, "deviceselector-disabled-and-filled");

    // Names longer than the pop-up, told apart only by their ends; then the list open with the second one
    // highlighted, as the pointer over it leaves it.
    camera.setEnable(true);
    camera.setSelections(QList{RtcDeviceInfo{3, "s1", "Simulated Camera 1"},
                               RtcDeviceInfo{3, "s2", "Simulated Camera 2"},
                               RtcDeviceInfo{3, "s3", "HD Pro Webcam C920 (usb-0000:00:14.0-2)"}});
    camera.setSelectItemByTitle(QStringLiteral("Simulated Camera 2"));
    save(*window, "deviceselector-long-names");
    QComboBox *popup = camera.popupButtonSelection();
    popup->showPopup();
    // Row 0 becomes the view's current row while the selection stays on row 1, so highlight and
    // selection fall on different rows.
    popup->view()->setCurrentIndex(popup->model()->index(0, 0));
    // The list shows in its own top-level window, so that window is grabbed rather than the
    // backdrop.
    save(*popup->view()->window(), "deviceselector-popup-open");
    popup->hidePopup();
}

void overlays()
{
    auto window = backdrop(QSize(800, 600));
    QLabel beneath(QStringLiteral("the sign-in screen"), window.get());
    beneath.move(20, 20);
    OverlayView overlay(window.get());
    overlay.setGeometry(0, 0, 800, 600);
    window->show();
    overlay.beginOverlayWithLabel(QStringLiteral("Something went wrong. Please try again."));
    save(*window, "overlayview-one-line");
    // Called again with no endOverlay between, so the shot shows the label replaced on an overlay
    // that is already up.
    overlay.beginOverlayWithLabel(QStringLiteral("Your network is not good enough for the lesson. Please check your "
                                                 "connection, move closer to the router and try again."));
    save(*window, "overlayview-wrapped");
    overlay.endOverlay();
    save(*window, "overlayview-ended");
}

void toasts()
{
    auto window = backdrop(QSize(800, 300));
    window->show();
    // The file names tell the looker what to expect of the true and false arguments: this toast at
    // the top, the next at the bottom with this one gone.
    ToastUtils::showToast(QStringLiteral("Testing the network quality..."), true);
    save(*window, "toast-top");
    ToastUtils::showToast(QStringLiteral("The network quality of the teacher is poor; the video may stop for a "
                                         "moment and the sound may break up."),
                          false);
    save(*window, "toast-bottom-wrapped-earlier-hidden");
    ToastUtils::removeAllToasts();
}

void overlayWindows()
{
    auto window = backdrop(QSize(500, 320));
    QWidget target(window.get());
    // Inset 40 pixels on each side (40 + 420 + 40 = 500, 40 + 240 + 40 = 320), so the overlay
    // window's place relative to its target shows.
    target.setGeometry(40, 40, 420, 240);
    target.setAutoFillBackground(true);
    QPalette palette = target.palette();
    palette.setColor(QPalette::Window, QColor(200, 210, 225));
    target.setPalette(palette);
    window->show();
    STOverlayController controller;
    controller.beginOverlayToView(&target, QStringLiteral("Sharing the screen"), 10, QSizeF(200, 80));
    save(*window, "overlaywindow-size-200x80");
    // A double instead of a QSizeF picks the other overload.
    controller.beginOverlayToView(&target, QStringLiteral("Pinned with an offset of 20"), 10, 20.0);
    save(*window, "overlaywindow-offset-20");
    controller.endOverlay();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The first argument wins; otherwise screenshots/controls under VALDRIN_BUILD_DIR, or under
    // the working directory when that variable is unset.
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                      : QDir(qEnvironmentVariable("VALDRIN_BUILD_DIR", QDir::currentPath()))
                            .filePath(QStringLiteral("screenshots/controls"));
    QDir().mkpath(folder);
    colorButtons();
    deviceSelectors();
    overlays();
    toasts();
    overlayWindows();
    return 0;
}
