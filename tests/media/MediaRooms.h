#pragma once

#include "JanusRooms.h"
#include "LessonStore.h"

#include <memory>

class QProcess;
#include <string>

// The media server of the namespace a media test runs in: tests/media/run-in-namespace gives its HTTP address
// and secrets in the environment.
std::unique_ptr<JanusRooms> namespaceMediaRooms();

// A lesson with a fresh room name and pin, its room made on that server; false, with the reason, when not made.
bool makeLessonRoom(JanusRooms &rooms, Lesson &lesson, std::string &error);

// Starts a Janus of the test's own with the namespace's configuration once the namespace's own (the process
// VALDRIN_JANUS_PID, already signalled to stop) is gone; false when either does not happen in time.
bool replaceNamespaceJanus(QProcess &janus);
