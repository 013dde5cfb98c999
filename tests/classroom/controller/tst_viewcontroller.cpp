// The classroom controller on the whole road, against the real reference server and the simulated engine.
#include "AppDelegate.h"
#include "Clock.h"
#include "ColorButton.h"
#include "CountDownClock.h"
#include "DeviceSelector.h"
#include "LessonServerProcess.h"
#include "LocalizedStrings.h"
#include "LoginView.h"
#include "MediaModule.h"
#include "ModuleEngine.h"
#include "OverlayView.h"
#include "SimulatedEngine.h"
#include "ToastUtils.h"
#include "ToastView.h"
#include "VNRequestModel.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"
#include "ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>

namespace {

constexpr int kOverlayMs = 150;
constexpr int kWaitMs = 8000;

QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

int roleType(const QString &role)
{
    return role == QLatin1String("student") ? 0 : role == QLatin1String("teacher") ? 1 : 3;
}

} // namespace

class ViewControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roadToClass_data();
    void roadToClass();
    void failedStepsReturnToSignIn_data();
    void failedStepsReturnToSignIn();
    void staleRepliesAndSamplesAreInert();
    void newPassAbandonsTheEnginesWork();
    void oldFailureMessageDoesNotInterruptANewPass();
    void answersAfterTheClassEndedDoNothing();
    void joinWithoutACamera();
    void musicLessonAdvisesHeadphones_data();
    void musicLessonAdvisesHeadphones();
    void devicesListedLateFillThePopUpsBeforeAnyJoin();
    void lessonLinks();
    void engineEvents();
    void leavingSendsOneExit_data();
    void leavingSendsOneExit();
    void onlyTheLeftClassesReportEndsTheApplication();
    void closingAgainWhileEndingLeavesNothingMore();
    void aStuckExitReportEndsTheApplicationAfterTheWait();
    void callbacksAfterTheControllerIsGoneDoNothing();
    void nextClassDrawsInTheSameTiles();
    void screenThatCannotBeCapturedIsSaidSo();
    void inClassActions();
    void updateNotices_data();
    void updateNotices();

private:
    // Starts a controller in its window; the configuration request goes out at once.
    void startController();
    // Joins the lesson by code as the given role and waits for the class view.
    void joinAs(const QJsonObject &lesson, const QString &role);
    QList<QJsonObject> presence(const QString &action, const QJsonObject &lesson) const;
    QMessageBox *waitForAlert() const;
    void answerAlert(bool ok);
    SimulatedEngine *engine() const { return static_cast<SimulatedEngine *>(RtcEngineKit::sharedEngine()); }

    std::unique_ptr<LessonServerProcess> m_server;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QMainWindow> m_window;
    ViewController *m_controller = nullptr;
    int m_terminations = 0;
    std::function<void(SimulatedEngine *)> m_engineSetup;
    bool m_noEngine = false;
    bool m_noMediaModule = false;
};

void ViewControllerTest::initTestCase()
{
    LocalizedStrings::shared().setLanguage(QStringLiteral("en"));
    m_server = std::make_unique<LessonServerProcess>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("VALDRIN_API_BASE_URL", m_server->baseUrl().toUtf8());
    m_delegate = std::make_unique<AppDelegate>();
    QCOMPARE(AppDelegate::shared(), m_delegate.get());
    ToastUtils::setFadeTimings(50, 20);
}

void ViewControllerTest::init()
{
    m_terminations = 0;
    m_engineSetup = nullptr;
    m_noEngine = false;
    m_noMediaModule = false;
    m_server->clearFaults();
    RtcEngineKit::setFactoryForTesting([this](const QString &appId) -> RtcEngineKit * {
        if (m_noEngine)
            return nullptr;
        if (m_noMediaModule) {
            auto *engine = new ModuleEngine(appId, ModuleEngine::AttachedByHand{});
            engine->attach(MediaModule::load(QStringLiteral("/nonexistent/libvaldrin-media.so")));
            return engine;
        }
        auto *engine = new SimulatedEngine(appId);
        engine->setLastmileIntervalMs(10);
        engine->setJoinDelayMs(10);
        if (m_engineSetup)
            m_engineSetup(engine);
        return engine;
    });
    m_delegate->setRtcKit(nullptr);
    m_delegate->setScreenShare(false);
    m_delegate->setCurrentVideoCaptureDeviceName(QString());
    m_delegate->setCurrentAudioRecordingDeviceName(QString());
}

void ViewControllerTest::cleanup()
{
    if (m_controller && m_controller->activeAlert())
        m_controller->activeAlert()->reject();
    m_window.reset();
    m_controller = nullptr;
    m_delegate->setRtcKit(nullptr);
    RtcEngineKit::destroySharedEngine();
    Clock::setSource({});
    ToastUtils::removeAllToasts();
}

void ViewControllerTest::startController()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->resize(1280, 800);
    auto *controller = new ViewController;
    controller->setParent(m_window.get());
    controller->setOverlayDurationMs(kOverlayMs);
    controller->setJoinTimeoutMs(1500);
    controller->setTerminateHandler([this] { ++m_terminations; });
    m_window->setCentralWidget(controller->view());
    m_controller = controller;
    controller->viewDidLoad();
    m_window->show();
}

