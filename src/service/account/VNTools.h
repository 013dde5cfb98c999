#pragma once

// Stateless; the text measuring needs a QGuiApplication (fonts), the rest runs anywhere.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>

// Small shared functions of the account service: time texts and periods, the image type of a byte buffer and
// text measuring. Times are texts of whole seconds since 1970 (UTC), read by their leading integer (after
// optional spaces and a sign); a text without one reads as 0. The on-screen messages, permission requests and
// image operations have nothing to do on this platform.
class VNTools
{
public:
    VNTools() = delete;

    static bool isHaveFont(const QString &fontName);
    // Now, in whole seconds since 1970, rounded to the nearest second.
    static QString getCurrentTimestamp();
    // The time in the current locale and time zone, by a date pattern such as "HH:mm".
    static QString timeFormatterYMDFromTs(const QString &time, const QString &format);
    // Whole minutes, truncated toward zero.
    static QString secondsConvertMinutes(const QString &seconds);
    // "HH:mm-HH:mm" of the start and of the start plus the duration.
    static QString computationsPeriodOfTime(const QString &startTime, const QString &duration);
    // Access time minus class time, in seconds.
    static double computationsClassTimeDifference(const QString &classTime, const QString &accessTime);
    // The MIME type by the first byte only; the empty text for any other byte or no byte.
    static QString typeForImageData(const QByteArray &data);
    // The size the text takes laid out in the font, wrapped at the width (or at the height for the width);
    // a null text gives 0.
    static double getContactHeight(const QString &text, const QFont &font, double width);
    static double getContactWidth(const QString &text, const QFont &font, double height);

    static void showHudIcon(const QString &iconName, const QString &title);
    static void showMessageToast(const QString &message, double duration, const QVariant &position);
    static void requestAccessForMediaVideoAndAudio();
    static QImage imageWithColor(const QColor &color, const QSizeF &size, float alpha);
    static QImage compressedImageForUpload(const QImage &image);
    static QByteArray compressedImageDataForUpload(const QImage &image);
};
