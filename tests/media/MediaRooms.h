#pragma once

#include "JanusRooms.h"
#include "LessonStore.h"

#include <memory>
#include <string>

// The media server of the namespace a media test runs in: tests/media/run-in-namespace gives its HTTP address
// and secrets in the environment.
std::unique_ptr<JanusRooms> namespaceMediaRooms();

// A lesson with a fresh room name and pin, its room made on that server; false, with the reason, when not made.
bool makeLessonRoom(JanusRooms &rooms, Lesson &lesson, std::string &error);
