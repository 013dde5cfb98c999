#include "ToastUtils.h"
#include "ToastView.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QtTest>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<QWidget> window(int width, int height)
{
    auto widget = std::make_unique<QWidget>();
    widget->resize(width, height);
    widget->show();
    return widget;
}

// A main window with a menu bar and a status bar around its content.
std::unique_ptr<QMainWindow> mainWindow(int width, int height, int fontPixels)
{
    auto widget = std::make_unique<QMainWindow>();
    widget->menuBar()->addMenu(QStringLiteral("File"));
    widget->statusBar()->showMessage(QStringLiteral("Ready"));
    widget->setCentralWidget(new QWidget);
    QFont font = widget->font();
    font.setPixelSize(fontPixels);
    widget->setFont(font);
    widget->resize(width, height);
    widget->show();
    return widget;
}

} // namespace

class TestToasts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void framesAtTopAndBottom_data();
    void framesAtTopAndBottom();
    void longWordIsDrawnOverEveryLine();
    void hostIsTheTallestWindowSeen();
    void onlyTheNewestToastShows();
    void fadesAfterItsDelayAndGoes();
    void removedToastsNeverFadeLater();
    void showFromAnotherThread();
};

void TestToasts::cleanup()
{
    ToastUtils::removeAllToasts();
    ToastUtils::setFadeTimings(4000, 1000);
}

void TestToasts::framesAtTopAndBottom_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("atTop");
    QTest::addColumn<int>("windowFontPixels");
    const QString longMessage = QStringLiteral("The network quality of the teacher is poor, so the video may stop for "
                                               "a moment and the sound may break up now and then.");
    const QString longWord = QStringLiteral("https://example.org/lessons/") + QString(300, u'x');
    QTest::newRow("top") << QStringLiteral("Testing the network") << true << 13;
    QTest::newRow("bottom") << QStringLiteral("Testing the network") << false << 13;
    QTest::newRow("wrapped, top") << longMessage << true << 13;
    QTest::newRow("wrapped, bottom") << longMessage << false << 13;
    QTest::newRow("a word longer than a line") << longWord << true << 13;
    QTest::newRow("large window font") << QStringLiteral("Testing the network") << true << 30;
}

void TestToasts::framesAtTopAndBottom()
{
    QFETCH(QString, message);
    QFETCH(bool, atTop);
    QFETCH(int, windowFontPixels);
    const auto host = mainWindow(1000, 700, windowFontPixels);
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));

    ToastUtils::showToast(message, atTop);
    QCOMPARE(ToastUtils::toasts().size(), 1);
    ToastView *toast = ToastUtils::toasts().constFirst();
    QCOMPARE(toast->parentWidget(), host.get());
    QCOMPARE(toast->text(), message);
    QVERIFY(toast->isVisible());

    // In the content area, clear of the menu bar and the status bar, centred across it.
    const QRect content = host->centralWidget()->geometry();
    const QRect frame = toast->geometry();
    QVERIFY(frame.width() <= 400);
    QVERIFY(qAbs(frame.center().x() - content.center().x()) <= 1);
    if (atTop)
        QCOMPARE(frame.top(), content.top() + 5);
    else
        QCOMPARE(frame.bottom(), content.bottom() - 5);

    // The frame holds the text in the font the toast draws it with: a short message on one line, a long one
    // over several, a word longer than a line broken inside rather than running past the edge.
    const QFontMetricsF drawn(toast->font());
    QVERIFY(frame.height() >= drawn.height());
    if (message.size() < 60)
        QVERIFY2(drawn.horizontalAdvance(message) <= frame.width() + 1,
                 qPrintable(QStringLiteral("%1 > %2").arg(drawn.horizontalAdvance(message)).arg(frame.width())));
    else
        QVERIFY(frame.height() > drawn.height() * 1.5);
}