void ViewControllerTest::joinAs(const QJsonObject &lesson, const QString &role)
{
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->loginView()->setLatestLessonCode(lesson["codes"][role].toString());
    m_controller->buttonLoginClicked(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
}

QList<QJsonObject> ViewControllerTest::presence(const QString &action, const QJsonObject &lesson) const
{
    QList<QJsonObject> reports;
    for (const QJsonObject &report : m_server->presence(lesson)) {
        if (report["action"].toString() == action)
            reports.append(report);
    }
    return reports;
}

QMessageBox *ViewControllerTest::waitForAlert() const
{
    QElapsedTimer waited;
    waited.start();
    while (!(m_controller->activeAlert() && m_controller->activeAlert()->isVisible()) && waited.elapsed() < kWaitMs)
        QTest::qWait(10);
    return m_controller->activeAlert();
}

void ViewControllerTest::answerAlert(bool ok)
{
    QMessageBox *alert = waitForAlert();
    QVERIFY(alert);
    for (QAbstractButton *button : alert->buttons()) {
        const auto role = alert->buttonRole(button);
        if ((ok && role == QMessageBox::AcceptRole) || (!ok && role == QMessageBox::RejectRole)) {
            button->click();
            return;
        }
    }
    QFAIL("the alert has no such button");
}

void ViewControllerTest::roadToClass_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("startOffset");
    QTest::newRow("student, lesson under way") << "student" << -60;
    QTest::newRow("teacher, lesson under way") << "teacher" << -60;
    QTest::newRow("assistant, lesson under way") << "assistant" << -60;
    QTest::newRow("teacher, lesson not yet started") << "teacher" << 600;
    QTest::newRow("student, lesson not yet started") << "student" << 600;
}

void ViewControllerTest::roadToClass()
{
    QFETCH(QString, role);
    QFETCH(int, startOffset);
    const QJsonObject lesson = m_server->createLesson(
        {"--start", QString::number(startOffset), "--duration", "3600", "--countdown", "300", "--forceclose", "120"});
    if (role == QLatin1String("assistant")) // five samples of 3 round up to 3: just good enough
        m_engineSetup = [](SimulatedEngine *e) { e->setLastmileSamples({3, 3, 3, 3, 3}); };
    startController();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    QCOMPARE(m_controller->loginView()->cameraSelector()->getSelectItemTitle(), QStringLiteral("Simulated Camera"));

    joinAs(lesson, role);
    const ClassroomState &state = m_controller->state();
    const QJsonObject uids = lesson["uids"].toObject();
    QCOMPARE(ReplyValues::toInt64(state.userType), roleType(role));
    QCOMPARE(ReplyValues::toInt64(state.channelUidMine), uids[role].toInteger());

    // The own tile is online and shows the engine's local video; the channel was joined as the user.
    VideoView *video = m_controller->videoView();
    VideoCanvas *own = roleType(role) == 0   ? video->videoCanvasStudent()
                       : roleType(role) == 1 ? video->videoCanvasTeacher()
                                             : video->videoCanvasAssistant();
    QVERIFY(own->getUserOnline());
    QVERIFY(engine()->renderers().renderer(0));
    QVERIFY(engine()->isJoined());
    QVERIFY(!video->isHidden());
    QVERIFY(m_controller->loginView()->isHidden());

    // The status bar's thresholds: a teacher turns red countdown seconds before the planned end.
    const double start = ReplyValues::toDouble(state.lessonStartTime);
    const VideoStatusBar *bar = video->statusBar();
    QCOMPARE(bar->countBegin(), start);
    QCOMPARE(bar->countEnd(), start + 3600 + 120);
    if (role == QLatin1String("teacher")) {
        QCOMPARE(bar->countBeginWithRedColor(), start + 3600 - 300);
        QCOMPARE(bar->countBeginWithRedColorWarning(), start + 3600);
    } else {
        QCOMPARE(bar->countBeginWithRedColor(), start + 3600 + 120);
        QCOMPARE(bar->countBeginWithRedColorWarning(), start + 3600 + 120);
    }

    // A lesson not yet started counts down and hides the teacher tile's placeholder until then.
    const bool future = startOffset > 0;
    QCOMPARE(video->countDownClock()->isCounting(), future);
    QCOMPARE(video->videoCanvasTeacher()->getPlaceHolderHidden(), future || role == QLatin1String("teacher"));

    // "enter" is reported once the engine has joined.
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 1, kWaitMs);
    const QJsonObject enter = presence("enter", lesson).first();
    QCOMPARE(enter["target_uid"].toVariant().toString(), QString::number(uids[role].toInteger()));
}

void ViewControllerTest::failedStepsReturnToSignIn_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("refused code") << "refused code"
                                  << "";
    QTest::newRow("lesson ended") << "ended"
                                  << "This lesson has ended.";
    QTest::newRow("lesson ended, in Chinese") << "ended zh_CN"
                                              << "本节课已结束。";
    QTest::newRow("unreadable sign-in reply") << "unreadable" << text("OVERLAY_MSG_UNKOWN_REASON");
    // A refusal is told by its code, whatever its words.
    QTest::newRow("refusal worded as success") << "refused as success"
                                               << "success";
    QTest::newRow("meeting data without an assistant") << "incomplete" << text("OVERLAY_MSG_UNEXPECTED_DATA");
    QTest::newRow("uid number beyond 64 bits") << "uid number too large" << text("OVERLAY_MSG_UNEXPECTED_DATA");
    QTest::newRow("uid text beyond 64 bits") << "uid text too large" << text("OVERLAY_MSG_UNEXPECTED_DATA");
    QTest::newRow("start time not finite") << "start inf" << text("OVERLAY_MSG_UNEXPECTED_DATA");
    QTest::newRow("duration not finite") << "duration nan" << text("OVERLAY_MSG_UNEXPECTED_DATA");
    QTest::newRow("poor network") << "poor network" << text("OVERLAY_MSG_NETWORK_QUALITY_DISSATISFY");
    QTest::newRow("network test without samples") << "network silent" << text("OVERLAY_MSG_NETWORK_QUALITY_DISSATISFY");
    QTest::newRow("no engine") << "no engine" << text("OVERLAY_MSG_UNKOWN_REASON");
    // Not a poor network: the network test is never sent.
    QTest::newRow("no media module") << "no media module" << text("OVERLAY_MSG_MEDIA_UNAVAILABLE");
    QTest::newRow("join refused by the engine") << "join refused" << text("OVERLAY_MSG_UNKOWN_REASON");
    QTest::newRow("join refused later by the server") << "join refused later" << text("OVERLAY_MSG_UNKOWN_REASON");
    QTest::newRow("join never answered") << "join silent" << text("OVERLAY_MSG_UNKOWN_REASON");
}

