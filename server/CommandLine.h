#pragma once

#include <iosfwd>

// lesson-server's commands:
//   serve --db FILE [--port N] [--host ADDRESS] [--threads N] [--admin-token-file FILE] [--rtc-app-id ID]
//         [--update 0|1|2] [--new-ver TEXT] [--update-msg TEXT] [--update-url URL] [--janus-url URL]
//         (or the admin token in the environment variable LESSON_SERVER_ADMIN_TOKEN; with a Janus URL, or
//         VALDRIN_JANUS_URL, lessons get their media rooms there; the secrets come from VALDRIN_JANUS_ADMIN_KEY
//         and VALDRIN_JANUS_API_SECRET)
//   create-lesson --db FILE [--start S] [--duration S] [--countdown S] [--forceclose S] [--screen-sharing 0|1]
//         [--recording 0|1]
//   presence --db FILE
// Gives the process exit status.
int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err);
