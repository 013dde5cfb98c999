#pragma once

// Owner: the GUI thread.

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

// The failure message laid over the sign-in screen: a translucent black rounded bezel in the middle of the view
// with the message in white. Its owner covers its whole main view with it, begins a message and ends it; the
// view keeps no timer of its own. While shown it takes the mouse, so the controls beneath stay out of reach.
class OverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit OverlayView(QWidget *parent = nullptr);

    // Shows the message, replacing one already shown. A null text is an absent message: an empty 50 x 50 bezel.
    void beginOverlayWithLabel(const QString &label);
    // Hides the view; the text and size stay until the next begin.
    void endOverlay();

    bool isOverlay() const { return m_isOverlay; }
    void setIsOverlay(bool isOverlay) { m_isOverlay = isOverlay; }
    QString labelString() const { return m_labelString; }
    void setLabelString(const QString &label) { m_labelString = label; }
    // The bezel's size: the measured message plus 50 in each direction.
    QSizeF labelSize() const { return m_labelSize; }
    void setLabelSize(QSizeF size) { m_labelSize = size; }

    // The overlay text style, read afresh from the style table on every call: white system font at
    // "OVERLAY_MSG_FONT_SIZE", wrapped within "OVERLAY_MAX_WIDTH" by "OVERLAY_MAX_HEIGHT".
    static QFont messageFont();
    static QSizeF messageBox();
    // The size the message takes in that style (0 by 0 for an absent text), wrapped within "OVERLAY_MAX_WIDTH"
    // and, when given, availableWidth; a word longer than a line is broken inside.
    static QSizeF measureMessage(const QString &message, qreal availableWidth = 0);
    // The width left for the text of a bezel in bounds.
    static qreal availableTextWidth(QSizeF bounds);
    // Draws the message at its measured size (within bounds less the bezel's margin), centred in bounds.
    static void drawMessage(QPainter &painter, QSizeF bounds, const QString &message);
    // The bezel of the given size centred in bounds; it may start at negative coordinates.
    static QRectF bezelRect(QSizeF bounds, QSizeF labelSize);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateLabelSize();
    void drawBezel(QPainter &painter);
    void drawLabel(QPainter &painter);

    bool m_isOverlay = false;
    QString m_labelString = QStringLiteral("");
    QSizeF m_labelSize{0, 0};
};
