#pragma once

// Owner: the GUI thread.

#include <QString>
#include <QWidget>

// The box an overlay window shows: a translucent black rounded rectangle filling the view, with the message
// centred in the overlay text style. It starts with no size and shows nothing until its window sizes it.
class STOverlayView : public QWidget
{
    Q_OBJECT
public:
    explicit STOverlayView(QWidget *parent = nullptr);

    double bezelRadius() const { return m_bezelRadius; }
    void setBezelRadius(double radius);
    QString label() const { return m_label; }
    void setLabel(const QString &label);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_bezelRadius = 10.0;
    QString m_label;
};
