/*
 * Holds one STOverlayView as a child and places it by the current rule. pinOverlayViewWithOffset
 * and setOverlayViewSize each switch the rule, store its parameter and lay the box out at once,
 * and resizeEvent applies the rule again so the box follows the window's size.
 */
#include "STOverlayWindow.h"

#include "STOverlayView.h"

STOverlayWindow::STOverlayWindow(const QRect &contentRect, QWidget *parent, Kind kind)
    : QWidget(parent, kind == Kind::ToolWindow ? Qt::Tool | Qt::FramelessWindowHint : Qt::Widget),
      m_overlayView(new STOverlayView(this)), m_kind(kind)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // It may take the keyboard focus when clicked, but showing it leaves the focus where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(contentRect);
}

QRect STOverlayWindow::pinnedRect(QSize window, double offset)
{
    // The offset is rounded and taken off every side: in a 300×200 window an offset of 10.4 insets
    // by 10, giving QRect(10, 10, 280, 180).
    const int inset = qRound(float(offset));
    return QRect(QPoint(0, 0), window).adjusted(inset, inset, -inset, -inset);
}

QRect STOverlayWindow::centredRect(QSize window, QSizeF size)
{
    const int width = qRound(float(size.width()));
    const int height = qRound(float(size.height()));
    // Integer halving centres the box. A 101×50.6 size in a 300×200 window rounds to 101×51 and
    // lands at (99, 74); a box larger than the window gets a negative origin.
    return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

void STOverlayWindow::pinOverlayViewWithOffset(double offset)
{
    m_rule = Rule::Pinned;
    m_offset = offset;
    layoutOverlayView();
}

void STOverlayWindow::setOverlayViewSize(QSizeF size)
{
    m_rule = Rule::Centred;
    m_size = size;
    layoutOverlayView();
}

void STOverlayWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlayView();
}

void STOverlayWindow::layoutOverlayView()
{
    switch (m_rule) {
    case Rule::Pinned:
        m_overlayView->setGeometry(pinnedRect(size(), m_offset));
        break;
    case Rule::Centred:
        m_overlayView->setGeometry(centredRect(size(), m_size));
        break;
    case Rule::Unsized:
        // An unsized box keeps whatever geometry it already has.
        break;
    }
}
