/*
 * Lays text out with QTextLayout in lines no wider than a given width, breaking at word boundaries
 * or inside a word when it cannot fit, and either measures the result or paints it. Both measure
 * and draw pass their text through the same layOut helper, so they see the same line breaks for
 * the same font and width. measure keeps the widest natural line and the bottom of the last line;
 * draw shifts each line sideways inside the target rectangle.
 */
#include "WrappedText.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {

// Lays the text out in lines of at most width; calls line() for each laid-out line.
template <typename LineFunction> void layOut(const QFont &font, const QString &text, qreal width, LineFunction line)
{
    QString laidOut = text;
    // A QTextLayout holds a single paragraph, so each newline is turned into a line separator to
    // make the layout start a new line there.
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Each new line is placed directly below the previous one: y grows by every line's height, so
    // line.y() is that line's top within the block.
    for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
        textLine.setLineWidth(width);
        textLine.setPosition(QPointF(0, y));
        y += textLine.height();
    }
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i)
        line(layout, layout.lineAt(i));
}

} // namespace

namespace WrappedText {

QSizeF measure(const QFont &font, const QString &text, qreal maxWidth)
{
    if (text.isEmpty())
        return QSizeF(0, 0);
    qreal width = 0;
    qreal height = 0;
    layOut(font, text, maxWidth, [&](const QTextLayout &, const QTextLine &line) {
        width = qMax(width, line.naturalTextWidth());
        // Lines are visited from top to bottom, so the height left after the last call is that
        // line's bottom, which is the height of the whole block.
        height = line.y() + line.height();
    });
    // Whole pixels, so that a frame of this size holds every line without cutting it.
    return QSizeF(std::ceil(width), std::ceil(height));
}

void draw(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment alignment)
{
    if (text.isEmpty())
        return;
    layOut(painter.font(), text, rect.width(), [&](const QTextLayout &, const QTextLine &line) {
        // Only the horizontal flags are read: HCenter wins over Right, and any other alignment
        // leaves the line at the left edge. Vertical flags have no effect.
        qreal x = rect.left();
        if (alignment & Qt::AlignHCenter)
            x += (rect.width() - line.naturalTextWidth()) / 2;
        else if (alignment & Qt::AlignRight)
            x += rect.width() - line.naturalTextWidth();
        // The line's own position already includes its y from layOut, so passing rect.top() as the
        // offset stacks the lines from the top of the rectangle.
        line.draw(&painter, QPointF(x, rect.top()));
    });
}

} // namespace WrappedText
