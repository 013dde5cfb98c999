// Join time: from the join action to the class view shown, over several passes against the reference server
// with the simulated engine, with the time of each step of the road. Prints its figures; asserts nothing.
#include "AppDelegate.h"
#include "LessonServerProcess.h"
#include "LoginView.h"
#include "NotificationCenter.h"
#include "RtcEngineKit.h"
#include "SimulatedEngine.h"
#include "ViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Runs the event loop in slices of up to 5 ms until `done` holds, giving up with false once more
// than `timeoutMs` has passed; with a `done` that never holds it simply keeps events flowing for
// that long.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Sorts its own copy; an even count gives the mean of the two middle values, so {3, 1, 4, 2} gives
// 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // A first argument that is not a number reads as 0 and is raised to one pass.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    LessonServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "join: the reference server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Set before the delegate and the controller are created, so anything reading it from then on
    // sees the reference server's address.
    qputenv("VALDRIN_API_BASE_URL", server.baseUrl().toUtf8());

    AppDelegate delegate;
    QMainWindow window;
    window.resize(1280, 800);
    auto *controller = new ViewController;
    controller->setParent(&window);
    controller->setTerminateHandler([] {});
    window.setCentralWidget(controller->view());
    controller->viewDidLoad();
    window.show();
    if (!waitUntil([&] { return controller->appDataStatus() == 1; }, 10000)) {
        std::fprintf(stderr, "join: the configuration was never handled\n");
        return 1;
    }

    // Step times, taken when each step notification arrives.
    QElapsedTimer clock;
    // Each pass appends one value per list, so every list ends with `runs` entries for the medians
    // below.
    std::vector<double> signIn, meeting, networkTest, total;
    // The observers overwrite these on each pass, in milliseconds since `clock` was restarted for
    // that pass's join action.
    double step1 = 0, step2 = 0, step3 = 0;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(&window, QStringLiteral("VnLoginStep1Done"),
                       [&](const Notification &) { step1 = clock.nsecsElapsed() / 1e6; });
    center.addObserver(&window, QStringLiteral("VnLoginStep2Done"),
                       [&](const Notification &) { step2 = clock.nsecsElapsed() / 1e6; });
    center.addObserver(&window, QStringLiteral("VnLoginStep3Done"),
                       [&](const Notification &) { step3 = clock.nsecsElapsed() / 1e6; });

    for (int run = 0; run < runs; ++run) {
        const QJsonObject lesson = server.createLesson({"--start", "-60"});
        controller->loginView()->setLatestLessonCode(lesson["codes"]["student"].toString());
        // Restarted right before the join action, so the step times and `shown` count from it.
        clock.start();
        controller->buttonLoginClicked(nullptr);
        if (!waitUntil([&] { return controller->viewStatus() == 1; }, 20000)) {
            std::fprintf(stderr, "join: pass %d never reached the class\n", run + 1);
            return 1;
        }
        const double shown = clock.nsecsElapsed() / 1e6;
        signIn.push_back(step1);
        // The meeting and network-test figures are the gaps between consecutive step
        // notifications, not times since the join action.
        meeting.push_back(step2 - step1);
        networkTest.push_back(step3 - step2);
        total.push_back(shown);
        controller->leaveClass();
        // Leaves 50 ms of event processing after leaving the class, before the next pass creates
        // its lesson.
        waitUntil([] { return false; }, 50); // let the "exit" report go out
    }

    auto *engine = qobject_cast<SimulatedEngine *>(RtcEngineKit::sharedEngine());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("join: %d passes against the reference server, simulated engine\n", runs);
    std::printf("join: median join action -> class view shown: %.1f ms (min %.1f, max %.1f)\n", median(total),
                *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()));
    // The engine-join figure is what remains of the median total after the three step medians: a
    // total of 400 with steps of 120, 80 and 150 leaves 50 ms.
    std::printf("join:   of which sign-in reply %.1f ms, meeting reply %.1f ms, network test %.1f ms"
                " (%s), engine join %.1f ms\n",
                median(signIn), median(meeting), median(networkTest),
                engine ? "five samples at the engine's interval" : "?",
                median(total) - median(signIn) - median(meeting) - median(networkTest));
    // On Linux `ru_maxrss` is in KiB, so dividing by 1024 gives MiB.
    std::printf("join: client peak memory (RSS): %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
