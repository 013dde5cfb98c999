#include "AppDelegate.h"
#include "ContentController.h"
#include "FeedbackDialog.h"
#include "FeedbackService.h"
#include "LocalizedStrings.h"
#include "MainWindow.h"

#include <QAction>
#include <QTest>

namespace {

// Records what the delegate hands it, and how the window looked at that moment.
class RecordingController : public ContentController
{
public:
    QWidget *view() override { return new QWidget; }
    void handleUrls(const QStringList &urls) override
    {
        handedUrls.append(urls);
        windowShownWhenHanded = window && window->isVisible() && !window->isMinimized();
    }
    bool injectWindowShouldClose(QWidget *closing) override
    {
        askedFor.append(closing);
        return answer;
    }

    QWidget *window = nullptr;
    QList<QStringList> handedUrls;
    bool windowShownWhenHanded = false;
    QList<QWidget *> askedFor;
    bool answer = false;
};

struct Fixture
{
    Fixture()
    {
        auto owned = std::make_unique<RecordingController>();
        controller = owned.get();
        window = std::make_unique<MainWindow>(std::move(owned));
        controller->window = window.get();
        delegate.applicationDidFinishLaunching();
    }

    AppDelegate delegate;
    RecordingController *controller = nullptr;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void launchTakesTheMainWindow();
    void sharedIsTheProcessDelegate();
    void lessonLinksAreHandedOnWhole_data();
    void lessonLinksAreHandedOnWhole();
    void windowCloseIsTheControllersAnswer_data();
    void windowCloseIsTheControllersAnswer();
    void reopenBringsBackAHiddenOrMinimisedWindow();
    void feedbackMenuOpensTheDialog();
};

void TestAppDelegate::launchTakesTheMainWindow()
{
    Fixture fixture;
    QCOMPARE(fixture.delegate.window(), fixture.window.get());
    QCOMPARE(fixture.window->delegate(), &fixture.delegate);
    QVERIFY(LocalizedStrings::shared().contains("WINDOW_TITLE_VALDRIN"));
    QCOMPARE(fixture.window->windowTitle(), localizedString("WINDOW_TITLE_VALDRIN"));
    QVERIFY(FeedbackService::shared().isReportingIssues());
    QCOMPARE(fixture.window->centralWidget() != nullptr, true);
    QVERIFY(fixture.window->width() >= MainWindow::kMinimumWidth);
}

void TestAppDelegate::sharedIsTheProcessDelegate()
{
    {
        AppDelegate first;
        AppDelegate second;
        QCOMPARE(AppDelegate::shared(), &first);
        AppDelegate::shared()->setCurrentVideoCaptureDeviceName(QString(""));
        QVERIFY(!first.currentVideoCaptureDeviceName().isNull()); // set to the empty text, not unset
        QVERIFY(second.currentVideoCaptureDeviceName().isNull());
    }
    // Once it is gone, a new one is made on demand and lives with the application.
    AppDelegate *made = AppDelegate::shared();
    QVERIFY(made);
    QCOMPARE(made->parent(), QCoreApplication::instance());
    delete made;
}

void TestAppDelegate::lessonLinksAreHandedOnWhole_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("handedOn");

    QTest::newRow("lesson link with another after it")
        << QStringList{"tamsilo://lesson?code=9", "https://example.org/"} << true;
    QTest::newRow("foreign link first") << QStringList{"https://example.org/", "vldn://lesson?code=1"} << false;
    QTest::newRow("no links") << QStringList{} << false;
}

void TestAppDelegate::lessonLinksAreHandedOnWhole()
{
    QFETCH(QStringList, links);
    QFETCH(bool, handedOn);

    Fixture fixture;
    QVERIFY(fixture.window->isHidden());
    fixture.delegate.openURLs(links);

    // Whatever the links, the window comes forward; a lesson list reaches the controller once it shows.
    QVERIFY(fixture.window->isVisible());
    QCOMPARE(fixture.controller->handedUrls.size(), handedOn ? 1 : 0);
    if (handedOn) {
        QCOMPARE(fixture.controller->handedUrls.first(), links);
        QVERIFY(fixture.controller->windowShownWhenHanded);
    }
}

void TestAppDelegate::windowCloseIsTheControllersAnswer_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("NO") << false;
    QTest::newRow("YES") << true;
}

void TestAppDelegate::windowCloseIsTheControllersAnswer()
{
    QFETCH(bool, answer);
    Fixture fixture;
    fixture.controller->answer = answer;
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));

    QCOMPARE(fixture.delegate.windowShouldClose(fixture.window.get()), answer);
    QCOMPARE(fixture.controller->askedFor, QList<QWidget *>{fixture.window.get()});

    // The window's own close goes through the same question and never closes on NO.
    QCOMPARE(fixture.window->close(), answer);
    QCOMPARE(fixture.window->isVisible(), !answer);
    QCOMPARE(fixture.controller->askedFor.size(), 2);
}

void TestAppDelegate::reopenBringsBackAHiddenOrMinimisedWindow()
{
    Fixture fixture;
    QVERIFY(!AppDelegate::hasVisibleWindows());
    QVERIFY(fixture.delegate.applicationShouldHandleReopen(AppDelegate::hasVisibleWindows()));
    QVERIFY(fixture.window->isVisible());

    fixture.window->showMinimized();
    QTRY_VERIFY(fixture.window->isMinimized());
    QVERIFY(!AppDelegate::hasVisibleWindows());
    QVERIFY(fixture.delegate.applicationShouldHandleReopen(false));
    QVERIFY(!fixture.window->isMinimized());
    QVERIFY(AppDelegate::hasVisibleWindows());
}

void TestAppDelegate::feedbackMenuOpensTheDialog()
{
    Fixture fixture;
    fixture.window->show();
    QVERIFY(!fixture.window->findChild<FeedbackDialog *>());
    fixture.window->feedbackAction()->trigger();
    auto *dialog = fixture.window->findChild<FeedbackDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    dialog->reject();
}

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
