#pragma once

#include <QKeySequence>
#include <QString>
#include <QVariant>
#include <Qt>
#include <optional>

// One key chord: a Qt::Key and its modifiers (Shift, Ctrl, Alt, Meta only). Stored in the user defaults as a
// small JSON object {"KeyCode": <Qt::Key>, "ModifierFlags": <Qt::KeyboardModifiers>}; a negative key code or an
// unreadable value stands for no shortcut.
struct KeyShortcut
{
    static constexpr Qt::KeyboardModifiers kModifierMask =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

    int keyCode = -1;
    Qt::KeyboardModifiers modifierFlags;

    KeyShortcut() = default;
    KeyShortcut(int key, Qt::KeyboardModifiers modifiers) : keyCode(key), modifierFlags(modifiers & kModifierMask) {}

    bool isValid() const { return keyCode > 0; }
    bool operator==(const KeyShortcut &other) const
    {
        return keyCode == other.keyCode && modifierFlags == other.modifierFlags;
    }

    QString toStoredForm() const;
    // Nothing for a missing or unreadable value, or one without a key.
    static std::optional<KeyShortcut> fromStoredForm(const QVariant &stored);

    QKeySequence toKeySequence() const { return QKeySequence(QKeyCombination(modifierFlags, Qt::Key(keyCode))); }
    QString toDisplayString() const { return toKeySequence().toString(QKeySequence::NativeText); }

    static bool isFunctionKey(int key) { return key >= Qt::Key_F1 && key <= Qt::Key_F35; }
    static bool isModifierKey(int key);
    // Whether a recorder takes this chord: a real key (not a modifier alone) with Ctrl, Alt or Super (Meta), or a
    // function key with or without modifiers.
    static bool isAcceptableChord(int key, Qt::KeyboardModifiers modifiers);
};
