#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class ColorButton;
class DeviceSelector;
class LoadingSpinner;
class FittedImageView;

// The rounded white box that holds the lesson code's text field.
class LessonCodeField : public QWidget
{
    Q_OBJECT
public:
    explicit LessonCodeField(QWidget *parent = nullptr);

    QLineEdit *textFieldCode() const { return m_textFieldCode; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubViews();
    void layoutSubViews();

    QLineEdit *m_textFieldCode = nullptr;
};

// Where each part of the sign-in screen goes in a view of the given size; the logo's size and its distance
// above the code box come from the strings table.
struct LoginViewFrames
{
    QRect background;
    QRect logo;
    QRect codeBox;
    QRect cameraSelector;
    QRect recordingSelector;
    QRect joinButton;
    QRect spinner;
    QRect versionLine;
};
LoginViewFrames loginViewFrames(QSize viewSize, int logoWidth, int logoHeight, int logoOffsetAboveCodeBox);

// The sign-in screen: background, logo, code box, camera and microphone pop-ups, the join button with its
// spinner, and the version line. The classroom controller drives it through the sign-in status codes.
class LoginView : public QWidget
{
    Q_OBJECT
public:
    explicit LoginView(QWidget *parent = nullptr);

    QString getLessonCode() const;
    // Puts the text into the code field as it is: not a user edit, so it is not cleaned and the join button
    // keeps its state.
    void setLatestLessonCode(const QString &code);
    void setLoginAction(std::function<void(QObject *sender)> action);
    // 0 all off; 1 ready without a code (join off); 3 busy; 2, 4 and any other value all on.
    void setLoginStatus(int status);

    FittedImageView *imageViewBackgroud() const { return m_imageViewBackgroud; }
    QLabel *imageViewLogo() const { return m_imageViewLogo; }
    LessonCodeField *lessonCodeField() const { return m_lessonCodeField; }
    DeviceSelector *cameraSelector() const { return m_cameraSelector; }
    DeviceSelector *recordingSelector() const { return m_recordingSelector; }
    ColorButton *buttonJoin() const { return m_buttonJoin; }
    LoadingSpinner *loadingAnimater() const { return m_loadingAnimater; }
    QLabel *textFieldVersion() const { return m_textFieldVersion; }

Q_SIGNALS:
    // The screen came on screen (it was shown); its controller refills the pop-ups then.
    void appeared();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupSubViews();
    void layoutSubViews();
    void textDidChange(const QString &text);

    FittedImageView *m_imageViewBackgroud = nullptr;
    QLabel *m_imageViewLogo = nullptr;
    LessonCodeField *m_lessonCodeField = nullptr;
    DeviceSelector *m_cameraSelector = nullptr;
    DeviceSelector *m_recordingSelector = nullptr;
    ColorButton *m_buttonJoin = nullptr;
    LoadingSpinner *m_loadingAnimater = nullptr;
    QLabel *m_textFieldVersion = nullptr;
};

// The sign-in screen's controller: each time the screen comes on screen it refills the two pop-ups from the
// engine and selects the camera and microphone in use again.
class LoginViewController : public QObject
{
    Q_OBJECT
public:
    explicit LoginViewController(QObject *parent = nullptr);

    void setView(LoginView *view);
    LoginView *view() const { return m_view; }
    void viewDidAppear();

private:
    QPointer<LoginView> m_view;
};
