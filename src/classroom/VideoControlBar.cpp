/*
 * Defines a round image button and a bar of five of them. Each button's clicked signal is sent
 * through one of the bar's ControlAction members, which the matching setter fills.
 * ControlBarLayout::buttonFrames decides the frames from the bar's width and from whether the
 * share button shows, and layoutSubViews applies them at construction, on resize and when sharing
 * is switched. The setters of state swap the image names: mute turns selected, and resetControls
 * restores every default.
 */
#include "VideoControlBar.h"

#include "ControlBarLayout.h"
#include "Images.h"

#include <QPainter>
#include <QPainterPath>

ControlBarButton::ControlBarButton(const QString &title, const QString &imageName, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    // Without focus, clicking a button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setImageNamed(imageName);
}

void ControlBarButton::setImageNamed(const QString &imageName)
{
    m_imageName = imageName;
    // If no image is found under the name, painting falls back to the title on a light circle.
    m_image = Images::named(imageName);
    update();
}

void ControlBarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    // A 1 px inset keeps the antialiased edge of the circle inside the widget.
    circle.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    if (!m_image.isNull()) {
        // The pixmap is stretched to the whole button rect.
        painter.drawPixmap(rect(), m_image);
    } else {
        painter.fillPath(circle, QColor(255, 255, 255, 60));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
    }
    // The buttons are round images: the press darkens the circle, not the transparent corners around it.
    if (isDown())
        painter.fillPath(circle, QColor(0, 0, 0, 60));
}

VideoControlBar::VideoControlBar(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupSubViews();
    layoutSubViews();
}

ControlBarButton *VideoControlBar::makeButton(const QString &title, const QString &imageName, ControlAction &action)
{
    auto *button = new ControlBarButton(title, imageName, this);
    // The action is captured by reference. It is a member of the bar, and the button is the bar's
    // child, so the action lives as long as the button.
    connect(button, &QAbstractButton::clicked, this, [button, &action] { action.send(button); });
    return button;
}

void VideoControlBar::setupSubViews()
{
    // No background of its own: the status bar beneath shows through.
    m_buttonHangup = makeButton(QStringLiteral("挂断"), QStringLiteral("hangUpButton"), m_hangupAction);
    m_buttonChangeLayout =
        makeButton(QStringLiteral("切换视图"), QStringLiteral("changeLayoutButton"), m_changeLayoutAction);
    m_buttonShareScreen =
        makeButton(QStringLiteral("屏幕共享"), QStringLiteral("screenShareButton"), m_shareScreenAction);
    // The share button stays hidden until setShareScreenEnable(true) is called.
    m_buttonShareScreen->hide();
    m_buttonMute = makeButton(QStringLiteral("静音"), QStringLiteral("muteButton"), m_muteAction);
    m_buttonSetting = makeButton(QStringLiteral("设置"), QStringLiteral("settingButton"), m_settingAction);
}

void VideoControlBar::layoutSubViews()
{
    // The frames depend on the share button's visibility, so any change to it needs a new layout.
    const auto frames = ControlBarLayout::buttonFrames(width(), !m_buttonShareScreen->isHidden());
    // The array's indices are the frames' indices, so this order pairs each button with its frame.
    const std::array<QWidget *, ControlBarLayout::ButtonCount> buttons{
        m_buttonHangup, m_buttonChangeLayout, m_buttonShareScreen, m_buttonMute, m_buttonSetting};
    for (int index = 0; index < ControlBarLayout::ButtonCount; ++index) {
        // A button with no frame keeps its previous geometry.
        if (frames[index])
            buttons[index]->setGeometry(frames[index]->toRect());
    }
}

void VideoControlBar::setHangupAction(ControlAction::Function action)
{
    // Setting an action replaces the earlier one for all later clicks.
    m_hangupAction.set(std::move(action));
}

void VideoControlBar::setChangeLayoutAction(ControlAction::Function action)
{
    m_changeLayoutAction.set(std::move(action));
}

void VideoControlBar::setShareScreenAction(ControlAction::Function action)
{
    m_shareScreenAction.set(std::move(action));
}

void VideoControlBar::setMuteAction(ControlAction::Function action)
{
    m_muteAction.set(std::move(action));
}

void VideoControlBar::setSettingAction(ControlAction::Function action)
{
    m_settingAction.set(std::move(action));
}

void VideoControlBar::setMuteStatus(bool muted)
{
    // Only the image changes; the bar keeps no mute state of its own.
    m_buttonMute->setImageNamed(muted ? QStringLiteral("muteButtonSelected") : QStringLiteral("muteButton"));
}

void VideoControlBar::setShareScreenEnable(bool enable)
{
    m_buttonShareScreen->setHidden(!enable);
    // The layout is redone at once because the frames depend on whether the share button shows.
    layoutSubViews();
}

void VideoControlBar::resetControls()
{
    // Only the images are reset; the share button's visibility and the actions stay as they are.
    m_buttonHangup->setImageNamed(QStringLiteral("hangUpButton"));
    m_buttonChangeLayout->setImageNamed(QStringLiteral("changeLayoutButton"));
    m_buttonShareScreen->setImageNamed(QStringLiteral("screenShareButton"));
    m_buttonMute->setImageNamed(QStringLiteral("muteButton"));
    m_buttonSetting->setImageNamed(QStringLiteral("settingButton"));
}

void VideoControlBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubViews();
}

void VideoControlBar::enterEvent(QEnterEvent *)
{
    // The flag is set on enter and cleared on leave, with nothing repainted in between.
    m_isMouseHover = true;
}

void VideoControlBar::leaveEvent(QEvent *)
{
    m_isMouseHover = false;
}