void ViewControllerTest::failedStepsReturnToSignIn()
{
    QFETCH(QString, failure);
    QFETCH(QString, expectedText);
    // The server's refusal in the client's language is what the overlay shows.
    const auto language = qScopeGuard([] { LocalizedStrings::shared().setLanguage(QStringLiteral("en")); });
    if (failure.endsWith(QLatin1String("zh_CN")))
        LocalizedStrings::shared().setLanguage(QStringLiteral("zh_CN"));
    const QJsonObject lesson = m_server->createLesson(
        failure.startsWith(QLatin1String("ended")) ? QStringList{"--start", "-7200"} : QStringList{});
    QString code = lesson["codes"]["student"].toString();

    // Meeting data that is complete except for what a row changes.
    QJsonObject meeting{{"channel_name", "room"}, {"channel_key", "key"}, {"uid", 1},        {"student_id", 1},
                        {"teacher_id", 2},        {"assistant_id", 3},    {"start_time", 0}, {"duration", 60}};
    const auto replaceMeetingData = [&] {
        const QJsonObject envelope{{"code", 0}, {"msg", ""}, {"data", meeting}};
        const QString body = QString::fromUtf8(QJsonDocument(envelope).toJson());
        return m_server->setFault(QJsonObject{{"path", "Meeting/studentAccess"}, {"body", body}});
    };
    if (failure == QLatin1String("refused code")) {
        code = QStringLiteral("no-such-code");
    } else if (failure == QLatin1String("unreadable")) {
        QVERIFY(m_server->setFault(QJsonObject{{"path", "User/loginCode"}, {"not_json", true}}));
    } else if (failure == QLatin1String("refused as success")) {
        QVERIFY(m_server->setFault(
            QJsonObject{{"path", "User/loginCode"}, {"body", QStringLiteral(R"({"code":1003,"msg":"success"})")}}));
    } else if (failure == QLatin1String("incomplete")) {
        meeting.remove("assistant_id");
        QVERIFY(replaceMeetingData());
    } else if (failure == QLatin1String("uid number too large")) {
        meeting["uid"] = 18446744073709551621.0;
        QVERIFY(replaceMeetingData());
    } else if (failure == QLatin1String("uid text too large")) {
        meeting["teacher_id"] = "18446744073709551621";
        QVERIFY(replaceMeetingData());
    } else if (failure == QLatin1String("start inf")) {
        meeting["start_time"] = "inf";
        QVERIFY(replaceMeetingData());
    } else if (failure == QLatin1String("duration nan")) {
        meeting["duration"] = "nan";
        QVERIFY(replaceMeetingData());
    } else if (failure == QLatin1String("poor network")) {
        m_engineSetup = [](SimulatedEngine *e) { e->setLastmileSamples({3, 3, 3, 3, 4}); };
    } else if (failure == QLatin1String("network silent")) {
        m_engineSetup = [](SimulatedEngine *e) { e->setLastmileIntervalMs(3600 * 1000); };
    } else if (failure == QLatin1String("no engine")) {
        m_noEngine = true;
    } else if (failure == QLatin1String("no media module")) {
        m_noMediaModule = true;
    } else if (failure == QLatin1String("join refused")) {
        m_engineSetup = [](SimulatedEngine *e) { e->setJoinScript(SimulatedEngine::JoinScript::Refuse); };
    } else if (failure.startsWith(QLatin1String("join"))) { // silent, or refused later
        m_engineSetup = [](SimulatedEngine *e) { e->setJoinScript(SimulatedEngine::JoinScript::AcceptWithoutSuccess); };
    }

    startController();
    if (failure == QLatin1String("network silent"))
        m_controller->setNetworkTestTimeoutMs(300);
    // A refusal that comes later must not wait for the join's time-out.
    if (failure == QLatin1String("join refused later"))
        m_controller->setJoinTimeoutMs(600 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->loginView()->setLatestLessonCode(code);
    m_controller->buttonLoginClicked(nullptr);
    if (failure == QLatin1String("join refused later")) {
        QTRY_VERIFY_WITH_TIMEOUT(engine()->callLog().join(u'\n').contains(QStringLiteral("joinChannelByToken")),
                                 kWaitMs);
        engine()->deliverError(RtcErrorInvalidChannelKey);
    }

    OverlayView *overlay = m_controller->overlayView();
    QTRY_VERIFY_WITH_TIMEOUT(overlay->isOverlay(), kWaitMs);
    if (expectedText.isEmpty())
        QVERIFY(!overlay->labelString().isEmpty()); // the server's own words
    else
        QCOMPARE(overlay->labelString(), expectedText);
    LoginView *login = m_controller->loginView();
    QVERIFY(!login->lessonCodeField()->textFieldCode()->isEnabled());
    QCOMPARE(m_controller->viewStatus(), 0);

    // The message goes after its time and the sign-in screen is usable again.
    QTRY_VERIFY_WITH_TIMEOUT(!overlay->isOverlay(), kWaitMs);
    QVERIFY(login->lessonCodeField()->textFieldCode()->isEnabled());
    QVERIFY(login->buttonJoin()->isEnabled());
    QVERIFY(!login->isHidden());
    if (failure.startsWith(QLatin1String("join"))) {
        QVERIFY(!engine()->renderers().renderer(0));
        QVERIFY(!engine()->isJoined());
        QCOMPARE(presence("enter", lesson).size(), 0);
    }
    if (!m_noMediaModule && engine())
        QVERIFY(!engine()->isLastmileTestRunning());
}

void ViewControllerTest::staleRepliesAndSamplesAreInert()
{
    // A slow sign-in of the first pass must not drive the second pass that a new join started.
    const QJsonObject first = m_server->createLesson();
    const QJsonObject second = m_server->createLesson();
    startController();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    QVERIFY(m_server->setFault(QJsonObject{{"path", "User/loginCode"}, {"delay_ms", 600}}));
    m_controller->loginView()->setLatestLessonCode(first["codes"]["teacher"].toString());
    m_controller->buttonLoginClicked(nullptr);
    QTest::qWait(50);
    m_server->clearFaults();
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + second["codes"]["student"].toString()});
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QTest::qWait(800); // the first pass's reply has arrived by now
    QCOMPARE(ReplyValues::toInt64(m_controller->state().userType), 0);
    QCOMPARE(m_controller->state().meetingId, second["meeting_id"]);

    // A last-mile sample after the test ended judges nothing again.
    const qsizetype samples = m_controller->lastMileQulitySamples().size();
    engine()->deliverLastmileQuality(6);
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(m_controller->lastMileQulitySamples().size(), samples);
    QCOMPARE(m_controller->viewStatus(), 1);
    QVERIFY(!m_controller->overlayView()->isOverlay());
}

