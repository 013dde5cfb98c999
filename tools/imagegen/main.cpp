// Draws the application's images into resources/images as <name>.png and <name>@2x.png, and the application
// icon into resources/icons/hicolor/<size>/apps. Run it by hand after changing a drawing and commit the PNGs; the
// build only compiles the images in, and the install rules copy the icons.
//
//   cmake --build build --target imagegen && build/tools/imagegen/imagegen [images folder] [icons folder]

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One palette for every image, so they read as one family.
namespace Palette {
const QColor accent(229, 57, 59);      // the join and confirm buttons' red
const QColor ink(38, 42, 49);          // dark slate for glyphs on light ground
const QColor buttonFill(44, 49, 58);   // control-bar button face
const QColor buttonRim(255, 255, 255); // faint rim on the button face
const QColor good(46, 197, 91);
const QColor fair(245, 183, 43);
const QColor bad(229, 57, 59);
const QColor unknown(154, 161, 171);
const QColor quiet(255, 255, 255, 70); // unlit signal bars
} // namespace Palette

struct Image
{
    QString name;
    QSize size;
    std::function<void(QPainter &, const QSizeF &)> draw;
    bool dither = false; // large soft gradients band without a little noise
};

QPen roundPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- control-bar buttons (70 x 70) ----------------------------------------------------------------------

void drawButtonFace(QPainter &p, const QColor &fill, const QColor &rim)
{
    const QRectF face(3, 3, 64, 64);
    QLinearGradient shade(face.topLeft(), face.bottomLeft());
    shade.setColorAt(0.0, fill.lighter(112));
    shade.setColorAt(1.0, fill);
    p.setPen(QPen(rim, 1.0));
    p.setBrush(shade);
    p.drawEllipse(face);
}

void drawDarkButtonFace(QPainter &p)
{
    QColor fill = Palette::buttonFill;
    fill.setAlphaF(0.92);
    QColor rim = Palette::buttonRim;
    rim.setAlphaF(0.18);
    drawButtonFace(p, fill, rim);
}

