#pragma once

// Owner: the GUI thread.

#include <QPixmap>
#include <QWidget>

// An application image stretched to the view's size, for large images (the sign-in background). Only one copy
// is held, made at the size the view shows: neither the decoded image nor the image cache keeps another.
class FittedImageView : public QWidget
{
    Q_OBJECT
public:
    explicit FittedImageView(const QString &imageName, QWidget *parent = nullptr);

    QString imageName() const { return m_imageName; }
    // The copy held: null until the view is first painted, then at the view's size in device pixels.
    QPixmap image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName;
    QPixmap m_image;
};
