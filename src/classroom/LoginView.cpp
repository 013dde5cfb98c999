/*
 * Builds the sign-in screen. LessonCodeField paints the white rounded box behind the code field;
 * loginViewFrames turns a view size into each part's rectangle; LoginView creates the parts once,
 * places them again on every resize, cleans typed codes and maps status codes to enabled states.
 * LoginViewController, tied to the view's appeared signal, refills the camera and microphone
 * pop-ups from the engine and reselects the recorded devices.
 */
#include "LoginView.h"

#include "ColorButton.h"
#include "DeviceSelector.h"
#include "FittedImageView.h"
#include "Images.h"
#include "LoadingSpinner.h"
#include "LocalizedFont.h"
#include "LocalizedStrings.h"
#include "RtcEngineKit.h"
#include "SharedState.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

// The code box's text field sits 24 points in from each side, from 19 above to 17 below the box's centre.
constexpr int kCodeFieldInset = 24;
constexpr int kCodeFieldAboveCentre = 19;
constexpr int kCodeFieldBelowCentre = 17;

} // namespace

LessonCodeField::LessonCodeField(QWidget *parent) : QWidget(parent)
{
    // Setup must come first: layoutSubViews places m_textFieldCode and would dereference a null
    // pointer before it exists.
    setupSubViews();
    layoutSubViews();
}

void LessonCodeField::setupSubViews()
{
    m_textFieldCode = new QLineEdit(this);
    const QFont font = localizedFont(QStringLiteral("GLOBAL_FONT_20_NAME"), QStringLiteral("GLOBAL_FONT_20_SIZE"));
    m_textFieldCode->setFont(font);
    m_textFieldCode->setAlignment(Qt::AlignCenter);
    m_textFieldCode->setFrame(false);
    m_textFieldCode->setText(QString());
    m_textFieldCode->setPlaceholderText(localizedString(QStringLiteral("LOGIN_VIEW_TEXT_FIELD_CODE_PLACEHOLDER")));
    // It takes the keyboard only after a click into it, never by itself when the window opens.
    m_textFieldCode->setFocusPolicy(Qt::ClickFocus);
    m_textFieldCode->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_textFieldCode->palette();
    // Dark text on the white base, with a pale placeholder, so the field blends into the white box
    // painted behind it.
    palette.setColor(QPalette::Text, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    palette.setColor(QPalette::Base, Qt::white);
    m_textFieldCode->setPalette(palette);
}

void LessonCodeField::layoutSubViews()
{
    const int centreY = height() / 2;
    // For the 300 x 50 box: centreY 25, so the field sits at (24, 6), 252 wide and 36 high.
    m_textFieldCode->setGeometry(kCodeFieldInset, centreY - kCodeFieldAboveCentre, width() - 2 * kCodeFieldInset,
                                 kCodeFieldAboveCentre + kCodeFieldBelowCentre);
}

void LessonCodeField::resizeEvent(QResizeEvent *)
{
    layoutSubViews();
}

void LessonCodeField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Only the box is painted here; the line edit inside draws its own white base over it.
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, Qt::white);
}

// Worked example for a 1024 x 768 view: cx 512, cy 384; code box (362, 334, 300, 50); camera top
// 334 + 50 + 26 = 410; recording top 410 + 54 = 464; join button (432, 562, 166, 55), centred at
// (515, 589); spinner (487, 561, 56, 56); version line (432, 723, 160, 25). The logo's bottom edge
// sits logoOffsetAboveCodeBox above the code box's top.
LoginViewFrames loginViewFrames(QSize viewSize, int logoWidth, int logoHeight, int logoOffsetAboveCodeBox)
{
    const int cx = viewSize.width() / 2;
    const int cy = viewSize.height() / 2;
    LoginViewFrames f;
    f.background = QRect(QPoint(0, 0), viewSize);
    f.codeBox = QRect(cx - 150, cy - 50, 300, 50);
    f.logo = QRect(cx - logoWidth / 2, f.codeBox.top() - (logoOffsetAboveCodeBox + logoHeight), logoWidth, logoHeight);
    f.cameraSelector = QRect(cx - 150, f.codeBox.top() + f.codeBox.height() + 26, 300, 40);
    f.recordingSelector = QRect(cx - 150, f.cameraSelector.top() + 40 + 14, 300, 40);
    f.joinButton = QRect(cx - 80, f.recordingSelector.top() + 40 + 58, 166, 55);
    const int joinCentreX = f.joinButton.left() + f.joinButton.width() / 2;
    const int joinCentreY = f.joinButton.top() + f.joinButton.height() / 2;
    f.spinner = QRect(joinCentreX - 28, joinCentreY - 28, 56, 56);
    f.versionLine = QRect(cx - 80, viewSize.height() - 45, 160, 25);
    return f;
}