void ViewControllerTest::newPassAbandonsTheEnginesWork()
{
    // The first pass is still waiting for the engine's join when a link starts another one.
    m_engineSetup = [](SimulatedEngine *e) { e->setJoinScript(SimulatedEngine::JoinScript::AcceptWithoutSuccess); };
    const QJsonObject first = m_server->createLesson();
    const QJsonObject lesson = m_server->createLesson();
    startController();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + first["codes"]["teacher"].toString()});
    QTRY_VERIFY_WITH_TIMEOUT(engine()->callLog().join(u'\n').contains(QStringLiteral("joinChannelByToken")), kWaitMs);
    VideoCanvas *teacherTile = m_controller->videoView()->videoCanvasTeacher();
    QVERIFY(teacherTile->getUserOnline()); // the own tile, set up for the join
    engine()->setJoinScript(SimulatedEngine::JoinScript::Accept);
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + lesson["codes"]["student"].toString()});
    // The dropped join takes its own tile offline with it.
    QVERIFY(!teacherTile->getUserOnline());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QVERIFY(!teacherTile->getUserOnline());
    QCOMPARE(m_controller->state().meetingId, lesson["meeting_id"]);
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 1, kWaitMs);
    QVERIFY(presence("enter", first).isEmpty());
    QVERIFY(!engine()->isLastmileTestRunning());
}

void ViewControllerTest::oldFailureMessageDoesNotInterruptANewPass()
{
    const QJsonObject lesson = m_server->createLesson();
    startController();
    m_controller->setOverlayDurationMs(300);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=wrong")});
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->overlayView()->isOverlay(), kWaitMs);
    // A new pass while the message shows; its sign-in is slow, so it is still busy when the old timer was due.
    QVERIFY(m_server->setFault(QJsonObject{{"path", "User/loginCode"}, {"delay_ms", 700}}));
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + lesson["codes"]["student"].toString()});
    QVERIFY(!m_controller->overlayView()->isOverlay());
    QTest::qWait(450);
    QVERIFY(!m_controller->loginView()->buttonJoin()->isEnabled());
    QVERIFY(!m_controller->loginView()->lessonCodeField()->textFieldCode()->isEnabled());
    m_server->clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
}

void ViewControllerTest::answersAfterTheClassEndedDoNothing()
{
    const QJsonObject lesson = m_server->createLesson({"--start", "-60", "--duration", "600", "--forceclose", "60"});
    startController();
    joinAs(lesson, QStringLiteral("student"));

    // The hang-up question is still open when the lesson ends: OK afterwards must not leave a second time.
    m_controller->buttonHangupClicked(nullptr);
    QVERIFY(waitForAlert());
    const double end = ReplyValues::toDouble(m_controller->state().lessonStartTime) + 660;
    Clock::setSource([end] { return end + 1; });
    m_controller->videoView()->statusBar()->handleTimer();
    QCOMPARE(m_controller->viewStatus(), 0);
    answerAlert(true);
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", lesson).size(), 1, kWaitMs);
    QTest::qWait(200);
    QCOMPARE(presence("exit", lesson).size(), 1);

    // The share question is still open when a lesson link ends the class: OK must not start sharing.
    Clock::setSource({});
    const QJsonObject next = m_server->createLesson();
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + next["codes"]["student"].toString()});
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    m_controller->buttonScreenShareClicked(nullptr);
    QVERIFY(waitForAlert());
    m_controller->handleUrls({QStringLiteral("vldn://lesson")});
    answerAlert(true);
    QVERIFY(!engine()->isScreenCapturing());
    QVERIFY(!m_delegate->screenShare());
}

void ViewControllerTest::screenThatCannotBeCapturedIsSaidSo()
{
    m_engineSetup = [](SimulatedEngine *e) { e->setScreenCaptureFails(true); };
    const QJsonObject lesson = m_server->createLesson({"--start", "-60"});
    startController();
    joinAs(lesson, QStringLiteral("teacher"));
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 1, kWaitMs);
    m_controller->buttonScreenShareClicked(nullptr);
    answerAlert(true);
    // The share button's alert tells why, and the class is not left believing it shares.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->activeAlert() && m_controller->activeAlert()->isVisible() &&
                                 m_controller->activeAlert()->informativeText() ==
                                     text("ALERT_SHARE_SCREEN_FAILED_MSG"),
                             kWaitMs);
    QVERIFY(!m_delegate->screenShare());
    QVERIFY(!engine()->isScreenCapturing());
    answerAlert(true);
    QCOMPARE(m_controller->viewStatus(), 1);
}

void ViewControllerTest::joinWithoutACamera()
{
    m_engineSetup = [](SimulatedEngine *e) { e->setDevices(RtcDeviceTypeVideoCapture, {}); };
    const QJsonObject lesson = m_server->createLesson();
    startController();
    joinAs(lesson, QStringLiteral("teacher"));
    // No camera to choose: none is set in the engine, and the empty name is what was recorded.
    QVERIFY(!engine()->callLog().join(u'\n').contains(QStringLiteral("setDevice(3")));
    QVERIFY(engine()->callLog().join(u'\n').contains(QStringLiteral("setDevice(0")));
    QVERIFY(!m_delegate->currentVideoCaptureDeviceName().isNull());
    QCOMPARE(m_delegate->currentVideoCaptureDeviceName(), QString());
    QCOMPARE(m_delegate->currentAudioRecordingDeviceName(), QStringLiteral("Simulated Microphone"));
}

