/*
 * Loads a named application image whenever the name is set and draws it stretched over the whole
 * widget, letting mouse events through.
 */
#include "NamedImageView.h"

#include "Images.h"

#include <QPainter>

NamedImageView::NamedImageView(const QString &imageName, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setImageNamed(imageName);
}

void NamedImageView::setImageNamed(const QString &imageName)
{
    m_imageName = imageName;
    // An empty name clears the image without a lookup, so paintEvent draws nothing.
    m_image = imageName.isEmpty() ? QPixmap() : Images::named(imageName);
    update();
}

void NamedImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), m_image);
}
