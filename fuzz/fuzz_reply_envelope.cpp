// A platform reply as it comes off the network: the envelope, then the values the platform messages read.
#include "FuzzCheck.h"
#include "ReplyEnvelope.h"
#include "ReplyValue.h"

#include <cmath>

namespace {

void readEveryWay(const QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        ReplyValues::toInt64(it.value());
        FUZZ_CHECK(std::isfinite(ReplyValues::toDouble(it.value())));
        ReplyValues::toBool(it.value());
        ReplyValues::toText(it.value());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const ReplyEnvelope envelope = readReplyEnvelope(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    switch (envelope.status) {
    case ReplyEnvelope::Status::Success:
        FUZZ_CHECK(envelope.code == 0);
        FUZZ_CHECK(envelope.parsed.isObject() || envelope.parsed.isArray());
        break;
    case ReplyEnvelope::Status::Refused:
        FUZZ_CHECK(envelope.parsed.isObject());
        FUZZ_CHECK(envelope.data.isEmpty());
        break;
    case ReplyEnvelope::Status::Unreadable:
        FUZZ_CHECK(envelope.parsed.isUndefined());
        FUZZ_CHECK(!envelope.message.isEmpty());
        break;
    }
    // The sign-in, meeting and configuration replies read "data", its "config" and its "app".
    readEveryWay(envelope.data);
    readEveryWay(objectMember(envelope.data, QStringLiteral("config")));
    readEveryWay(objectMember(envelope.data, QStringLiteral("app")));
    return 0;
}