void ViewControllerTest::musicLessonAdvisesHeadphones_data()
{
    QTest::addColumn<int>("audioProfile");
    QTest::addColumn<int>("audioScenario");
    QTest::addColumn<bool>("advised");
    QTest::newRow("music lesson") << 4 << 2 << true;
    QTest::newRow("speech") << 0 << 0 << false;
}

// A music lesson's sound is sent as played, with no echo cancellation: the class says to play over headphones.
void ViewControllerTest::musicLessonAdvisesHeadphones()
{
    QFETCH(int, audioProfile);
    QFETCH(int, audioScenario);
    QFETCH(bool, advised);
    const QJsonObject lesson = m_server->createLesson();
    const qint64 uid = lesson["uids"]["student"].toInteger();
    const QJsonObject meeting{{"channel_name", "room"},
                              {"channel_key", "key"},
                              {"uid", uid},
                              {"student_id", uid},
                              {"teacher_id", uid + 1},
                              {"assistant_id", uid + 2},
                              {"start_time", double(QDateTime::currentSecsSinceEpoch() - 60)},
                              {"duration", 3600},
                              {"audio_profile", audioProfile},
                              {"audio_scenario", audioScenario}};
    const QJsonObject envelope{{"code", 0}, {"msg", ""}, {"data", meeting}};
    QVERIFY(m_server->setFault(
        QJsonObject{{"path", "Meeting/studentAccess"}, {"body", QString::fromUtf8(QJsonDocument(envelope).toJson())}}));
    ToastUtils::removeAllToasts();
    ToastUtils::setFadeTimings(60000, 20); // still shown when looked at
    startController();
    joinAs(lesson, QStringLiteral("student"));
    const QString advice = text("TOAST_MSG_USE_HEADPHONES_FOR_MUSIC");
    const QList<ToastView *> toasts = ToastUtils::toasts();
    const bool shown =
        std::any_of(toasts.cbegin(), toasts.cend(), [&](const ToastView *t) { return t->text() == advice; });
    ToastUtils::setFadeTimings(50, 20);
    ToastUtils::removeAllToasts();
    QCOMPARE(shown, advised);
}

void ViewControllerTest::devicesListedLateFillThePopUpsBeforeAnyJoin()
{
    // The engine lists its devices a while after it was made, as the real one does once it has started.
    m_engineSetup = [](SimulatedEngine *e) { e->setDeviceListReady(false); };
    startController();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    LoginView *login = m_controller->loginView();
    // Without a code the screen takes one at once; the pop-ups are filled when the devices come.
    QVERIFY(login->lessonCodeField()->textFieldCode()->isEnabled());
    QCOMPARE(login->cameraSelector()->getSelect(), QString());
    engine()->setDeviceListReady(true);
    QCOMPARE(login->cameraSelector()->getSelect(), QStringLiteral("sim-camera-1"));
    QCOMPARE(login->recordingSelector()->getSelect(), QStringLiteral("sim-microphone-1"));

    // Started by a link: the join waits for the devices and then uses the ones the pop-ups chose.
    m_window.reset();
    engine()->setDeviceListReady(false);
    engine()->clearCallLog();
    const QJsonObject lesson = m_server->createLesson();
    startController();
    m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + lesson["codes"]["student"].toString()});
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->buttonLoginClicked(nullptr); // a second join action while waiting adds no second pass
    QTest::qWait(100);
    QVERIFY(!m_controller->loginView()->lessonCodeField()->textFieldCode()->isEnabled());
    QVERIFY(!engine()->callLog().join(u'\n').contains(QStringLiteral("setDevice(")));
    QCOMPARE(m_controller->viewStatus(), 0);
    engine()->setDeviceListReady(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QCOMPARE(engine()->callLog().filter(QStringLiteral("setDevice(3,sim-camera-1)")).size(), 1);
    QCOMPARE(engine()->callLog().filter(QStringLiteral("setDevice(0,sim-microphone-1)")).size(), 1);
    QCOMPARE(m_delegate->currentVideoCaptureDeviceName(), QStringLiteral("Simulated Camera"));
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 1, kWaitMs);
}