void drawHandset(QPainter &p, const QColor &color)
{
    // A receiver lying on its back: a curved grip with the two ends turned down.
    p.save();
    p.translate(35, 37);
    QPainterPath grip;
    grip.moveTo(-17, 2);
    grip.cubicTo(-12, -8, 12, -8, 17, 2);
    p.setPen(roundPen(color, 6.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(grip);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int side : {-1, 1}) {
        p.save();
        p.translate(side * 15.5, 3.5);
        p.rotate(side * 22);
        p.drawRoundedRect(QRectF(-5.5, -3.5, 11, 7.5), 2.5, 2.5);
        p.restore();
    }
    p.restore();
}

void drawMicrophone(QPainter &p, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(29, 17, 12, 22), 6, 6);
    p.setPen(roundPen(color, 2.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath holder;
    holder.moveTo(23, 31);
    holder.cubicTo(23, 46, 47, 46, 47, 31);
    p.drawPath(holder);
    p.drawLine(QPointF(35, 43.5), QPointF(35, 50));
    p.drawLine(QPointF(29, 51), QPointF(41, 51));
}

void drawHangUp(QPainter &p, const QSizeF &)
{
    drawButtonFace(p, Palette::accent, QColor(255, 255, 255, 40));
    drawHandset(p, Qt::white);
}

void drawChangeLayout(QPainter &p, const QSizeF &)
{
    drawDarkButtonFace(p);
    // Picture in picture: the main view with the small one in its corner.
    p.setPen(roundPen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(18, 22, 34, 26), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(35, 34, 13, 10), 2, 2);
}

void drawScreenShare(QPainter &p, const QSizeF &)
{
    drawDarkButtonFace(p);
    p.setPen(roundPen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(17, 19, 36, 25), 3.5, 3.5);
    p.drawLine(QPointF(29, 51), QPointF(41, 51));
    p.drawLine(QPointF(35, 44), QPointF(35, 51));
    // An arrow leaving the screen.
    p.drawLine(QPointF(35, 38.5), QPointF(35, 26.5));
    QPainterPath head;
    head.moveTo(29.5, 31);
    head.lineTo(35, 25.5);
    head.lineTo(40.5, 31);
    p.drawPath(head);
}

void drawMute(QPainter &p, const QSizeF &)
{
    drawDarkButtonFace(p);
    drawMicrophone(p, Qt::white);
}

void drawMuteSelected(QPainter &p, const QSizeF &)
{
    // Muted: a light face with the microphone crossed out in red, clearly unlike the other buttons.
    drawButtonFace(p, QColor(246, 247, 249), QColor(0, 0, 0, 30));
    drawMicrophone(p, Palette::ink);
    p.setPen(roundPen(QColor(246, 247, 249), 6.5));
    p.drawLine(QPointF(21, 18), QPointF(49, 52));
    p.setPen(roundPen(Palette::accent, 3.0));
    p.drawLine(QPointF(21, 18), QPointF(49, 52));
}

void drawSetting(QPainter &p, const QSizeF &)
{
    drawDarkButtonFace(p);
    const QPointF centre(35, 35);
    const int teeth = 8;
    const qreal outer = 15.5;
    const qreal inner = 11.5;
    QPainterPath gear;
    for (int i = 0; i < teeth; ++i) {
        const qreal step = 360.0 / teeth;
        const qreal start = i * step;
        // Each tooth: a flat top over a quarter of its step, flanks sloping to the base circle.
        const qreal angles[] = {start - step * 0.30, start - step * 0.17, start + step * 0.17, start + step * 0.30};
        const qreal radii[] = {inner, outer, outer, inner};
        for (int k = 0; k < 4; ++k) {
            const qreal a = qDegreesToRadians(angles[k]);
            const QPointF point(centre.x() + radii[k] * qCos(a), centre.y() + radii[k] * qSin(a));
            if (i == 0 && k == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
    }
    gear.closeSubpath();
    gear.addEllipse(centre, 5.5, 5.5);
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(gear);
}

// ---- network quality (18 x 18) ---------------------------------------------------------------------------

void drawSignal(QPainter &p, const QColor &color, int lit)
{
    // Four rising bars on a soft dark disc, so they read on any video.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(QRectF(0, 0, 18, 18), 4, 4);
    const qreal heights[] = {4, 7, 10, 13};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i < lit ? color : Palette::quiet);
        p.drawRoundedRect(QRectF(2.5 + i * 3.5, 15.5 - heights[i], 2.5, heights[i]), 1, 1);
    }
}

// ---- clocks ---------------------------------------------------------------------------------------------

void drawSmallClock(QPainter &p, const QColor &color)
{
    p.setPen(roundPen(color, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 12), QPointF(12, 6.5));
    p.drawLine(QPointF(12, 12), QPointF(16, 14.5));
}

void drawAlarm(QPainter &p, const QSizeF &)
{
    const QColor body(88, 96, 110);
    const QColor dial(64, 70, 82);
    const QColor light(214, 219, 226);
    const QPointF centre(80, 88);

    // Legs and bells first, so the body overlaps them.
    p.setPen(roundPen(body, 7));
    p.drawLine(QPointF(40, 138), QPointF(30, 152));
    p.drawLine(QPointF(120, 138), QPointF(130, 152));
    p.setPen(roundPen(body, 5));
    p.drawLine(QPointF(80, 22), QPointF(80, 14));
    p.drawLine(QPointF(72, 12), QPointF(88, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    for (int side : {-1, 1}) {
        p.save();
        p.translate(80 + side * 46, 34);
        p.rotate(side * 38);
        QPainterPath bell;
        bell.moveTo(-20, 8);
        bell.cubicTo(-20, -14, 20, -14, 20, 8);
        bell.closeSubpath();
        p.drawPath(bell);
        p.restore();
    }

    // Body and dial.
    p.setBrush(body);
    p.drawEllipse(centre, 64, 64);
    QRadialGradient shade(centre + QPointF(0, -20), 70);
    shade.setColorAt(0.0, dial.lighter(118));
    shade.setColorAt(1.0, dial);
    p.setBrush(shade);
    p.drawEllipse(centre, 56, 56);

    // Hour marks; the lower half stays quiet because the count-down text sits there.
    for (int i = 0; i < 12; ++i) {
        const qreal a = qDegreesToRadians(i * 30.0 - 90.0);
        const bool major = i % 3 == 0;
        const qreal from = major ? 44 : 47;
        QColor mark = light;
        if (i >= 4 && i <= 8)
            mark.setAlphaF(0.25);
        p.setPen(roundPen(mark, major ? 3.5 : 2.5));
        p.drawLine(centre + QPointF(from * qCos(a), from * qSin(a)), centre + QPointF(51 * qCos(a), 51 * qSin(a)));
    }
    // Hands at ten to two, both in the upper half.
    p.setPen(roundPen(light, 5));
    const qreal hour = qDegreesToRadians(-150.0);
    p.drawLine(centre, centre + QPointF(24 * qCos(hour), 24 * qSin(hour)));
    p.setPen(roundPen(light, 3.5));
    const qreal minute = qDegreesToRadians(-30.0);
    p.drawLine(centre, centre + QPointF(36 * qCos(minute), 36 * qSin(minute)));
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::accent);
    p.drawEllipse(centre, 5, 5);
}

// ---- people and the sign-in screen ----------------------------------------------------------------------

void drawUserNotEnter(QPainter &p, const QSizeF &)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(58, 64, 74));
    p.drawEllipse(QRectF(4, 4, 120, 120));
    // Head and shoulders, cut off by the disc.
    QPainterPath disc;
    disc.addEllipse(QRectF(4, 4, 120, 120));
    p.setClipPath(disc);
    p.setBrush(QColor(138, 147, 160));
    p.drawEllipse(QPointF(64, 50), 21, 21);
    p.drawEllipse(QRectF(26, 80, 76, 70));
    p.setClipping(false);
}

void drawNote(QPainter &p, const QPointF &head, qreal scale)
{
    // A beamless eighth note: an oval head, a stem and a flag.
    p.save();
    p.translate(head);
    p.scale(scale, scale);
    p.save();
    p.rotate(-20);
    p.drawEllipse(QRectF(-7, -5, 14, 10));
    p.restore();
    p.drawRect(QRectF(5, -38, 2.2, 37));
    QPainterPath flag;
    flag.moveTo(7, -38);
    flag.cubicTo(9, -28, 20, -26, 15, -12);
    flag.cubicTo(17, -22, 11, -26, 7, -28);
    flag.closeSubpath();
    p.drawPath(flag);
    p.restore();
}

void drawLoginBackground(QPainter &p, const QSizeF &size)
{
    const qreal w = size.width();
    const qreal h = size.height();
    QLinearGradient ground(0, 0, w, h);
    ground.setColorAt(0.0, QColor(198, 213, 234));
    ground.setColorAt(0.55, QColor(220, 218, 235));
    ground.setColorAt(1.0, QColor(238, 214, 208));
    p.fillRect(QRectF(0, 0, w, h), ground);

    // Two soft glows for depth.
    for (const auto &[centre, radius, color] :
         {std::tuple{QPointF(w * 0.12, h * 0.18), h * 0.55, QColor(255, 255, 255, 110)},
          std::tuple{QPointF(w * 0.92, h * 0.86), h * 0.50, QColor(229, 57, 59, 26)}}) {
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0.0, color);
        QColor clear = color;
        clear.setAlpha(0);
        glow.setColorAt(1.0, clear);
        p.fillRect(QRectF(0, 0, w, h), glow);
    }

    // A staff of five lines sweeping across the lower part, with a few notes riding on it.
    auto staffY = [&](qreal x, int line) {
        const qreal t = x / w;
        return h * 0.70 + line * 11.0 - 70.0 * qSin(t * M_PI * 1.3 + 0.4) + 28.0 * t;
    };
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.4));
    p.setBrush(Qt::NoBrush);
    for (int line = 0; line < 5; ++line) {
        QPainterPath path;
        path.moveTo(-10, staffY(-10, line));
        for (qreal x = 0; x <= w + 10; x += 8)
            path.lineTo(x, staffY(x, line));
        p.drawPath(path);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 165));
    const struct
    {
        qreal x;
        qreal line;
    } notes[] = {{0.08, 3}, {0.15, 1.5}, {0.22, 2.5}, {0.76, 1}, {0.83, 2}, {0.90, 0.5}};
    for (const auto &note : notes) {
        const qreal x = w * note.x;
        drawNote(p, QPointF(x, staffY(x, 0) + note.line * 11.0), 1.0);
    }
}

