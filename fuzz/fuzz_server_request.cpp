// The reference server's request reading: any body to any of its paths. The first byte picks the path; "$CODE",
// "$TOKEN" and "$MEETING" in the body stand for a real lesson code, token and meeting id, so signed-in paths are
// reached too.
#include "FuzzCheck.h"
#include "LessonServer.h"

#include <chrono>
#include <memory>

namespace {

struct Fixture
{
    LessonStore store{":memory:"};
    LessonServer server{store, ServerOptions()};
    std::string code;
    std::string token;
    std::string meetingId;

    Fixture()
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const CreatedLesson created = store.createLesson(LessonOptions(), now);
        code = created.studentCode;
        meetingId = std::to_string(created.lesson.meetingId);
        const Reply signedIn = server.loginCode({{"code", code}});
        token = signedIn.data.at("token").get<std::string>();
    }
};

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // Sign-ins and reports add rows: a fresh store now and then keeps memory bounded over millions of inputs.
    static std::unique_ptr<Fixture> current;
    static int uses = 0;
    if (!current || ++uses % 20000 == 0)
        current = std::make_unique<Fixture>();
    Fixture &fixture = *current;
    if (size == 0)
        return 0;
    std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    replaceAll(body, "$CODE", fixture.code);
    replaceAll(body, "$TOKEN", fixture.token);
    replaceAll(body, "$MEETING", fixture.meetingId);
    const auto request = requestObject(body);
    if (!request)
        return 0;
    FUZZ_CHECK(request->is_object());
    Reply reply;
    switch (data[0] % 6) {
    case 0:
        reply = fixture.server.getPCConfig(*request);
        break;
    case 1:
        reply = fixture.server.loginCode(*request);
        break;
    case 2:
        reply = fixture.server.meetingAccess(*request, Role::Student);
        break;
    case 3:
        reply = fixture.server.meetingAccess(*request, Role::Teacher);
        break;
    case 4:
        reply = fixture.server.meetingAccess(*request, Role::Assistant);
        break;
    case 5:
        reply = fixture.server.rtcLog(*request);
        break;
    }
    // Every answer is an envelope the client can read back.
    const auto envelope = nlohmann::json::parse(reply.envelope(), nullptr, false);
    FUZZ_CHECK(envelope.is_object() && envelope.at("code").is_number_integer() && envelope.at("msg").is_string());
    FUZZ_CHECK((reply.code == ReplyCode::Success) == (envelope.at("code") == 0));
    return 0;
}