void ViewControllerTest::lessonLinks()
{
    const QJsonObject first = m_server->createLesson();
    const QJsonObject second = m_server->createLesson();
    // A link before the configuration only fills the code field; the join starts once it is handled.
    QVERIFY(m_server->setFault(QJsonObject{{"path", "init/getPCConfig"}, {"delay_ms", 300}}));
    startController();
    const QString code = first["codes"]["student"].toString();
    m_controller->handleUrls({QStringLiteral("tamsilo://lesson?code=%1=trailing").arg(code)});
    QCOMPARE(m_controller->loginView()->getLessonCode(), code);
    QCOMPARE(m_controller->appDataStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QCOMPARE(m_controller->lessonCode(), code);
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", first).size(), 1, kWaitMs);

    // A link during a class leaves it (one "exit") before the new join starts.
    const QString secondCode = second["codes"]["teacher"].toString();
    m_controller->handleUrls({QStringLiteral("pernaxi://lesson?code=") + secondCode});
    QCOMPARE(m_controller->viewStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", first).size(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QCOMPARE(ReplyValues::toInt64(m_controller->state().userType), 1);

    // A link without "=" leaves the class, empties the field and starts nothing.
    m_controller->handleUrls({QStringLiteral("vldn://lesson")});
    QCOMPARE(m_controller->viewStatus(), 0);
    QCOMPARE(m_controller->loginView()->getLessonCode(), QString());
    QTest::qWait(100);
    QCOMPARE(m_controller->viewStatus(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", second).size(), 1, kWaitMs);
}

void ViewControllerTest::engineEvents()
{
    const QJsonObject lesson = m_server->createLesson();
    const QJsonObject uids = lesson["uids"].toObject();
    const quint64 teacher = quint64(uids["teacher"].toInteger());
    const quint64 assistant = quint64(uids["assistant"].toInteger());
    startController();
    joinAs(lesson, QStringLiteral("student"));
    VideoView *video = m_controller->videoView();
    // The engine receives the lesson's roles and nobody else.
    QList<quint64> roles = engine()->subscribeAllowlist();
    std::sort(roles.begin(), roles.end());
    QList<quint64> expected{quint64(uids["student"].toInteger()), teacher, assistant};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(roles, expected);

    // A remote role user shows in its tile once the first frame is decoded; a stranger changes nothing.
    engine()->addRemoteUser(teacher, QSize(640, 480));
    engine()->addRemoteUser(987654, QSize(320, 240));
    QVERIFY(engine()->deliverPendingEvents());
    QVERIFY(video->videoCanvasTeacher()->getUserOnline());
    QCOMPARE(video->videoCanvasTeacher()->getVideoSize(), QSize(640, 480));
    QVERIFY(engine()->renderers().renderer(teacher));
    QVERIFY(!engine()->renderers().renderer(987654));
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 2, kWaitMs);

    // Quality: the worse direction shows in the tile; a bad one raises a toast.
    ToastUtils::removeAllToasts();
    engine()->deliverNetworkQuality(teacher, 3, 3);
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(m_controller->teacherLatestNetworkQuality(), 3u);
    QVERIFY(ToastUtils::toasts().isEmpty());
    engine()->deliverNetworkQuality(0, 2, 5);
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(m_controller->studentLatestNetworkQuality(), 5u);
    QCOMPARE(video->videoCanvasStudent()->netstatImageName(5), QStringLiteral("icon_red"));
    QCOMPARE(ToastUtils::toasts().size(), 1);

    // The teacher leaves: the tile goes offline and "exit" names the teacher.
    engine()->removeRemoteUser(teacher);
    QVERIFY(engine()->deliverPendingEvents());
    QVERIFY(!video->videoCanvasTeacher()->getUserOnline());
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", lesson).size(), 1, kWaitMs);
    QCOMPARE(presence("exit", lesson).first()["target_uid"].toVariant().toString(), QString::number(teacher));

    // A connection that does not come back while the engine tries again is told in the class.
    ToastUtils::removeAllToasts();
    engine()->loseConnection();
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(ToastUtils::toasts().size(), 1);
    QCOMPARE(ToastUtils::toasts().first()->text(), localizedString(QStringLiteral("TOAST_MSG_CONNECTION_LOST")));

    // Device changes: the first listed camera becomes current; an empty list records "".
    engine()->setDevices(RtcDeviceTypeVideoCapture, {{RtcDeviceTypeVideoCapture, "cam-x", "USB Camera"}});
    engine()->addDevice(RtcDeviceTypeVideoCapture, "cam-y", "Second Camera");
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(m_delegate->currentVideoCaptureDeviceName(), QStringLiteral("USB Camera"));
    QCOMPARE(engine()->currentDeviceId(RtcDeviceTypeVideoCapture), QStringLiteral("cam-x"));
    engine()->removeDevice(RtcDeviceTypeVideoCapture, "cam-x");
    engine()->removeDevice(RtcDeviceTypeVideoCapture, "cam-y");
    engine()->removeDevice(RtcDeviceTypeAudioPlayout, engine()->enumerateDevices(1).value(0).deviceId);
    QVERIFY(engine()->deliverPendingEvents());
    QVERIFY(!m_delegate->currentVideoCaptureDeviceName().isNull());
    QCOMPARE(m_delegate->currentVideoCaptureDeviceName(), QString());

    // An interrupted connection is reported as "neterr".
    engine()->interruptConnection();
    QVERIFY(engine()->deliverPendingEvents());
    QTRY_COMPARE_WITH_TIMEOUT(presence("neterr", lesson).size(), 1, kWaitMs);

    // A join error outside a join (this one has long succeeded) ends nothing.
    engine()->deliverError(RtcErrorConnectionFailed);
    QVERIFY(engine()->deliverPendingEvents());
    QCOMPARE(m_controller->viewStatus(), 1);
    QVERIFY(engine()->isJoined());
    QVERIFY(!m_controller->overlayView()->isOverlay());
}

void ViewControllerTest::leavingSendsOneExit_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("hang-up") << "hang-up";
    QTest::newRow("lesson end") << "lesson end";
    QTest::newRow("window close") << "window close";
}

void ViewControllerTest::leavingSendsOneExit()
{
    QFETCH(QString, way);
    const QJsonObject lesson = m_server->createLesson({"--start", "-60", "--duration", "600", "--forceclose", "60"});
    startController();
    joinAs(lesson, QStringLiteral("teacher"));
    QTRY_COMPARE_WITH_TIMEOUT(presence("enter", lesson).size(), 1, kWaitMs);
    m_controller->buttonScreenShareClicked(nullptr);
    answerAlert(true);
    QVERIFY(engine()->isScreenCapturing());

    if (way == QLatin1String("hang-up")) {
        m_controller->buttonHangupClicked(nullptr);
        answerAlert(false); // Cancel: the class goes on
        QCOMPARE(m_controller->viewStatus(), 1);
        m_controller->buttonHangupClicked(nullptr);
        answerAlert(true);
    } else if (way == QLatin1String("lesson end")) {
        const double end = ReplyValues::toDouble(m_controller->state().lessonStartTime) + 660;
        Clock::setSource([end] { return end + 1; });
        m_controller->videoView()->statusBar()->handleTimer();
    } else {
        QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
        answerAlert(true);
        // While the application ends, a lesson link starts nothing.
        const quint64 pass = m_controller->currentPass();
        m_controller->handleUrls({QStringLiteral("vldn://lesson?code=") + lesson["codes"]["teacher"].toString()});
        QCOMPARE(m_controller->currentPass(), pass);
    }
    // Closing the window leaves the channel and ends the application; the others return to the sign-in screen.
    const bool closing = way == QLatin1String("window close");
    QCOMPARE(m_controller->viewStatus(), closing ? 1 : 0);
    QVERIFY(!engine()->isJoined());
    QVERIFY(!engine()->isScreenCapturing());
    QVERIFY(!m_delegate->screenShare());
    QVERIFY(!m_controller->videoView()->statusBar()->isCounting());
    QVERIFY(!m_controller->videoView()->videoCanvasTeacher()->getUserOnline());
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", lesson).size(), 1, kWaitMs);
    const QJsonObject exit = presence("exit", lesson).first();
    QCOMPARE(exit["target_uid"], exit["upload_uid"]);
    if (closing)
        QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, kWaitMs);
    else
        QCOMPARE(m_terminations, 0);
    QTest::qWait(100);
    QCOMPARE(presence("exit", lesson).size(), 1);
}

void ViewControllerTest::onlyTheLeftClassesReportEndsTheApplication()
{
    // Every presence report takes 3 s: the first class's "exit" completes while the second class's is on its way.
    const QJsonObject first = m_server->createLesson();
    const QJsonObject second = m_server->createLesson();
    startController();
    m_controller->setExitReportWaitMs(60 * 1000);
    joinAs(first, QStringLiteral("teacher"));
    QVERIFY(m_server->setFault(QJsonObject{{"path", "Log/rtcLog"}, {"delay_ms", 3000}}));
    m_controller->leaveClass();
    joinAs(second, QStringLiteral("student"));
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    answerAlert(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 30000);
    QCOMPARE(presence("exit", second).size(), 1);
    QCOMPARE(presence("exit", first).size(), 1);
}

void ViewControllerTest::closingAgainWhileEndingLeavesNothingMore()
{
    // The application waits for the "exit" report; a second close (or a forced update's OK) meanwhile must not
    // leave the class a second time.
    const QJsonObject lesson = m_server->createLesson();
    startController();
    m_controller->setExitReportWaitMs(60 * 1000);
    joinAs(lesson, QStringLiteral("student"));
    QVERIFY(m_server->setFault(QJsonObject{{"path", "Log/rtcLog"}, {"delay_ms", 1500}}));
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    answerAlert(true);
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    if (QMessageBox *again = m_controller->activeAlert(); again && again->isVisible())
        answerAlert(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, kWaitMs);
    QCOMPARE(presence("exit", lesson).size(), 1);
}

void ViewControllerTest::aStuckExitReportEndsTheApplicationAfterTheWait()
{
    const QJsonObject lesson = m_server->createLesson();
    startController();
    m_controller->setExitReportWaitMs(300);
    joinAs(lesson, QStringLiteral("student"));
    QVERIFY(m_server->setFault(QJsonObject{{"path", "Log/rtcLog"}, {"delay_ms", 20000}}));
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    answerAlert(true);
    QCOMPARE(m_terminations, 0); // the report is on its way
    // The server holds the report far longer than the wait: the application ends when the wait is over.
    QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, kWaitMs);
    QVERIFY(presence("exit", lesson).isEmpty());
}

