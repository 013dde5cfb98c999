#include "ShortcutRecorder.h"

#include "GlobalHotKeys.h"
#include "LocalizedStrings.h"
#include "UserDefaults.h"

#include <QKeyEvent>
#include <QPainter>

ShortcutRecorder::ShortcutRecorder(const QString &defaultsKey, UserDefaults *defaults, QWidget *parent)
    : QWidget(parent), m_defaultsKey(defaultsKey), m_defaults(defaults ? defaults : &UserDefaults::standard())
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    connect(m_defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == m_defaultsKey)
            update();
    });
}

ShortcutRecorder::~ShortcutRecorder()
{
    setRecording(false);
}

std::optional<KeyShortcut> ShortcutRecorder::shortcut() const
{
    return KeyShortcut::fromStoredForm(m_defaults->objectForKey(m_defaultsKey));
}

QString ShortcutRecorder::displayText() const
{
    if (m_recording)
        return localizedString(m_refused ? QStringLiteral("SHORTCUT_RECORDER_NEEDS_MODIFIER")
                                         : QStringLiteral("SHORTCUT_RECORDER_PROMPT"));
    const std::optional<KeyShortcut> stored = shortcut();
    return stored ? stored->toDisplayString() : QString();
}

QSize ShortcutRecorder::sizeHint() const
{
    return QSize(160, 28);
}

void ShortcutRecorder::paintEvent(QPaintEvent *)
{
    // Flat: no border, the light field of the choosers, the chord centred.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.93f, 0.93f, 0.93f));
    painter.setPen(m_recording ? palette().color(QPalette::Highlight) : palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, displayText());
}

void ShortcutRecorder::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    setRecording(true);
}

void ShortcutRecorder::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Reaching it by keyboard asks to record; the focus coming back with the window (or after a pop-up) does not,
    // or the hot keys would go quiet and the next chord would replace the shortcut without the user asking.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        setRecording(true);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    setRecording(false);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & KeyShortcut::kModifierMask;
    if (!m_recording) {
        event->ignore(); // Esc then reaches the window, which closes
        return;
    }
    event->accept();
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // Cancels the recording only; the window stays.
        setRecording(false);
        return;
    }
    if (key <= 0 || key == Qt::Key_unknown || KeyShortcut::isModifierKey(key))
        return; // a modifier on its own: the chord is still being pressed
    if (!KeyShortcut::isAcceptableChord(key, modifiers)) {
        // Shift+A or a plain key would take that character from every other application: say so, keep waiting.
        m_refused = true;
        update();
        return;
    }
    // One chord only: recording ends with the first one taken.
    m_defaults->setObject(m_defaultsKey, KeyShortcut(key, modifiers).toStoredForm());
    setRecording(false);
}

void ShortcutRecorder::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    m_refused = false;
    GlobalHotKeys::shared().setSuspended(recording);
    update();
}
