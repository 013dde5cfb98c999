// Lesson links as the system hands them over: arguments (separated by NUL bytes in the input), the lesson-link
// test, and the message a later launch sends them in.
#include "FuzzCheck.h"
#include "LinkIntake.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    std::vector<std::string> arguments{"valdrin"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    arguments.push_back(current);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const QStringList links = LessonLinks::fromArguments(int(arguments.size()), argv.data());
    FUZZ_CHECK(links.size() == qsizetype(arguments.size()) - 1);
    for (const QString &link : links) {
        if (LessonLinks::isLessonLink(link))
            FUZZ_CHECK(link.startsWith("vldn://lesson") || link.startsWith("tamsilo://lesson") ||
                       link.startsWith("pernaxi://lesson"));
    }
    FUZZ_CHECK(LessonLinks::startsWithLessonLink(links) == (!links.isEmpty() && LessonLinks::isLessonLink(links[0])));

    // Handed to the running process, the first links arrive exactly as they were sent.
    const QByteArray message = LinkIntake::encodeMessage(links);
    if (message.size() <= 4 + LinkIntake::kMaximumMessageBytes) {
        const auto received = LinkIntake::linksOfMessage(message);
        FUZZ_CHECK(received.has_value());
        FUZZ_CHECK(*received == links.mid(0, LinkIntake::kMaximumLinks));
    }
    return 0;
}
