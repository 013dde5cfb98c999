// The conversions of reply values: a text, a number, a boolean or any JSON value, each read every way.
#include "FuzzCheck.h"
#include "ReplyValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstring>

namespace {

void convertAll(const QJsonValue &value)
{
    const qint64 integer = ReplyValues::toInt64(value);
    const double number = ReplyValues::toDouble(value);
    ReplyValues::toBool(value);
    const QString text = ReplyValues::toText(value);
    // Never a NaN or an infinity: they would pass checks and end a class at once.
    FUZZ_CHECK(std::isfinite(number));
    if (value.isString())
        FUZZ_CHECK(text == value.toString());
    if (value.isDouble() && std::isfinite(value.toDouble()) && std::fabs(value.toDouble()) < 9.0e15) {
        FUZZ_CHECK(integer == qint64(std::trunc(value.toDouble())));
        // A whole number survives the trip through its text.
        if (value.toDouble() == std::trunc(value.toDouble()))
            FUZZ_CHECK(ReplyValues::toInt64(QJsonValue(text)) == integer);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const auto restSize = qsizetype(size - 1);
    switch (data[0] % 4) {
    case 0:
        convertAll(QJsonValue(QString::fromUtf8(rest, restSize)));
        break;
    case 1: {
        double number = 0;
        std::memcpy(&number, rest, std::min(sizeof number, size_t(restSize)));
        convertAll(QJsonValue(number));
        break;
    }
    case 2: {
        qint64 integer = 0;
        std::memcpy(&integer, rest, std::min(sizeof integer, size_t(restSize)));
        // Its decimal text reads back as the same number.
        FUZZ_CHECK(ReplyValues::toInt64(QJsonValue(QString::number(integer))) == integer);
        FUZZ_CHECK(ReplyValues::toInt64(QJsonValue(QStringLiteral("  ") + QString::number(integer) + "x")) == integer);
        break;
    }
    case 3: {
        // Any JSON value, as a reply would carry it.
        const QJsonDocument document = QJsonDocument::fromJson("[" + QByteArray(rest, restSize) + "]");
        for (const QJsonValue &value : document.array())
            convertAll(value);
        break;
    }
    }
    return 0;
}
