// The sign-in screen: the code field's edit rule, the status table, and where its parts go.
#include "AppDelegate.h"
#include "ColorButton.h"
#include "DeviceSelector.h"
#include "FittedImageView.h"
#include "Images.h"
#include "LoadingSpinner.h"
#include "LocalizedStrings.h"
#include "LoginView.h"
#include "SimulatedEngine.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPixmapCache>
#include <QTest>

class LoginViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { LocalizedStrings::shared().setLanguage(QStringLiteral("en")); }
    void editRule_data();
    void editRule();
    void codeFromALinkIsNotAnEdit();
    void statusTable_data();
    void statusTable();
    void frames_data();
    void frames();
    void refillOnAppearing();
    void backgroundHeldOnceAtTheSizeShown();
};

void LoginViewTest::editRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("joinEnabled");
    QTest::newRow("spaces and a line feed go") << " 12 34\n"
                                               << "1234" << true;
    QTest::newRow("only blanks empty the field") << "   "
                                                 << "" << false;
    QTest::newRow("carriage return goes, tab stays") << "\tA\rB"
                                                     << "\tAB" << true;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void LoginViewTest::editRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(bool, joinEnabled);
    LoginView view;
    view.resize(1280, 800);
    view.setLoginStatus(1);
    QLineEdit *code = view.lessonCodeField()->textFieldCode();
    // A user edit: the field reports it as edited (the program's own setText is not an edit).
    code->setText(typed);
    Q_EMIT code->textEdited(typed);
    QCOMPARE(view.getLessonCode(), field);
    QCOMPARE(view.buttonJoin()->isEnabled(), joinEnabled);
}

void LoginViewTest::codeFromALinkIsNotAnEdit()
{
    LoginView view;
    view.setLoginStatus(1);
    view.setLatestLessonCode(QStringLiteral(" 5678"));
    QCOMPARE(view.getLessonCode(), QStringLiteral(" 5678"));
    QVERIFY(!view.buttonJoin()->isEnabled());
    // Deleting the last character of a typed code turns the button off again.
    QLineEdit *code = view.lessonCodeField()->textFieldCode();
    code->setText(QStringLiteral("7"));
    Q_EMIT code->textEdited(QStringLiteral("7"));
    QVERIFY(view.buttonJoin()->isEnabled());
    code->setText(QString());
    Q_EMIT code->textEdited(QString());
    QVERIFY(!view.buttonJoin()->isEnabled());
}

void LoginViewTest::statusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("spinning");
    QTest::addColumn<bool>("join");
    QTest::addColumn<bool>("others");
    QTest::newRow("0 failure showing") << 0 << false << false << false;
    QTest::newRow("1 ready without a code") << 1 << false << false << true;
    QTest::newRow("2 message gone") << 2 << false << true << true;
    QTest::newRow("3 busy") << 3 << true << false << false;
    QTest::newRow("4 in class") << 4 << false << true << true;
    QTest::newRow("7 any other") << 7 << false << true << true;
}

void LoginViewTest::statusTable()
{
    QFETCH(int, status);
    QFETCH(bool, spinning);
    QFETCH(bool, join);
    QFETCH(bool, others);
    LoginView view;
    view.setLatestLessonCode(QStringLiteral("ABC")); // a code in the field changes nothing here
    view.setLoginStatus(status);
    QCOMPARE(view.loadingAnimater()->isAnimating(), spinning);
    QCOMPARE(view.loadingAnimater()->isHidden(), !spinning);
    QCOMPARE(view.buttonJoin()->isEnabled(), join);
    QCOMPARE(view.lessonCodeField()->textFieldCode()->isEnabled(), others);
    QCOMPARE(view.cameraSelector()->popupButtonSelection()->isEnabled(), others);
    QCOMPARE(view.recordingSelector()->popupButtonSelection()->isEnabled(), others);
}

void LoginViewTest::frames_data()
{
    QTest::addColumn<int>("logoWidth");
    QTest::addColumn<int>("logoLeft");
    QTest::newRow("even logo") << 240 << 640 - 120;
    QTest::newRow("odd logo truncates") << 201 << 640 - 100;
}

void LoginViewTest::frames()
{
    QFETCH(int, logoWidth);
    QFETCH(int, logoLeft);
    const LoginViewFrames f = loginViewFrames(QSize(1280, 800), logoWidth, 80, 40);
    const int cy = 400;
    QCOMPARE(f.codeBox, QRect(490, cy - 50, 300, 50));
    QCOMPARE(f.logo, QRect(logoLeft, cy - 50 - 40 - 80, logoWidth, 80));
    QCOMPARE(f.cameraSelector, QRect(490, cy + 26, 300, 40));
    QCOMPARE(f.recordingSelector, QRect(490, cy + 80, 300, 40));
    QCOMPARE(f.joinButton, QRect(560, cy + 178, 166, 55));  // 166 wide from cx - 80: centred 3 right of cx
    QCOMPARE(f.spinner, QRect(640 - 25, cy + 177, 56, 56)); // centred on the join button, to the pixel
    QCOMPARE(f.versionLine, QRect(560, 800 - 45, 160, 25));
}

void LoginViewTest::refillOnAppearing()
{
    AppDelegate delegate;
    SimulatedEngine engine(QStringLiteral("app"));
    delegate.setRtcKit(&engine);
    LoginView view;
    LoginViewController controller;
    controller.setView(&view);
    view.cameraSelector()->setSelections(engine.enumerateDevices(RtcDeviceTypeVideoCapture));

    // No camera name recorded yet: the pop-up keeps its items and selection.
    engine.addDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-new"), QStringLiteral("New Camera"));
    view.show();
    QCOMPARE(view.cameraSelector()->popupButtonSelection()->count(), 2);

    // With a recorded name, the pop-up is refilled from the engine and that device selected.
    view.hide();
    delegate.setCurrentVideoCaptureDeviceName(QStringLiteral("New Camera"));
    view.show();
    QCOMPARE(view.cameraSelector()->popupButtonSelection()->count(), 3);
    QCOMPARE(view.cameraSelector()->getSelect(), QStringLiteral("cam-new"));
    delegate.setRtcKit(nullptr);
}

void LoginViewTest::backgroundHeldOnceAtTheSizeShown()
{
    // The background is the window's largest image: one copy, at the size shown, whatever that size is.
    const QImage source = Images::named(QStringLiteral("login_bg_valdrin")).toImage();
    QPixmapCache::clear();
    LoginView view;
    for (const QSize size : {QSize(1000, 600), QSize(1600, 1000)}) {
        view.resize(size);
        const QImage shown = view.grab().toImage();
        const QPixmap held = view.imageViewBackgroud()->image();
        QCOMPARE(held.size(), size);
        QVERIFY(!QPixmapCache::find(QStringLiteral("valdrin:login_bg_valdrin:1"), nullptr));
        // It is the picture, stretched: a corner far from the sign-in controls matches the source's.
        const QRgb want = source.pixel(source.width() * 9 / 10, source.height() / 10);
        const QRgb got = shown.pixel(size.width() * 9 / 10, size.height() / 10);
        QVERIFY2(qAbs(qRed(want) - qRed(got)) + qAbs(qGreen(want) - qGreen(got)) + qAbs(qBlue(want) - qBlue(got)) < 24,
                 qPrintable(QStringLiteral("%1 vs %2").arg(want, 0, 16).arg(got, 0, 16)));
    }
}

QTEST_MAIN(LoginViewTest)
#include "tst_loginview.moc"
