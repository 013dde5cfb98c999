#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

// A control-bar button: its image stretched over the whole button. The title names the button (tool tip and
// accessible name) and is drawn only when the image is missing, so the button never shows empty.
class ControlBarButton : public QAbstractButton
{
    Q_OBJECT
public:
    ControlBarButton(const QString &title, const QString &imageName, QWidget *parent = nullptr);

    void setImageNamed(const QString &imageName);
    QString imageName() const { return m_imageName; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName;
    QPixmap m_image;
};

// The row of in-class buttons at the bottom of the class view. What a press does is the owner's: each button's
// action is set from outside and is sent with the button as sender.
class VideoControlBar : public QWidget
{
    Q_OBJECT
public:
    explicit VideoControlBar(const QRect &frame = {}, QWidget *parent = nullptr);

    ControlBarButton *buttonHangup() const { return m_buttonHangup; }
    ControlBarButton *buttonChangeLayout() const { return m_buttonChangeLayout; }
    ControlBarButton *buttonShareScreen() const { return m_buttonShareScreen; }
    ControlBarButton *buttonMute() const { return m_buttonMute; }
    ControlBarButton *buttonSetting() const { return m_buttonSetting; }

    void setHangupAction(ControlAction::Function action);
    void setChangeLayoutAction(ControlAction::Function action);
    void setShareScreenAction(ControlAction::Function action);
    void setMuteAction(ControlAction::Function action);
    void setSettingAction(ControlAction::Function action);

    void setMuteStatus(bool muted);
    void setShareScreenEnable(bool enable);
    // Gives every button its first image again; visibility, titles and actions stay.
    void resetControls();

    // The pointer is over the bar, per the last enter or leave event.
    bool isMouseHover() const { return m_isMouseHover; }

    void layoutSubViews();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setupSubViews();
    ControlBarButton *makeButton(const QString &title, const QString &imageName, ControlAction &action);

    ControlBarButton *m_buttonHangup = nullptr;
    ControlBarButton *m_buttonChangeLayout = nullptr;
    ControlBarButton *m_buttonShareScreen = nullptr;
    ControlBarButton *m_buttonMute = nullptr;
    ControlBarButton *m_buttonSetting = nullptr;
    ControlAction m_hangupAction;
    ControlAction m_changeLayoutAction;
    ControlAction m_shareScreenAction;
    ControlAction m_muteAction;
    ControlAction m_settingAction;
    bool m_isMouseHover = false;
};
