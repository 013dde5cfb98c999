#pragma once

// Owner: the GUI thread.

#include <QRect>
#include <QSizeF>
#include <QWidget>

class STOverlayView;

// The borderless, transparent window that carries an STOverlayView over another window. Made as a tool window
// of its parent it is a real window kept above that parent; made as a child widget it lies inside the parent's
// window, for platforms that cannot place windows. The box is placed by one of three rules: unsized (it shows
// nothing), pinned with an offset on all four sides, or a fixed size centred.
class STOverlayWindow : public QWidget
{
    Q_OBJECT
public:
    enum class Kind
    {
        Invalid,
        ToolWindow,
        ChildOverlay
    };

    STOverlayWindow(const QRect &contentRect, QWidget *parent, Kind kind);

    STOverlayView *overlayView() const { return m_overlayView; }
    Kind kind() const { return m_kind; }

    void pinOverlayViewWithOffset(double offset);
    void setOverlayViewSize(QSizeF size);

    // Where the box goes in a window of the given size under each rule.
    static QRect pinnedRect(QSize window, double offset);
    static QRect centredRect(QSize window, QSizeF size);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Rule
    {
        Unsized,
        Pinned,
        Centred
    };
    void layoutOverlayView();

    STOverlayView *m_overlayView = nullptr;
    Kind m_kind = Kind::Invalid;
    Rule m_rule = Rule::Unsized;
    double m_offset = 0;
    QSizeF m_size;
};
