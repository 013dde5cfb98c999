// The lesson-link socket's framing: bytes from another local process arrive in pieces of any size, and the
// receiver keeps at most the length and kMaximumMessageBytes of body, as the intake does.
#include "FuzzCheck.h"
#include "LinkIntake.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const size_t piece = size_t(data[0]) * 97 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t total = size - 1;
    const qsizetype limit = 4 + LinkIntake::kMaximumMessageBytes;
    QByteArray received;
    std::optional<QStringList> links;
    for (size_t at = 0; at < total && !links; at += piece) {
        const qsizetype wanted = qMin(qsizetype(qMin(piece, total - at)), limit - received.size());
        received.append(bytes + at, wanted);
        links = LinkIntake::linksOfMessage(received);
        FUZZ_CHECK(received.size() <= limit);
        // A full buffer always ends the message: a sender cannot keep a connection waiting by declaring more.
        FUZZ_CHECK(received.size() < limit || links);
    }
    if (!links)
        return 0;
    FUZZ_CHECK(links->size() <= LinkIntake::kMaximumLinks);
    for (const QString &link : *links)
        FUZZ_CHECK(!link.contains(QChar(0)));
    // What was taken from a message goes on unchanged when handed on again.
    FUZZ_CHECK(LinkIntake::linksOfMessage(LinkIntake::encodeMessage(*links)) == links);
    return 0;
}