void ViewControllerTest::callbacksAfterTheControllerIsGoneDoNothing()
{
    // What the clocks, the presence reporter and the engine hold may run after the controller has gone.
    const auto freshEngine = [this] {
        m_delegate->setRtcKit(nullptr);
        RtcEngineKit::destroySharedEngine();
    };

    // The clocks live in the class view, which can outlive its controller.
    const QJsonObject lesson = m_server->createLesson({"--start", "-60", "--duration", "600", "--forceclose", "60"});
    startController();
    joinAs(lesson, QStringLiteral("student"));
    const double end = ReplyValues::toDouble(m_controller->state().lessonStartTime) + 660;
    std::unique_ptr<QWidget> view(m_window->takeCentralWidget());
    VideoView *video = m_controller->videoView();
    m_window.reset();
    m_controller = nullptr;
    Clock::setSource([end] { return end + 1; });
    video->statusBar()->handleTimer();
    Clock::setSource({});
    view.reset();
    freshEngine();

    // The "exit" report of a window close completes after the controller has gone.
    const QJsonObject second = m_server->createLesson();
    startController();
    joinAs(second, QStringLiteral("student"));
    QVERIFY(m_server->setFault(QJsonObject{{"path", "Log/rtcLog"}, {"delay_ms", 500}}));
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    answerAlert(true);
    m_window.reset();
    m_controller = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(presence("exit", second).size(), 1, kWaitMs);
    QTest::qWait(300); // the report's reply reaches a controller that is gone
    QCOMPARE(m_terminations, 0);
    m_server->clearFaults();
    freshEngine();

    // A join that succeeds after its controller has gone.
    const QJsonObject third = m_server->createLesson();
    m_engineSetup = [](SimulatedEngine *e) { e->setJoinDelayMs(300); };
    startController();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    m_controller->loginView()->setLatestLessonCode(third["codes"]["teacher"].toString());
    m_controller->buttonLoginClicked(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(engine()->callLog().join(u'\n').contains(QStringLiteral("joinChannelByToken")), kWaitMs);
    m_window.reset();
    m_controller = nullptr;
    QVERIFY(engine()->deliverPendingEvents());
    QTest::qWait(200);
    QCOMPARE(presence("enter", third).size(), 0);
    QCOMPARE(m_terminations, 0);
}

void ViewControllerTest::nextClassDrawsInTheSameTiles()
{
    const QJsonObject first = m_server->createLesson();
    const QJsonObject second = m_server->createLesson();
    const quint64 firstTeacher = quint64(first["uids"]["teacher"].toInteger());
    const quint64 secondTeacher = quint64(second["uids"]["teacher"].toInteger());
    QVERIFY(firstTeacher != secondTeacher);
    startController();
    joinAs(first, QStringLiteral("student"));
    engine()->addRemoteUser(firstTeacher, QSize(640, 360));
    QVERIFY(engine()->deliverPendingEvents());
    QWidget *teacherView = m_controller->videoView()->videoCanvasTeacher()->videoView();
    QVERIFY(engine()->renderers().renderer(firstTeacher));

    // Leaving detaches the remote video; the next class's teacher is drawn in the same tile, and only it.
    m_controller->leaveClass();
    QVERIFY(!engine()->renderers().renderer(firstTeacher));
    joinAs(second, QStringLiteral("student"));
    engine()->addRemoteUser(secondTeacher, QSize(640, 360));
    QVERIFY(engine()->deliverPendingEvents());
    const auto renderer = engine()->renderers().renderer(secondTeacher);
    QVERIFY(renderer);
    const QList<QWidget *> drawn =
        teacherView->findChildren<QWidget *>(QStringLiteral("rtcVideoRenderer"), Qt::FindDirectChildrenOnly);
    QCOMPARE(drawn, QList<QWidget *>{renderer->widget()});
}

void ViewControllerTest::inClassActions()
{
    const QJsonObject lesson = m_server->createLesson();
    startController();
    // Closing the window on the sign-in screen ends the application without a question.
    QVERIFY(!m_controller->injectWindowShouldClose(m_window.get()));
    QCOMPARE(m_terminations, 1);
    QVERIFY(!m_controller->activeAlert());

    joinAs(lesson, QStringLiteral("student"));
    VideoControlBar *bar = m_controller->videoView()->controlBar();

    // Mute twice; the engine and the button follow; the next class starts unmuted.
    m_controller->buttonMuteClicked(nullptr);
    QVERIFY(engine()->isLocalAudioMuted());
    QVERIFY(m_controller->localAudiomute());
    m_controller->buttonMuteClicked(nullptr);
    QVERIFY(!engine()->isLocalAudioMuted());
    m_controller->buttonMuteClicked(nullptr);
    m_controller->leaveClass();
    m_controller->buttonLoginClicked(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewStatus(), 1, kWaitMs);
    QVERIFY(!m_controller->localAudiomute());
    QVERIFY(!engine()->isLocalAudioMuted());

    // Screen sharing: start, then the stop alert is offered; Cancel changes nothing.
    m_controller->buttonScreenShareClicked(nullptr);
    QCOMPARE(waitForAlert()->text(), text("ALERT_START_SHARE_SCREEN_TITLE"));
    answerAlert(true);
    QVERIFY(engine()->isScreenCapturing());
    m_controller->buttonScreenShareClicked(nullptr);
    QCOMPARE(waitForAlert()->text(), text("ALERT_STOP_SHARE_SCREEN_TITLE"));
    answerAlert(false);
    QVERIFY(engine()->isScreenCapturing());

    // The control bar shows on movement and hides after the delay, unless the pointer rests on it.
    m_controller->setControlBarHideDelayMs(50);
    QCursor::setPos(m_window->frameGeometry().bottomRight() + QPoint(50, 50)); // the pointer is off the window
    QTest::qWait(20);
    bar->hide();
    m_controller->mouseMoved();
    QVERIFY(!bar->isHidden());
    QEvent leave(QEvent::Leave); // the pointer is not on the bar
    QApplication::sendEvent(bar, &leave);
    m_controller->mouseExited();
    QTRY_VERIFY_WITH_TIMEOUT(bar->isHidden(), kWaitMs);
    // Resting on the bar keeps it.
    m_controller->mouseMoved();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(bar, &enter);
    m_controller->mouseExited();
    QTest::qWait(150);
    QVERIFY(!bar->isHidden());

    // The layout switch reaches the class view.
    const int mode = m_controller->videoView()->layoutMode();
    m_controller->buttonChangeLayoutClicked(nullptr);
    QCOMPARE(m_controller->videoView()->layoutMode() == mode, false);
}

// Collects the pages the application asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

void ViewControllerTest::updateNotices_data()
{
    QTest::addColumn<int>("update");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("inClass"); // OK is answered during a class
    QTest::newRow("optional, OK") << 1 << "https://example.org/get" << true << true << false;
    QTest::newRow("optional, Cancel") << 1 << "https://example.org/get" << false << false << false;
    QTest::newRow("forced") << 2 << "http://example.org/get" << true << true << false;
    QTest::newRow("forced, not a web page") << 2 << "file:///etc/passwd" << true << false << false;
    QTest::newRow("forced, during a class") << 2 << "https://example.org/get" << true << true << true;
}

void ViewControllerTest::updateNotices()
{
    QFETCH(int, update);
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(bool, opens);
    QFETCH(bool, inClass);
    // The server's words, with markup and a link in them: shown as they are, never as a link to follow.
    const QString message = QStringLiteral("<b>Version 2</b> <a href=\"file:///etc/passwd\">notes</a>");
    LessonServerProcess server;
    QVERIFY2(server.start({"--update", QString::number(update), "--update-url", url, "--update-msg", message}),
             qPrintable(server.errorString()));
    qputenv("VALDRIN_API_BASE_URL", server.baseUrl().toUtf8());
    auto restoreBase = qScopeGuard([this] { qputenv("VALDRIN_API_BASE_URL", m_server->baseUrl().toUtf8()); });
    UrlRecorder recorder;
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    auto restoreHandlers = qScopeGuard([] {
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    });

    startController();
    QMessageBox *alert = waitForAlert();
    QVERIFY(alert);
    QCOMPARE(alert->buttons().size(), update == 2 ? 1 : 2);
    QCOMPARE(alert->informativeText(), message);
    const QList<QLabel *> labels = alert->findChildren<QLabel *>();
    const auto shown = std::find_if(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == message; });
    QVERIFY(shown != labels.end());
    QCOMPARE((*shown)->textFormat(), Qt::PlainText);
    // Behind the notice the engine is already there and the sign-in screen is ready.
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->appDataStatus(), 1, kWaitMs);
    const QJsonObject lesson = server.createLesson();
    if (inClass)
        joinAs(lesson, QStringLiteral("student"));
    answerAlert(ok);
    QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(recorder.opened.first(), QUrl(url));
    // A forced update during a class leaves it as a window close does: the channel, then "exit", then the end.
    QTRY_COMPARE_WITH_TIMEOUT(m_terminations, update == 2 ? 1 : 0, kWaitMs);
    if (inClass) {
        QVERIFY(!engine()->isJoined());
        const QList<QJsonObject> reports = server.presence(lesson);
        QCOMPARE(std::count_if(reports.begin(), reports.end(),
                               [](const QJsonObject &r) { return r["action"].toString() == "exit"; }),
                 1);
    }
}

QTEST_MAIN(ViewControllerTest)
#include "tst_viewcontroller.moc"
