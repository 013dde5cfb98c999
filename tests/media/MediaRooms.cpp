/*
 * Helpers for the media tests: a JanusRooms client set up from the namespace's environment, a
 * lesson whose fresh random room name and key are made into a room on that server, and a
 * replacement Janus that starts only once the namespace's own Janus has gone.
 */
#include "MediaRooms.h"

#include "LessonServerProcess.h"
#include "SecureRandom.h"

#include <QDateTime>
#include <QProcess>
#include <QTest>
#include <QtGlobal>
#include <csignal>

std::unique_ptr<JanusRooms> namespaceMediaRooms()
{
    return std::make_unique<JanusRooms>(
        JanusRoomsOptions{qEnvironmentVariable("VALDRIN_JANUS_HTTP_URL").toStdString(),
                          qEnvironmentVariable("VALDRIN_JANUS_ADMIN_KEY").toStdString(),
                          qEnvironmentVariable("VALDRIN_JANUS_API_SECRET").toStdString()});
}

bool makeLessonRoom(JanusRooms &rooms, Lesson &lesson, std::string &error)
{
    lesson.channelName = "room-" + SecureRandom::hex(6);
    lesson.channelKey = SecureRandom::hex(16);
    lesson.startTime = QDateTime::currentSecsSinceEpoch();
    lesson.durationSeconds = 3600;
    return rooms.ensureRoom(lesson, error);
}

bool replaceNamespaceJanus(QProcess &janus)
{
    const auto pid = static_cast<pid_t>(qEnvironmentVariableIntValue("VALDRIN_JANUS_PID"));
    // kill() with signal 0 only probes the process; a nonzero result means it has gone, polled for
    // up to ten seconds, and an unset or zero PID fails at once.
    if (pid <= 0 || !QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, 10000))
        return false;
    const QString config = qEnvironmentVariable("VALDRIN_JANUS_CONFIG_DIR");
    janus.setStandardOutputFile(QProcess::nullDevice());
    endWithParent(janus);
    janus.start("janus", {"-C", config + "/janus.jcfg", "-F", config});
    return janus.waitForStarted(10000);
}
