/*
 * Tests AppDelegate against a real MainWindow built around a controller that records what it is
 * handed and answers close questions as preset. Each test builds a Fixture, which wires controller
 * and window together and then runs applicationDidFinishLaunching so the delegate takes that
 * window. The tests cover the process-wide shared delegate, which links are handed on, the close
 * question, reopening, the menus and feedback dialog in two languages, and the window size fitted
 * to a screen.
 */
#include "AppDelegate.h"
#include "ContentController.h"
#include "FeedbackDialog.h"
#include "FeedbackService.h"
#include "LocalizedStrings.h"
#include "MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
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
        // Taken at the moment of the call, so a test can tell the window was brought forward
        // before the links arrived, not afterwards.
        windowShownWhenHanded = window && window->isVisible() && !window->isMinimized();
    }
    bool injectWindowShouldClose(QWidget *closing) override
    {
        // Every question is kept, so a test can count how often closing was asked and for which
        // widget.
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
        // The window takes ownership of the controller, so the raw pointer is kept before the
        // move; it stays valid as long as the window lives.
        auto owned = std::make_unique<RecordingController>();
        controller = owned.get();
        window = std::make_unique<MainWindow>(std::move(owned));
        controller->window = window.get();
        // Runs last, once the window holds its controller, so the delegate takes a fully built
        // window.
        delegate.applicationDidFinishLaunching();
    }

    // Declared before the window, so it is destroyed after it: the window, which refers back to
    // its delegate, never outlives it.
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
    void menusAndFeedbackDialogSpeakTheInterfaceLanguage_data();
    void menusAndFeedbackDialogSpeakTheInterfaceLanguage();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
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
        // The first delegate made stays the shared one; a later one does not replace it.
        QCOMPARE(AppDelegate::shared(), &first);
        // The empty text makes the name non-null, telling "set to empty" apart from "never set",
        // and the second delegate's null name shows only the shared one changed.
        AppDelegate::shared()->setCurrentVideoCaptureDeviceName(QString(""));
        QVERIFY(!first.currentVideoCaptureDeviceName().isNull()); // set to the empty text, not unset
        QVERIFY(second.currentVideoCaptureDeviceName().isNull());
    }
    // Once it is gone, a new one is made on demand and lives with the application.
    AppDelegate *made = AppDelegate::shared();
    QVERIFY(made);
    QCOMPARE(made->parent(), QCoreApplication::instance());
    // Deleted so that the next delegate a test makes is the shared one again.
    delete made;
}

void TestAppDelegate::lessonLinksAreHandedOnWhole_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("handedOn");

    // The first link decides: a lesson link first hands on the whole list, the trailing web link
    // included; a foreign link first hands on nothing, even with a lesson link after it.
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
    // Hidden before the call, so the visibility checked afterwards comes from openURLs.
    QVERIFY(fixture.window->isHidden());
    fixture.delegate.openURLs(links);

    // Whatever the links, the window comes forward; a lesson list reaches the controller once it shows.
    QVERIFY(fixture.window->isVisible());
    QCOMPARE(fixture.controller->handedUrls.size(), handedOn ? 1 : 0);
    if (handedOn) {
        // The list arrives unchanged, in a single call.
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

    // The direct question is the first of the two checked below; the window's own close() puts it
    // a second time.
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

    // Minimising can take effect only after the platform answers, hence the retrying check.
    fixture.window->showMinimized();
    QTRY_VERIFY(fixture.window->isMinimized());
    QVERIFY(!AppDelegate::hasVisibleWindows());
    // A minimised window counts as not visible, so reopening must restore it as well as show it.
    QVERIFY(fixture.delegate.applicationShouldHandleReopen(false));
    QVERIFY(!fixture.window->isMinimized());
    QVERIFY(AppDelegate::hasVisibleWindows());
}

