// Screen sharing on the X server of this test: a sender shares a rectangle of the screen, on which the test put
// a window of one colour, in place of its camera; the receiver gets it at the rectangle's size and colour, and
// the camera's size again once the sharing stops. A rectangle reaching past the screen's edge shares only its
// part on the screen, and a window that is gone is refused.
#include "JanusRooms.h"
#include "LessonStore.h"
#include "MediaRooms.h"
#include "ProbeProcess.h"
#include "SecureRandom.h"

#include <QColor>
#include <QtTest>
#include <X11/Xlib.h>
#include <memory>

namespace {
constexpr int joinTimeoutMs = 30000;
constexpr int mediaTimeoutMs = 20000;
const QColor shownColour(0x30, 0x60, 0xc0);

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 30 && std::abs(a.green() - b.green()) <= 30 &&
           std::abs(a.blue() - b.blue()) <= 30;
}
} // namespace

class TestMediaScreen : public QObject
{
    Q_OBJECT
private slots:
    void sharedRectangleReachesTheReceiver();
};

void TestMediaScreen::sharedRectangleReachesTheReceiver()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X server that scripts/test starts");
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    const auto closeDisplay = qScopeGuard([display] { XCloseDisplay(display); });
    // A borderless window of one colour at a known place: what the share must show.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = shownColour.rgb() & 0xffffff;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 40, 30, 320, 240, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);

    const auto rooms = namespaceMediaRooms();
    Lesson lesson;
    std::string error;
    QVERIFY2(makeLessonRoom(*rooms, lesson, error), error.c_str());
    const auto join = [&](quint32 uid) {
        auto probe = std::make_unique<ProbeProcess>(QString::number(uid));
        probe->start({"--room", QString::fromStdString(lesson.channelName), "--key",
                      QString::fromStdString(lesson.channelKey), "--uid", QString::number(uid), "--size", "640x360",
                      "--pattern", "smpte"});
        return probe;
    };
    auto teacher = join(901);
    auto student = join(902);
    for (ProbeProcess *probe : {teacher.get(), student.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(student->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", 901), mediaTimeoutMs),
             qPrintable(student->diagnostics()));

    const auto receives = [&](QSize size, const std::function<bool(const QColor &)> &colour, qsizetype from) {
        return student
            ->waitFor(
                [&](const QJsonObject &event) {
                    return event.value("event").toString() == "stats" && event.value("uid").toInteger() == 901 &&
                           event.value("fps").toDouble() > 0 && event.value("width").toInt() == size.width() &&
                           event.value("height").toInt() == size.height() &&
                           colour(QColor(event.value("centerRgb").toString()));
                },
                mediaTimeoutMs, from)
            .has_value();
    };
    qsizetype mark = student->eventCount();
    teacher->send("share 40 30 320 240");
    QVERIFY2(receives(
                 {320, 240}, [](const QColor &c) { return near(c, shownColour); }, mark),
             qPrintable(student->diagnostics() + teacher->diagnostics()));
    QVERIFY(!teacher->waitFor(ProbeProcess::event("error"), 0));

    // A rectangle reaching past the screen's corner shares only its part on the screen, not the whole screen.
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    mark = student->eventCount();
    teacher->send(QStringLiteral("share %1 %2 300 300").arg(screenWidth - 100).arg(screenHeight - 80).toUtf8());
    QVERIFY2(receives(
                 {100, 80}, [](const QColor &) { return true; }, mark),
             qPrintable(student->diagnostics() + teacher->diagnostics()));

    // A window that is gone is refused with an error, not shared as the whole screen; the class goes on.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    const qsizetype beforeGone = teacher->eventCount();
    teacher->send(QStringLiteral("share window %1").arg(gone).toUtf8());
    const auto refused = teacher->waitFor(
        [](const QJsonObject &event) {
            return event.value("event").toString() == "error" && event.value("code").toInt() == 6;
        },
        mediaTimeoutMs, beforeGone);
    QVERIFY2(refused, qPrintable(teacher->diagnostics()));

    mark = student->eventCount();
    teacher->send("unshare");
    QVERIFY2(receives(
                 {640, 360}, [](const QColor &c) { return !near(c, shownColour); }, mark),
             qPrintable(student->diagnostics()));
    XDestroyWindow(display, window);
}

QTEST_GUILESS_MAIN(TestMediaScreen)
#include "tst_media_screen.moc"
