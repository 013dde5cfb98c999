#include "FittedImageView.h"

#include "Images.h"

#include <QPainter>

FittedImageView::FittedImageView(const QString &imageName, QWidget *parent) : QWidget(parent), m_imageName(imageName)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FittedImageView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const QSize shown = (QSizeF(size()) * ratio).toSize();
    // Made when painted, not on every resize: sizes the window passes through unseen cost nothing.
    if (m_image.size() != shown) {
        m_image = QPixmap(); // the old copy goes before the new one is made
        m_image = Images::namedAtSize(m_imageName, shown);
        m_image.setDevicePixelRatio(ratio);
    }
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_image);
}