LoginView::LoginView(QWidget *parent) : QWidget(parent)
{
    setupSubViews();
    // Layout runs after setup because it sets the geometry of every child created there.
    layoutSubViews();
}

void LoginView::setupSubViews()
{
    // One copy at the size shown (a label keeps the decoded image and a scaled copy: 8 MB at the first paint).
    m_imageViewBackgroud = new FittedImageView(QStringLiteral("login_bg_valdrin"), this);

    m_imageViewLogo = new QLabel(this);
    m_imageViewLogo->setPixmap(Images::named(localizedString(QStringLiteral("LOGIN_VIEW_LOGO_IMG_NAME_VALDRIN"))));
    m_imageViewLogo->setScaledContents(true);

    m_lessonCodeField = new LessonCodeField(this);
    // textEdited fires only for user edits, so the setText call inside textDidChange and
    // setLatestLessonCode do not call it again.
    connect(m_lessonCodeField->textFieldCode(), &QLineEdit::textEdited, this, &LoginView::textDidChange);

    m_cameraSelector = new DeviceSelector(this);
    m_cameraSelector->setLabel(localizedString(QStringLiteral("LOGIN_VIEW_CAMERA_SELECTOR_LABLE")));
    m_recordingSelector = new DeviceSelector(this);
    m_recordingSelector->setLabel(localizedString(QStringLiteral("LOGIN_VIEW_MICROPHONE_SELECTOR_LABLE")));

    m_buttonJoin = new ColorButton(this);
    m_buttonJoin->setDisplayString(
        AttributedText{localizedString(QStringLiteral("LOGIN_VIEW_BUTTON_JOIN")), Qt::white,
                       localizedFont(QStringLiteral("GLOBAL_FONT_18R_NAME"), QStringLiteral("GLOBAL_FONT_18R_SIZE"))});
    // Join starts off and is switched on by typing a non-blank code or by setLoginStatus.
    m_buttonJoin->setEnabled(false);

    // Created after the join button, so it stacks above it among the siblings.
    m_loadingAnimater = new LoadingSpinner(this);

    m_textFieldVersion = new QLabel(this);
    m_textFieldVersion->setText(formatLocalized(localizedString(QStringLiteral("LOGIN_VIEW_VERSION_PREFIX")),
                                                {QCoreApplication::applicationVersion()}));
    m_textFieldVersion->setAlignment(Qt::AlignCenter);
    m_textFieldVersion->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textFieldVersion->setFont(
        localizedFont(QStringLiteral("GLOBAL_FONT_14_NAME"), QStringLiteral("GLOBAL_FONT_14_SIZE")));
    QPalette palette = m_textFieldVersion->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    palette.setColor(QPalette::Window, palette.color(QPalette::Button)); // the control colour behind the text
    m_textFieldVersion->setPalette(palette);
    // Without this the label would not fill its Window colour behind the text.
    m_textFieldVersion->setAutoFillBackground(true);
}

