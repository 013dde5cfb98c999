#pragma once

// Owner: the GUI thread.

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// Text wrapped into lines no wider than a limit: at word boundaries, and anywhere inside a word that does not fit
// on a line of its own (a long address in a server message). Measuring and drawing lay the text out the same way,
// so text drawn into its measured size is never cut.
namespace WrappedText {

// The size of the wrapped text: its widest line by the sum of the line heights (0 by 0 for an empty text).
QSizeF measure(const QFont &font, const QString &text, qreal maxWidth);
// Draws the text wrapped at rect's width, each line placed by the horizontal part of alignment, from the top.
void draw(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment alignment);

} // namespace WrappedText
