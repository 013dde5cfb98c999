/*
 * Paints the overlay box as a rounded rectangle of 80% opaque black covering the whole widget,
 * then draws the label on top with OverlayView::drawMessage. Each setter stores its value and
 * calls update, so a change shows on the next paint.
 */
#include "STOverlayView.h"

#include "OverlayView.h"

#include <QPainter>
#include <QPainterPath>

STOverlayView::STOverlayView(QWidget *parent) : QWidget(parent)
{
    setGeometry(0, 0, 0, 0);
}

void STOverlayView::setBezelRadius(double radius)
{
    m_bezelRadius = radius;
    update();
}

void STOverlayView::setLabel(const QString &label)
{
    m_label = label;
    update();
}

void STOverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bezel;
    bezel.addRoundedRect(QRectF(rect()), m_bezelRadius, m_bezelRadius);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillPath(bezel, QColor::fromRgbF(0, 0, 0, 0.8f));
    OverlayView::drawMessage(painter, size(), m_label);
}
