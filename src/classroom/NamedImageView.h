#pragma once

// Owner: the GUI thread.

#include <QPixmap>
#include <QWidget>

// An image view that shows an application image by name, stretched to the view's size in both directions.
// A name that the application's images do not hold leaves the view empty.
class NamedImageView : public QWidget
{
    Q_OBJECT
public:
    explicit NamedImageView(const QString &imageName = {}, QWidget *parent = nullptr);

    void setImageNamed(const QString &imageName);
    QString imageName() const { return m_imageName; }
    QPixmap image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName;
    QPixmap m_image;
};
