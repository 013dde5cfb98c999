// A media server message as it comes off the socket: the message, the room event it carries, and the
// descriptions the engine edits or checks.
#include "FuzzCheck.h"
#include "JanusProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const Janus::Message message =
        Janus::parseMessage(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    FUZZ_CHECK(message.valid == !message.kind.isEmpty());
    const Janus::RoomEvent event = Janus::parseRoomEvent(message.pluginData);
    for (const quint64 uid : event.publishers)
        FUZZ_CHECK(uid != 0);
    for (auto it = event.streams.cbegin(); it != event.streams.cend(); ++it) {
        FUZZ_CHECK(event.publishers.contains(it.key()));
        const QStringList mids = Janus::receivableMids(it.value(), {QStringLiteral("vp8"), QStringLiteral("h264")});
        FUZZ_CHECK(mids.size() <= it.value().size());
    }
    const QString passive = Janus::withPassiveSetup(message.jsepSdp);
    FUZZ_CHECK(!passive.contains(QLatin1String("a=setup:actpass")));
    Janus::rejectsMediaSection(message.jsepSdp);
    return 0;
}