// The mark: a red rounded square holding a white note. Drawn for a 60-unit square and scaled to `mark`.
void drawMark(QPainter &p, const QRectF &mark)
{
    const qreal unit = mark.width() / 60;
    QLinearGradient fill(mark.topLeft(), mark.bottomRight());
    fill.setColorAt(0.0, Palette::accent.lighter(112));
    fill.setColorAt(1.0, Palette::accent.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(mark, 15 * unit, 15 * unit);
    p.setBrush(Qt::white);
    drawNote(p, mark.center() + QPointF(-6, 15) * unit, 1.05 * unit);
}

void drawLogo(QPainter &p, const QSizeF &size)
{
    // The mark, and the name beside it.
    const qreal markSide = 60;
    const QRectF mark(4, (size.height() - markSide) / 2, markSide, markSide);
    drawMark(p, mark);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(font);
    p.setPen(Palette::ink);
    p.drawText(QRectF(mark.right() + 14, 0, size.width() - mark.right() - 14, size.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Valdrin"));
}

void drawHudFailed(QPainter &p, const QSizeF &)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::accent);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(roundPen(Qt::white, 4));
    p.drawLine(QPointF(16, 16), QPointF(32, 32));
    p.drawLine(QPointF(32, 16), QPointF(16, 32));
}

std::vector<Image> images()
{
    const QSize button(70, 70);
    const QSize signal(18, 18);
    const QSize clock(24, 24);
    return {
        {QStringLiteral("hangUpButton"), button, drawHangUp},
        {QStringLiteral("changeLayoutButton"), button, drawChangeLayout},
        {QStringLiteral("screenShareButton"), button, drawScreenShare},
        {QStringLiteral("muteButton"), button, drawMute},
        {QStringLiteral("muteButtonSelected"), button, drawMuteSelected},
        {QStringLiteral("settingButton"), button, drawSetting},
        {QStringLiteral("icon_green"), signal, [](QPainter &p, const QSizeF &) { drawSignal(p, Palette::good, 4); }},
        {QStringLiteral("icon_yellow"), signal, [](QPainter &p, const QSizeF &) { drawSignal(p, Palette::fair, 3); }},
        {QStringLiteral("icon_red"), signal, [](QPainter &p, const QSizeF &) { drawSignal(p, Palette::bad, 1); }},
        {QStringLiteral("icon_gray"), signal, [](QPainter &p, const QSizeF &) { drawSignal(p, Palette::unknown, 0); }},
        {QStringLiteral("whiteClock"), clock, [](QPainter &p, const QSizeF &) { drawSmallClock(p, Qt::white); }},
        {QStringLiteral("redClock"), clock, [](QPainter &p, const QSizeF &) { drawSmallClock(p, Palette::accent); }},
        {QStringLiteral("grayAlarm"), QSize(160, 160), drawAlarm},
        {QStringLiteral("userNotEnter"), QSize(128, 128), drawUserNotEnter},
        {QStringLiteral("login_bg_valdrin"), QSize(1280, 800), drawLoginBackground, true},
        {QStringLiteral("logo_valdrin"), QSize(240, 80), drawLogo},
        {QStringLiteral("hud_failed_icon"), QSize(48, 48), drawHudFailed},
    };
}

// Reduces a 16-bit canvas to 8 bits with an ordered 4 x 4 pattern: it hides the banding of large soft
// gradients and, unlike noise, keeps the file small.
QImage ditherTo8Bit(const QImage &deep)
{
    static const int pattern[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    QImage result(deep.size(), QImage::Format_ARGB32);
    for (int y = 0; y < deep.height(); ++y) {
        const auto *source = reinterpret_cast<const QRgba64 *>(deep.constScanLine(y));
        auto *target = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            const double threshold = (pattern[y % 4][x % 4] + 0.5) / 16.0;
            auto reduce = [threshold](quint16 value) {
                const double scaled = value / 257.0;
                const int whole = int(scaled);
                return qMin(255, whole + (scaled - whole > threshold ? 1 : 0));
            };
            const QRgba64 c = source[x].unpremultiplied();
            target[x] = qRgba(reduce(c.red()), reduce(c.green()), reduce(c.blue()), reduce(c.alpha()));
        }
    }
    return result;
}

// The application icon: the mark alone, with a small margin, at each size of the desktop's icon theme.
bool renderAppIcons(const QString &folder)
{
    bool written = true;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString sizeFolder = folder + QStringLiteral("/%1x%1/apps").arg(side);
        QDir().mkpath(sizeFolder);
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const qreal margin = side / 16.0;
        drawMark(painter, QRectF(margin, margin, side - 2 * margin, side - 2 * margin));
        painter.end();
        const QString path = sizeFolder + QStringLiteral("/valdrin.png");
        if (!canvas.save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            written = false;
        }
    }
    return written;
}

bool render(const Image &image, int scale, const QString &path)
{
    QImage canvas(image.size * scale,
                  image.dither ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    image.draw(painter, QSizeF(image.size));
    painter.end();
    return (image.dither ? ditherTo8Bit(canvas) : canvas).save(path, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VALDRIN_IMAGES_DIR);
    const QString iconFolder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VALDRIN_ICONS_DIR);
    QDir().mkpath(folder);
    int failures = 0;
    for (const Image &image : images()) {
        for (int scale : {1, 2}) {
            const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
            const QString path = folder + u'/' + image.name + suffix;
            if (!render(image, scale, path)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                ++failures;
            }
        }
    }
    if (!renderAppIcons(iconFolder))
        ++failures;
    return failures == 0 ? 0 : 1;
}
