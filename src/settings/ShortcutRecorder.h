#pragma once

// Owner: the GUI thread.

#include "KeyShortcut.h"

#include <QWidget>

class UserDefaults;

// A one-chord shortcut recorder bound to a user-defaults key: it shows the stored shortcut; clicked (or reached
// by keyboard) it records, and the next acceptable chord (a key with Ctrl, Alt or Super, or a function key) is
// stored at once under the key. A chord without them (Shift+A, a plain key) is refused, and the recorder says so
// and keeps recording. Esc without modifiers, or losing the focus, ends recording and keeps the old shortcut; Esc
// cancels only the recording, and closes the window only when nothing is recorded. While it records, the hot keys
// are suspended, so it can take a chord that is one of them.
class ShortcutRecorder : public QWidget
{
    Q_OBJECT
public:
    explicit ShortcutRecorder(const QString &defaultsKey, UserDefaults *defaults = nullptr, QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }
    std::optional<KeyShortcut> shortcut() const;
    QString displayText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setRecording(bool recording);

    QString m_defaultsKey;
    UserDefaults *m_defaults = nullptr;
    bool m_recording = false;
    bool m_refused = false; // the last chord of this recording was refused
};
