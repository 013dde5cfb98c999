#pragma once

// Owner: the GUI thread.

#include <QObject>
#include <QPointer>
#include <functional>

// The action of a control with its optional target. The control does not own the target: once a target that was
// given has gone, the action is no longer sent.
class ControlAction
{
public:
    using Function = std::function<void(QObject *sender)>;

    void set(Function action, QObject *target = nullptr)
    {
        m_action = std::move(action);
        m_target = target;
        m_hasTarget = target != nullptr;
    }
    // Clears the action and keeps the target.
    void clearAction() { m_action = nullptr; }
    bool isSet() const { return bool(m_action); }

    // Sends the action with the given sender; answers whether it was sent.
    bool send(QObject *sender) const
    {
        if (!m_action || (m_hasTarget && !m_target))
            return false;
        m_action(sender);
        return true;
    }

private:
    Function m_action;
    QPointer<QObject> m_target;
    bool m_hasTarget = false;
};