void LoginView::layoutSubViews()
{
    // The logo's size and offset are read from the strings table on every layout.
    const LoginViewFrames f =
        loginViewFrames(size(), localizedInt(QStringLiteral("LOGIN_VIEW_LOGO_IMG_WIDTH")),
                        localizedInt(QStringLiteral("LOGIN_VIEW_LOGO_IMG_HEIGHT")),
                        localizedInt(QStringLiteral("LOGIN_VIEW_LOGO_OFFSET_ABOVE_CODE_TEXT_FIELD")));
    m_imageViewBackgroud->setGeometry(f.background);
    m_imageViewLogo->setGeometry(f.logo);
    m_lessonCodeField->setGeometry(f.codeBox);
    m_cameraSelector->setGeometry(f.cameraSelector);
    m_recordingSelector->setGeometry(f.recordingSelector);
    m_buttonJoin->setGeometry(f.joinButton);
    m_loadingAnimater->setGeometry(f.spinner);
    m_textFieldVersion->setGeometry(f.versionLine);
}

void LoginView::resizeEvent(QResizeEvent *)
{
    layoutSubViews();
}

void LoginView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // only the application's own show() emits appeared.
    if (!event->spontaneous())
        Q_EMIT appeared();
}

QString LoginView::getLessonCode() const
{
    return m_lessonCodeField->textFieldCode()->text();
}

void LoginView::setLatestLessonCode(const QString &code)
{
    m_lessonCodeField->textFieldCode()->setText(code);
}

void LoginView::setLoginAction(std::function<void(QObject *sender)> action)
{
    m_buttonJoin->setAction(std::move(action));
}

void LoginView::setLoginStatus(int status)
{
    // Trace: status 1 stops the spinner, leaves allOff false and turns join off with everything
    // else on; status 3 runs the spinner with all controls off; status 0 stops the spinner with
    // all controls off.
    const bool busy = status == 3;
    if (busy)
        m_loadingAnimater->startAnimation();
    else
        m_loadingAnimater->stopAnimation();
    const bool allOff = status == 0 || status == 3;
    m_buttonJoin->setEnabled(!allOff && status != 1);
    m_cameraSelector->setEnable(!allOff);
    m_recordingSelector->setEnable(!allOff);
    m_lessonCodeField->textFieldCode()->setEnabled(!allOff);
}

void LoginView::textDidChange(const QString &text)
{
    QLineEdit *field = m_lessonCodeField->textFieldCode();
    if (text.isEmpty()) {
        // An empty field turns join off without any cleaning.
        m_buttonJoin->setEnabled(false);
        return;
    }
    QString cleaned = text;
    // Spaces and line breaks are stripped, so a pasted "AB 12\n" becomes "AB12" and the field is
    // rewritten only when something was removed.
    cleaned.remove(u' ');
    cleaned.remove(u'\r');
    cleaned.remove(u'\n');
    if (cleaned != text)
        field->setText(cleaned);
    // A code made only of spaces or line breaks cleans to empty and leaves join off.
    m_buttonJoin->setEnabled(!cleaned.isEmpty());
}

LoginViewController::LoginViewController(QObject *parent) : QObject(parent) {}

void LoginViewController::setView(LoginView *view)
{
    // Drops every connection from the old view to this controller, so a replaced view no longer
    // triggers a refill.
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    m_view = view;
    if (m_view)
        connect(m_view, &LoginView::appeared, this, &LoginViewController::viewDidAppear);
}

void LoginViewController::viewDidAppear()
{
    SharedState *delegate = SharedState::shared();
    RtcEngineKit *engine = delegate ? delegate->rtcKit() : nullptr;
    // Without shared state, an engine or a view there is nothing to refill.
    if (!m_view || !engine)
        return;
    // A name that was never recorded (before the first join) leaves that pop-up as it is; an empty name that
    // was recorded still refills it.
    const QString camera = delegate->currentVideoCaptureDeviceName();
    if (!camera.isNull()) {
        // The items are set before the title is selected, since selecting looks the title up among
        // the items.
        m_view->cameraSelector()->setSelections(engine->enumerateDevices(RtcDeviceTypeVideoCapture));
        m_view->cameraSelector()->setSelectItemByTitle(camera);
    }
    const QString microphone = delegate->currentAudioRecordingDeviceName();
    if (!microphone.isNull()) {
        m_view->recordingSelector()->setSelections(engine->enumerateDevices(RtcDeviceTypeAudioRecording));
        m_view->recordingSelector()->setSelectItemByTitle(microphone);
    }
}
