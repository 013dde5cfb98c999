/*
 * Turns second-count texts into clock texts, periods and differences, picks an image MIME type by
 * one leading byte, and measures wrapped text. Every time function reads its texts through
 * leadingInteger, so the periods and differences agree with the formatting on what a text means.
 */
#include "VNTools.h"

#include "LocalizedStrings.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QVariant>
#include <QtNumeric>
#include <limits>

namespace {

// The largest single-precision float: an unbounded side of the layout box.
constexpr double Unbounded = double(std::numeric_limits<float>::max());

// The word-wrapped bounding box of the text inside a box anchored at the origin; passing Unbounded
// for one side leaves the other side as the only wrapping limit.
QRectF layoutBox(const QString &text, const QFont &font, double width, double height)
{
    return QFontMetricsF(font).boundingRect(QRectF(0.0, 0.0, width, height), Qt::TextWordWrap, text);
}

} // namespace

bool VNTools::isHaveFont(const QString &)
{
    return false;
}

QString VNTools::getCurrentTimestamp()
{
    // Milliseconds become seconds as a double before rounding, so 1,500 ms gives 2 and 1,499 ms
    // gives 1.
    return QString::number(qRound64(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
}

QString VNTools::timeFormatterYMDFromTs(const QString &time, const QString &format)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(leadingInteger(time), Qt::LocalTime);
    return QLocale().toString(date, format);
}

QString VNTools::secondsConvertMinutes(const QString &seconds)
{
    // Integer division truncates: 119 gives 1 and -90 gives -1.
    return QString::number(leadingInteger(seconds) / 60);
}

QString VNTools::computationsPeriodOfTime(const QString &startTime, const QString &duration)
{
    // Times far outside the calendar must not overflow: the end then stops at the 64-bit limit.
    const qint64 start = leadingInteger(startTime);
    const qint64 length = leadingInteger(duration);
    qint64 endTime = 0;
    if (qAddOverflow(start, length, &endTime))
        endTime = length > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    // The end goes back through text so that both ends are formatted by the same function; for
    // start 3600 and duration 5400 the end is 9000, which in a UTC zone prints as 01:00-02:30.
    const QString end = QString::number(endTime);
    const QString pattern = QStringLiteral("HH:mm");
    return timeFormatterYMDFromTs(startTime, pattern) + u'-' + timeFormatterYMDFromTs(end, pattern);
}

double VNTools::computationsClassTimeDifference(const QString &classTime, const QString &accessTime)
{
    const qint64 access = leadingInteger(accessTime);
    const qint64 start = leadingInteger(classTime);
    qint64 difference = 0;
    // Exact whenever the difference fits 64 bits; beyond that, the nearest double rather than an overflow.
    if (!qSubOverflow(access, start, &difference))
        return double(difference);
    return double(access) - double(start);
}

QString VNTools::typeForImageData(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    // Only the first byte is compared: two different first bytes both give image/tiff, and nothing
    // after the first byte is checked.
    switch (static_cast<unsigned char>(data.at(0))) {
    case 0xFF:
        return QStringLiteral("image/jpeg");
    case 0x89:
        return QStringLiteral("image/png");
    case 0x47:
        return QStringLiteral("image/gif");
    case 0x49:
    case 0x4D:
        return QStringLiteral("image/tiff");
    default:
        return {};
    }
}

double VNTools::getContactHeight(const QString &text, const QFont &font, double width)
{
    // Only a null text skips the measuring; an empty but non-null text still goes through the
    // layout.
    return text.isNull() ? 0.0 : layoutBox(text, font, width, Unbounded).height();
}

double VNTools::getContactWidth(const QString &text, const QFont &font, double height)
{
    return text.isNull() ? 0.0 : layoutBox(text, font, Unbounded, height).width();
}

void VNTools::showHudIcon(const QString &, const QString &) {}

void VNTools::showMessageToast(const QString &, double, const QVariant &) {}

void VNTools::requestAccessForMediaVideoAndAudio() {}

QImage VNTools::imageWithColor(const QColor &, const QSizeF &, float)
{
    return {};
}

QImage VNTools::compressedImageForUpload(const QImage &)
{
    return {};
}

QByteArray VNTools::compressedImageDataForUpload(const QImage &)
{
    return {};
}