void TestToasts::longWordIsDrawnOverEveryLine()
{
    // The frame is measured with the word broken inside; the drawing must break it the same way, or the word runs
    // past the right edge on one line in the middle and the rest of the frame stays empty.
    const auto host = mainWindow(1000, 700, 13);
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    ToastUtils::showToast(QString(300, u'x'), true);
    ToastView *toast = ToastUtils::toasts().constFirst();
    QVERIFY(toast->height() > 4 * QFontMetricsF(toast->font()).height());
    QImage image(toast->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    toast->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto textBetween = [&image](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) > 128)
                    return true;
            }
        }
        return false;
    };
    const int height = image.height();
    QVERIFY(textBetween(0, height / 4));
    QVERIFY(textBetween(height * 3 / 4, height));
}

void TestToasts::hostIsTheTallestWindowSeen()
{
    const auto low = window(600, 300);
    QCOMPARE(ToastUtils::getHostWindow(), low.get());
    const auto tall = window(400, 500);
    QCOMPARE(ToastUtils::getHostWindow(), tall.get());
    // Equal heights keep the earlier window; only a strictly taller one takes over.
    const auto sameHeight = window(900, 500);
    QCOMPARE(ToastUtils::getHostWindow(), tall.get());
    ToastUtils::showToast("Hello", true);
    QCOMPARE(ToastUtils::toasts().constFirst()->parentWidget(), tall.get());
    {
        const auto taller = window(300, 650);
        QCOMPARE(ToastUtils::getHostWindow(), taller.get());
    }
    // A host that has gone is forgotten; the tallest of what is left takes its place.
    QCOMPARE(ToastUtils::getHostWindow(), tall.get());
}

void TestToasts::onlyTheNewestToastShows()
{
    const auto host = window(800, 600);
    ToastUtils::showToast("first", true);
    ToastUtils::showToast("second", false);
    const QList<ToastView *> toasts = ToastUtils::toasts();
    QCOMPARE(toasts.size(), 2);
    QCOMPARE(toasts.at(0)->text(), "first");
    QVERIFY(toasts.at(0)->isHidden());
    QVERIFY(!toasts.at(1)->isHidden());

    ToastUtils::removeAllToasts();
    QVERIFY(ToastUtils::toasts().isEmpty());
    // Nothing left to remove: harmless.
    ToastUtils::removeAllToasts();
}

void TestToasts::fadesAfterItsDelayAndGoes()
{
    const auto host = window(800, 600);
    ToastUtils::setFadeTimings(400, 300);
    QElapsedTimer clock;
    clock.start();
    ToastUtils::showToast("Testing the network", true);
    QPointer<ToastView> toast = ToastUtils::toasts().constFirst();

    QTest::qWait(200);
    QCOMPARE(toast->opacity(), 1.0);
    QVERIFY(!toast->isFading());
    QTRY_VERIFY_WITH_TIMEOUT(toast->isFading(), 2000);
    QVERIFY(clock.elapsed() >= 400);
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 3000);
    QVERIFY(clock.elapsed() >= 700);
    QVERIFY(ToastUtils::toasts().isEmpty());
}

void TestToasts::removedToastsNeverFadeLater()
{
    const auto host = window(800, 600);
    ToastUtils::setFadeTimings(800, 100);
    ToastUtils::showToast("old", true);
    QPointer<ToastView> old = ToastUtils::toasts().constFirst();
    ToastUtils::removeAllToasts();
    QVERIFY(old.isNull());

    QTest::qWait(400);
    ToastUtils::showToast("new", true);
    QPointer<ToastView> fresh = ToastUtils::toasts().constFirst();
    // The old toast's fade would have ended by now; the new one must be untouched until its own fade ends.
    QTest::qWait(700);
    QVERIFY(!fresh.isNull());
    QCOMPARE(ToastUtils::toasts().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(fresh.isNull(), 3000);
}

void TestToasts::showFromAnotherThread()
{
    const auto host = window(800, 600);
    std::thread worker([] { ToastUtils::showToast("from a worker", true); });
    worker.join();
    QVERIFY(ToastUtils::toasts().isEmpty());
    QTRY_COMPARE(ToastUtils::toasts().size(), 1);
    QCOMPARE(ToastUtils::toasts().constFirst()->parentWidget(), host.get());
}

QTEST_MAIN(TestToasts)
#include "tst_toasts.moc"
