// Renders the class view with stand-ins for the engine's renderers, in both layouts, into PNG files in the build
// folder, for a person to look at. It checks only that the pictures were made.

#include "CountDownClock.h"
#include "TestClock.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QPainter>
#include <QtTest>

namespace {
// Stands in for the engine's renderer: colour bars that slide sideways, with a moving box and a label.
class TestPatternRenderer : public QWidget
{
public:
    TestPatternRenderer(const QString &label, QWidget *parent) : QWidget(parent), m_label(label) { startTimer(40); }
    int phase = 0;

protected:
    void timerEvent(QTimerEvent *) override
    {
        ++phase;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        QPainter painter(this);
        const int count = int(std::size(bars));
        const double barWidth = double(width()) / count;
        for (int index = 0; index < count; ++index)
            painter.fillRect(QRectF(index * barWidth, 0, barWidth + 1, height() * 0.75), bars[(index + phase) % count]);
        painter.fillRect(QRectF(0, height() * 0.75, width(), height() * 0.25), QColor(30, 30, 30));
        const int box = height() / 6;
        painter.fillRect((phase * 7) % qMax(1, width() - box), int(height() * 0.75) + 4, box, box - 8, Qt::white);
        painter.setPen(Qt::black);
        QFont font = painter.font();
        font.setPixelSize(qMax(10, height() / 12));
        painter.setFont(font);
        painter.drawText(rect().adjusted(0, 0, 0, -height() / 4), Qt::AlignCenter, m_label);
    }

private:
    QString m_label;
};

void attach(VideoCanvas *tile, const QString &label, QSize videoSize)
{
    new TestPatternRenderer(label, tile->videoView());
    tile->setUserOnline(true);
    tile->setVideoSize(videoSize);
    tile->setNetstatStrength(1);
}

QString savedShot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VALDRIN_BUILD_DIR", QDir::currentPath());
    const QString path = QDir(folder).filePath(name);
    const QPixmap shot = widget.grab();
    return !shot.isNull() && shot.save(path) ? path : QString();
}
} // namespace

class TestClassViewShot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classView()
    {
        TestClock time;
        VideoView area(QRect(0, 0, 1280, 720));
        area.setUserTypeMine(0);
        attach(area.videoCanvasTeacher(), QStringLiteral("teacher 640x480"), {640, 480});
        attach(area.videoCanvasStudent(), QStringLiteral("student 1280x720"), {1280, 720});
        area.videoCanvasAssistant()->setNetstatStrength(0);
        area.controlBar()->setShareScreenEnable(true);
        area.statusBar()->setRecStatusHidden(false);
        area.statusBar()->startCountBegin(time.now - 3725, time.now + 600, time.now + 900, time.now + 1500);
        area.statusBar()->handleTimer();
        area.show();
        area.startCountDownUntil(time.now + 599);
        area.countDownClock()->handleTimer();
        QTest::qWait(100);

        const QString first = savedShot(area, QStringLiteral("classview-large-small.png"));
        QVERIFY(!first.isEmpty());
        qInfo() << "wrote" << first;

        area.videoCanvasAssistant()->setUserOnline(true);
        area.videoCanvasAssistant()->setVideoSize({640, 480});
        new TestPatternRenderer(QStringLiteral("assistant 640x480"), area.videoCanvasAssistant()->videoView());
        area.countDownClock()->stopCount();
        area.changeViewLayoutMode();
        QTest::qWait(100);
        const QString second = savedShot(area, QStringLiteral("classview-side-by-side.png"));
        QVERIFY(!second.isEmpty());
        qInfo() << "wrote" << second;
    }
};

QTEST_MAIN(TestClassViewShot)
#include "tst_classviewshot.moc"
