/*
 * Turns a shortcut into compact JSON for the user defaults and back again, and decides which
 * chords a shortcut recorder accepts. fromStoredForm answers nothing for any value that is not an
 * object with two numbers and a whole key code in range; ShortcutBinder treats that as no
 * shortcut.
 */
#include "KeyShortcut.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

QString KeyShortcut::toStoredForm() const
{
    QJsonObject object;
    // An invalid shortcut is written as -1, which fromStoredForm reads back as nothing. Ctrl+F5 is
    // written as {"KeyCode":16777268,"ModifierFlags":67108864}.
    object.insert(QStringLiteral("KeyCode"), isValid() ? keyCode : -1);
    object.insert(QStringLiteral("ModifierFlags"), int(modifierFlags.toInt()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<KeyShortcut> KeyShortcut::fromStoredForm(const QVariant &stored)
{
    if (!stored.isValid())
        return std::nullopt;
    // A value that is not JSON text, such as a bare number, fails to parse as an object and gives
    // nothing.
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue key = object.value(QStringLiteral("KeyCode"));
    const QJsonValue modifiers = object.value(QStringLiteral("ModifierFlags"));
    if (!key.isDouble() || !modifiers.isDouble())
        return std::nullopt;
    const double keyCode = key.toDouble();
    // Key codes such as 0, 65.5, or anything above Qt::Key_unknown are refused. The modifiers are
    // not checked here; the constructor masks them down to the four.
    if (keyCode <= 0 || keyCode > double(Qt::Key_unknown) || keyCode != std::floor(keyCode))
        return std::nullopt;
    return KeyShortcut(int(keyCode), Qt::KeyboardModifiers(modifiers.toInt()));
}

bool KeyShortcut::isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

bool KeyShortcut::isAcceptableChord(int key, Qt::KeyboardModifiers modifiers)
{
    // Plain A and Shift+A fail; Ctrl+A passes, and so does F5 with no modifiers.
    if (key <= 0 || key == Qt::Key_unknown || isModifierKey(key))
        return false;
    // Shift alone is no chord: Shift+A is how every other application gets a capital A.
    constexpr Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return isFunctionKey(key) || (modifiers & chordModifiers) != Qt::NoModifier;
}