void TestAppDelegate::feedbackMenuOpensTheDialog()
{
    Fixture fixture;
    fixture.window->show();
    // No dialog exists before the trigger, so the one found afterwards was made by the action as a
    // child of the window.
    QVERIFY(!fixture.window->findChild<FeedbackDialog *>());
    fixture.window->feedbackAction()->trigger();
    auto *dialog = fixture.window->findChild<FeedbackDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    dialog->reject();
}

void TestAppDelegate::menusAndFeedbackDialogSpeakTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("zh_CN") << "zh_CN";
}

void TestAppDelegate::menusAndFeedbackDialogSpeakTheInterfaceLanguage()
{
    QFETCH(QString, language);
    LocalizedStrings::shared().setLanguage(language);
    // The language is process-wide, so it is set back to English even when a check fails.
    const auto restore = qScopeGuard([] { LocalizedStrings::shared().setLanguage("en"); });
    Fixture fixture;
    fixture.window->show();
    const QList<QAction *> menus = fixture.window->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus.at(0)->text(), localizedString("MENU_LESSON"));
    QCOMPARE(fixture.window->devicesAction()->text(), localizedString("MENU_LESSON_DEVICES"));
    QCOMPARE(menus.at(1)->text(), localizedString("MENU_HELP"));
    QCOMPARE(fixture.window->feedbackAction()->text(), localizedString("MENU_HELP_FEEDBACK"));

    fixture.window->feedbackAction()->trigger();
    auto *dialog = fixture.window->findChild<FeedbackDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), localizedString("FEEDBACK_DIALOG_TITLE"));
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts.append(label->text());
    for (const QPushButton *button : dialog->findChildren<QPushButton *>())
        texts.append(button->text());
    // The order and count both matter: the prompt, then OK, then Cancel, and no other label or
    // button.
    QCOMPARE(texts, (QStringList{localizedString("FEEDBACK_DIALOG_PROMPT"), localizedString("ALERT_BUTTON_OK"),
                                 localizedString("ALERT_BUTTON_CANCEL")}));
    dialog->reject();
}

void TestAppDelegate::windowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1280x800 without a frame") << QRect(0, 0, 1280, 800) << QMargins() << QSize(1280, 800);
    // The height left is 800 − 37 = 763; keeping the 1280:800 aspect gives 763 × 1.6 = 1220.8,
    // rounded down to 1220.
    QTest::newRow("1280x800 with a title bar") << QRect(0, 0, 1280, 800) << QMargins(0, 37, 0, 0) << QSize(1220, 763);
    // The area less the frame is 1364 × 703; height limits, and 703 × 1.6 = 1124.8 becomes 1124.
    QTest::newRow("1366x768 below a panel") << QRect(0, 27, 1366, 741) << QMargins(1, 37, 1, 1) << QSize(1124, 703);
    QTest::newRow("large screen keeps the default")
        << QRect(0, 0, 2560, 1440) << QMargins(0, 37, 0, 0) << QSize(1280, 800);
    // Width limits here: 1100 / 1.6 = 687.5 becomes 687 tall.
    QTest::newRow("narrow screen") << QRect(0, 0, 1100, 1000) << QMargins(0, 30, 0, 0) << QSize(1100, 687);
    // The fit would be 912 × 570, so the size is held at the minimum instead.
    QTest::newRow("tiny screen stops at the minimum") << QRect(0, 0, 1024, 600) << QMargins(0, 30, 0, 0)
                                                      << QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight);
}

// The window and its frame fit inside the screen's available area, with the aspect of the default size.
void TestAppDelegate::windowFitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QSize, expected);
    // The computed size is checked first, then fitInside must give a real window that same size.
    QCOMPARE(MainWindow::fittedSize(available.size(), frame), expected);
    Fixture fixture;
    fixture.window->fitInside(available, frame);
    QCOMPARE(fixture.window->size(), expected);
    const QRect outer(fixture.window->pos(), expected.grownBy(frame));
    // A window held at the minimum is not fitted, so only fitted sizes must lie inside the area
    // with their frame.
    if (expected != QSize(MainWindow::kMinimumWidth, MainWindow::kMinimumHeight))
        QVERIFY2(
            available.contains(outer),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())));
}

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
