#include "MediaRooms.h"

#include "SecureRandom.h"

#include <QDateTime>
#include <QtGlobal>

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
